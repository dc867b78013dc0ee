// Shared pieces of the hardening tests: the programs, the console lines of a
// run, and the one check every case makes of the table file it leaves.
#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tests/support/process.hpp"
#include "tests/support/program.hpp"

namespace vantrel::hardening {

inline const std::string kProgram = VANTREL_PROGRAM;
inline const std::string kDriver = VANTREL_IO_DRIVER;

using test::kFirstPrompt;
using test::kPrompts;
using test::Millis;
using test::Process;
using test::ProcessOptions;
using test::ProcessResult;
using test::ScratchDir;

// The small run most cases use (21 multipoles, 622,384 bytes of table).
inline constexpr const char* kLimits = "-151,1";

inline const std::string kInterruptDiagnostic = "vantrel: error (69): process interrupted (SIGINT)\n";
inline const std::string kTerminateDiagnostic = "vantrel: error (78): process killed (SIGTERM)\n";

// The program, started in `dir`.
test::ProcessOptions program_in(const test::ScratchDir& dir);

// The table an uninterrupted run of `limits` (such as "-151,1") writes,
// made once per process in a scratch directory of its own.
const std::string& reference_table(const std::string& limits);

// The byte offsets at which the records of a well-formed sequence end (0
// included); empty when `table` is not a sequence of whole records.
std::set<std::size_t> record_ends(std::string_view table);

// Empty when `file` is byte for byte a prefix of `reference` that ends
// where one of its records ends; otherwise a description of the fault.
std::string whole_record_prefix(std::string_view file, std::string_view reference);

// The size of the file at `path`, or nullopt when there is none.
std::optional<off_t> file_size(const std::string& path);

// A console diagnostic line pair: the system's text (when not empty) and the
// "severe" line.
std::string console_diagnostic(const std::string& system_text, int number, const std::string& message,
                               int unit, const std::string& file);

}  // namespace vantrel::hardening
