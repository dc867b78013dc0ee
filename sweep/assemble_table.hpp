// The program's table, record by record: the header with the multipole
// list, then one block per multipole, in list order, as the sweep completes
// it.  The program, the library's table writer and the benchmark all write
// their tables through here, so their bytes agree by construction; what
// differs between them comes in as hooks: where the records go, what a
// solver message does, and (for the benchmark's yardstick) how the blocks
// are computed.
#pragma once

#include <cstdint>
#include <span>

#include "sweep/multipole_sweep.hpp"
#include "sweep/run_sweep.hpp"
#include "table/grid.hpp"
#include "table/header.hpp"

namespace vantrel::sweep {

// Where the table's records go, in file order: each call is one record.
// Either may throw to end the table (the library's writer does when a write
// fails); every record put until then is whole.
struct RecordSink {
  void (*put_int)(void* context, std::int32_t value);
  void (*put_real)(void* context, double value);
  void* context;
};

// Computes the block of every multipole of the list over the grid and
// hands each to `write`, in list order; returns what the computation cost.
struct BlockSource {
  SweepStats (*compute)(void* context, std::span<const std::int32_t> multipoles, const Grid& grid,
                        BlockSink write);
  void* context;
};

// Puts the header's records, builds the grid of its betamax in `grid` (the
// caller's storage, so that its memory is had before anything is written),
// then puts the blocks `blocks` computes for the header's multipoles.
// Returns what the computation cost; throws whatever the hooks throw, and
// std::bad_alloc when the computation cannot have its memory.
SweepStats assemble_table(const table::TableHeader& header, Grid& grid, RecordSink records,
                          BlockSource blocks);

// The same, the blocks computed by the program's sweep (run_sweep) with
// `options`, its solver messages handed to `pause`.
SweepStats assemble_table(const table::TableHeader& header, Grid& grid, RecordSink records,
                          PauseHook pause, SweepOptions options = {});

}  // namespace vantrel::sweep
