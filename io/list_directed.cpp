// The list-directed read of two integers, the name field and the pause
// answer, over any line source.
#include "io/list_directed.hpp"

#include <charconv>
#include <cstdlib>

namespace vantrel::io {

// ---------------------------------------------------------------------------
// List-directed read of two integers

namespace {

constexpr int kEol = InputSource::kEndOfLine;
constexpr int kEof = InputSource::kEndOfInput;
constexpr int kErr = InputSource::kReadError;

bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_sign(int c) { return c == '+' || c == '-'; }
bool is_truth_letter(int c) { return c == 'T' || c == 't' || c == 'F' || c == 'f'; }
bool is_exponent_letter(int c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

// What ends a value: a blank, a tab, a comma, a slash or the line end.
bool ends_value(int c) { return is_blank(c) || c == ',' || c == '/' || c == kEol || c == kEof; }

// A truth value: T gives -1, F gives 0; everything after the letter up to
// the next separator is ignored.  The source stands on the letter.
ReadStatus read_truth(InputSource& in, std::int32_t& value) {
  const int letter = in.peek();
  value = (letter == 'T' || letter == 't') ? -1 : 0;
  in.take();
  for (;;) {
    const int c = in.peek();
    if (c == kErr) return ReadStatus::read_error;
    if (ends_value(c)) return ReadStatus::ok;
    in.take();
  }
}

// A number, scanned one character at a time by a machine of phases.
//
// A number is an optional sign, digits with at most one decimal point
// before, among or after them (at least one digit in all), then an optional
// exponent: a letter E, e, D or d, an optional sign and at least one digit.
// The phase says which part of that pattern the characters taken so far
// end in; next_phase() holds every transition, and what_ends_here() what a
// separator means in each phase.  A character that has no transition is a
// syntax error and is left unread.
//
// A number written with digits only is taken exactly.  One with a decimal
// point or an exponent is kept as at most kMaxDigits significant digits, a
// marker for any non-zero digit beyond them, and a power of ten; this is
// enough to find the nearest double of a decimal number of any length (no
// halfway point between two doubles has more than 768 significant digits),
// so a line of any size is handled in fixed memory.
enum class Phase : unsigned char {
  start,            // nothing taken
  sign,             // the sign of the number, no digit yet
  integer_digits,   // digits, no point yet
  point,            // a point with no digit on either side yet
  fraction_digits,  // a point and at least one digit ("5." and ".5" alike)
  exponent_letter,  // the exponent's letter, nothing after it yet
  exponent_sign,    // the exponent's sign, no digit yet
  exponent_digits,  // the exponent's digits
  repeat,           // the digits were a repeat count r, ended by the "*" just taken
  rejected,         // the character is not part of a number
};

enum class CharKind : unsigned char { digit, sign, point, exponent_letter, star, other };

CharKind kind_of(int c) {
  if (is_digit(c)) return CharKind::digit;
  if (is_sign(c)) return CharKind::sign;
  if (c == '.') return CharKind::point;
  if (is_exponent_letter(c)) return CharKind::exponent_letter;
  if (c == '*') return CharKind::star;
  return CharKind::other;
}

// Every transition of the scan.  `count_may_end`: a '*' after the digits
// ends a repeat count (the caller allows one here and the digits have no
// sign).
constexpr Phase next_phase(Phase phase, CharKind kind, bool count_may_end) {
  switch (phase) {
    case Phase::start:
      if (kind == CharKind::digit) return Phase::integer_digits;
      if (kind == CharKind::sign) return Phase::sign;
      if (kind == CharKind::point) return Phase::point;
      return Phase::rejected;
    case Phase::sign:
      if (kind == CharKind::digit) return Phase::integer_digits;
      if (kind == CharKind::point) return Phase::point;
      return Phase::rejected;
    case Phase::integer_digits:
      if (kind == CharKind::digit) return Phase::integer_digits;
      if (kind == CharKind::point) return Phase::fraction_digits;
      if (kind == CharKind::exponent_letter) return Phase::exponent_letter;
      if (kind == CharKind::star && count_may_end) return Phase::repeat;
      return Phase::rejected;
    case Phase::point:
      if (kind == CharKind::digit) return Phase::fraction_digits;
      return Phase::rejected;
    case Phase::fraction_digits:
      if (kind == CharKind::digit) return Phase::fraction_digits;
      if (kind == CharKind::exponent_letter) return Phase::exponent_letter;
      return Phase::rejected;
    case Phase::exponent_letter:
      if (kind == CharKind::digit) return Phase::exponent_digits;
      if (kind == CharKind::sign) return Phase::exponent_sign;
      return Phase::rejected;
    case Phase::exponent_sign:
    case Phase::exponent_digits:
      if (kind == CharKind::digit) return Phase::exponent_digits;
      return Phase::rejected;
    case Phase::repeat:
    case Phase::rejected:
      break;
  }
  return Phase::rejected;
}

// What the characters taken so far are when a separator follows them.
enum class Reading : unsigned char { whole_number, decimal, not_a_number };

constexpr Reading what_ends_here(Phase phase) {
  switch (phase) {
    case Phase::integer_digits: return Reading::whole_number;
    case Phase::fraction_digits:
    case Phase::exponent_digits: return Reading::decimal;
    default: return Reading::not_a_number;  // no digit, or an exponent without one
  }
}

class NumberScan {
 public:
  // `after_point`: the decimal point that begins the number has been taken.
  // `repeat`: set, and the '*' taken, when the value is a repeat count r*
  // (digits only, no sign); only looked for when `repeat_allowed`.
  ReadStatus scan(InputSource& in, bool after_point, bool repeat_allowed, bool& repeat,
                  std::uint64_t& count, std::int32_t& value);

 private:
  static constexpr std::size_t kMaxDigits = 800;
  static constexpr std::uint64_t kWholeCap = 1000000000000ULL;  // beyond every 32-bit value
  static constexpr std::int64_t kExponentCap = 1000000000000000LL;

  // Keeps what character `c` contributes, now that it has led to `reached`.
  void keep(Phase reached, int c);
  void integer_digit(int d);
  void fraction_digit(int d);
  ReadStatus convert(std::int32_t& value);

  int sign_ = 0;                    // the number's sign character, 0 when none
  int exponent_sign_ = 0;           // the exponent's sign character, 0 when none
  std::uint64_t whole_ = 0;         // the digits as a whole number, capped
  char digits_[kMaxDigits + 1] = {};
  std::size_t n_digits_ = 0;        // significant digits kept (no leading zeros)
  bool dropped_nonzero_ = false;    // a non-zero digit beyond kMaxDigits
  std::int64_t shift_ = 0;          // value = digits * 10^shift (before the exponent)
  std::int64_t exponent_value_ = 0; // capped
};

void NumberScan::keep(Phase reached, int c) {
  switch (reached) {
    case Phase::sign: sign_ = c; break;
    case Phase::integer_digits: integer_digit(c); break;
    case Phase::fraction_digits:
      if (is_digit(c)) fraction_digit(c);  // a point after digits adds nothing
      break;
    case Phase::exponent_sign: exponent_sign_ = c; break;
    case Phase::exponent_digits:
      if (exponent_value_ < kExponentCap) exponent_value_ = exponent_value_ * 10 + (c - '0');
      break;
    default: break;  // a point or an exponent letter: the phase says it all
  }
}

void NumberScan::integer_digit(int d) {
  if (whole_ < kWholeCap) whole_ = whole_ * 10 + static_cast<std::uint64_t>(d - '0');
  if (n_digits_ == 0 && d == '0') return;
  if (n_digits_ < kMaxDigits) {
    digits_[n_digits_++] = static_cast<char>(d);
  } else {
    ++shift_;
    if (d != '0') dropped_nonzero_ = true;
  }
}

void NumberScan::fraction_digit(int d) {
  if (n_digits_ < kMaxDigits) {
    if (n_digits_ != 0 || d != '0') digits_[n_digits_++] = static_cast<char>(d);
    --shift_;
  } else if (d != '0') {
    dropped_nonzero_ = true;
  }
}

ReadStatus NumberScan::scan(InputSource& in, bool after_point, bool repeat_allowed, bool& repeat,
                            std::uint64_t& count, std::int32_t& value) {
  repeat = false;
  Phase phase = after_point ? Phase::point : Phase::start;
  for (;;) {
    const int c = in.peek();
    if (c == kErr) return ReadStatus::read_error;
    if (ends_value(c)) break;
    const Phase reached = next_phase(phase, kind_of(c), repeat_allowed && sign_ == 0);
    if (reached == Phase::rejected) return ReadStatus::syntax_error;
    in.take();
    if (reached == Phase::repeat) {
      repeat = true;
      count = whole_;
      return ReadStatus::ok;
    }
    keep(reached, c);
    phase = reached;
  }
  switch (what_ends_here(phase)) {
    case Reading::not_a_number: return ReadStatus::syntax_error;
    case Reading::decimal: return convert(value);
    case Reading::whole_number: break;
  }
  const bool negative = sign_ == '-';
  const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
  if (whole_ > limit) return ReadStatus::conversion_error;
  value = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(whole_)
                                             : static_cast<std::int64_t>(whole_));
  return ReadStatus::ok;
}

// Nearest double of digits * 10^(shift + exponent), truncated toward zero.
ReadStatus NumberScan::convert(std::int32_t& value) {
  double magnitude = 0.0;
  if (n_digits_ != 0) {
    char text[kMaxDigits + 2 + 24];
    std::size_t n = 0;
    for (std::size_t i = 0; i < n_digits_; ++i) text[n++] = digits_[i];
    std::int64_t power = shift_ + (exponent_sign_ == '-' ? -exponent_value_ : exponent_value_);
    if (dropped_nonzero_) {
      // A trailing 1 one place further down stands for the dropped digits:
      // it keeps the value strictly between the same two halfway points.
      text[n++] = '1';
      --power;
    }
    // Far beyond the range of a double either way; keeps the text short.
    constexpr std::int64_t kPowerCap = 999999999;
    if (power > kPowerCap) power = kPowerCap;
    if (power < -kPowerCap) power = -kPowerCap;
    text[n++] = 'e';
    const auto end = std::to_chars(text + n, text + sizeof text - 1, power);
    *end.ptr = '\0';
    magnitude = std::strtod(text, nullptr);  // overflow gives infinity, caught below
  }
  const double x = sign_ == '-' ? -magnitude : magnitude;
  if (!(x > -2147483649.0 && x < 2147483648.0)) return ReadStatus::conversion_error;
  value = static_cast<std::int32_t>(x);  // truncates toward zero
  return ReadStatus::ok;
}

// One constant: a number or a truth value.  The source stands on its first
// character, which is not a separator.
ReadStatus read_constant(InputSource& in, bool repeat_allowed, bool& repeat, std::uint64_t& count,
                         std::int32_t& value) {
  repeat = false;
  int c = in.peek();
  if (c == kErr) return ReadStatus::read_error;
  if (is_truth_letter(c)) return read_truth(in, value);
  bool after_point = false;
  if (c == '.') {
    in.take();
    c = in.peek();
    if (c == kErr) return ReadStatus::read_error;
    if (is_truth_letter(c)) return read_truth(in, value);  // .T., .false. and the like
    after_point = true;
  } else if (!is_digit(c) && !is_sign(c)) {
    // A letter other than T or F, a quote, a parenthesis, a '*' without a
    // repeat count, or any other character: not a value for an integer.
    return ReadStatus::syntax_error;
  }
  NumberScan scan;
  return scan.scan(in, after_point, repeat_allowed, repeat, count, value);
}

// One value: a constant c, r*c (r copies of c) or r* (r empty values).
struct Value {
  bool empty = false;
  std::uint64_t copies = 1;
  std::int32_t number = 0;
};

ReadStatus read_value(InputSource& in, Value& v) {
  bool repeat = false;
  std::uint64_t count = 1;
  ReadStatus s = read_constant(in, true, repeat, count, v.number);
  if (s != ReadStatus::ok || !repeat) return s;
  if (count == 0) return ReadStatus::syntax_error;  // a repeat count must be positive
  if (count > 2147483647ULL) return ReadStatus::conversion_error;
  v.copies = count;
  const int c = in.peek();
  if (c == kErr) return ReadStatus::read_error;
  if (ends_value(c)) {
    v.empty = true;
    return ReadStatus::ok;
  }
  bool again = false;
  return read_constant(in, false, again, count, v.number);
}

}  // namespace

ReadStatus parse_two_integers(InputSource& in, std::int32_t& first, std::int32_t& second) {
  std::int32_t* const targets[2] = {&first, &second};
  int filled = 0;  // integers dealt with, by a value or an empty value

  // Whatever an earlier read left of its line is never looked at.
  if (!in.finish_line()) return ReadStatus::read_error;

  // True when a value stands since the start of the read or the last comma,
  // so that the next comma only separates; otherwise a comma is an empty value.
  bool value_pending = false;
  while (filled < 2) {
    int c = in.peek();
    while (is_blank(c) || c == kEol) {
      in.take();
      c = in.peek();
    }
    if (c == kEof) return ReadStatus::end_of_file;
    if (c == kErr) return ReadStatus::read_error;
    if (c == ',') {
      in.take();
      if (!value_pending) ++filled;
      value_pending = false;
      continue;
    }
    if (c == '/') {
      in.take();
      break;
    }
    Value v;
    if (ReadStatus s = read_value(in, v); s != ReadStatus::ok) return s;
    for (std::uint64_t k = 0; k < v.copies && filled < 2; ++k, ++filled) {
      if (!v.empty) *targets[filled] = v.number;
    }
    value_pending = true;
  }
  // Done: the rest of the line is discarded; the next read starts after it.
  return in.finish_line() ? ReadStatus::ok : ReadStatus::read_error;
}

// ---------------------------------------------------------------------------
// Name field and pause answer

ReadStatus read_name_line(InputSource& in, NameField& field) {
  if (!in.finish_line()) return ReadStatus::read_error;
  int c = in.peek();
  if (c == kEof) return ReadStatus::end_of_file;
  if (c == kErr) return ReadStatus::read_error;
  field.fill(' ');
  std::size_t n = 0;
  for (;;) {
    c = in.peek();
    if (c == kErr) return ReadStatus::read_error;
    if (c == kEof) return ReadStatus::ok;  // not reached: a line end comes first
    in.take();
    if (c == kEol) return ReadStatus::ok;
    if (n < field.size()) field[n++] = static_cast<char>(c);
  }
}

ReadStatus read_pause_answer(InputSource& in, char (&answer)[80], std::size_t& length) {
  // The answer continues where the last read stopped: the rest of a line
  // longer than 79 characters is the next answer.
  length = 0;
  answer[0] = '\0';
  int c = in.peek();
  if (c == kEof) return ReadStatus::end_of_file;
  if (c == kErr) return ReadStatus::read_error;
  // At most 79 characters of the line are taken; the answer is the part of
  // them before the first NUL.
  std::size_t taken = 0;
  bool nul_seen = false;
  for (;;) {
    c = in.peek();
    if (c == kErr) return ReadStatus::read_error;
    if (c == kEol) {
      in.take();
      break;
    }
    if (c == kEof) break;  // not reached: a line end comes first
    if (taken == 79) break;
    in.take();
    ++taken;
    if (c == '\0') nul_seen = true;
    if (!nul_seen) answer[length++] = static_cast<char>(c);
  }
  answer[length] = '\0';
  return ReadStatus::ok;
}

}  // namespace vantrel::io
