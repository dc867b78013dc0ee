// The table reader on synthetic tables: the layout rebuilt from the header,
// the values handed back per multipole, and the first fault of malformed
// files and of headers that cannot describe a table.
#include "table/table_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "table/grid.hpp"
#include "table/header.hpp"
#include "table/multipoles.hpp"
#include "tests/tools/table_fixture.hpp"

namespace {

using vantrel::table::CutoffTable;
using vantrel::table::parse_table;
using vantrel::table::run_header;
using vantrel::table::TableFormatError;
using vantrel::table::TableHeader;
using Bytes = std::vector<unsigned char>;
namespace fx = vantrel::fixture;

// Extreme values the cases below write into headers, length words and body records.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// The fault a parse reports, or nullopt when the bytes are a table.
struct Fault {
  // 1-based number of the faulting record: record 1 is the file's first.
  std::uint64_t record;
  std::string detail;
};
// Parses in memory; only TableFormatError is caught, so any other exception fails the calling test
// instead of becoming a fault.
std::optional<Fault> fault_of(const Bytes& bytes) {
  try {
    parse_table(bytes);
  } catch (const TableFormatError& e) {
    return Fault{e.record(), e.detail()};
  }
  return std::nullopt;
}

// A header's records as a file holds them; nlvalues as given, which may
// disagree with the list that follows.
Bytes header_bytes(const TableHeader& h, std::int32_t nlvalues) {
  // Records in file order: ltop, betamax, betamin, nperfold and nintbeta are records 1 to 5,
  // nlvalues record 6, and multipole j record 6 + j; no body follows.
  Bytes out;
  fx::put_int(out, h.ltop);
  fx::put_real(out, h.betamax);
  fx::put_real(out, h.betamin);
  fx::put_real(out, h.nperfold);
  fx::put_int(out, h.nintbeta);
  fx::put_int(out, nlvalues);
  for (const std::int32_t l : h.lvalues) fx::put_int(out, l);
  return out;
}
// The count that agrees with the list, as a run writes it.
Bytes header_bytes(const TableHeader& h) {
  return header_bytes(h, static_cast<std::int32_t>(h.lvalues.size()));
}

// --- Layout -----------------------------------------------------------------

TEST(TableLayout, SmallRunHas21MultipolesAnd368GridPoints) {
  // The small run: multipole list -151 and a grid up to betamax 10000.
  const auto layout = vantrel::table::table_layout(run_header(-151, 1));
  EXPECT_EQ(layout.nbeta, 368);
  ASSERT_EQ(layout.nclosed.size(), 21u);
  ASSERT_EQ(layout.open_betas.size(), 368u);
  // The grid starts exactly at betamin.
  EXPECT_EQ(layout.open_betas[0], 1e-4);
  std::uint64_t pairs = 0;
  for (std::size_t j = 0; j < 21; ++j) {
    const std::int32_t l = vantrel::table::multipole_list(-151)[j];
    EXPECT_EQ(layout.nclosed[j], vantrel::table::closed_count(368, l)) << "l = " << l;
    // Each multipole holds 368 open pairs and its own closed count.
    pairs += 368 + layout.nclosed[j];
  }
  // 27 header records, then two records per pair.
  EXPECT_EQ(layout.record_count, 6 + 21 + 2 * pairs);
  // byte_size comes from the header alone, yet must equal the size of the fixture's whole file.
  EXPECT_EQ(layout.byte_size, fx::make_table(-151, 1).size());
}

TEST(TableLayout, AdvisedRunHas135783Records) {
  // The advised run: 55 multipoles and a grid up to betamax 3000 × 10000 = 3.0e7.
  const auto layout = vantrel::table::table_layout(run_header(1500, 3000));
  EXPECT_EQ(layout.nbeta, 528);
  ASSERT_EQ(layout.nclosed.size(), 55u);
  EXPECT_EQ(layout.nclosed.front(), 719);  // l = 2
  EXPECT_EQ(layout.nclosed.back(), 688);   // l = 1800
  EXPECT_EQ(layout.record_count, 135783u);
  // Both expected points equal 1e-4 × e^(k/20) for k = 1 and 527, nperfold being 20; the last
  // stays below betamax.
  EXPECT_NEAR(layout.open_betas[1], 1.0512711e-4, 1e-11);
  EXPECT_NEAR(layout.open_betas[527], 2.7775354e7, 1.0);
  EXPECT_LT(layout.open_betas[527], 3.0e7);
}

// A grid with no points means no pairs at all, even where the closed-count
// formula alone would give a positive number.
TEST(TableLayout, EmptyGridHasNoPairsAtAll) {
  // Zero, a negative ketamax and the smallest 32-bit ketamax, each × 10000, so every header check
  // passes and only the empty grid is tested.
  for (const double betamax : {0.0, -30000.0, -2147483648.0 * 10000.0}) {
    TableHeader h = run_header(-151, 1);
    h.betamax = betamax;
    // closed_count alone is positive for an empty grid, so the zeros below must come from the
    // layout's own rule.
    ASSERT_GT(vantrel::table::closed_count(0, 2), 0);
    const auto layout = vantrel::table::table_layout(h);
    EXPECT_EQ(layout.nbeta, 0) << betamax;
    // 27 = 6 fixed header records + 21 multipoles, with no body.
    EXPECT_EQ(layout.record_count, 27u) << betamax;
    for (const auto n : layout.nclosed) EXPECT_EQ(n, 0) << betamax;
    // The header's records alone are then a whole table.
    const CutoffTable t = parse_table(header_bytes(h));
    ASSERT_EQ(t.blocks.size(), 21u);
    for (const auto& b : t.blocks) {
      EXPECT_EQ(b.open.size(), 0u);
      EXPECT_EQ(b.closed.size(), 0u);
    }
  }
}

// --- Reading a well-formed table ---------------------------------------------

TEST(TableReader, SmallRunValuesComeBackPerMultipole) {
  const Bytes bytes = fx::make_table(-151, 1);
  const CutoffTable t = parse_table(bytes);
  EXPECT_EQ(t.header.ltop, 149);
  EXPECT_EQ(t.header.betamax, 10000.0);
  EXPECT_EQ(t.header.betamin, 1e-4);
  EXPECT_EQ(t.header.nperfold, 20.0);
  EXPECT_EQ(t.header.nintbeta, 500);
  EXPECT_EQ(t.header.lvalues, vantrel::table::multipole_list(-151));
  ASSERT_EQ(t.blocks.size(), 21u);
  for (std::size_t j = 0; j < t.blocks.size(); ++j) {
    const auto& b = t.blocks[j];
    SCOPED_TRACE("l = " + std::to_string(b.l));
    EXPECT_EQ(b.l, t.header.lvalues[j]);
    ASSERT_EQ(b.open.size(), 368u);
    ASSERT_EQ(b.open.beta.size(), 368u);
    ASSERT_EQ(b.open.D.size(), 368u);
    for (std::int32_t k = 0; k < 368; ++k) {
      ASSERT_EQ(b.open.beta[k], vantrel::table::open_beta(k));
      // fake_x and fake_D give each value from multipole, side (-1 open, +1 closed) and 1-based
      // pair number, so a value read into the wrong slot shows.
      ASSERT_EQ(b.open.x[k], fx::fake_x(b.l, -1, k + 1));
      ASSERT_EQ(b.open.D[k], fx::fake_D(b.l, -1, k + 1));
    }
    // The fixture's own closed count, independent of the layout's.
    const std::int32_t nc = fx::closed_pairs(368, b.l);
    ASSERT_GT(nc, 0);
    ASSERT_EQ(b.closed.size(), static_cast<std::size_t>(nc));
    ASSERT_EQ(b.closed.beta.size(), b.closed.size());
    for (std::int32_t k = 0; k < nc; ++k) {
      ASSERT_EQ(b.closed.beta[k], vantrel::table::closed_beta(k, nc, 368, b.l));
      ASSERT_EQ(b.closed.x[k], fx::fake_x(b.l, +1, k + 1));
      ASSERT_EQ(b.closed.D[k], fx::fake_D(b.l, +1, k + 1));
    }
    // Closed betas end at l + 1.
    EXPECT_EQ(b.closed.beta.back(), b.l + 1.0);
  }
  // find gives the block of a listed multipole and nullptr for one the list lacks, such as 11.
  EXPECT_EQ(t.find(130), &t.blocks.back());
  EXPECT_EQ(t.find(11), nullptr);
}

TEST(TableReader, AdvisedRunClosedBetas) {
  const CutoffTable t = parse_table(fx::make_table(1500, 3000));
  EXPECT_EQ(t.layout.record_count, 135783u);
  ASSERT_EQ(t.blocks.size(), 55u);

  const auto& c2 = t.find(2)->closed.beta;
  // 719 = 219 grid-derived betas (indices 0 … 218) + the 500 integers 502 … 3.
  ASSERT_EQ(c2.size(), 719u);
  // Closed betas begin just under the top of the open grid, made whole: 27775353 against
  // open_betas[527] ≈ 2.7775354e7.
  EXPECT_EQ(c2[0], 27775353.0);
  EXPECT_EQ(c2[1], 26420733.0);
  EXPECT_EQ(c2[2], 25132179.0);
  EXPECT_EQ(c2[218], 512.0);  // the last grid-derived beta
  EXPECT_EQ(c2[219], 502.0);  // the integer run l + 500 ... l + 1
  EXPECT_EQ(c2[718], 3.0);

  const auto& c1800 = t.find(1800)->closed.beta;
  // 688 = 188 grid-derived betas (down to 2415) + the 500 integers 2300 … 1801.
  ASSERT_EQ(c1800.size(), 688u);
  EXPECT_EQ(c1800[187], 2415.0);
  EXPECT_EQ(c1800[188], 2300.0);
  EXPECT_EQ(c1800[687], 1801.0);

  // Every closed beta is whole, above l and strictly below the one before, so none repeats.
  for (const auto& b : t.blocks) {
    for (std::size_t i = 0; i < b.closed.size(); ++i) {
      ASSERT_EQ(b.closed.beta[i], std::trunc(b.closed.beta[i]));
      ASSERT_GT(b.closed.beta[i], b.l);
      if (i > 0) {
        ASSERT_LT(b.closed.beta[i], b.closed.beta[i - 1]);
      }
    }
  }
}

// A table whose run asked for ketamax 0: header and multipole list only.
TEST(TableReader, HeaderOnlyTableOfAnEmptyGridIsWellFormed) {
  // Multipole list 0 gives 25 multipoles and ketamax 0 an empty grid: 6 + 25 = 31 records.
  const CutoffTable t = parse_table(fx::make_table(0, 0));
  EXPECT_EQ(t.layout.nbeta, 0);
  EXPECT_EQ(t.blocks.size(), 25u);
  EXPECT_EQ(t.layout.record_count, 31u);
}

TEST(TableReader, ReadsFilesAndReportsUnreadableOnes) {
  // A directory per process id, so concurrent test processes do not share files.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vantrel_reader_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const Bytes bytes = fx::make_table(-151, 1);
  const auto path = dir / "t.dat";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const CutoffTable t = vantrel::table::read_table(path.string());
  EXPECT_EQ(t.layout.byte_size, bytes.size());
  // Reading the file yields the values that parsing its bytes yields.
  EXPECT_EQ(t.blocks[3].closed.x, parse_table(bytes).blocks[3].closed.x);

  // A file larger than any table: only the first part is read, and the size
  // of what follows the table is the file's.
  std::filesystem::resize_file(path, vantrel::table::kMaxTableBytes + 1000);
  // Past the table the file is zeros; the fault is named one record past the last the header
  // describes.
  try {
    vantrel::table::read_table(path.string());
    ADD_FAILURE() << "an oversized file was accepted";
  } catch (const TableFormatError& e) {
    EXPECT_EQ(e.record(), t.layout.record_count + 1);
    // The count is the file's whole excess, kMaxTableBytes + 1000 − bytes.size(), not what was
    // read of it.
    EXPECT_EQ(e.detail(), "trailing bytes: " +
                              std::to_string(vantrel::table::kMaxTableBytes + 1000 - bytes.size()) +
                              " bytes follow the last of the " +
                              std::to_string(t.layout.record_count) + " records the header describes");
  }

  std::filesystem::remove_all(dir);
}

// What cannot be opened as a table file, and why: the kind says whether
// opening or reading failed, and anything but a regular file (a directory,
// a device, a FIFO without a writer) is refused at once, unread.
TEST(TableReader, FilesThatCannotBeReadSayWhy) {
  using vantrel::table::TableReadError;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vantrel_reader_special_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // With no writer, a blocking open of this FIFO for reading would wait for a writer that never
  // comes; the case expects a refusal instead.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string what;  // the message after "cannot open PATH: "
  };
  // The missing file's text is the system's message for a nonexistent path; a directory, a FIFO
  // and two character devices are refused by type, /dev/urandom among them though it never ends.
  const Case cases[] = {
      {(dir / "missing.dat").string(), "No such file or directory"},
      {dir.string(), "not a regular file"},
      {(dir / "fifo").string(), "not a regular file"},
      {"/dev/null", "not a regular file"},
      {"/dev/urandom", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      vantrel::table::read_table(c.path);
      ADD_FAILURE() << "read";
    } catch (const TableReadError& e) {
      // Devices that open fine are still reported with the open kind.
      EXPECT_EQ(e.kind(), TableReadError::Kind::open);
      EXPECT_EQ(std::string(e.what()), "cannot open " + c.path + ": " + c.what);
    }
  }
  std::filesystem::remove_all(dir);
}

