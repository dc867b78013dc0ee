/*
 * Sends the header and each multipole's open pairs, then its closed pairs, to the record file
 * through the table put functions.
 */
#include "vantrel/table_writer.hpp"

#include "io/record_file.hpp"
#include "sweep/sweep.hpp"

namespace vantrel {

void write_header(const table::TableHeader& header) {
  table::put_header(header, io::write_int_record, io::write_real_record);
}

void write_block(const MultipoleResult& r) {
  table::put_block(r.open_points(), r.closed_points(), io::write_real_record);
}

}  // namespace vantrel
