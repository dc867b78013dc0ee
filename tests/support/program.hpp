// What the program shows at the console on every run, for the tests that
// run it: its two prompts, each a line with the leading blank of the line
// layout.
#pragma once

#include <string>

namespace vantrel::test {

inline const std::string kFirstPrompt = " Maximum value of l,keta: (1500,3000)\n";
inline const std::string kNamePrompt = " Enter output filename\n";
inline const std::string kPrompts = kFirstPrompt + kNamePrompt;

}  // namespace vantrel::test
