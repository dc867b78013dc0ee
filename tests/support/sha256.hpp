// SHA-256 of a byte string (FIPS 180-4), as lower-case hex, for pinning the
// exact bytes of whole tables in tests.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::test {

std::string sha256_hex(std::string_view bytes);

}  // namespace vantrel::test