// A file whose first record is not the integer a table starts with is
// refused at record 1 after the first read, not after reading it all.
TEST(TableReader, ForeignFileIsRefusedBeforeReadingOn) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vantrel_reader_foreign_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "foreign.bin";
  {
    // Only an 8-byte head whose first word is a length neither 4 nor 8, as the expected detail
    // confirms.
    std::ofstream f(path, std::ios::binary);
    const Bytes head = {0x37, 0x13, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00};
    f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  }
  // At 64 MiB, reading it whole would show far above the 1 MiB bound below.
  std::filesystem::resize_file(path, 64u << 20);  // sparse: costs no disk
  // rchar in /proc/self/io counts the bytes this process has read; nullopt where the file or key
  // is absent, and the check is then skipped.
  const auto bytes_read = [] {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t v = 0;
    while (io >> key >> v)
      if (key == "rchar:") return std::optional<std::uint64_t>(v);
    return std::optional<std::uint64_t>();
  };
  const auto before = bytes_read();
  try {
    vantrel::table::read_table(path.string());
    ADD_FAILURE() << "accepted";
  } catch (const TableFormatError& e) {
    EXPECT_EQ(e.record(), 1u);
    EXPECT_EQ(e.detail(), "length word 4919 is neither 4 nor 8");
  }
  const auto after = bytes_read();
  if (before && after) {
    // Less than 1 MiB read of the 64 MiB file.
    EXPECT_LT(*after - *before, 1u << 20);
  }
  std::filesystem::remove_all(dir);
}

