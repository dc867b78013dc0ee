// The grid's lanes built for every instruction set, the widest the
// processor has chosen at run time.
#include "exact/phi_lanes.hpp"

#include <algorithm>

#include "simd/dispatch.hpp"

namespace vantrel::exact::phi_detail {

namespace {

// A set's entries: the descent of a group, the rows of one band, and the
// band's buffer written out.
struct Kernel {
  void (*begin)(const PhiShared&, PhiGroup&);
  void (*rows)(const PhiShared&, PhiGroup&, std::size_t);
  void (*flush)(const PhiShared&, const double*, std::size_t, const long*, std::size_t, std::size_t, std::size_t,
                std::size_t);
};

#define VANTREL_SIMD_KERNEL "exact/phi_lanes.inc"
#include "simd/instantiate.inc"
#undef VANTREL_SIMD_KERNEL

constinit simd::Dispatch<Kernel> kernel{VANTREL_SIMD_ENTRIES(kEntry)};

}  // namespace

void phi_lanes_begin(const PhiShared& shared, PhiGroup& group) { kernel->begin(shared, group); }

void phi_lanes_rows(const PhiShared& shared, PhiGroup& group, std::size_t c) { kernel->rows(shared, group, c); }

void phi_lanes_flush(const PhiShared& shared, const double* buffer, std::size_t buffer_width, const long* slot_of,
                     std::size_t first, std::size_t width, std::size_t q_lo, std::size_t q_hi) {
  kernel->flush(shared, buffer, buffer_width, slot_of, first, width, q_lo, q_hi);
}

simd::InstructionSet phi_lanes_instruction_set() { return kernel.instruction_set(); }

bool phi_lanes_use(simd::InstructionSet set) { return kernel.use(set); }

}  // namespace vantrel::exact::phi_detail
