// Forming the full path of the table file from the typed 80-character field,
// with the environment and the account database supplied by the test.
#include <algorithm>
#include <map>
#include <random>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "io/record_file.hpp"

namespace {

using vantrel::io::form_record_path;
using vantrel::io::kMaxPathLength;
using vantrel::io::PathContext;
using vantrel::io::PathForm;
using vantrel::io::RecordPath;

// The account database of these tests; "" is the account running the process.
const std::map<std::string, std::string, std::less<>> kAccounts = {
    {"", "/home/runner"}, {"alice", "/home/alice"}, {"svc", "/var/lib/svc"}};

// Serves as the account-database callback: the context pointer is taken back to the map, and
// std::less<> lets find() search by string_view without building a std::string. The returned view
// points into kAccounts, which lives for the whole program. An account missing from the map gives
// nullopt, and the cases expect the name to be kept as typed then.
std::optional<std::string_view> lookup(std::string_view account, void* context) {
  const auto* accounts = static_cast<const std::map<std::string, std::string, std::less<>>*>(context);
  const auto it = accounts->find(account);
  if (it == accounts->end()) return std::nullopt;
  return std::string_view(it->second);
}

// Plays a database that knows no account. For example, HomeUnsetNoAccountKeptAsTyped has HOME
// unset and gets no home from here, so "~/t.dat" stays relative and becomes "/w/~/t.dat".
std::optional<std::string_view> no_accounts(std::string_view, void*) { return std::nullopt; }

// Each row gives the typed text, HOME and the working directory, each unset when nullopt, plus
// which callback answers. It also gives the result code expected and the path expected in out,
// including for failing codes.
struct PathCase {
  const char* label;
  std::string typed;
  std::optional<std::string> home;  // HOME
  std::optional<std::string> cwd;
  bool accounts;                    // the account database answers
  PathForm form;
  std::string path;
};

// gtest prints a failing parameter through this, so the report names the case by its label rather
// than dumping an 80-character field of blanks and NULs.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.label; }

// Pads to the 80-character field with blanks, as a typed field arrives; the trimming rules then
// have trailing blanks to remove.
std::string field(const std::string& typed) {
  std::string f = typed;
  f.resize(80, ' ');
  return f;
}

class FormRecordPath : public testing::TestWithParam<PathCase> {};

// Unset optionals leave home and cwd at their PathContext defaults. The path and its terminating
// NUL are checked for every code, so a failing form must still leave out consistent: cut for
// too_long, and with '?' where the NUL was for embedded_nul.
TEST_P(FormRecordPath, GivesTheFullPath) {
  const PathCase& c = GetParam();
  PathContext context;
  if (c.home) context.home = *c.home;
  if (c.cwd) context.cwd = *c.cwd;
  context.account_home = c.accounts ? lookup : no_accounts;
  // The context slot is a non-const void*, so the const map is cast to fit it; lookup only reads
  // through it.
  context.context = const_cast<void*>(static_cast<const void*>(&kAccounts));
  RecordPath out;
  // Text of 80 characters or more is passed as it is; TrailingNulsAndBlanksTrimmed is exactly 80,
  // so its NULs reach the function unpadded.
  EXPECT_EQ(form_record_path(c.typed.size() >= 80 ? c.typed : field(c.typed), context, out), c.form);
  EXPECT_EQ(out.view(), c.path);
  EXPECT_EQ(out.text[out.length], '\0');
}

// Marks HOME or the working directory as not set at all, which differs from set to "" (compare
// HomeEmpty, where "~/t.dat" gives "/t.dat").
const std::optional<std::string> kUnset;
// Chosen so the two length cases sit on each side of the limit: 4000 + "/" + 94 is 4095 characters
// and accepted, and 4000 + "/" + 95 is 4096 and too_long, with out holding the first
// kMaxPathLength characters.
const std::string kLongDir = std::string("/").append(3999, 'd');  // 4000 characters

// Tilde is expanded only as "~/" or "~name/" at the start after leading blanks. A relative HOME is
// joined to the working directory. An inner NUL stops any lookup and shows as '?'. With no working
// directory, a relative result comes back as needs_cwd with the path as formed so far.
INSTANTIATE_TEST_SUITE_P(
    Names, FormRecordPath,
    testing::Values(
        PathCase{"Relative", "t.dat", "/h", "/w", true, PathForm::ok, "/w/t.dat"},
        PathCase{"Absolute", "/data/t.dat", "/h", kUnset, true, PathForm::ok, "/data/t.dat"},
        PathCase{"BlanksTrimmed", "   t.dat", "/h", "/w", true, PathForm::ok, "/w/t.dat"},
        PathCase{"TrailingNulsAndBlanksTrimmed", std::string("t.dat\0 \0\0", 9) + std::string(71, '\0'), "/h", "/w",
                 true, PathForm::ok, "/w/t.dat"},
        PathCase{"InnerBlanksTabsAndCommasKept", " a b\tc,d ", "/h", "/w", true, PathForm::ok, "/w/a b\tc,d"},
        PathCase{"LeadingTabKept", "\tt", "/h", "/w", true, PathForm::ok, "/w/\tt"},
        PathCase{"Empty", "", "/h", "/w", true, PathForm::ok, "/w/"},
        PathCase{"EmptyInRoot", "", "/h", "/", true, PathForm::ok, "//"},
        PathCase{"Home", "~/t.dat", "/h", "/w", true, PathForm::ok, "/h/t.dat"},
        PathCase{"HomeOnly", "~/", "/h", "/w", true, PathForm::ok, "/h/"},
        PathCase{"HomeUnsetUsesTheAccount", "~/t.dat", kUnset, "/w", true, PathForm::ok, "/home/runner/t.dat"},
        PathCase{"HomeUnsetNoAccountKeptAsTyped", "~/t.dat", kUnset, "/w", false, PathForm::ok, "/w/~/t.dat"},
        PathCase{"HomeEmpty", "~/t.dat", "", "/w", true, PathForm::ok, "/t.dat"},
        PathCase{"HomeRelative", "~/t.dat", "rel", "/w", true, PathForm::ok, "/w/rel/t.dat"},
        PathCase{"Account", "~alice/t.dat", "/h", "/w", true, PathForm::ok, "/home/alice/t.dat"},
        PathCase{"AccountDeeper", "~svc/a/b", "/h", "/w", true, PathForm::ok, "/var/lib/svc/a/b"},
        PathCase{"UnknownAccountKeptAsTyped", "~bob/t.dat", "/h", "/w", true, PathForm::ok, "/w/~bob/t.dat"},
        PathCase{"TildeAloneKeptAsTyped", "~", "/h", "/w", true, PathForm::ok, "/w/~"},
        PathCase{"AccountWithoutSlashKeptAsTyped", "~alice", "/h", "/w", true, PathForm::ok, "/w/~alice"},
        PathCase{"TildeInsideKept", "a/~/b", "/h", "/w", true, PathForm::ok, "/w/a/~/b"},
        PathCase{"LeadingBlankThenTilde", "  ~/t", "/h", "/w", true, PathForm::ok, "/h/t"},
        PathCase{"FormatCharactersAreText", "%s%n.dat", "/h", "/w", true, PathForm::ok, "/w/%s%n.dat"},
        PathCase{"InnerNul", std::string("a\0b", 3), "/h", "/w", true, PathForm::embedded_nul, "/w/a?b"},
        PathCase{"InnerNulNoLookup", std::string("~alice/\0", 8) + "x", "/h", "/w", true, PathForm::embedded_nul,
                 "/w/~alice/?x"},
        PathCase{"RelativeWithoutWorkingDirectory", "t.dat", "/h", kUnset, true, PathForm::needs_cwd, "t.dat"},
        PathCase{"HomeRelativeWithoutWorkingDirectory", "~/t", "rel", kUnset, true, PathForm::needs_cwd, "rel/t"},
        // 4000 + "/" + 94 = 4095 characters: the longest accepted.
        PathCase{"Longest", std::string(94, 'n'), "/h", kLongDir, true, PathForm::ok, kLongDir + "/" + std::string(94, 'n')},
        PathCase{"OneTooLong", std::string(95, 'n'), "/h", kLongDir, true, PathForm::too_long,
                 (kLongDir + "/" + std::string(95, 'n')).substr(0, kMaxPathLength)},
        PathCase{"LongHome", "~/t", std::string("/").append(5000, 'h'), "/w", true, PathForm::too_long,
                 std::string("/").append(kMaxPathLength - 1, 'h')}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.label); });

