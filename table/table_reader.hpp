// Reading a cutoff table back: the records checked one by one against the
// framing the writer uses (table/record_format.hpp), the counts and betas
// rebuilt from the header by the writer's own grid formulas (table/grid.hpp),
// and the values handed out per multipole as an open and a closed series of
// (beta, x, D).
//
// Nothing in the file is trusted before it is checked: every length word, the
// header values that the counts are computed from, and the exact number of
// records.  The header must be one the program can write: betamin, nperfold
// and nintbeta the format's constants, betamax ketamax x 10000 for a 32-bit
// ketamax, every multipole at most the largest a table can have; and every
// x and D a finite number.  The first fault ends the reading with a
// TableFormatError that names the record (numbered from 1) and what was
// wrong with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "table/format.hpp"
#include "table/header.hpp"

namespace vantrel::table {

// What the header implies: the counts the writer computed with.
struct TableLayout {
  // Open grid points; 0 when the header's grid is empty, and then no
  // multipole has open or closed pairs at all.
  std::int32_t nbeta = 0;
  std::vector<double> open_betas;     // nbeta entries, ascending
  std::vector<std::int32_t> nclosed;  // closed pairs per multipole, in list order (>= 0)
  std::uint64_t record_count = 0;     // header + multipole list + every pair, two records each
  std::uint64_t byte_size = 0;        // the size of a well-formed file
};

// The values of one geometry for one multipole, pair by pair.
struct CutoffSeries {
  std::vector<double> beta;  // the wavenumber of each pair
  std::vector<double> x;     // the cutoff point, x = ln(beta S_K(chi))
  std::vector<double> D;     // d(r u)/dchi at the cutoff point
  std::size_t size() const { return x.size(); }
};

struct MultipoleBlock {
  std::int32_t l = 0;
  CutoffSeries open;    // K = -1, the grid in ascending beta
  CutoffSeries closed;  // K = +1, integer betas above l in descending order
};

struct CutoffTable {
  TableHeader header;
  TableLayout layout;
  std::vector<MultipoleBlock> blocks;  // one per multipole, in list order

  // The block of multipole l, or nullptr when l is not in the list.
  const MultipoleBlock* find(std::int32_t l) const;
};

// A file that is not a well-formed table.  record() is the number of the
// first faulty record, counted from 1 (a missing record counts too: for a
// file cut after record 9 it is 10).  what() is "record N: " + detail().
class TableFormatError : public std::runtime_error {
 public:
  TableFormatError(std::uint64_t record, const std::string& detail);
  std::uint64_t record() const { return record_; }
  const std::string& detail() const { return detail_; }

 private:
  std::uint64_t record_;
  std::string detail_;
};

// The file could not be opened or read.  kind() tells which: `open` when
// it cannot be opened or is not a regular file (a directory, a device, a
// FIFO, a socket: none of them is read at all), `read` when reading it
// failed.  what() is "cannot open PATH: why" or "cannot read PATH: why".
class TableReadError : public std::runtime_error {
 public:
  enum class Kind { open, read };
  TableReadError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The largest multipole a table can have: the last of the list of the
// largest top multipole the program accepts.
std::int32_t largest_multipole();

// Checks the header and derives the layout from it.  Throws TableFormatError
// naming the header record at fault.
TableLayout table_layout(const TableHeader& header);

// Reads a whole table from memory.  Throws TableFormatError.
CutoffTable parse_table(std::span<const unsigned char> bytes);

// Reads a whole table from a file.  Throws TableReadError when the file
// cannot be opened or read or is not a regular file (refused without
// blocking, so a FIFO without a writer is no hang), TableFormatError when it
// is malformed.  Reads at most a little more than kMaxTableBytes, so a huge
// file costs no more memory than the largest table, and stops after the
// first read when the first record is not the integer a table starts with.
CutoffTable read_table(const std::string& path);

}  // namespace vantrel::table
