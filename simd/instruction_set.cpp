#include "simd/instruction_set.hpp"

namespace vantrel::simd {

bool processor_has(InstructionSet set) {
  __builtin_cpu_init();
  switch (set) {
    case InstructionSet::avx512: return __builtin_cpu_supports("avx512f");
    case InstructionSet::avx2: return __builtin_cpu_supports("avx2");
    case InstructionSet::sse2: return true;
  }
  return false;
}

InstructionSet widest_instruction_set() {
  for (const InstructionSet set : kInstructionSets)
    if (processor_has(set)) return set;
  return InstructionSet::sse2;
}

}  // namespace vantrel::simd
