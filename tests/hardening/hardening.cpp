/*
 * Builds the test helpers shared by the hardening cases: the program's launch options, a cached
 * reference table per limits string, and checks of a table file against it. reference_table runs
 * the program once per limits string and keeps the result for the whole test process. record_ends
 * and whole_record_prefix together decide whether a leftover file is an exact, record-aligned
 * prefix of that reference.
 */
#include "tests/hardening/hardening.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "table/record_format.hpp"

namespace vantrel::hardening {

test::ProcessOptions program_in(const test::ScratchDir& dir) {
  test::ProcessOptions o;
  o.argv = {kProgram};
  o.working_directory = dir.path();
  return o;
}

const std::string& reference_table(const std::string& limits) {
  struct Made {
    test::ScratchDir dir;
    std::string table;
  };
  // Keyed by the limits string; the ScratchDir lives inside Made, so its directory lasts as long
  // as the cached table.
  static std::map<std::string, std::unique_ptr<Made>> made;
  auto& slot = made[limits];
  if (!slot) {
    slot = std::make_unique<Made>();
    // The input answers the two prompts in order: the limits, then the file name.
    const test::ProcessResult r =
        test::run_process(program_in(slot->dir), limits + "\nref.dat\n", test::Millis{120000});
    if (!r.exited || r.exit_status != 0 || r.out != kPrompts || !r.err.empty())
      throw std::runtime_error("the uninterrupted run of " + limits + " failed: " + r.err);
    slot->table = test::read_file(slot->dir / "ref.dat");
    if (record_ends(slot->table).empty())
      throw std::runtime_error("the uninterrupted run of " + limits + " left no whole records");
  }
  return slot->table;
}

std::set<std::size_t> record_ends(std::string_view table) {
  const auto records = table::split_records(table);
  if (!records) return {};
  // Offset 0 is included, so an empty file counts as a whole-record prefix.
  std::set<std::size_t> ends{0};
  for (const table::RecordSpan& r : *records) ends.insert(r.end());
  return ends;
}

std::string whole_record_prefix(std::string_view file, std::string_view reference) {
  if (file.size() > reference.size())
    return "the file has " + std::to_string(file.size()) + " bytes, more than the " +
           std::to_string(reference.size()) + " of the whole table";
  // The size check above keeps std::mismatch from reading past the end of reference.
  const auto mismatch = std::mismatch(file.begin(), file.end(), reference.begin());
  if (mismatch.first != file.end())
    return "the file differs from the table at byte " + std::to_string(mismatch.first - file.begin()) + " of " +
           std::to_string(file.size());
  // With records ending at 0, 12 and 40, a matching 20-byte file is rejected here while a 12-byte
  // one passes.
  if (record_ends(reference).count(file.size()) == 0)
    return "the file's " + std::to_string(file.size()) + " bytes end inside a record";
  return {};
}

std::optional<off_t> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_size;
}

std::string console_diagnostic(const std::string& system_text, int number, const std::string& message,
                               int unit, const std::string& file) {
  // An empty system_text drops the first line, leaving only the "severe" line.
  return (system_text.empty() ? "" : "vantrel: " + system_text + "\n") + "vantrel: severe (" +
         std::to_string(number) + "): " + message + ", unit " + std::to_string(unit) + ", file " + file + "\n";
}

}  // namespace vantrel::hardening
