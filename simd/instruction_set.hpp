// The vector instruction sets the lane kernels are built for, and which of
// them this processor has.  Every kernel gives the same bits on every set:
// a wider one only runs more lanes per instruction.
//
// Which sets exist is chosen at build time: on x86-64 AVX-512, AVX2 and
// SSE2, chosen among at run time; elsewhere (aarch64, ...) one portable
// set of the compiler's generic vectors, two doubles wide (a NEON register
// on aarch64), which every processor of the target runs.  The CMake option
// VANTREL_PORTABLE_SIMD builds the portable set on x86-64 too (defining
// VANTREL_PORTABLE_SIMD for every user of this layer), so that its path is
// tested natively.
#pragma once

#if defined(__x86_64__) && !defined(VANTREL_PORTABLE_SIMD)
#define VANTREL_SIMD_X86 1
#else
#define VANTREL_SIMD_X86 0
#endif

namespace vantrel::simd {

#if VANTREL_SIMD_X86
// Widest first; the order is that of a kernel's entries (dispatch.hpp).
enum class InstructionSet { avx512, avx2, sse2 };
inline constexpr InstructionSet kInstructionSets[] = {InstructionSet::avx512, InstructionSet::avx2,
                                                      InstructionSet::sse2};
#else
enum class InstructionSet { portable };
inline constexpr InstructionSet kInstructionSets[] = {InstructionSet::portable};
#endif

// How many sets this build has.
inline constexpr int kInstructionSetCount = sizeof kInstructionSets / sizeof kInstructionSets[0];

// The set's name ("AVX512", "AVX2", "SSE2", "portable"), for test names
// and reports.
constexpr const char* name(InstructionSet set) {
  switch (set) {
#if VANTREL_SIMD_X86
    case InstructionSet::avx512: return "AVX512";
    case InstructionSet::avx2: return "AVX2";
    case InstructionSet::sse2: return "SSE2";
#else
    case InstructionSet::portable: return "portable";
#endif
  }
  return "";
}

// A function that the compiler vectorises by itself, built once per set
// and chosen when the program loads (target_clones, which GCC and clang
// give on x86-64); elsewhere built once, for the target's baseline.
#if VANTREL_SIMD_X86
#define VANTREL_SIMD_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VANTREL_SIMD_CLONES
#endif

// Whether this processor can run kernels built for `set`.
bool processor_has(InstructionSet set);

// The widest set this processor has.
InstructionSet widest_instruction_set();

}  // namespace vantrel::simd
