// Framing of one sequential record: a 4-byte little-endian length word, the
// payload, and the length word again.  Shared by the writer and the reader.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace vantrel::io {

static_assert(std::endian::native == std::endian::little,
              "records are little-endian; a big-endian host needs byte swaps here");

inline constexpr std::size_t kIntRecordSize = 12;   // 4 + 4 + 4
inline constexpr std::size_t kRealRecordSize = 16;  // 4 + 8 + 4

inline std::array<unsigned char, kIntRecordSize> frame_int_record(std::int32_t value) {
  std::array<unsigned char, kIntRecordSize> rec{};
  const std::int32_t n = 4;
  std::memcpy(rec.data(), &n, 4);
  std::memcpy(rec.data() + 4, &value, 4);
  std::memcpy(rec.data() + 8, &n, 4);
  return rec;
}

inline std::array<unsigned char, kRealRecordSize> frame_real_record(double value) {
  std::array<unsigned char, kRealRecordSize> rec{};
  const std::int32_t n = 8;
  std::memcpy(rec.data(), &n, 4);
  std::memcpy(rec.data() + 4, &value, 8);
  std::memcpy(rec.data() + 12, &n, 4);
  return rec;
}

}  // namespace vantrel::io
