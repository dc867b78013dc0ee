// The table file's records: the header with the multipole list, then one
// block of (x, D) pairs per multipole, open geometry first.
#pragma once

#include <cstdint>

#include "vantrel/multipoles.hpp"

namespace vantrel {

struct MultipoleResult;

// Records 1 ... 6 + nlvalues.
void write_header(const LValues& lvalues1, double betamax);

// One multipole's block: nbeta open pairs, then nclosed closed pairs.
void write_block(const MultipoleResult& result);

}  // namespace vantrel
