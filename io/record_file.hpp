// The table file: opening on the operator's name, rewinding, one write per
// framed record, and closing at every ending of the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/console.hpp"

namespace vantrel::io {

// Opens (or creates, mode 0666 & ~umask) the file named by the field, without
// truncating it; falls back to read-only when writing is refused.  Never
// returns on failure (9, 29, 30, 42, 43 on unit 9).
void open_record_file(const NameField& name);

// Positions the file at its start; the first record written after this cuts
// the file directly behind itself.  Never returns on failure (20).
void rewind_record_file();

// Append one framed record in one write (47 read-only, 38 failed write/cut).
void write_int_record(std::int32_t value);
void write_real_record(double value);

// Closes the table file if it is open.  Async-signal-safe.
void close_record_files() noexcept;

}  // namespace vantrel::io
