#include "simd/instruction_set.hpp"

namespace vantrel::simd {

#if VANTREL_SIMD_X86

bool processor_has(InstructionSet set) {
  __builtin_cpu_init();
  switch (set) {
    case InstructionSet::avx512: return __builtin_cpu_supports("avx512f");
    case InstructionSet::avx2: return __builtin_cpu_supports("avx2");
    case InstructionSet::sse2: return true;
  }
  return false;
}

#else

// The portable set is built for the target's baseline: every processor of
// it runs the set.
bool processor_has(InstructionSet) { return true; }

#endif

InstructionSet widest_instruction_set() {
  for (const InstructionSet set : kInstructionSets)
    if (processor_has(set)) return set;
  return kInstructionSets[kInstructionSetCount - 1];
}

}  // namespace vantrel::simd
