// The operator's typed name: what the name read fills and what the table
// file is opened on.
#pragma once

#include <array>

namespace vantrel::io {

// One 80-character, blank-padded text field as typed by the operator.
using NameField = std::array<char, 80>;

}  // namespace vantrel::io
