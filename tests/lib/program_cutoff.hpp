// The cutoff the table program would store at any (l, beta, K): its own
// evaluator, bracketing walk and solver, started from a guess close to the
// root and refined well below the table's accuracy.  Against it the error of
// an interpolated query is the interpolation's alone.
#pragma once

#include <cstdint>
#include <string_view>

#include "bessel/evaluator.hpp"
#include "roots/braroot.hpp"
#include "roots/rtsafe.hpp"

namespace vantrel::test {

struct ProgramCutoff {
  double x = 0.0;
  double D = 0.0;
};

inline ProgramCutoff program_cutoff(bessel::Evaluator& ev, std::int32_t l, double beta,
                                    std::int32_t K, double guess) {
  const bessel::Context ctx = bessel::make_context(bessel::Mode{beta, l, K});
  auto fn = [&](double x, double& F, double& g) {
    const bessel::Result r = ev.evaluate(ctx, x);
    F = r.F;
    g = r.g;
  };
  double x = guess, xprev = guess, f = 0.0, fprev = 0.0;
  roots::braroot(x, xprev, f, fprev, 1e-3, fn);
  const double root = roots::rtsafe(fn, xprev, x, 1e-12, [](std::string_view) {});
  return {root, ev.evaluate(ctx, root).D};
}

}  // namespace vantrel::test
