// The cutoff sweep: the beta grid, and for each multipole the open-geometry
// searches over the grid (ascending) and the closed-geometry searches over
// the closed betas (descending), each search continuing from the one before.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "bessel/evaluator.hpp"
#include "roots/braroot.hpp"
#include "roots/rtsafe.hpp"
#include "table/format.hpp"
#include "table/grid.hpp"

namespace vantrel::sweep {

using table::Grid;

// What the searches of one multipole cost and met.
struct SweepStats {
  std::uint64_t searches = 0;
  std::uint64_t walk_evaluations = 0;   // inside the bracketing walks
  std::uint64_t longest_walk = 0;       // evaluations of the longest walk
  std::uint64_t doubled_walks = 0;      // walks that went past the step-doubling point
  std::uint64_t replaced_steps = 0;     // continuation steps that came out 0, inf or NaN
  // Filled for a whole run only (the evaluators' counters).
  std::uint64_t evaluations = 0;        // cutoff function evaluations
  std::uint64_t steps = 0;              // recurrence steps (the sum of the start indices)
  std::uint64_t unused_evaluations = 0; // points of a walk evaluated ahead that it never asked for

  void add(const SweepStats& o);
};

// One multipole's results: the cutoff point of every open beta, in grid
// order, and of every closed beta, in closed order.
struct MultipoleResult {
  std::int32_t l = 0;
  std::int32_t nbeta = 0;    // open pairs stored
  std::int32_t nclosed = 0;  // closed pairs stored (0 when the pass is empty)
  std::array<table::CutoffPoint, table::kMaxPairs> open{}, closed{};
  SweepStats stats;

  std::span<const table::CutoffPoint> open_points() const {
    return {open.data(), static_cast<std::size_t>(nbeta)};
  }
  std::span<const table::CutoffPoint> closed_points() const {
    return {closed.data(), static_cast<std::size_t>(nclosed)};
  }
};

// Shows a solver message to the operator and returns when the run resumes.
struct PauseHook {
  void (*show)(void* context, std::string_view message);
  void* context;
  void operator()(std::string_view message) const { show(context, message); }
};

// The evaluator's context of `mode`, a mode of the sweep's searches.  The
// evaluator refuses closed geometry with beta not above l, and no search of
// the sweep asks for that (asserted; the proof is at the definition).
bessel::Context sweep_context(const bessel::Mode& mode);

// One multipole's searches as a resumable machine: it asks for the cutoff
// function at a point (for the mode() of the search under way), or for a
// message to be shown, until it is done.  Driving it with
// one evaluator is the one-thread sweep; a scheduler can drive several
// multipoles side by side and evaluate their points together.  A sweep
// owns its mode and its search state and points only to the grid and to
// its block, never into whatever holds it: moved to another holder (another
// worker) it goes on as it is.
class MultipoleSweep {
 public:
  enum class Next { evaluate, pause, done };

  // Begins multipole l.
  void start(const Grid& grid, std::int32_t l, MultipoleResult& result);

  Next next() const { return next_; }
  double point() const { return point_; }
  // The wavenumber, multipole and curvature of the search under way.
  const bessel::Mode& mode() const { return mode_; }

  // Evaluations of the bracketing walk under way so far (0 outside a walk).
  std::int64_t walked() const { return phase_ == Phase::walking ? walk_.evaluations() : 0; }
  // The points the sweep will ask for next, point() first, as far as they
  // can be told in advance (those of a walk that goes on; otherwise just
  // point()).  Fills at most n and returns how many.
  int ahead(double* points, int n) const {
    if (phase_ == Phase::walking) return walk_.ahead(points, n);
    if (n < 1) return 0;
    points[0] = point_;
    return 1;
  }
  std::string_view message() const { return rtsafe_.message(); }

  // F, g and D at point().
  void take(double F, double g, double D);
  // The operator resumed the run after message().
  void resume();

 private:
  enum class Phase { walking, solving, at_root };

  void begin_open_search();
  void begin_closed_search();
  void begin_search(double guess, double step);
  void follow_solver();
  void store_and_advance(double D);
  void evaluate_at(double x);
  double continuation_step(double dx, double df);

  const Grid* grid_ = nullptr;
  MultipoleResult* result_ = nullptr;
  bessel::Mode mode_;
  double accuracy_ = 0.0;
  double last_good_step_ = 0.5;
  bool open_ = true;
  std::int32_t i_ = 0;      // index of the search under way in its pass, from 0
  double root_ = 0.0;       // the root just found (the last root)
  Phase phase_ = Phase::walking;
  roots::Walk walk_{0.0, 0.0, 0.0, 0.0};
  roots::Rtsafe rtsafe_{0.0, 0.0, 0.0};
  Next next_ = Next::done;
  double point_ = 0.0;
};

// Every cutoff point of multipole l with one evaluator.
void sweep_multipole(bessel::Evaluator& ev, const Grid& grid, std::int32_t l,
                     MultipoleResult& result, PauseHook pause);

// First-guess divisor c(l) of the first open search of a multipole.
double first_guess_divisor(std::int32_t l);

}  // namespace vantrel::sweep