// --- Malformed files ---------------------------------------------------------

struct Damage {
  const char* name;
  // Builds the damaged file from the good table; the second argument receives its record count.
  Bytes (*make)(const Bytes& good, std::uint64_t nrec);
  std::uint64_t record;  // 0: the record after the last one
  std::string detail;    // prefix of the message; {M} stands for the record count
};

// Overwrites the four bytes at byte offset at with w in host order.
void set_word(Bytes& b, std::size_t at, std::int32_t w) { std::memcpy(b.data() + at, &w, 4); }
// The first n bytes; n must not exceed b.size().
Bytes cut_at(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); }
// Byte offset of record rec, counted from 1 as fault records are.
std::size_t off(const Bytes& b, std::uint64_t rec) { return fx::record_offset(b, rec); }

// Record 400 lies in the open part of l = 3 (the body starts at record 28).
const Damage kDamages[] = {
    {"empty file", [](const Bytes&, std::uint64_t) { return Bytes{}; }, 1,
     "too few records: the file is empty"},
    {"cut inside the header", [](const Bytes& b, std::uint64_t) { return cut_at(b, off(b, 4) + 7); }, 4,
     "truncated record: a 8-byte payload needs 16 bytes, 7 remain"},
    {"cut inside a length word",
     [](const Bytes& b, std::uint64_t) { return cut_at(b, off(b, 400) + 2); }, 400,
     "truncated record: 2 bytes remain, too few for a length word"},
    {"cut mid-record in the body",
     [](const Bytes& b, std::uint64_t) { return cut_at(b, off(b, 400) + 13); }, 400,
     "truncated record: a 8-byte payload needs 16 bytes, 13 remain"},
    {"cut at a record boundary in the header",
     [](const Bytes& b, std::uint64_t) { return cut_at(b, off(b, 6)); }, 6,
     "too few records: the file ends after record 5, where the integer nlvalues should follow"},
    {"cut after the multipole list",
     [](const Bytes& b, std::uint64_t) { return cut_at(b, off(b, 28)); }, 28,
     "too few records: the file ends after record 27, where the double x of open pair 1 of l = 2 "
     "should follow; the header describes {M} records"},
    {"one record too few",
     [](const Bytes& b, std::uint64_t) { return cut_at(b, b.size() - 16); }, 0 /* M */,
     "too few records: the file ends after record {M-1}, where the double D of closed pair"},
    {"one record too many",
     [](const Bytes& b, std::uint64_t) {
       // A whole 16-byte double record after the last: named as one record too many, not as
       // trailing bytes.
       Bytes r = b;
       fx::put_real(r, 1.5);
       return r;
     },
     0, "too many records: the header describes {M} records, and another whole record follows"},
    {"an integer record too many",
     [](const Bytes& b, std::uint64_t) {
       // A 12-byte integer record draws the same message: the extra record's kind is not judged.
       Bytes r = b;
       fx::put_int(r, 7);
       return r;
     },
     0, "too many records: the header describes {M} records, and another whole record follows"},
    {"trailing bytes",
     [](const Bytes& b, std::uint64_t) {
       Bytes r = b;
       // Three bytes, fewer than a length word needs, so they are trailing bytes and no record.
       r.insert(r.end(), {0x08, 0, 0});
       return r;
     },
     0, "trailing bytes: 3 bytes follow the last of the {M} records the header describes"},
    {"length word 5",
     [](const Bytes& b, std::uint64_t) {
       Bytes r = b;
       // Record 400 keeps its closing word 8; the opening word is judged first.
       set_word(r, off(b, 400), 5);
       return r;
     },
     400, "length word 5 is neither 4 nor 8"},
    {"negative length word",
     [](const Bytes& b, std::uint64_t) {
       Bytes r = b;
       // Record 3, betamin, opens with a negative length.
       set_word(r, off(b, 3), -8);
       return r;
     },
     3, "length word -8 is neither 4 nor 8"},
    {"huge length word",
     [](const Bytes& b, std::uint64_t) {
       Bytes r = b;
       // Record 7, the first multipole: a length this large is reported as a bad length word
       // rather than as truncation.
       set_word(r, off(b, 7), kIntMax);
       return r;
     },
     7, "length word 2147483647 is neither 4 nor 8"},
    {"closing length word changed",
     [](const Bytes& b, std::uint64_t) {
       Bytes r = b;
       // A double record's closing word sits at byte 4 + 8 = 12 of its 16.
       set_word(r, off(b, 400) + 12, 9);
       return r;
     },
     400, "closing length word 9 does not match the opening length word 8"},
    {"integer record where a double belongs",
     [](const Bytes& b, std::uint64_t) {
       // Record 2, betamax, is rewritten as a 12-byte integer record and the rest kept; the file
       // is 4 bytes shorter, but record 2 must be named first.
       Bytes r = cut_at(b, off(b, 2));
       fx::put_int(r, 10000);
       r.insert(r.end(), b.begin() + static_cast<std::ptrdiff_t>(off(b, 3)), b.end());
       return r;
     },
     2, "holds an integer where the table has the double betamax"},
    {"double record where an integer belongs",
     [](const Bytes& b, std::uint64_t) {
       // Records 7, 8 and 9 hold multipoles 1 to 3; record 9 becomes a 16-byte double.
       Bytes r = cut_at(b, off(b, 9));
       fx::put_real(r, 4.0);
       r.insert(r.end(), b.begin() + static_cast<std::ptrdiff_t>(off(b, 10)), b.end());
       return r;
     },
     9, "holds a double where the table has the integer multipole 3 of 21"},
    {"length word 4 in the closed part",
     [](const Bytes& b, std::uint64_t) {
       Bytes r = b;
       // 27 + 2 * 368 open records of l = 2, then closed pair 1: x, D.
       const std::size_t at = off(b, 27 + 736 + 2);
       // Both words 4 make a consistent 12-byte integer frame: opening at at, closing at at + 8
       // after a 4-byte payload, so only the kind is wrong.
       set_word(r, at, 4);
       set_word(r, at + 8, 4);
       return r;
     },
     27 + 736 + 2, "holds an integer where the table has the double D of closed pair 1 of l = 2"},
};