// Arbitrary fields and surroundings: the result always fits, is terminated,
// and is absolute whenever it is a path to open.
TEST(FormRecordPathAnyInput, StaysWithinItsBufferAndIsAbsoluteWhenOk) {
  // The seed is fixed, so a failing round repeats on every run. The alphabet holds every character
  // the rules treat specially (tilde, slash, blank, tab, dot, percent and NUL) and one plain
  // letter pair.
  std::mt19937 rng(20240611);
  const std::string alphabet = std::string("ab~/ .\t%") + '\0';
  // Draws a length from 0 to max_length inclusive, then fills each character from the alphabet, so
  // empty strings and NUL-only strings both occur.
  auto text = [&](std::size_t max_length) {
    std::string s(std::uniform_int_distribution<std::size_t>(0, max_length)(rng), ' ');
    for (char& c : s) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    return s;
  };
  // Every third round gives HOME up to 5000 characters and every fifth a working directory up to
  // 4201, so too_long is reached. Every fourth leaves HOME unset and every seventh the working
  // directory unset, so the account lookup and needs_cwd are reached. typed is not padded to 80.
  for (int k = 0; k < 3000; ++k) {
    const std::string typed = text(80);
    const std::string home = text(k % 3 == 0 ? 5000 : 40);
    const std::string cwd = std::string("/").append(text(k % 5 == 0 ? 4200 : 40));
    PathContext context;
    if (k % 4 != 0) context.home = home;
    if (k % 7 != 0) context.cwd = cwd;
    context.account_home = lookup;
    context.context = const_cast<void*>(static_cast<const void*>(&kAccounts));
    RecordPath out;
    const PathForm form = form_record_path(typed, context, out);
    // Holds for every code, not only ok: out never passes its limit and is always terminated.
    ASSERT_LE(out.length, kMaxPathLength);
    ASSERT_EQ(out.text[out.length], '\0');
    // A path given to open must start at the root and carry no NUL, since a NUL would cut it short
    // when passed as a C string.
    if (form == PathForm::ok) {
      ASSERT_FALSE(out.view().empty());
      EXPECT_EQ(out.view().front(), '/') << testing::PrintToString(typed);
      EXPECT_EQ(std::count(out.view().begin(), out.view().end(), '\0'), 0);
    }
  }
}

}  // namespace
