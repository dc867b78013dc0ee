// Writes a synthetic cutoff table for the tools' tests:
//   vantrel-table-fixture OUT LMAX KETAMAX [--header-only]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/tools/table_fixture.hpp"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 || (argc == 5 && std::strcmp(argv[4], "--header-only") != 0)) {
    std::fprintf(stderr, "usage: vantrel-table-fixture OUT LMAX KETAMAX [--header-only]\n");
    return 2;
  }
  const auto bytes = vantrel::fixture::make_table(std::atoi(argv[2]), std::atoi(argv[3]), argc == 4);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
