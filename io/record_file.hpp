// The table file: opening on the operator's name, rewinding, one write per
// framed record, and closing at every ending of the process (opening a file
// registers close_record_files with the endings, diagnostics.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "io/name_field.hpp"

namespace vantrel::io {

// Opens (or creates, mode 0666 & ~umask) the file named by the field, without
// truncating it; falls back to read-only when writing is refused.  A regular
// file is locked for this run (flock, exclusive); one that another process
// holds locked ends the run with 30 ("Device or resource busy") and is left
// as it was.  Never returns on failure (9, 29, 30, 42, 43 on unit 9).
void open_record_file(const NameField& name);

// Positions the file at its start; the file is cut to nothing directly
// before the first record written after this.  Never returns on failure (20).
void rewind_record_file();

// Append one framed record in one write (47 read-only, 38 failed write/cut).
void write_int_record(std::int32_t value);
void write_real_record(double value);

// Closes the table file if it is open.  Async-signal-safe: every ending of
// the process runs it, the signal handlers included.
void close_record_files() noexcept;

// ---------------------------------------------------------------------------
// Forming the full path from the typed name (pure; no system calls).

// The longest full path accepted.
inline constexpr std::size_t kMaxPathLength = 4095;

// A path of at most kMaxPathLength characters, NUL-terminated.
struct RecordPath {
  std::array<char, kMaxPathLength + 1> text{};
  std::size_t length = 0;
  std::string_view view() const { return {text.data(), length}; }
};

// What the path former knows about the process's surroundings.
struct PathContext {
  // The value of HOME; nullopt when HOME is not set.
  std::optional<std::string_view> home;
  // The current working directory; nullopt when it could not be found.
  std::optional<std::string_view> cwd;
  // Home directory of an account (the empty name meaning the account that
  // runs the process); nullopt when there is no such account.  The returned
  // text must stay valid until the next call.  May be null: no accounts.
  std::optional<std::string_view> (*account_home)(std::string_view account, void* context) = nullptr;
  void* context = nullptr;
};

enum class PathForm {
  ok,            // `out` holds the full path
  too_long,      // longer than kMaxPathLength; `out` holds its first characters
  needs_cwd,     // the name is relative and the working directory is unknown;
                 // `out` holds the name after "~" expansion
  embedded_nul,  // a NUL inside the name (no file has such a name); `out` holds
                 // the full path with each NUL shown as '?', "~" not expanded
};

// Trims the typed field (leading blanks; trailing blanks and NULs), expands a
// leading "~/" (HOME, or the running account's home when HOME is not set) or
// "~account/" (when the account exists), and puts cwd + "/" before a relative
// result.  Any other "~" form is kept as typed, and so is relative.
PathForm form_record_path(std::string_view field, const PathContext& context, RecordPath& out);

}  // namespace vantrel::io
