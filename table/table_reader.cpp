#include "table/table_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "table/grid.hpp"
#include "table/multipoles.hpp"
#include "table/record_format.hpp"

namespace vantrel::table {

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

[[noreturn]] void fail(std::uint64_t record, const std::string& detail) {
  throw TableFormatError(record, detail);
}

[[noreturn]] void fail_header(std::uint64_t record, const std::string& why) {
  fail(record, "header cannot describe a table: " + why);
}

std::string str(std::int64_t v) { return std::to_string(v); }

// A value a message names: %.17g, the digits that give back its bits.
std::string number_text(double v) {
  if (std::isnan(v)) return "nan";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// --- Header checks, in record order.  Each runs before anything is computed
// from the value it checks, so that no later arithmetic can overflow or be
// handed a NaN; the error names the record whose value is at fault.

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// betamax is ketamax x 10000 of a 32-bit ketamax: any other value, however
// well it makes a grid, is none the program writes.
void check_betamax(double v) {
  if (!std::isfinite(v)) fail_header(2, "betamax " + number_text(v) + " is not a finite number");
  const double ketamax = v / 10000.0;
  if (!(ketamax >= -2147483648.0 && ketamax <= 2147483647.0 && ketamax == std::trunc(ketamax) &&
        same_bits(betamax_for_ketamax(static_cast<std::int32_t>(ketamax)), v)))
    fail_header(2, "betamax " + number_text(v) + " is not ketamax x 10000 for any 32-bit ketamax");
}

// Records 3, 4 and 5 hold the same constants in every table; with any
// other the grids could repeat a closed beta, leave no integer run or have
// too few points for the interpolation a reader does on them.
void check_constant(std::uint64_t record, const char* name, double v, double constant) {
  if (!same_bits(v, constant))
    fail_header(record, std::string(name) + " " + number_text(v) + " is not " +
                            number_text(constant) + ", the value of every table");
}

void check_positive(std::uint64_t record, const char* name, double v) {
  if (!(std::isfinite(v) && v > 0.0))
    fail_header(record, std::string(name) + " " + number_text(v) +
                            " is not a finite positive number");
}

// nbeta, exactly as the writer forms it, once the grid is known to fit.
std::int32_t checked_grid_size(double betamax, double betamin, double nperfold) {
  const double lg = std::log(betamax / betamin);
  // +inf: the quotient overflowed, a grid far beyond any table.  NaN and
  // -inf (betamax of 0 or less, or underflow) give the empty grid below.
  const bool too_many = std::isinf(lg) ? lg > 0.0
                                       : std::isfinite(lg) && nperfold * lg >= kMaxPairs + 1.0;
  if (too_many)
    fail_header(2, "betamax " + number_text(betamax) + " with betamin " + number_text(betamin) +
                       " and nperfold " + number_text(nperfold) + " gives more than " +
                       str(kMaxPairs) + " grid points");
  return grid_size(betamax, betamin, nperfold);
}

void check_nintbeta(std::int32_t v) {
  if (v < 0) fail_header(5, "nintbeta " + str(v) + " is negative");
  // Keeps nbeta + nintbeta and l + nintbeta + 1 within 32 bits.
  if (v > kInt32Max - kMaxPairs) fail_header(5, "nintbeta " + str(v) + " is too large");
  if (v != nintbeta)
    fail_header(5, "nintbeta " + str(v) + " is not " + str(nintbeta) + ", the value of every table");
}

void check_nlvalues(std::int32_t v) {
  if (v < 0 || v > kMaxMultipoles)
    fail_header(6, "nlvalues " + str(v) + " is outside 0 ... " + str(kMaxMultipoles));
}

// Closed pairs of the j-th multipole l (j from 1), after checking l.
std::int32_t checked_closed_count(const TableHeader& h, std::int32_t nbeta, std::size_t j,
                                  std::int32_t l) {
  const std::uint64_t record = kHeaderRecords + j;
  if (l < 1) fail_header(record, "multipole " + str(l) + " is below 1");
  if (j > 1 && l <= h.lvalues[j - 2])
    fail_header(record, "multipole " + str(l) + " does not follow " + str(h.lvalues[j - 2]) +
                            " in ascending order");
  // Also bounds what a reader sizes by the range of the multipoles.
  if (l > largest_multipole())
    fail_header(record, "multipole " + str(l) + " is above " + str(largest_multipole()) +
                            ", the largest a table can have");
  if (nbeta < 1) return 0;  // no pairs at all: the writer never forms nclosed

  const std::string too_large = "multipole " + str(l) + " is too large";
  const std::int64_t top = std::int64_t{l} + h.nintbeta + 1;
  if (top > kInt32Max) fail_header(record, too_large);
  // The writer's subtracted term, formed as closed_count forms it.
  const double term = h.nperfold * std::log(static_cast<double>(top) / h.betamin) + 1.0;
  if (!(term > -2147483649.0 && term < 2147483648.0))
    fail_header(record, "multipole " + str(l) + " gives no computable closed count");
  const std::int64_t n = std::int64_t{nbeta} + h.nintbeta - static_cast<std::int64_t>(term);
  if (n > kMaxPairs)
    fail_header(record, "multipole " + str(l) + " has " + str(n) + " closed betas, more than " +
                            str(kMaxPairs));
  if (n < 1) return 0;
  if (n - h.nintbeta > nbeta)
    fail_header(record, "multipole " + str(l) + " has " + str(n) +
                            " closed betas, more than the grid and the integer run supply");
  if (std::int64_t{l} + n > kInt32Max) fail_header(record, too_large);
  return closed_count(nbeta, l, h.betamin, h.nperfold, h.nintbeta);
}

void finish_layout(const TableHeader& h, TableLayout& layout) {
  std::uint64_t pairs = 0;
  for (const std::int32_t n : layout.nclosed) pairs += std::uint64_t(layout.nbeta) + n;
  const std::uint64_t nl = h.lvalues.size();
  layout.record_count = kHeaderRecords + nl + 2 * pairs;
  layout.byte_size = 3 * kIntRecordSize + 3 * kRealRecordSize + nl * kIntRecordSize +
                     2 * pairs * kRealRecordSize;
}

void fill_open_betas(const TableHeader& h, TableLayout& layout) {
  layout.open_betas.resize(static_cast<std::size_t>(layout.nbeta));
  for (std::int32_t k = 0; k < layout.nbeta; ++k)
    layout.open_betas[k] = open_beta(k, h.betamin, h.nperfold);
}

// --- The record reader.

class Parser {
 public:
  Parser(std::span<const unsigned char> bytes, std::uint64_t total_size)
      : bytes_(bytes), total_(std::max<std::uint64_t>(total_size, bytes.size())) {}

  CutoffTable run() {
    TableHeader& h = t_.header;
    TableLayout& lay = t_.layout;
    h.ltop = read_int();
    h.betamax = read_real();
    check_betamax(h.betamax);
    h.betamin = read_real();
    check_positive(3, "betamin", h.betamin);
    check_constant(3, "betamin", h.betamin, betamin);
    h.nperfold = read_real();
    check_positive(4, "nperfold", h.nperfold);
    check_constant(4, "nperfold", h.nperfold, nperfold);
    lay.nbeta = checked_grid_size(h.betamax, h.betamin, h.nperfold);
    h.nintbeta = read_int();
    check_nintbeta(h.nintbeta);
    nlvalues_ = read_int();
    check_nlvalues(nlvalues_);
    h.lvalues.reserve(static_cast<std::size_t>(nlvalues_));
    lay.nclosed.reserve(static_cast<std::size_t>(nlvalues_));
    for (std::int32_t j = 1; j <= nlvalues_; ++j) {
      const std::int32_t l = read_int();
      lay.nclosed.push_back(checked_closed_count(h, lay.nbeta, static_cast<std::size_t>(j), l));
      h.lvalues.push_back(l);
    }
    finish_layout(h, lay);
    fill_open_betas(h, lay);
    in_body_ = true;

    t_.blocks.resize(h.lvalues.size());
    for (std::size_t j = 0; j < h.lvalues.size(); ++j) {
      MultipoleBlock& b = t_.blocks[j];
      b.l = h.lvalues[j];
      read_series(b.open, lay.nbeta, [&](std::int32_t k) { return lay.open_betas[k]; });
      const std::int32_t nc = lay.nclosed[j];
      read_series(b.closed, nc, [&](std::int32_t k) {
        return closed_beta(k, nc, lay.nbeta, b.l, h.betamin, h.nperfold, h.nintbeta);
      });
    }
    check_end();
    return std::move(t_);
  }

 private:
  template <class BetaOf>
  void read_series(CutoffSeries& s, std::int32_t n, BetaOf beta_of) {
    const auto count = static_cast<std::size_t>(n);
    s.beta.reserve(count);
    s.x.reserve(count);
    s.D.reserve(count);
    for (std::int32_t k = 0; k < n; ++k) {
      s.x.push_back(read_finite());
      s.D.push_back(read_finite());
      s.beta.push_back(beta_of(k));
    }
  }

  // A value of the body: the program stores only numbers, and a NaN or an
  // infinity would spread through every interpolation that touches it.
  double read_finite() {
    const double v = read_real();
    if (!std::isfinite(v)) fail(record_, describe(record_) + " is " + number_text(v) + ", not a finite number");
    return v;
  }

  std::int32_t read_int() {
    std::int32_t v;
    std::memcpy(&v, next_payload(kIntPayload), sizeof v);
    return v;
  }

  double read_real() {
    double v;
    std::memcpy(&v, next_payload(kRealPayload), sizeof v);
    return v;
  }

  std::int32_t load_word(std::size_t at) const {
    std::int32_t w;
    std::memcpy(&w, bytes_.data() + at, sizeof w);
    return w;
  }

  // Checks the framing of the next record and returns its payload.
  const unsigned char* next_payload(std::int32_t expected) {
    const std::uint64_t record = ++record_;
    const std::size_t remaining = bytes_.size() - pos_;
    if (remaining == 0) {
      if (record == 1) fail(record, "too few records: the file is empty");
      std::string msg = "too few records: the file ends after record " + str(record - 1) +
                        ", where " + describe(record) + " should follow";
      if (in_body_) msg += "; the header describes " + str(t_.layout.record_count) + " records";
      fail(record, msg);
    }
    if (remaining < 4)
      fail(record, "truncated record: " + str(remaining) + " bytes remain, too few for a length word");
    const std::int32_t n = load_word(pos_);
    if (n != kIntPayload && n != kRealPayload)
      fail(record, "length word " + str(n) + " is neither 4 nor 8");
    const std::size_t size = static_cast<std::size_t>(n) + 8;
    if (remaining < size)
      fail(record, "truncated record: a " + str(n) + "-byte payload needs " + str(size) +
                       " bytes, " + str(remaining) + " remain");
    const std::int32_t closing = load_word(pos_ + 4 + static_cast<std::size_t>(n));
    if (closing != n)
      fail(record, "closing length word " + str(closing) +
                       " does not match the opening length word " + str(n));
    if (n != expected)
      fail(record, std::string("holds ") + (n == kIntPayload ? "an integer" : "a double") +
                       " where the table has " + describe(record));
    const unsigned char* payload = bytes_.data() + pos_ + 4;
    pos_ += size;
    return payload;
  }

  // After the last record the header describes, the file must end.
  void check_end() const {
    if (pos_ == total_) return;
    const std::uint64_t record = record_ + 1;
    const std::size_t avail = bytes_.size() - pos_;
    if (avail >= 4) {
      const std::int32_t n = load_word(pos_);
      if ((n == kIntPayload || n == kRealPayload) && avail >= static_cast<std::size_t>(n) + 8 &&
          load_word(pos_ + 4 + static_cast<std::size_t>(n)) == n)
        fail(record, "too many records: the header describes " + str(record_) +
                         " records, and another whole record follows");
    }
    fail(record, "trailing bytes: " + str(static_cast<std::int64_t>(total_ - pos_)) +
                     " bytes follow the last of the " + str(record_) +
                     " records the header describes");
  }

  // What the table holds at a record position, for messages.
  std::string describe(std::uint64_t record) const {
    static const char* const kHeaderNames[] = {"the integer ltop",     "the double betamax",
                                               "the double betamin",   "the double nperfold",
                                               "the integer nintbeta", "the integer nlvalues"};
    if (record <= kHeaderRecords) return kHeaderNames[record - 1];
    const std::uint64_t nl = static_cast<std::uint64_t>(nlvalues_);
    if (record <= kHeaderRecords + nl)
      return "the integer multipole " + str(static_cast<std::int64_t>(record - kHeaderRecords)) +
             " of " + str(nlvalues_);
    const TableLayout& lay = t_.layout;
    std::uint64_t k = record - kHeaderRecords - nl - 1;  // 0-based within the body
    for (std::size_t j = 0; j < lay.nclosed.size(); ++j) {
      const std::uint64_t nopen = 2 * std::uint64_t(lay.nbeta);
      const std::uint64_t nclosed = 2 * std::uint64_t(lay.nclosed[j]);
      const char* side = "open";
      if (k >= nopen) {
        k -= nopen;
        side = "closed";
        if (k >= nclosed) {
          k -= nclosed;
          continue;
        }
      }
      return std::string("the double ") + (k % 2 == 0 ? "x" : "D") + " of " + side + " pair " +
             str(static_cast<std::int64_t>(k / 2 + 1)) + " of l = " + str(t_.header.lvalues[j]);
    }
    return "no record";
  }

  std::span<const unsigned char> bytes_;
  std::uint64_t total_;
  std::size_t pos_ = 0;
  std::uint64_t record_ = 0;
  std::int32_t nlvalues_ = 0;
  bool in_body_ = false;
  CutoffTable t_;
};

CutoffTable parse_bytes(std::span<const unsigned char> bytes, std::uint64_t total_size) {
  Parser p(bytes, total_size);
  return p.run();
}

}  // namespace

TableFormatError::TableFormatError(std::uint64_t record, const std::string& detail)
    : std::runtime_error("record " + std::to_string(record) + ": " + detail),
      record_(record),
      detail_(detail) {}

const MultipoleBlock* CutoffTable::find(std::int32_t l) const {
  for (const MultipoleBlock& b : blocks)
    if (b.l == l) return &b;
  return nullptr;
}

TableLayout table_layout(const TableHeader& h) {
  TableLayout layout;
  check_betamax(h.betamax);
  check_positive(3, "betamin", h.betamin);
  check_constant(3, "betamin", h.betamin, betamin);
  check_positive(4, "nperfold", h.nperfold);
  check_constant(4, "nperfold", h.nperfold, nperfold);
  layout.nbeta = checked_grid_size(h.betamax, h.betamin, h.nperfold);
  check_nintbeta(h.nintbeta);
  if (h.lvalues.size() > static_cast<std::size_t>(kMaxMultipoles))
    fail_header(6, "nlvalues " + str(static_cast<std::int64_t>(h.lvalues.size())) +
                       " is outside 0 ... " + str(kMaxMultipoles));
  for (std::size_t j = 1; j <= h.lvalues.size(); ++j)
    layout.nclosed.push_back(checked_closed_count(h, layout.nbeta, j, h.lvalues[j - 1]));
  finish_layout(h, layout);
  fill_open_betas(h, layout);
  return layout;
}

CutoffTable parse_table(std::span<const unsigned char> bytes) {
  return parse_bytes(bytes, bytes.size());
}

CutoffTable read_table(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of
  // waiting for one; anything that is not a regular file is then refused
  // before a byte is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw TableReadError(TableReadError::Kind::open, "cannot open " + path + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0)
    throw TableReadError(TableReadError::Kind::open, "cannot open " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    throw TableReadError(TableReadError::Kind::open, "cannot open " + path + ": not a regular file");

  // Everything a well-formed table can hold, plus one record to tell "too
  // many records" from trailing bytes; the size of anything beyond is taken
  // from the file system.
  constexpr std::size_t kLimit = kMaxTableBytes + kRealRecordSize;
  std::vector<unsigned char> buf;
  buf.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kLimit));
  unsigned char chunk[65536];
  bool more = false, first_checked = false;
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw TableReadError(TableReadError::Kind::read, "cannot read " + path + ": " + std::strerror(errno));
    }
    if (got == 0) break;
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(got), kLimit - buf.size());
    buf.insert(buf.end(), chunk, chunk + take);
    if (take < static_cast<std::size_t>(got)) {
      more = true;
      break;
    }
    // A table starts with the integer record ltop: a file whose first
    // length word says otherwise is refused at record 1 without reading on.
    if (!first_checked && buf.size() >= 4) {
      first_checked = true;
      std::int32_t first;
      std::memcpy(&first, buf.data(), sizeof first);
      if (first != kIntPayload) {
        more = buf.size() < static_cast<std::uint64_t>(st.st_size);
        break;
      }
    }
  }
  std::uint64_t total = buf.size();
  if (more) total = std::max<std::uint64_t>(st.st_size, buf.size() + 1);
  return parse_bytes(buf, total);
}

std::int32_t largest_multipole() {
  static const std::int32_t largest = multipole_list(kTopMultipoleLimit - 300).back();
  return largest;
}

}  // namespace vantrel::table
