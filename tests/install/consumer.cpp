// A consumer of the installed library in C++17: the same lines as
// consumer.c, through vantrel.hpp.
#include <cstdio>
#include <vector>

#include <vantrel.hpp>

int main() {
  std::printf("version %s\n", vantrel::version().c_str());
  try {
    const vantrel::Cutoff c = vantrel::cutoff(137, 42.5, -1);
    std::printf("cutoff 137 42.5 -1: x = %.17g\n", c.x);
  } catch (const vantrel::Error& e) {
    std::printf("cutoff 137 42.5 -1: status %d: %s\n", e.status(), e.what());
  }
  // The span of C++17 builds, from containers.
  const std::vector<int> l{137};
  const std::vector<double> beta{42.5};
  const std::vector<int> K{-1};
  std::vector<vantrel::Cutoff> out(1);
  std::vector<int> status(1);
  vantrel::cutoffs(l, beta, K, out, status);
  return 0;
}
