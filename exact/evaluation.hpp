// One evaluation of the true function Phi_l^beta at a point x, in pieces
// that the one-at-a-time search and the vector lanes share, so that both
// give the same bits:
//
//   make_problem   the constants of (l, beta, K, eps), once per cutoff;
//   prepare_point  everything about x that the recurrence needs (scalar);
//   descend        the recurrences of up to kExactLanes points side by side
//                  (lanes.cpp, one kernel per instruction set);
//   value_from     ln u, its slope g and D/u from the recurrence's scaled
//                  members (scalar).
//
// The recurrence.  With a_j = sqrt(beta^2 - K j^2),
//     a_j Phi_{j-1} = (2j+1) cot Phi_j - a_{j+1} Phi_{j+1},
// run downward from Phi_{N+1} = 0, Phi_N = 1 (Miller).  Writing
// Phi_j = psi_j T_j with T_j = prod_{i<=j} a_i / lambda^j removes every
// square root and division from the step:
//     psi_{j-1} = alpha (2j+1) psi_j - (beta^2 - K (j+1)^2) / lambda^2 psi_{j+1},
// alpha = cot / lambda.  lambda, the power of two at or above both cot and
// beta / (2N + 1), makes alpha and 1 / lambda^2 exact and keeps both
// coefficients below about (2N+1)^2, so a pair of members grows by a
// bounded factor per step; every sixteenth index (j = 0 mod 16) the pair is
// scaled by the power of two that brings the larger into [1, 2), the
// exponent being counted.  The scaling is exact, so where it falls never
// shows in the result.
//
// The normalisation uses both closed forms, Phi_0 = sin(beta chi)/(beta r)
// and Phi_1 (U0 and U1): the scale is the projection of (U0, U1) on the
// recurrence's (Phi_0, Phi_1), which never divides by a member near a zero
// (Phi_0 and Phi_1 do not vanish together).  Then
//     ln u = ln|proj| + ln|psi_l| + (scale exponents) ln 2 + ln T_l,
// ln T_l = 1/2 ln prod_{i=1..l} a_i^2 - l ln lambda, the product formed in
// the recurrence from its own coefficients (see kernel.inc).  Nothing
// underflows, whatever the size of u.
#pragma once

#include <cstdint>

#include "exact/exact_cutoff.hpp"
#include "simd/instruction_set.hpp"

