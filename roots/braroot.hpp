// Sign-change bracketing: walk from a first guess by a fixed step until the
// function changes sign or is exactly zero.
#pragma once
// template <class Fn>
// void braroot(double& x, double& xprev, double& f, double& fprev, double step, Fn&& fn);
