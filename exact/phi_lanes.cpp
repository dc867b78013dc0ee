// The grid's lanes built for every instruction set, the widest the
// processor has chosen at run time.
#include "exact/phi_lanes.hpp"

#include <algorithm>

#include "simd/dispatch.hpp"

namespace vantrel::exact::phi_detail {

namespace {

#define VANTREL_SIMD_KERNEL "exact/phi_lanes.inc"
#include "simd/instantiate.inc"
#undef VANTREL_SIMD_KERNEL

using Kernel = void (*)(const PhiShared&, const PhiGroup&);
constinit simd::Dispatch<Kernel> kernel{VANTREL_SIMD_ENTRIES(phi_lanes)};

}  // namespace

void phi_lanes(const PhiShared& shared, const PhiGroup& group) { (*kernel)(shared, group); }

simd::InstructionSet phi_lanes_instruction_set() { return kernel.instruction_set(); }

bool phi_lanes_use(simd::InstructionSet set) { return kernel.use(set); }

}  // namespace vantrel::exact::phi_detail
