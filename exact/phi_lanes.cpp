// The grid's lanes built for every instruction set, the widest the
// processor has chosen at run time.
#include "exact/phi_lanes.hpp"

#include <algorithm>

#include "simd/dispatch.hpp"

namespace vantrel::exact::phi_detail {

namespace {

// A set's entries: a group run and written out, the lanes a group holds,
// and the starts of many points.
struct Kernel {
  void (*run)(const PhiShared&, PhiGroup&);
  int (*group_size)();
  void (*starts)(const StartOf*, std::size_t, double*, double*);
};

#define VANTREL_SIMD_KERNEL "exact/phi_lanes.inc"
#include "simd/instantiate.inc"
#undef VANTREL_SIMD_KERNEL

constinit simd::Dispatch<Kernel> kernel{VANTREL_SIMD_ENTRIES(kEntry)};

}  // namespace

void phi_lanes_run(const PhiShared& shared, PhiGroup& group) { kernel->run(shared, group); }

int phi_lanes_group_size() { return kernel->group_size(); }

void phi_lanes_starts(const StartOf* start, std::size_t n, double* N, double* gain) {
  kernel->starts(start, n, N, gain);
}

simd::InstructionSet phi_lanes_instruction_set() { return kernel.instruction_set(); }

bool phi_lanes_use(simd::InstructionSet set) { return kernel.use(set); }

}  // namespace vantrel::exact::phi_detail
