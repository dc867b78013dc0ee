/*
 * Writes the table through hooks: the first assemble_table puts the header records, builds the
 * grid, then lets the block source compute each block, which a local sink turns into real records
 * on the same record sink. The second overload bundles the pause hook and options as the context
 * of compute_with_run_sweep, which hands them to run_sweep.
 */
#include "sweep/assemble_table.hpp"

namespace vantrel::sweep {

namespace {

// What the program's sweep needs besides the list and the grid.
struct ProgramSweep {
  PauseHook pause;
  SweepOptions options;
};

SweepStats compute_with_run_sweep(void* context, std::span<const std::int32_t> multipoles, const Grid& grid,
                                  BlockSink write) {
  // The context is always the ProgramSweep on the second assemble_table's stack.
  const ProgramSweep& s = *static_cast<const ProgramSweep*>(context);
  return run_sweep(multipoles, grid, write, s.pause, s.options);
}

}  // namespace

SweepStats assemble_table(const table::TableHeader& header, Grid& grid, RecordSink records,
                          BlockSource blocks) {
  table::put_header(
      header, [&](std::int32_t v) { records.put_int(records.context, v); },
      [&](double v) { records.put_real(records.context, v); });
  table::build_grid(header.betamax, grid);
  // The sink's context is this call's copy of records, valid only while compute runs.
  const BlockSink write{[](void* context, const MultipoleResult& r) {
                          const RecordSink& out = *static_cast<const RecordSink*>(context);
                          table::put_block(r.open_points(), r.closed_points(),
                                           [&](double v) { out.put_real(out.context, v); });
                        },
                        &records};
  return blocks.compute(blocks.context, header.lvalues, grid, write);
}

SweepStats assemble_table(const table::TableHeader& header, Grid& grid, RecordSink records,
                          PauseHook pause, SweepOptions options) {
  // Lives only for this call, so the block source must not keep its context afterwards.
  ProgramSweep sweep{pause, options};
  return assemble_table(header, grid, records, {compute_with_run_sweep, &sweep});
}

}  // namespace vantrel::sweep
