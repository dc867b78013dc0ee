// How a lane kernel is built once per instruction set and chosen at run
// time.  A kernel writes only its arithmetic; this layer gives it the
// vector types and helpers of each register width (vector.inc), builds it
// for every instruction set of the build (instantiate.inc) and picks the
// build to run (Dispatch below).  Every build performs the same IEEE
// operations lane by lane, so all give the same bits: a wider register only
// runs more lanes per instruction.
//
// A worked pattern.  The kernel's arithmetic lives in a file of its own,
// say "mine/kernel.inc", with no include guard; it is compiled once per
// instruction set, inside a namespace of that set's name, with the set
// enabled, after vector.inc has defined for it:
//   W                 doubles per register (8, 4 or 2; 2 for the portable set)
//   V, M              a register of W doubles, of W 64-bit masks or counts
//   load, store       V from/to double*, M from/to long* (any alignment)
//   load_first, store_first
//                     the first `count` lanes only (the end of an array)
//   splat(d)          every lane d;  magnitude(v): |v| lane by lane
//   gather(base, index) lane s from base[index[s]]
//   square_root(v)    correctly rounded, lane by lane
//   any_greater(a, b) whether some lane of a exceeds b's (NaN never does)
//   any(m)            whether some lane of a mask is set
//   with_register_groups<Lanes>(used, body)
//                     body.template operator()<G>() with G the fewest
//                     registers that hold the first `used` of Lanes lanes
//   add_mark(marks, count, j)
//                     j into a descending list without repeats (the
//                     indices where some lane's status changes)
// Everything it defines must live inside it (templates included): only
// what is defined after the instruction set is enabled is built for it.
//
//   // mine/kernel.inc
//   template <int G>
//   void run_groups(const MyInput& in, MyOutput& out) {
//     V x[G];
//     for (int g = 0; g < G; ++g) x[g] = load(in.x + g * W);
//     ...                                    // the arithmetic, on V and M
//     for (int g = 0; g < G; ++g) store(out.y + g * W, x[g]);
//   }
//   inline void run(const MyInput& in, MyOutput& out, int used) {
//     with_register_groups<kMyLanes>(used, [&]<int G>() { run_groups<G>(in, out); });
//   }
//
//   // mine/lanes.cpp
//   #include "simd/dispatch.hpp"
//   namespace vantrel::mine {
//   namespace {
//   #define VANTREL_SIMD_KERNEL "mine/kernel.inc"
//   #include "simd/instantiate.inc"   // namespaces avx512, avx2, sse2 (x86-64)
//                                     // or portable (elsewhere)
//   #undef VANTREL_SIMD_KERNEL
//   using Kernel = void (*)(const MyInput&, MyOutput&, int);
//   constinit simd::Dispatch<Kernel> kernel{VANTREL_SIMD_ENTRIES(run)};
//   }  // namespace
//   void run(const MyInput& in, MyOutput& out, int used) { (*kernel)(in, out, used); }
//   simd::InstructionSet instruction_set() { return kernel.instruction_set(); }
//   bool use_instruction_set(simd::InstructionSet set) { return kernel.use(set); }
//   }  // namespace vantrel::mine
//
// The kernel's input and output are structs of lane arrays (alignas(64)
// double x[kMyLanes]; ...) declared before the include; an entry may also
// be a struct of several function pointers (one per stage of the kernel).
// The kernel's tests run it on every set the processor has
// (kInstructionSets, use_instruction_set) and compare the bits.
#pragma once

#include <atomic>
#include <cstring>        // vector.inc: load and store

#include "simd/instruction_set.hpp"

#if VANTREL_SIMD_X86
#include <immintrin.h>    // vector.inc: the intrinsics, each built for its set
#endif

namespace vantrel::simd {

// One kernel's entries, one per instruction set, and the set in use.  At
// first that is the widest the processor has, found at the first call (so
// that no order of static initialisation can run a set the processor
// lacks); use() switches to another (tests and benchmarks).  The set may
// be switched while other threads run the kernel: each call runs whole on
// the set it read.
template <class Entry>
class Dispatch {
 public:
  // One entry per set, in the order of kInstructionSets
  // (VANTREL_SIMD_ENTRIES).
#if VANTREL_SIMD_X86
  constexpr Dispatch(Entry avx512, Entry avx2, Entry sse2) : built_{avx512, avx2, sse2} {}
#else
  constexpr explicit Dispatch(Entry portable) : built_{portable} {}
#endif
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;

  // The entry of the set in use.
  const Entry& operator*() const { return built_[static_cast<int>(instruction_set())]; }
  const Entry* operator->() const { return &**this; }

  InstructionSet instruction_set() const {
    int set = in_use_.load(std::memory_order_relaxed);
    if (set < 0) {
      const int widest = static_cast<int>(widest_instruction_set());
      // A set chosen meanwhile by use() is kept.
      set = in_use_.compare_exchange_strong(set, widest) ? widest : set;
    }
    return static_cast<InstructionSet>(set);
  }

  // Switches to `set`; false, and no change, where the processor lacks it.
  bool use(InstructionSet set) {
    if (!processor_has(set)) return false;
    in_use_.store(static_cast<int>(set));
    return true;
  }

 private:
  Entry built_[kInstructionSetCount];
  mutable std::atomic<int> in_use_{-1};  // an InstructionSet; -1: not chosen yet
};

}  // namespace vantrel::simd

// A kernel's entries in the namespaces that instantiate.inc opens, in the
// order of InstructionSet: VANTREL_SIMD_ENTRIES(run) names avx512::run,
// avx2::run and sse2::run on x86-64, portable::run elsewhere.
#if VANTREL_SIMD_X86
#define VANTREL_SIMD_ENTRIES(entry) avx512::entry, avx2::entry, sse2::entry
#else
#define VANTREL_SIMD_ENTRIES(entry) portable::entry
#endif
