// The lanes' kernel built for every instruction set, the widest the
// processor has chosen at run time.
#include "exact/evaluation.hpp"
#include "simd/dispatch.hpp"

namespace vantrel::exact {

namespace {

#define VANTREL_SIMD_KERNEL "exact/kernel.inc"
#include "simd/instantiate.inc"
#undef VANTREL_SIMD_KERNEL

using Kernel = void (*)(std::int32_t, const LaneInput&, LaneOutput&, int);
constinit simd::Dispatch<Kernel> kernel{VANTREL_SIMD_ENTRIES(descend_any)};

}  // namespace

void descend(std::int32_t K, const LaneInput& in, LaneOutput& out, int used) { (*kernel)(K, in, out, used); }

simd::InstructionSet instruction_set() { return kernel.instruction_set(); }

bool use_instruction_set(simd::InstructionSet set) { return kernel.use(set); }

}  // namespace vantrel::exact
