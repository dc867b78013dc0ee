// Synthetic cutoff tables for the reader's and the tools' tests: the header
// and the multipole list of a run with the given limits, and a body whose
// counts come from the writer's grid formulas and whose values are made up
// (smooth in beta, different for every multipole, geometry and pair, and
// using all 53 bits), framed record by record as the writer frames them.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "io/record_format.hpp"
#include "vantrel/grid.hpp"

namespace vantrel::fixture {

// The run's multipole list: 2 ... 10, the thinning set up to 130, then every
// 50 from 150 up to lmax + 300.
inline std::vector<std::int32_t> multipole_list(std::int32_t lmax) {
  std::vector<std::int32_t> l = {2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 15,
                                 20, 30, 40, 50, 60, 70, 80, 90, 110, 130};
  for (std::int32_t v = 150; v <= lmax + 300; v += 50) l.push_back(v);
  return l;
}

// The made-up cutoff point and D of pair i (from 1) of multipole l in
// geometry K; r = e^x / beta comes out near 0.8 l / beta.
inline double fake_x(std::int32_t l, int K, std::int32_t i) {
  return std::log(0.8 * l + 0.5) + 1e-3 * std::sin(0.37 * i + l) + (K > 0 ? 0.125 : 0.0);
}
inline double fake_D(std::int32_t l, int K, std::int32_t i) {
  return 1e-6 * std::cos(0.11 * i * K + l) / l;
}

// Appends a framed record.  (Grown with resize and memcpy: GCC 12 at -O3
// misreads vector::insert of a small array as an overflow.)
template <std::size_t N>
inline void put_record(std::vector<unsigned char>& out, const std::array<unsigned char, N>& r) {
  const std::size_t at = out.size();
  out.resize(at + N);
  std::memcpy(out.data() + at, r.data(), N);
}
inline void put_int(std::vector<unsigned char>& out, std::int32_t v) {
  put_record(out, io::frame_int_record(v));
}
inline void put_real(std::vector<unsigned char>& out, double v) {
  put_record(out, io::frame_real_record(v));
}

// Open and closed pair counts of multipole l in a run whose grid has nbeta
// points (no pairs at all when nbeta < 1).
inline std::int32_t open_pairs(std::int32_t nbeta) { return nbeta < 1 ? 0 : nbeta; }
inline std::int32_t closed_pairs(std::int32_t nbeta, std::int32_t l) {
  if (nbeta < 1) return 0;
  const std::int32_t n = closed_count(nbeta, l);
  return n < 1 ? 0 : n;
}

// The whole table of a run with these limits (the header only when
// with_body is false, as a run that has not reached its first block).
inline std::vector<unsigned char> make_table(std::int32_t lmax, std::int32_t ketamax,
                                             bool with_body = true) {
  const std::vector<std::int32_t> lvalues = multipole_list(lmax);
  const double betamax = ketamax * 10000.0;
  std::vector<unsigned char> out;
  put_int(out, lmax + 300);
  put_real(out, betamax);
  put_real(out, betamin);
  put_real(out, nperfold);
  put_int(out, nintbeta);
  put_int(out, static_cast<std::int32_t>(lvalues.size()));
  for (const std::int32_t l : lvalues) put_int(out, l);
  if (!with_body) return out;
  const std::int32_t nbeta = grid_size(betamax);
  for (const std::int32_t l : lvalues) {
    for (std::int32_t i = 1; i <= open_pairs(nbeta); ++i) {
      put_real(out, fake_x(l, -1, i));
      put_real(out, fake_D(l, -1, i));
    }
    for (std::int32_t i = 1; i <= closed_pairs(nbeta, l); ++i) {
      put_real(out, fake_x(l, +1, i));
      put_real(out, fake_D(l, +1, i));
    }
  }
  return out;
}

// Byte offset of record n (from 1) of a well-framed buffer; the size of the
// buffer for the record after the last.
inline std::size_t record_offset(const std::vector<unsigned char>& bytes, std::uint64_t n) {
  std::size_t pos = 0;
  for (std::uint64_t k = 1; k < n && pos < bytes.size(); ++k) {
    std::int32_t len;
    std::memcpy(&len, bytes.data() + pos, 4);
    pos += static_cast<std::size_t>(len) + 8;
  }
  return pos;
}

}  // namespace vantrel::fixture
