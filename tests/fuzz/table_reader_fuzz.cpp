// Fuzz entry point: the table reader on any bytes (malformed tables).
//
// The reader either throws TableFormatError, naming a record from 1 on, or
// returns a table that accounts for every byte: writing the table back
// record by record, in the writer's framing, gives the input exactly, and
// the series have the lengths the header implies.  Nothing else may escape
// it (no other exception, no crash, no runaway allocation: the sanitizers
// and libFuzzer's memory limit watch that).
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "table/header.hpp"
#include "table/record_format.hpp"
#include "table/table_reader.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using namespace vantrel::table;

void put_int(std::string& out, std::int32_t v) {
  const auto r = frame_int_record(v);
  out.append(reinterpret_cast<const char*>(r.data()), r.size());
}

void put_real(std::string& out, double v) {
  const auto r = frame_real_record(v);
  out.append(reinterpret_cast<const char*>(r.data()), r.size());
}

std::string write_back(const CutoffTable& t) {
  std::string out;
  put_header(t.header, [&](std::int32_t v) { put_int(out, v); }, [&](double v) { put_real(out, v); });
  for (const MultipoleBlock& b : t.blocks) {
    for (const CutoffSeries* s : {&b.open, &b.closed}) {
      for (std::size_t i = 0; i < s->size(); ++i) {
        put_real(out, s->x[i]);
        put_real(out, s->D[i]);
      }
    }
  }
  return out;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CutoffTable t;
  try {
    t = parse_table(std::span<const unsigned char>(data, size));
  } catch (const TableFormatError& e) {
    FUZZ_CHECK(e.record() >= 1, e.what());
    FUZZ_CHECK(std::string(e.what()) == "record " + std::to_string(e.record()) + ": " + e.detail(), e.what());
    FUZZ_CHECK(!e.detail().empty(), e.what());
    return 0;
  }

  FUZZ_CHECK(write_back(t) == bytes, bytes);
  FUZZ_CHECK(t.layout.byte_size == size, bytes);
  FUZZ_CHECK(t.blocks.size() == t.header.lvalues.size(), bytes);
  FUZZ_CHECK(t.layout.nclosed.size() == t.blocks.size(), bytes);
  FUZZ_CHECK(t.layout.open_betas.size() == static_cast<std::size_t>(t.layout.nbeta), bytes);

  // The layout the header implies, computed on its own, is the one used.
  const TableLayout again = table_layout(t.header);
  FUZZ_CHECK(again.nbeta == t.layout.nbeta && again.nclosed == t.layout.nclosed &&
                 again.record_count == t.layout.record_count && again.byte_size == t.layout.byte_size,
             bytes);

  for (std::size_t j = 0; j < t.blocks.size(); ++j) {
    const MultipoleBlock& b = t.blocks[j];
    FUZZ_CHECK(b.l == t.header.lvalues[j], bytes);
    FUZZ_CHECK(j == 0 || t.header.lvalues[j - 1] < b.l, bytes);
    FUZZ_CHECK(t.find(b.l) == &b, bytes);
    FUZZ_CHECK(b.open.size() == static_cast<std::size_t>(t.layout.nbeta), bytes);
    FUZZ_CHECK(b.closed.size() == static_cast<std::size_t>(t.layout.nclosed[j]), bytes);
    for (const CutoffSeries* s : {&b.open, &b.closed})
      FUZZ_CHECK(s->beta.size() == s->size() && s->D.size() == s->size(), bytes);
    for (std::size_t i = 0; i < b.open.size(); ++i)
      FUZZ_CHECK(same_bits(b.open.beta[i], t.layout.open_betas[i]), bytes);
  }
  return 0;
}
