// The operator pause: a message, the prompt, and the operator's answer at
// the terminal, or SIGTERM when the run has no terminal to ask.
#pragma once

#include <string_view>

namespace vantrel::io {

// Shows the message and waits for the operator (terminal answer, or SIGTERM
// when standard input is neither a terminal nor a socket).  Returns when
// the run resumes; ends the process with status 0 otherwise (an answer that
// is not a leading part of CONTINUE, or end of input).  A failed read of the
// answer ends the run with diagnostic 39 on unit -4.
void operator_pause(std::string_view message);

// True when the operator's answer at a pause resumes the run: after
// upper-casing a-z and removing leading and trailing blanks it is empty or a
// leading part of "CONTINUE".  Pure.
bool pause_answer_resumes(std::string_view answer);

}  // namespace vantrel::io
