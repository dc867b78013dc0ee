// The grid's lanes built for every instruction set, the widest the
// processor has chosen at run time.
#include "exact/phi_lanes.hpp"

#include <algorithm>

#include "simd/dispatch.hpp"

namespace vantrel::exact::phi_detail {

namespace {

// A set's entries: the descent of a group, and the rows of one band.
struct Kernel {
  void (*begin)(const PhiShared&, PhiGroup&);
  void (*rows)(const PhiShared&, PhiGroup&, std::size_t);
};

#define VANTREL_SIMD_KERNEL "exact/phi_lanes.inc"
#include "simd/instantiate.inc"
#undef VANTREL_SIMD_KERNEL

constinit simd::Dispatch<Kernel> kernel{VANTREL_SIMD_ENTRIES(kEntry)};

}  // namespace

void phi_lanes_begin(const PhiShared& shared, PhiGroup& group) { kernel->begin(shared, group); }

void phi_lanes_rows(const PhiShared& shared, PhiGroup& group, std::size_t c) { kernel->rows(shared, group, c); }

simd::InstructionSet phi_lanes_instruction_set() { return kernel.instruction_set(); }

bool phi_lanes_use(simd::InstructionSet set) { return kernel.use(set); }

}  // namespace vantrel::exact::phi_detail
