// Framing of the table file's sequential records: a 4-byte little-endian
// length word, the payload (a 32-bit integer or a double), and the length
// word again.  The writer frames records with these functions and every
// reader of a table checks them against the same sizes.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantrel::table {

static_assert(std::endian::native == std::endian::little,
              "records are little-endian; a big-endian host needs byte swaps here");

inline constexpr std::int32_t kIntPayload = 4;
inline constexpr std::int32_t kRealPayload = 8;
inline constexpr std::size_t kIntRecordSize = 4 + kIntPayload + 4;    // 12
inline constexpr std::size_t kRealRecordSize = 4 + kRealPayload + 4;  // 16

// One record: the payload's length word, the payload, the length word again.
template <class Payload>
std::array<unsigned char, 4 + sizeof(Payload) + 4> frame_record(Payload value) {
  std::array<unsigned char, 4 + sizeof(Payload) + 4> rec{};
  const std::int32_t n = sizeof(Payload);
  std::memcpy(rec.data(), &n, 4);
  std::memcpy(rec.data() + 4, &value, sizeof(Payload));
  std::memcpy(rec.data() + 4 + sizeof(Payload), &n, 4);
  return rec;
}

inline std::array<unsigned char, kIntRecordSize> frame_int_record(std::int32_t value) {
  return frame_record(value);
}

inline std::array<unsigned char, kRealRecordSize> frame_real_record(double value) {
  return frame_record(value);
}

// One record found by split_records: it starts at `offset`, its payload of
// `length` bytes (4 or 8) at offset + 4, and it ends at end().
struct RecordSpan {
  std::size_t offset = 0;
  std::int32_t length = 0;
  std::size_t payload() const { return offset + 4; }
  std::size_t end() const { return offset + static_cast<std::size_t>(length) + 8; }
};

// Splits bytes into their records, first to last; nullopt when the bytes are
// not a sequence of whole records (a length word other than 4 or 8, a closing
// word that differs from it, or a record cut short).  Only the framing is
// checked, not what a table holds where.
inline std::optional<std::vector<RecordSpan>> split_records(std::string_view bytes) {
  std::vector<RecordSpan> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < 4) return std::nullopt;
    RecordSpan r{pos, 0};
    std::memcpy(&r.length, bytes.data() + pos, 4);
    if (r.length != kIntPayload && r.length != kRealPayload) return std::nullopt;
    if (bytes.size() - pos < static_cast<std::size_t>(r.length) + 8) return std::nullopt;
    if (bytes.compare(pos + 4 + static_cast<std::size_t>(r.length), 4, bytes.substr(pos, 4)) != 0)
      return std::nullopt;
    out.push_back(r);
    pos = r.end();
  }
  return out;
}

inline std::optional<std::vector<RecordSpan>> split_records(std::span<const unsigned char> bytes) {
  return split_records(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vantrel::table
