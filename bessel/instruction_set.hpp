// The vector instruction sets the lane kernels are built for (bessel/'s and
// exact/'s alike), and which of them this processor has.  Every set gives
// the same bits; a wider one only runs more lanes per instruction.
#pragma once

namespace vantrel::bessel {

enum class InstructionSet { avx512, avx2, sse2 };

// Whether this processor can run kernels built for `set`.
bool processor_has(InstructionSet set);

// The widest set this processor has.
InstructionSet widest_instruction_set();

}  // namespace vantrel::bessel
