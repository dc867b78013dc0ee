// The record framing: the bytes of one framed record, and the splitter that
// tells a sequence of whole records from anything else.
#include "table/record_format.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel::table {
namespace {

// Any byte range as a string, so EXPECT_EQ compares frames byte for byte.
std::string bytes_of(const auto& record) { return std::string(record.begin(), record.end()); }
// The four bytes of v in host order; the last check of the next test ties that order to
// little-endian.
std::string word(std::int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// An integer frame is 4 + 4 + 4 = 12 bytes, a double frame 4 + 8 + 4 = 16.
TEST(RecordFormat, FramesALengthWordThePayloadAndTheWordAgain) {
  EXPECT_EQ(bytes_of(frame_int_record(-2)), word(4) + word(-2) + word(4));
  const double v = 0.1;
  EXPECT_EQ(bytes_of(frame_real_record(v)),
            word(8) + std::string(reinterpret_cast<const char*>(&v), 8) + word(8));
  EXPECT_EQ(std::string("\x04\0\0\0", 4), word(4)) << "length words are little-endian";
}

TEST(RecordFormat, SplitsWholeRecordsAndRefusesAnythingElse) {
  const std::string i = bytes_of(frame_int_record(1800));
  const std::string r = bytes_of(frame_real_record(3.0e7));
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::vector<std::size_t>> ends;  // where each record ends; nullopt: refused
  };
  // Ends are cumulative: 12 for the integer, 12 + 16 = 28 for the double; the cuts leave 9 of its
  // 16 bytes, or 2, too few for a length word.
  const Case cases[] = {
      {"nothing", "", std::vector<std::size_t>{}},
      {"an integer and a double", i + r, std::vector<std::size_t>{12, 28}},
      {"cut inside the last payload", i + r.substr(0, 9), std::nullopt},
      {"cut inside a length word", i + r.substr(0, 2), std::nullopt},
      {"closing word differs", i + word(8) + std::string(8, 'x') + word(4), std::nullopt},
      {"length word neither 4 nor 8", word(5) + std::string(5, 'x') + word(5), std::nullopt},
      {"trailing byte", i + r + "x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records = split_records(c.bytes);
    // A refusal mismatch ends the whole test: there are no ends to compare.
    ASSERT_EQ(records.has_value(), c.ends.has_value());
    if (!records) continue;
    std::vector<std::size_t> ends;
    for (const RecordSpan& s : *records) ends.push_back(s.end());
    EXPECT_EQ(ends, *c.ends);
  }
  // The double starts at 12, its payload at 12 + 4 = 16; length is the payload's 8, not the
  // frame's 16.
  const auto two = split_records(i + r);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ((*two)[1].offset, 12u);
  EXPECT_EQ((*two)[1].length, 8);
  EXPECT_EQ((*two)[1].payload(), 16u);
}

}  // namespace
}  // namespace vantrel::table
