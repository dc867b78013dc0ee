// The signals of a run: SIGINT and SIGTERM end it, SIGPIPE and SIGXFSZ are
// ignored, a signal that lands on a worker thread is passed on to the main
// thread, and a background pause waits for SIGTERM to resume.
#pragma once

namespace vantrel::io {

// Installs the SIGINT/SIGTERM handlers that end the run (diagnostics 69 and
// 78, exit status 1, table file closed).  Called first thing in main, on the
// thread that will write the table: the handlers act on that thread only,
// and pass a signal that lands on any other thread on to it.  The diagnostic
// is dropped when standard error cannot take it within a second.
// SIGINT keeps an "ignore" disposition inherited from the parent; both
// signals are unblocked.  SIGPIPE is ignored so that writing to a closed
// pipe is reported as a failed write (diagnostic 38) instead of killing the
// process without a word; SIGXFSZ likewise, so that a table file meeting
// the file size limit (ulimit -f) is a failed write, not a silent death.
void install_signal_handlers();

// Makes SIGTERM a request to resume, calls `announce` (which tells the
// operator how to send it), and returns once SIGTERM has come.  SIGTERM is
// blocked before the resume handler goes in and is only let through while
// waiting, so a signal sent the moment the announcement appears is never
// lost and never ends the run.  Afterwards SIGTERM is ignored (it no longer
// ends the run) until the next such wait.
void wait_for_resume_signal(void (*announce)());

}  // namespace vantrel::io