namespace vantrel::exact {

// Points evaluated side by side.
inline constexpr int kExactLanes = 16;

// The accumulated Miller gain sum ln(t+/t-) from l + 1 to the start index
// that every evaluation reaches.  The relative error the start leaves in u
// is about exp(-gain) (measured against far later starts, open geometry
// at beta = 1e-4 and 10, l = 1000 and 3000); exp(-36) = 2e-16.
inline constexpr double kGainTarget = 36.0;
// The start index never lies more than this far above l; a point that
// would need more starts there all the same, its noise counts the gain
// that falls short, and a search whose cutoff then misses its accuracy
// target reports `internal`.
inline constexpr std::int32_t kMaxStartAbove = 60000;

// The constants of one cutoff.
struct Problem {
  std::int32_t l = 0;
  std::int32_t K = 0;
  double beta = 0.0;
  double eps = 0.0;               // the threshold's value (eps or phimin)
  double u_target = 0.0;          // Phi at the cutoff: eps / l, or phimin
  double b2 = 0.0;                // beta * beta
  double a1 = 0.0;                // sqrt(beta^2 - K)
  double log_target = 0.0;        // ln u_target
  double x_rise = 0.0;            // u increases strictly for x <= x_rise
  double x_top = 0.0;             // largest x evaluated (closed: r just below 1)
  std::int32_t exact_start = 0;   // closed: beta - 1 (Phi_beta = 0) where reachable; else 0
  double log_small_r = 0.0;       // ln(u / r^l) as r -> 0
};

// A first guess of the cutoff, at most x_rise: the root of the WKB form of
// y = r u (y'' = (l(l+1)/r^2 - beta^2) y, Langer's (l + 1/2)^2, matched to
// u ~ r^l prod a_i / (2l+1)!! at small r).  Within about 1e-2 of the
// cutoff, mostly far closer.
double first_guess(const Problem& p);

// Fills `p` for a point of the domain (the caller has checked it), at
// the threshold (kind, value); the first form is l Phi = eps.
void make_problem(std::int32_t l, double beta, std::int32_t K, double eps, Problem& p);
void make_problem(std::int32_t l, double beta, std::int32_t K, Threshold kind, double value, Problem& p);

// 1/2 sum_{i=1..l} ln((beta^2 - K i^2) / beta^2) by the midpoint rule
// with its first correction (to about 1e-3; for the first guess only).
double approximate_half_log_product(std::int32_t l, double beta, std::int32_t K);

// The start index that reaches kGainTarget at a point with this cot (and
// the gain reached), at most l + kMaxStartAbove (the gain then falls
// short, and the evaluation's noise says so).
std::int32_t start_index(const Problem& p, double cot, double& gain);
// How the rule takes the gain of a step, 2 acosh(z): as the library's
// acosh gives it (the cutoff), or from below in arithmetic alone, a few
// per cent short near z = 1 (the function, whose grid finds a start for
// every point of every call: three times quicker, the same on every
// platform, and never a start below the gain's).
enum class GainRate { acosh, from_below };
// The same rule for the members above l of the recurrence of (beta^2 = b2,
// K), whoever runs it (the function's evaluator too): exact_start > 0 is
// an index whose upper neighbour vanishes (closed: beta - 1), else 0.
std::int32_t start_index(std::int32_t l, std::int32_t K, double b2, std::int32_t exact_start, double cot,
                         double& gain, GainRate how);

// Everything about the point x that the recurrence and the normalisation
// need, its start index included.
struct PreparedPoint {
  double x = 0.0;
  double r = 0.0;      // S_K(chi) = e^x / beta
  double c = 0.0;      // C_K(chi)
  double cot = 0.0;    // c / r
  double chi = 0.0;
  double theta = 0.0;  // beta chi
  double U0 = 0.0;     // Phi_0
  double U1 = 0.0;     // Phi_1
  double lambda = 0.0;  // 2^k
  int k = 0;
  double alpha = 0.0;  // cot / lambda
  double il2 = 0.0;    // 1 / lambda^2
  double gain = 0.0;
  std::int32_t N = 0;  // start index, l to l + kMaxStartAbove (start_index)
};

// A start index computed for a point of cot `cot` serves every point of
// larger cot (every z_j grows with cot): a search keeps one, computed a
// little to the right of its first point (x + 0.02), for the points that
// follow it.
struct StartHint {
  double cot = 0.0;
  std::int32_t N = -1;  // none yet
  double gain = 0.0;
};

// `hint`, if given, is used where it serves, and renewed where it does not.
PreparedPoint prepare_point(const Problem& p, double x, StartHint* hint = nullptr);

// Sets the start index N of a point, and lambda with it.
void set_start(const Problem& p, std::int32_t N, PreparedPoint& pt);

// sin t - t cos t, and chi C_K(chi) - S_K(chi), without cancellation at
// small arguments (series there).
double sin_minus_t_cos(double t);
double chi_c_minus_s(std::int32_t K, double chi, double c, double r);

// What the recurrence of one point leaves: psi_l, psi_{l+1} with the
// exponent count when they were set aside, and psi_0, psi_1 with the final
// count.
struct ScaledMembers {
  double psi_l = 0.0, psi_l1 = 0.0, psi_0 = 0.0, psi_1 = 0.0;
  std::int64_t scale_l = 0, scale_end = 0;
  double product = 1.0;  // prod_{i=2..l} a_i^2, times 2^scale_product
  std::int64_t scale_product = 0;
};

// The recurrences of lanes side by side.  Lane k is idle when N[k] < 0.
struct LaneInput {
  alignas(64) double alpha[kExactLanes];
  alignas(64) double b2[kExactLanes];   // beta^2 2^-64
  alignas(64) double il2[kExactLanes];  // 2^64 / lambda^2
  alignas(64) long N[kExactLanes];
  alignas(64) long l[kExactLanes];
};
struct LaneOutput {
  alignas(64) double psi_l[kExactLanes];
  alignas(64) double psi_l1[kExactLanes];
  alignas(64) double psi_0[kExactLanes];
  alignas(64) double psi_1[kExactLanes];
  alignas(64) long scale_l[kExactLanes];
  alignas(64) long scale_end[kExactLanes];
  alignas(64) double product[kExactLanes];
  alignas(64) long scale_product[kExactLanes];
};

// All lanes share the curvature K; lanes k >= used are idle.
void descend(std::int32_t K, const LaneInput& in, LaneOutput& out, int used);

// Sets lane k of `in` to the point; idle_lane leaves lane k out.
void load_lane(const Problem& p, const PreparedPoint& pt, int k, LaneInput& in);
void idle_lane(int k, LaneInput& in);
ScaledMembers lane_members(const LaneOutput& out, int k);

// ln u and what the search needs.
struct Value {
  bool usable = false;  // false: the point could not be evaluated
  bool positive = false;
  double x = 0.0;       // the point evaluated (see prepare_point)
  double log_u = 0.0;   // ln |u|
  double h = 0.0;       // ln |u| - ln u_target
  double g = 0.0;       // d ln u / dx
  double Du = 0.0;      // D / u
  double noise = 0.0;   // bound on the error of ln u
};

// The value at a prepared point from what its recurrence left.
Value value_from(const Problem& p, const PreparedPoint& pt, const ScaledMembers& d);

// One point alone (the lanes' kernel with one lane busy).
Value value_at(const Problem& p, double x, StartHint* hint = nullptr);
Value value_at(const Problem& p, const PreparedPoint& pt);

// The instruction set the kernel runs with: at first the widest the
// processor has; all give the same bits.
simd::InstructionSet instruction_set();
bool use_instruction_set(simd::InstructionSet set);

}  // namespace vantrel::exact