// Puts the decimal count in place of every {M-1} and {M}; with m = 1000 they read 999 and 1000.
std::string fill_counts(std::string s, std::uint64_t m) {
  for (const auto& [key, v] : {std::pair<std::string, std::uint64_t>{"{M-1}", m - 1}, {"{M}", m}}) {
    for (std::size_t p; (p = s.find(key)) != std::string::npos;) s.replace(p, key.size(), std::to_string(v));
  }
  return s;
}

TEST(TableReader, MalformedFilesReportTheirFirstFault) {
  const Bytes good = fx::make_table(-151, 1);
  const std::uint64_t m = parse_table(good).layout.record_count;
  // The deepest damage is at record 27 + 736 + 2 = 765, so the good table must reach past it.
  ASSERT_GT(m, 27u + 736 + 2);
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    const auto f = fault_of(d.make(good, m));
    ASSERT_TRUE(f.has_value());
    // A 0 record means the end: a too-few fault names record M, the one missing after M − 1, and
    // every other names M + 1, the record past the last described.
    const std::uint64_t want_record = d.record == 0 ? m + (d.detail.starts_with("too few") ? 0 : 1)
                                                    : d.record;
    EXPECT_EQ(f->record, want_record);
    const std::string want = fill_counts(d.detail, m);
    // Prefix match: details may continue past the part each case gives.
    EXPECT_EQ(f->detail.substr(0, want.size()), want) << f->detail;
  }
}

