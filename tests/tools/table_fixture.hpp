// Synthetic cutoff tables for the reader's and the tools' tests: the header
// and the multipole list of a run with the given limits, and a body whose
// counts come from the writer's grid formulas and whose values are made up
// (smooth in beta, different for every multipole, geometry and pair, and
// using all 53 bits), put in the writer's record order and framing
// (table/header.hpp, table/record_format.hpp).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "table/grid.hpp"
#include "table/header.hpp"
#include "table/record_format.hpp"

namespace vantrel::fixture {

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
  put_record(out, table::frame_int_record(v));
}
inline void put_real(std::vector<unsigned char>& out, double v) {
  put_record(out, table::frame_real_record(v));
}

// Open and closed pair counts of multipole l in a run whose grid has nbeta
// points (no pairs at all when nbeta < 1).
inline std::int32_t open_pairs(std::int32_t nbeta) { return nbeta < 1 ? 0 : nbeta; }
inline std::int32_t closed_pairs(std::int32_t nbeta, std::int32_t l) {
  if (nbeta < 1) return 0;
  const std::int32_t n = table::closed_count(nbeta, l);
  return n < 1 ? 0 : n;
}

// The whole table of a run with these limits (the header only when
// with_body is false, as a run that has not reached its first block).
inline std::vector<unsigned char> make_table(std::int32_t lmax, std::int32_t ketamax,
                                             bool with_body = true) {
  const table::TableHeader header = table::run_header(lmax, ketamax);
  std::vector<unsigned char> out;
  const auto int_to_out = [&](std::int32_t v) { put_int(out, v); };
  const auto real_to_out = [&](double v) { put_real(out, v); };
  table::put_header(header, int_to_out, real_to_out);
  if (!with_body) return out;
  const std::int32_t nbeta = table::grid_size(header.betamax);
  std::vector<table::CutoffPoint> open, closed;
  for (const std::int32_t l : header.lvalues) {
    open.clear();
    closed.clear();
    for (std::int32_t i = 1; i <= open_pairs(nbeta); ++i) open.push_back({fake_x(l, -1, i), fake_D(l, -1, i)});
    for (std::int32_t i = 1; i <= closed_pairs(nbeta, l); ++i)
      closed.push_back({fake_x(l, +1, i), fake_D(l, +1, i)});
    table::put_block(open, closed, real_to_out);
  }
  return out;
}

// A table with any header: the counts derived from the header's own values
// as a reader derives them, the values made up as above.  For files whose
// header no run writes.
inline std::vector<unsigned char> make_table(const table::TableHeader& header) {
  std::vector<unsigned char> out;
  const auto int_to_out = [&](std::int32_t v) { put_int(out, v); };
  const auto real_to_out = [&](double v) { put_real(out, v); };
  table::put_header(header, int_to_out, real_to_out);
  const std::int32_t nbeta = table::grid_size(header.betamax, header.betamin, header.nperfold);
  if (nbeta < 1) return out;
  std::vector<table::CutoffPoint> open, closed;
  for (const std::int32_t l : header.lvalues) {
    open.clear();
    closed.clear();
    const std::int32_t nclosed =
        table::closed_count(nbeta, l, header.betamin, header.nperfold, header.nintbeta);
    for (std::int32_t i = 1; i <= nbeta; ++i) open.push_back({fake_x(l, -1, i), fake_D(l, -1, i)});
    for (std::int32_t i = 1; i <= nclosed; ++i) closed.push_back({fake_x(l, +1, i), fake_D(l, +1, i)});
    table::put_block(open, closed, real_to_out);
  }
  return out;
}

// Byte offset of record n (from 1) of a well-framed buffer; the size of the
// buffer for the record after the last.
inline std::size_t record_offset(const std::vector<unsigned char>& bytes, std::uint64_t n) {
  const auto records = table::split_records(bytes);
  if (!records || n == 0 || n > records->size()) return bytes.size();
  return (*records)[n - 1].offset;
}

}  // namespace vantrel::fixture
