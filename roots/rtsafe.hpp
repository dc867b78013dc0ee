// Newton's method safeguarded by bisection inside a bracket.
#pragma once
// template <class Fn, class Pause>
// double rtsafe(Fn&& fn, double x1, double x2, double xacc, Pause&& pause);