// The header-only file a run leaves before its first block is complete
// enough to name what is missing.
TEST(TableReader, HeaderWithoutBodyIsIncomplete) {
  // Header only: 6 + 21 = 27 records, so record 28, the first open x, is missing.
  const auto f = fault_of(fx::make_table(-151, 1, false));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->record, 28u);
  EXPECT_TRUE(f->detail.starts_with("too few records: the file ends after record 27")) << f->detail;
}

// --- Headers that cannot describe a table -------------------------------------

struct BadHeader {
  const char* name;
  // Edits a small-run header into one no run writes.
  void (*edit)(TableHeader&);
  // Records by field: 2 betamax, 3 betamin, 4 nperfold, 5 nintbeta, 6 + j multipole j; so
  // lvalues[2] is record 9 and lvalues[20] record 27.
  std::uint64_t record;
  std::string detail;  // after "header cannot describe a table: "
};

// Faults follow record order: with betamin 1e-320 and betamax 1e300 the betamax at record 2 is
// named, while betamax 1e7 = 1000 × 10000 passes, leaving betamin 1e6 at record 3. Non-finite
// values are named as nan or inf, and a NaN as nan whatever its sign.
const BadHeader kBadHeaders[] = {
    {"betamax NaN", [](TableHeader& h) { h.betamax = kNaN; }, 2, "betamax nan is not a finite number"},
    {"betamax infinite", [](TableHeader& h) { h.betamax = kInf; }, 2, "betamax inf is not a finite number"},
    {"grid of 1001 points", [](TableHeader& h) { h.betamax = 1e-4 * std::exp(1001.0 / 20) * 1.0000001; },
     2, "betamax "},
    {"grid beyond any table", [](TableHeader& h) { h.betamax = 1e300; }, 2,
     "betamax 1.0000000000000001e+300 is not ketamax x 10000 for any 32-bit ketamax"},
    {"grid quotient overflows", [](TableHeader& h) { h.betamin = 1e-320; h.betamax = 1e300; }, 2,
     "betamax 1.0000000000000001e+300 is not ketamax x 10000"},
    {"nperfold so large the grid overflows", [](TableHeader& h) { h.nperfold = 1e308; }, 4,
     "nperfold 1e+308 is not 20, the value of every table"},
    // Header values no run writes, however well they make a grid: betamax
    // other than ketamax x 10000, the format's constants changed.
    {"betamax not a multiple of 10000", [](TableHeader& h) { h.betamax = 10001.0; }, 2,
     "betamax 10001 is not ketamax x 10000 for any 32-bit ketamax"},
    {"betamax -1", [](TableHeader& h) { h.betamax = -1.0; }, 2, "betamax -1 is not ketamax x 10000"},
    {"betamax of a grid of 3 points", [](TableHeader& h) { h.betamax = 1.2e-4; }, 2, "betamax 0.00012 is not"},
    {"betamax negative zero", [](TableHeader& h) { h.betamax = -0.0; }, 2, "betamax -0 is not"},
    {"betamax beyond 32-bit ketamax", [](TableHeader& h) { h.betamax = 2147483648.0 * 10000.0; }, 2,
     "betamax 21474836480000 is not"},
    {"betamin other than the format's", [](TableHeader& h) { h.betamin = 2e-4; }, 3,
     "betamin 0.00020000000000000001 is not 0.0001, the value of every table"},
    {"nperfold 0.5", [](TableHeader& h) { h.nperfold = 0.5; }, 4, "nperfold 0.5 is not 20, the value of every table"},
    {"nperfold 1000 (repeated closed betas)", [](TableHeader& h) { h.nperfold = 1000.0; }, 4, "nperfold 1000 is not 20"},
    {"nintbeta 0", [](TableHeader& h) { h.nintbeta = 0; }, 5, "nintbeta 0 is not 500, the value of every table"},
    {"nintbeta 3", [](TableHeader& h) { h.nintbeta = 3; }, 5, "nintbeta 3 is not 500"},
    {"betamin zero", [](TableHeader& h) { h.betamin = 0.0; }, 3, "betamin 0 is not a finite positive number"},
    {"betamin negative", [](TableHeader& h) { h.betamin = -1e-4; }, 3, "betamin -0.0001 is not"},
    {"betamin NaN", [](TableHeader& h) { h.betamin = -kNaN; }, 3, "betamin nan is not"},
    {"nperfold zero", [](TableHeader& h) { h.nperfold = 0.0; }, 4, "nperfold 0 is not a finite positive number"},
    {"nperfold infinite", [](TableHeader& h) { h.nperfold = kInf; }, 4, "nperfold inf is not"},
    {"nintbeta negative", [](TableHeader& h) { h.nintbeta = -1; }, 5, "nintbeta -1 is negative"},
    {"nintbeta overflows", [](TableHeader& h) { h.nintbeta = kIntMax; }, 5, "nintbeta 2147483647 is too large"},
    {"multipole zero", [](TableHeader& h) { h.lvalues[0] = 0; }, 7, "multipole 0 is below 1"},
    {"multipole negative", [](TableHeader& h) { h.lvalues[0] = -2147483647 - 1; }, 7,
     "multipole -2147483648 is below 1"},
    {"multipole repeated", [](TableHeader& h) { h.lvalues[2] = 3; }, 9,
     "multipole 3 does not follow 3 in ascending order"},
    {"multipoles descending", [](TableHeader& h) { h.lvalues[20] = 100; }, 27,
     "multipole 100 does not follow 110 in ascending order"},
    {"multipole overflows the closed betas", [](TableHeader& h) { h.lvalues.back() = kIntMax; }, 27,
     "multipole 2147483647 is above 3350, the largest a table can have"},
    {"multipole near the top of 32 bits",
     [](TableHeader& h) {
       h.betamax = 2147483647.0 * 10000.0;  // the largest grid, 798 points
       // 2147483647 − 600 = 2147483047, refused at record 7 as above 3350 while the grid is at its
       // largest.
       h.lvalues = {kIntMax - 600};
     },
     7, "multipole 2147483047 is above 3350"},
    // The list bounds what a reader sizes by the range of the multipoles:
    // a multipole past the largest of any list is refused at its record.
    {"multipole ten million", [](TableHeader& h) { h.betamax = 0.0; h.lvalues = {2, 3, 4, 10000000}; }, 10,
     "multipole 10000000 is above 3350, the largest a table can have"},
    {"multipoles 1 and 2^31 - 1", [](TableHeader& h) { h.betamax = 0.0; h.lvalues = {1, kIntMax}; }, 8,
     "multipole 2147483647 is above 3350"},
    {"multipole one past the largest", [](TableHeader& h) { h.lvalues.back() = 3351; }, 27,
     "multipole 3351 is above 3350"},
    {"closed count beyond capacity", [](TableHeader& h) { h.nintbeta = 2000; }, 5,
     "nintbeta 2000 is not 500, the value of every table"},
    {"closed betas below the grid",
     [](TableHeader& h) { h.betamin = 1e6; h.betamax = 1e7; }, 3,
     "betamin 1000000 is not 0.0001, the value of every table"},
    {"closed count not computable",
     [](TableHeader& h) { h.betamin = 5e-324; h.betamax = 1e-322; }, 2,
     "betamax 9.8813129168249309e-323 is not ketamax x 10000"},
};

