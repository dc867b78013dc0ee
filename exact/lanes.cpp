// The lanes' kernel built for three instruction sets, the widest the
// processor has chosen at run time.
#include <atomic>
#include <cstring>

#include "exact/evaluation.hpp"

namespace vantrel::exact {

namespace {

#pragma GCC push_options
#pragma GCC target("avx512f")
#define VANTREL_EXACT_WIDTH 8
namespace avx512 {
#include "exact/kernel.inc"
}
#undef VANTREL_EXACT_WIDTH
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
#define VANTREL_EXACT_WIDTH 4
namespace avx2 {
#include "exact/kernel.inc"
}
#undef VANTREL_EXACT_WIDTH
#pragma GCC pop_options

#define VANTREL_EXACT_WIDTH 2
namespace sse2 {
#include "exact/kernel.inc"
}
#undef VANTREL_EXACT_WIDTH

using Kernel = void (*)(std::int32_t, const LaneInput&, LaneOutput&, int);
const Kernel kBuilt[] = {&avx512::descend_any, &avx2::descend_any, &sse2::descend_any};

std::atomic<InstructionSet> in_use{bessel::widest_instruction_set()};

}  // namespace

void descend(std::int32_t K, const LaneInput& in, LaneOutput& out, int used) {
  kBuilt[static_cast<int>(in_use.load(std::memory_order_relaxed))](K, in, out, used);
}

InstructionSet instruction_set() { return in_use.load(); }

bool use_instruction_set(InstructionSet set) {
  if (!bessel::processor_has(set)) return false;
  in_use.store(set);
  return true;
}

}  // namespace vantrel::exact
