// What the commands of vantrel-inspect share: the exit statuses, usage
// errors, reading a table with its faults reported, the parsing of the
// numbers a command takes and the text of the numbers it prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "table/table_reader.hpp"

namespace vantrel::tools {

// Exit statuses: success, a fault (an unreadable or malformed table, a
// status of the library, tables that differ), a usage error.
inline constexpr int kOk = 0;
inline constexpr int kFault = 1;
inline constexpr int kUsage = 2;

// Reports a usage error on standard error, pointing at the command's help
// (or the main help when command is null); returns kUsage.
int usage_error(const std::string& msg, const char* command);

bool is_help(std::string_view arg);

// Reads a table, or reports why it cannot on standard error.
std::optional<table::CutoffTable> load(const std::string& path);

// A decimal 32-bit integer, the whole string.
std::optional<std::int32_t> parse_int(const std::string& s);

// A decimal number, the whole string ("nan" and "inf" included: the
// library, not the parser, says what is outside the domain).
std::optional<double> parse_double(const std::string& s);

// A double as printf's %.17g (enough to read back the same bits), with every
// NaN written "nan": the numbers of the CSV rows and of the reports.
std::string format_double(double value);

// A double in ten significant digits, for ranges and summaries.
std::string short_num(double value);

// The cutoff radius r = e^x / beta of a pair.
double cutoff_radius(double beta, double x);

}  // namespace vantrel::tools
