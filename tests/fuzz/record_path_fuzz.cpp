// Fuzz entry point: from a typed name line to the full path of the table
// file, with no file system involved (the path former is pure).
//
// The input is split at 0xFF bytes into: the bytes typed on the name line,
// a flags byte, HOME, the working directory, an account name and that
// account's home directory.  The typed bytes go through the console's name
// read (80-character field) and then through form_record_path, whose result
// must equal an independent reading of the path rules, written plainly with
// std::string:
//   - leading blanks, trailing blanks and trailing NULs are removed;
//   - a name holding a NUL is only formed for show (each NUL as '?', no "~"
//     expansion);
//   - "~/" takes HOME (or the running account's home when HOME is unset),
//     "~account/" that account's home when the account exists, any other
//     "~" form stays as typed;
//   - a result that does not begin with "/" gets the working directory and
//     "/" in front; more than 4095 characters is too long.
// Whatever the form, the text is NUL-terminated within its buffer, and a
// path to open is absolute and free of NULs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/input_source.hpp"
#include "io/list_directed.hpp"
#include "io/record_file.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using vantrel::io::kMaxPathLength;
using vantrel::io::PathContext;
using vantrel::io::PathForm;
using vantrel::io::RecordPath;

struct Surroundings {
  std::optional<std::string> home;
  std::optional<std::string> cwd;
  std::optional<std::string> running_account_home;  // the account "" (the caller)
  std::string account;                               // one more existing account
  std::optional<std::string> account_home;
};

std::optional<std::string_view> lookup(std::string_view account, void* context) {
  const auto* s = static_cast<const Surroundings*>(context);
  if (account.empty()) {
    if (s->running_account_home) return std::string_view(*s->running_account_home);
    return std::nullopt;
  }
  if (s->account_home && account == s->account) return std::string_view(*s->account_home);
  return std::nullopt;
}

struct Formed {
  PathForm form;
  std::string text;
};

Formed reference(std::string_view field, const Surroundings& s) {
  std::size_t begin = 0;
  std::size_t end = field.size();
  while (begin < end && field[begin] == ' ') ++begin;
  while (end > begin && (field[end - 1] == ' ' || field[end - 1] == '\0')) --end;
  const std::string name(field.substr(begin, end - begin));
  const bool has_nul = name.find('\0') != std::string::npos;

  std::optional<std::string> home;
  std::string rest = name;
  if (!has_nul && name.size() >= 2 && name[0] == '~') {
    const std::size_t slash = name.find('/');
    if (slash == 1) {
      home = s.home ? s.home : s.running_account_home;
    } else if (slash != std::string::npos) {
      const std::string who = name.substr(1, slash - 1);
      if (s.account_home && who == s.account) home = s.account_home;
    }
    if (home) rest = name.substr(slash);
  }
  std::string path = (home ? *home : std::string()) + rest;
  auto shown = [](std::string p) {
    if (p.size() > kMaxPathLength) p.resize(kMaxPathLength);
    for (char& c : p)
      if (c == '\0') c = '?';
    return p;
  };
  if (path.empty() || path[0] != '/') {
    if (!s.cwd) return {has_nul ? PathForm::embedded_nul : PathForm::needs_cwd, shown(path)};
    path = *s.cwd + "/" + path;
  }
  if (has_nul) return {PathForm::embedded_nul, shown(path)};
  if (path.size() > kMaxPathLength) return {PathForm::too_long, shown(path)};
  return {PathForm::ok, path};
}

std::vector<std::string_view> split(std::string_view bytes) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t k = bytes.find('\xff');
    parts.push_back(bytes.substr(0, k));
    if (k == std::string_view::npos) break;
    bytes.remove_prefix(k + 1);
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts = split(bytes);
  parts.resize(6);
  const unsigned flags = parts[1].empty() ? 0xFFu : static_cast<unsigned char>(parts[1][0]);

  // HOME, the working directory and the account database give C strings:
  // nothing of them reaches past a NUL.
  for (std::size_t k = 2; k < parts.size(); ++k) parts[k] = parts[k].substr(0, parts[k].find('\0'));

  Surroundings s;
  if (flags & 1) s.home = std::string(parts[2]);
  // A long working directory reaches the length limit with a short name.
  if (flags & 2) {
    std::string cwd = "/";
    cwd.append(parts[3]);
    if (flags & 16) cwd.append(4000, 'w');
    s.cwd = std::move(cwd);
  }
  if (flags & 4) s.running_account_home = std::string(parts[5]);
  s.account = std::string(parts[4]);
  if (flags & 8) s.account_home = std::string(parts[5]);

  // The field as the console read makes it from the typed line.
  vantrel::io::InputSource in(parts[0]);
  vantrel::io::NameField field;
  const vantrel::io::ReadStatus status = vantrel::io::read_name_line(in, field);
  if (status != vantrel::io::ReadStatus::ok) {
    FUZZ_CHECK(status == vantrel::io::ReadStatus::end_of_file && parts[0].empty(), bytes);
    return 0;
  }
  const std::string_view typed(field.data(), field.size());

  PathContext context;
  if (s.home) context.home = *s.home;
  if (s.cwd) context.cwd = *s.cwd;
  context.account_home = lookup;
  context.context = &s;

  RecordPath out;
  out.text.fill('#');
  const PathForm form = vantrel::io::form_record_path(typed, context, out);
  FUZZ_CHECK(out.length <= kMaxPathLength, bytes);
  FUZZ_CHECK(out.text[out.length] == '\0', bytes);

  const Formed want = reference(typed, s);
  FUZZ_CHECK(form == want.form, bytes);
  FUZZ_CHECK(out.view() == want.text, bytes);
  if (form == PathForm::ok) {
    FUZZ_CHECK(!out.view().empty() && out.view().front() == '/', bytes);
    FUZZ_CHECK(out.view().find('\0') == std::string_view::npos, bytes);
  }
  return 0;
}