TEST(TableReader, HeadersThatCannotDescribeATable) {
  for (const BadHeader& c : kBadHeaders) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh small-run header.
    TableHeader h = run_header(-151, 1);
    c.edit(h);
    const std::string want = "header cannot describe a table: " + c.detail;
    // Through the file (header records only: the fault must come first) ...
    const auto f = fault_of(header_bytes(h));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->record, c.record);
    EXPECT_EQ(f->detail.substr(0, want.size()), want) << f->detail;
    // ... and through the layout of a header in memory.
    try {
      // The layout from memory must name the same record and the identical detail as the parse.
      vantrel::table::table_layout(h);
      ADD_FAILURE() << "accepted";
    } catch (const TableFormatError& e) {
      EXPECT_EQ(e.record(), c.record);
      EXPECT_EQ(e.detail(), f->detail);
    }
  }
}

// The count of multipoles is checked before anything is sized by it.
TEST(TableReader, MultipoleCountOutsideTheList) {
  const TableHeader h = run_header(-151, 1);
  // Negative, past 357 and both 32-bit extremes: each refused at record 6, before any list is
  // read.
  for (const std::int32_t n : {-1, 358, kIntMax, -2147483647 - 1}) {
    const auto f = fault_of(header_bytes(h, n));
    ASSERT_TRUE(f) << n;
    EXPECT_EQ(f->record, 6u);
    EXPECT_EQ(f->detail, "header cannot describe a table: nlvalues " + std::to_string(n) +
                             " is outside 0 ... 357");
  }
  // 357 multipoles that fit: the list itself then has to be there.
  const auto f = fault_of(header_bytes(h, 357));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->record, 6u + 22);
  EXPECT_EQ(f->detail,
            "too few records: the file ends after record 27, where the integer multipole 22 of 357 "
            "should follow");
}

