// The table file's records (table/header.hpp gives their order): the header
// with the multipole list, then one block of (x, D) pairs per multipole,
// open geometry first.
#pragma once

#include "table/header.hpp"

namespace vantrel {

struct MultipoleResult;

// Records 1 ... 6 + nlvalues.
void write_header(const table::TableHeader& header);

// One multipole's block: nbeta open pairs, then nclosed closed pairs.
void write_block(const MultipoleResult& result);

}  // namespace vantrel
