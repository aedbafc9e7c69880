// The token reader's scans (reader.h): read_count(), and read_number() and read_numbers(), which
// take the common number with the quick scan (number_scan.h) and leave every other token to the
// full scan, a character at a time across refills (read_number_carefully()), by the same
// grammar; and the conversion of a token's text where its digits alone do not settle its value
// (convert()). The buffer they read from, and the words, are reader.cpp's.

#include "number_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "c_locale.h"
#include "decimal.h"
#include "reader.h"

namespace histogram {

// What the scan of a real number has seen of its digits: the first 19 significant ones as a
// whole number, and the power of ten that the mantissa's point and the exponent give them.
struct token_reader::scan {
  std::uint64_t mantissa = 0;
  int significant = 0;  // significant digits seen, beyond 19 only counted
  long long scale = 0;  // the mantissa's digits count 10^scale, before the exponent
};

// Line feeds are only ever consumed here, by skip_line() and by the white space that
// read_number() and read_numbers() skip themselves, since no token holds one.
bool token_reader::skip_space() {
  for (;;) {
    const char* const first = buffer_.data();
    const char* p = first + pos_;
    const char* const stop = first + end_;
    std::uint64_t lines = lines_;
    p = skip_white_space(p, lines);
    lines_ = lines;
    pos_ = static_cast<size_t>(p - first);
    mark_ = pos_;  // the token starts here; fill() keeps its word
    if (p < stop) return true;
    if (peek_slow() == end) return false;
  }
}

// Takes the run of digits at the current position into `s`: the first 19 significant digits
// into the mantissa (those after a point scaling it down), the rest only counted. Once the
// first significant digit is in, eight digits at a time are checked and added up with a few
// multiplications while they fit in the 19 kept. The scan's state stays in locals meanwhile.
size_t token_reader::scan_digits(scan& s, bool fraction) {
  std::uint64_t mantissa = s.mantissa;
  int significant = s.significant;
  long long scale = s.scale;
  size_t n = 0;
  const auto one_digit = [&](char c) {
    if (significant < 19) {
      mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
      if (mantissa != 0) ++significant;  // leading zeros are not significant
      if (fraction) --scale;
    } else {
      if (significant < (1 << 20)) ++significant;  // only "more than 19" matters
      if (!fraction) ++scale;
    }
  };
  for (;;) {
    const char* const first = buffer_.data();
    const char* const start = first + pos_;
    const char* p = start;
    const char* const stop = first + end_;
    while (significant == 0 && p < stop && is_digit(static_cast<unsigned char>(*p))) {
      one_digit(*p++);
    }
    while (significant <= 11 && stop - p >= 8) {
      const std::uint64_t eight = load_eight(p);
      if (!eight_digits(eight)) break;
      mantissa = mantissa * 100000000 + eight_digit_value(eight);
      significant += 8;
      if (fraction) scale -= 8;
      p += 8;
    }
    while (p < stop && is_digit(static_cast<unsigned char>(*p))) one_digit(*p++);
    n += static_cast<size_t>(p - start);
    pos_ = static_cast<size_t>(p - first);
    if (p < stop || peek_slow() == end) break;
  }
  s = {mantissa, significant, scale};
  return n;
}

// The grammar of extraction of an unsigned integer: an optional sign, then decimal digits, all
// of which are consumed even after the value has overflowed. A '-' negates the value modulo
// 2^64. No digits at all is a failure.
count_result token_reader::read_count() {
  if (!skip_space()) return {read_status::end_of_input, 0, false};
  const int sign = peek();
  const bool negative = sign == '-';
  if (sign == '+' || sign == '-') ++pos_;

  constexpr size_t largest = std::numeric_limits<size_t>::max();
  size_t value = 0;
  bool overflow = false;
  size_t digits = 0;
  for (int c = peek(); is_digit(c); c = peek()) {
    const auto digit = static_cast<size_t>(c - '0');
    if (value > largest / 10 || value * 10 > largest - digit) {
      overflow = true;
    } else {
      value = value * 10 + digit;
    }
    ++pos_;
    ++digits;
  }
  if (digits == 0) return {read_status::invalid, 0, negative};
  if (overflow) return {read_status::out_of_range, largest, negative};
  return {read_status::ok, negative ? 0 - value : value, negative};
}

// The grammar of extraction of a double, which collects the longest text of this form and then
// converts it whole with strtod:
//   [+-] digits* [. digits*] [(e|E) [+-] digits*]
// where the exponent part is taken only after at least one digit. The text fails unless the
// mantissa has a digit and an exponent, if present, has one too. Anything else ends the token:
// a second point, a point or an 'e' after the exponent, "inf", "nan", the 'x' of "0x".
number_result token_reader::read_number() {
  // The common case first: white space, then a plain number well inside the buffer, all read
  // with the position in a register and stored once, since the next token's start depends on
  // it. (The result comes back in registers; a result written through a reference made the
  // caller stall.)
  const char* const first = buffer_.data();
  const char* p = first + pos_;
  const char* const stop = first + end_;
  std::uint64_t lines = lines_;
  p = skip_white_space(p, lines);
  if (stop - p >= static_cast<std::ptrdiff_t>(quick_window)) {
    lines_ = lines;
    mark_ = static_cast<size_t>(p - first);
    const plain_number plain = scan_plain_number(p);
    if (plain.end == nullptr) {
      pos_ = mark_;
      return read_number_carefully();
    }
    const decimal_value d =
        decimal_by_clinger(plain.mantissa, plain.power, plain.minus, double_rounding{});
    if (!d.ok) {
      return read_plain_number(static_cast<size_t>(plain.end - first), plain.mantissa, plain.power,
                               plain.minus);
    }
    pos_ = static_cast<size_t>(plain.end - first);
    return {read_status::ok, d.value};
  }
  return read_number_carefully();
}

// The loop of read_numbers: the common token is read with the position in registers from one
// number to the next, and stored back only where a token needs the full scan or the batch
// ends, since each token's start depends on the previous one's end.
read_status token_reader::read_numbers(std::vector<double>& out, size_t n) {
  const double_rounding arithmetic{};  // for all of the numbers, which need it
  while (n > 0) {
    const char* const first = buffer_.data();
    const char* const stop = first + end_;
    const char* p = first + pos_;
    const char* last_token = first + mark_;
    std::uint64_t lines = lines_;
    for (; n > 0; --n) {
      std::uint64_t token_lines = lines;
      const char* const token = skip_white_space(p, token_lines);
      if (stop - token < static_cast<std::ptrdiff_t>(quick_window)) break;
      const plain_number plain = scan_plain_number(token);
      if (plain.end == nullptr) break;
      // Each way's result stored as it comes: a choice of the two as one value went through
      // memory in halves on 32-bit x86, which the load of the whole then waited for.
      const decimal_value quick =
          decimal_by_clinger(plain.mantissa, plain.power, plain.minus, arithmetic);
      if (quick.ok) {
        out.push_back(quick.value);
      } else {
        const decimal_value d = decimal_by_product(plain.mantissa, plain.power, plain.minus);
        if (!d.ok) break;
        out.push_back(d.value);
      }
      p = plain.end;
      last_token = token;
      lines = token_lines;
    }
    pos_ = static_cast<size_t>(p - first);
    mark_ = static_cast<size_t>(last_token - first);
    lines_ = lines;
    if (n == 0) break;
    const number_result r = read_number_carefully();  // from the white space before the token
    if (r.status != read_status::ok) return r.status;
    out.push_back(r.value);
    --n;
  }
  return read_status::ok;
}

// Ends the read of a plain number at `stop`, whose value Clinger's path cannot give. Like the
// rest of the rare cases it is called last, so that read_number() keeps nothing across a call
// and needs no registers saved.
number_result token_reader::read_plain_number(size_t stop, std::uint64_t mantissa, long long power,
                                              bool minus) {
  const decimal_value d = decimal_by_product(mantissa, power, minus);
  if (d.ok) {
    pos_ = stop;
    return {read_status::ok, d.value};
  }
  pos_ = mark_;
  const number_result converted = convert(mark_, stop, buffer_[mark_] == '+');
  if (converted.status != read_status::invalid) pos_ = stop;
  return converted;
}

// The full scan, for every token that the quick scan does not take and for tokens near the end
// of the buffer, where it takes more characters from the source as it needs them. Kept out of
// read_number, so that the common case does not pay for the registers it needs.
number_result token_reader::read_number_carefully() {
  if (!skip_space()) return {read_status::end_of_input, 0};
  const int sign = peek();
  const bool plus = sign == '+';
  const bool minus = sign == '-';
  if (plus || minus) ++pos_;
  scan s;
  size_t mantissa_digits = scan_digits(s, false);
  if (peek() == '.') {
    ++pos_;
    mantissa_digits += scan_digits(s, true);
  }
  long long exponent = 0;
  bool exponent_ok = true;
  if (mantissa_digits > 0 && (peek() == 'e' || peek() == 'E')) {
    ++pos_;
    const int exponent_sign = peek();
    if (exponent_sign == '+' || exponent_sign == '-') ++pos_;
    size_t digits = 0;
    for (int c = peek(); is_digit(c); c = peek()) {
      if (exponent < 100000000) exponent = exponent * 10 + (c - '0');  // saturates
      ++pos_;
      ++digits;
    }
    if (exponent_sign == '-') exponent = -exponent;
    exponent_ok = digits > 0;
  }
  if (mantissa_digits == 0 || !exponent_ok) return {read_status::invalid, 0};

  if (s.significant <= 19) {
    const decimal_value d = decimal_to_double(s.mantissa, s.scale + exponent, minus);
    if (d.ok) return {read_status::ok, d.value};
  }
  return convert(mark_, pos_, plus);
}

// Converts a well-formed token as strtod would. std::from_chars rounds correctly, as glibc's
// strtod does, so where it succeeds the two agree bit for bit. It takes no '+', which is
// skipped. Where it reports a value out of range it leaves the value unset; that covers both
// overflow and underflow, so strtod decides those rare cases the way extraction does: an
// underflow is accepted as the (signed) zero or subnormal it gives, an overflow fails. Where the
// library has no from_chars for doubles, strtod decides every case.
number_result token_reader::convert(size_t first, size_t last, bool plus) const {
  const char* begin = buffer_.data() + first + (plus ? 1 : 0);
  const char* stop = buffer_.data() + last;
  double value = 0;
#if HISTOGRAM_FLOAT_CHARCONV
  const auto [ptr, ec] = std::from_chars(begin, stop, value);
  if (ec == std::errc{} && ptr == stop) return {read_status::ok, value};
#endif
  const std::string text(begin, stop);
  size_t parsed = 0;
  value = strtod_c(text, parsed);
  if (parsed != text.size()) return {read_status::invalid, 0};
  if (std::isinf(value)) return {read_status::out_of_range, value};
  return {read_status::ok, value};
}

}  // namespace histogram
