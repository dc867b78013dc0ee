// What a fuzz entry point does when a property fails: say which one, with
// enough of the input to see it, and abort (libFuzzer then keeps the input
// as a crash artifact; the corpus replay fails its test).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vantrel::fuzz {

[[noreturn]] inline void property_failed(const char* what, const char* file, int line,
                                         std::string_view detail = {}) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  if (!detail.empty()) {
    std::fprintf(stderr, "  detail (%zu bytes): ", detail.size());
    for (std::size_t i = 0; i < detail.size() && i < 300; ++i) {
      const unsigned char c = static_cast<unsigned char>(detail[i]);
      if (c >= 0x20 && c < 0x7f && c != '\\') {
        std::fputc(c, stderr);
      } else {
        std::fprintf(stderr, "\\x%02x", c);
      }
    }
    std::fputc('\n', stderr);
  }
  std::abort();
}

}  // namespace vantrel::fuzz

#define FUZZ_CHECK(cond, detail) \
  ((cond) ? (void)0 : ::vantrel::fuzz::property_failed(#cond, __FILE__, __LINE__, (detail)))
