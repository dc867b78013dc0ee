// Reads a cutoff table and prints, per multipole, the number of open and
// closed pairs and the first cutoff point of each side.
//   read_table_example FILE
#include <cmath>
#include <cstdio>
#include <exception>

#include "table/table_reader.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  try {
    const vantrel::table::CutoffTable t = vantrel::table::read_table(argv[1]);
    std::printf("%zu multipoles, nbeta %d\n", t.blocks.size(), t.layout.nbeta);
    for (const vantrel::table::MultipoleBlock& b : t.blocks) {
      std::printf("l=%d open=%zu closed=%zu\n", b.l, b.open.size(), b.closed.size());
      for (int K : {-1, +1}) {
        const vantrel::table::CutoffSeries& s = K < 0 ? b.open : b.closed;
        if (s.size() == 0) continue;
        std::printf("  K=%+d beta=%.17g x=%.17g D=%.17g r=%.17g\n", K, s.beta[0], s.x[0], s.D[0],
                    std::exp(s.x[0]) / s.beta[0]);  // r = e^x / beta
      }
    }
  } catch (const std::exception& e) {  // TableReadError, TableFormatError
    std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    return 1;
  }
}
