// The numbers vantrel-inspect prints and parses: its CSV rows and reports
// must give back the stored bits, and its arguments are whole numbers or
// refused.
#include "tools/table_cli/common.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace vantrel::tools {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(InspectText, DoublesReadBackToTheSameBits) {
  for (const double v : {0.1, -1.0 / 3.0, 5e-324, 1.7976931348623157e308, 2.78e7, -0.0}) {
    const std::string text = format_double(v);
    const double back = std::strtod(text.c_str(), nullptr);
    EXPECT_EQ(std::signbit(back), std::signbit(v)) << text;
    EXPECT_EQ(back, v) << text;
  }
  EXPECT_EQ(format_double(0.1), "0.10000000000000001");
  EXPECT_EQ(format_double(-kNaN), "nan");  // every NaN alike, whatever its sign
  EXPECT_EQ(format_double(-kInf), "-inf");
  EXPECT_EQ(short_num(-kNaN), "nan");
  EXPECT_EQ(cutoff_radius(2.0, std::log(8.0)), std::exp(std::log(8.0)) / 2.0);
}

TEST(InspectParse, OnlyWholeNumbersAreTaken) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> integer;
    std::optional<double> number;
  };
  const Case cases[] = {
      {"-1", -1, -1.0},
      {"2147483647", 2147483647, 2147483647.0},
      {"2147483648", std::nullopt, 2147483648.0},  // above 32 bits
      {"42.5", std::nullopt, 42.5},
      {" 7", std::nullopt, std::nullopt},  // strtol and strtod would skip the space
      {"7 ", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"1e3x", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_int(c.text), c.integer) << '"' << c.text << '"';
    EXPECT_EQ(parse_double(c.text), c.number) << '"' << c.text << '"';
  }
  // nan and inf are numbers here: the library says they are outside its domain.
  EXPECT_TRUE(std::isnan(parse_double("nan").value_or(0.0)));
  EXPECT_EQ(parse_double("-inf"), -kInf);
}

}  // namespace
}  // namespace vantrel::tools
