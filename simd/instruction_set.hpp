// The vector instruction sets the lane kernels are built for, and which of
// them this processor has.  Every kernel gives the same bits on every set:
// a wider one only runs more lanes per instruction.
#pragma once

namespace vantrel::simd {

// Widest first; the order is that of a kernel's entries (dispatch.hpp).
enum class InstructionSet { avx512, avx2, sse2 };

inline constexpr InstructionSet kInstructionSets[] = {InstructionSet::avx512, InstructionSet::avx2,
                                                      InstructionSet::sse2};

// Whether this processor can run kernels built for `set`.
bool processor_has(InstructionSet set);

// The widest set this processor has.
InstructionSet widest_instruction_set();

}  // namespace vantrel::simd
