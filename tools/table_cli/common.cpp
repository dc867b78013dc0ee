/*
 * Helpers shared by the vantrel-inspect commands. usage_error prints the message and a hint, then
 * returns kUsage. load turns the table reader's two exception types into a message and an empty
 * optional. The parsers accept a number only when the whole string is one. The formatters print
 * NaN as "nan" before handing other values to snprintf.
 */
#include "tools/table_cli/common.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vantrel::tools {

int usage_error(const std::string& msg, const char* command) {
  std::fprintf(stderr, "vantrel-inspect: %s\n", msg.c_str());
  if (command)
    std::fprintf(stderr, "Try 'vantrel-inspect %s --help'.\n", command);
  else
    std::fprintf(stderr, "Try 'vantrel-inspect --help'.\n");
  // Returning kUsage lets a command end with a single "return usage_error(...)".
  return kUsage;
}

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }

std::optional<table::CutoffTable> load(const std::string& path) {
  try {
    // read_table reports faults by throwing. A format error is printed after the path, while a
    // read error's text is printed as it stands.
    return table::read_table(path);
  } catch (const table::TableFormatError& e) {
    std::fprintf(stderr, "vantrel-inspect: %s: %s\n", path.c_str(), e.what());
  } catch (const table::TableReadError& e) {
    std::fprintf(stderr, "vantrel-inspect: %s\n", e.what());
  }
  return std::nullopt;
}

// strtoll and strtod would skip leading white space: refused here.
std::optional<std::int32_t> parse_int(const std::string& s) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return std::nullopt;
  char* end = nullptr;
  // errno is cleared first so that a range error set by strtoll can be told apart from one left
  // over from an earlier call.
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  // end must reach the terminator, so "12x" is refused. A value such as "3000000000" fits a long
  // long but is still refused because it is outside the 32-bit range.
  if (errno != 0 || *end != '\0' || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(v);
}

std::optional<double> parse_double(const std::string& s) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (*end != '\0') return std::nullopt;
  return v;
}

std::string format_double(double value) {
  // Testing for NaN first gives a NaN of either sign the same text, whatever printf would write
  // for it.
  if (std::isnan(value)) return "nan";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", value);
  return buf;
}

std::string short_num(double value) {
  if (std::isnan(value)) return "nan";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", value);
  return buf;
}

// For example, beta = 2 and x = 0 give r = e^0 / 2 = 0.5.
double cutoff_radius(double beta, double x) { return std::exp(x) / beta; }

}  // namespace vantrel::tools
