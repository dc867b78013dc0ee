// The scalar side of the arithmetic written once over the kind of value
// (start_rule.inc here, phi_arithmetic.inc in phi_kernel.hpp): a value is
// a double, a condition a bool, the bits a 64-bit word.  The vector lanes
// define the same names on registers (phi_lanes.inc).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "exact/evaluation.hpp"

namespace vantrel::exact::scalar {

using S = double;
using Mask = bool;
using Bits = std::uint64_t;
inline double splat(double d) { return d; }
inline Bits bits(double v) { return std::bit_cast<Bits>(v); }
inline double from_bits(Bits b) { return std::bit_cast<double>(b); }
inline double magnitude(double v) { return std::fabs(v); }
inline double square_root(double v) { return std::sqrt(v); }
inline bool both(bool a, bool b) { return a && b; }
inline bool either(bool a, bool b) { return a || b; }
inline bool but_not(bool a, bool b) { return a && !b; }
inline bool all(bool a) { return a; }

#include "exact/start_rule.inc"

}  // namespace vantrel::exact::scalar