// The program stores numbers only: a NaN or an infinity anywhere in the
// body is refused at its record, where it would otherwise spread through
// every interpolation that touches it (one NaN x, or a file of them).
TEST(TableReader, NonFiniteValuesAreRefusedAtTheirRecord) {
  const Bytes good = fx::make_table(-151, 1);
  const std::uint64_t m = parse_table(good).layout.record_count;
  struct Case {
    std::uint64_t record;
    double value;
    std::string detail;
  };
  const Case cases[] = {
      {28, kNaN, "the double x of open pair 1 of l = 2 is nan, not a finite number"},
      {29, -kInf, "the double D of open pair 1 of l = 2 is -inf, not a finite number"},
      {27 + 736 + 1, kInf, "the double x of closed pair 1 of l = 2 is inf, not a finite number"},
      {m, -kNaN, "the double D of closed pair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    Bytes b = good;
    // + 4 skips the opening length word, so only the payload changes and every frame stays whole.
    std::memcpy(b.data() + off(b, c.record) + 4, &c.value, 8);
    const auto f = fault_of(b);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->record, c.record);
    EXPECT_EQ(f->detail.substr(0, c.detail.size()), c.detail) << f->detail;
  }
  // Every value NaN: the first is named.
  Bytes all = good;
  const std::size_t body = off(all, 28);
  // Body records are 16-byte doubles, so record r begins at body + (r − 28) × 16, from 28 through
  // m.
  for (std::uint64_t r = 28; r <= m; ++r) std::memcpy(all.data() + body + (r - 28) * 16 + 4, &kNaN, 8);
  const auto f = fault_of(all);
  ASSERT_TRUE(f);
  // Only record 28 is named, though every body record is bad.
  EXPECT_EQ(f->record, 28u);
}

// The extremes of what a run can write are tables: the largest and the
// smallest 32-bit ketamax, and the largest multipole.
TEST(TableLayout, TheProgramsExtremeHeadersAreAccepted) {
  // The largest 32-bit ketamax gives 798 grid points; list 3071 ends at the largest multipole.
  TableHeader h = run_header(3071, kIntMax);
  EXPECT_EQ(vantrel::table::table_layout(h).nbeta, 798);
  EXPECT_EQ(h.lvalues.back(), vantrel::table::largest_multipole());
  // The smallest 32-bit ketamax, -2^31 × 10000, gives an empty grid.
  h.betamax = -2147483648.0 * 10000.0;
  EXPECT_EQ(vantrel::table::table_layout(h).nbeta, 0);
  EXPECT_EQ(vantrel::table::largest_multipole(), 3350);
}

}  // namespace
