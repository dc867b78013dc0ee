#include "vantrel/table_writer.hpp"

#include "io/record_file.hpp"
#include "vantrel/grid.hpp"
#include "vantrel/sweep.hpp"

namespace vantrel {

void write_header(const LValues& lvalues1, double betamax) {
  io::write_int_record(lvalues1.ltop);
  io::write_real_record(betamax);
  io::write_real_record(betamin);
  io::write_real_record(nperfold);
  io::write_int_record(nintbeta);
  io::write_int_record(lvalues1.nlvalues);
  for (std::int32_t j = 0; j < lvalues1.nlvalues; ++j) io::write_int_record(lvalues1.lvalues[j]);
}

void write_block(const MultipoleResult& r) {
  for (std::int32_t i = 1; i <= r.nbeta; ++i) {
    io::write_real_record(r.AXO[i]);
    io::write_real_record(r.AY2O[i]);
  }
  for (std::int32_t i = 1; i <= r.nclosed; ++i) {
    io::write_real_record(r.AXC[i]);
    io::write_real_record(r.AY2C[i]);
  }
}

}  // namespace vantrel
