// The number scanner's quick part, for the token reader (reader.h): the "C" locale's white
// space and digits, the digit arithmetic that takes eight characters at a time, and the quick
// scan of the common number in one pass (scan_plain_number). Inline here, as the reads of
// number_scan.cpp, which call them for every number, need them in their own loops.

#ifndef HISTOGRAM_NUMBER_SCAN_H
#define HISTOGRAM_NUMBER_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace histogram {

// The characters a token must have in the buffer after its start to be read by the quick scan:
// more than the longest text that scan looks at.
inline constexpr size_t quick_window = 64;

inline bool is_space(int c) {
  // The "C" locale's white space, which the stream's sentry skips: ' ', and '\t' to '\r'.
  constexpr std::uint64_t spaces = std::uint64_t{1} << ' ' | std::uint64_t{1} << '\t' |
                                   std::uint64_t{1} << '\n' | std::uint64_t{1} << '\v' |
                                   std::uint64_t{1} << '\f' | std::uint64_t{1} << '\r';
  return static_cast<unsigned>(c) <= ' ' && (spaces >> c & 1) != 0;
}

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The eight characters at p as a number, first character in the lowest byte.
inline std::uint64_t load_eight(const char* p) {
  const std::uint16_t one = 1;
  unsigned char low = 0;
  std::memcpy(&low, &one, 1);
  std::uint64_t v = 0;
  if (low == 1) {  // little-endian: the bytes are already in that order
    std::memcpy(&v, p, sizeof v);
  } else {
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  }
  return v;
}

// The first character at or after p that is not white space, with the line feeds passed over
// added to `lines`. The buffer's sentinel, a NUL, stops the scan at the end of the text.
inline const char* skip_white_space(const char* p, std::uint64_t& lines) {
  for (; is_space(static_cast<unsigned char>(*p)); ++p) {
    if (*p == '\n') ++lines;
  }
  return p;
}

// Whether all eight bytes are ASCII digits: each high nibble is 3, and adding 6 to a low
// nibble does not carry out of it.
inline bool eight_digits(std::uint64_t v) {
  constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0;
  return ((v & high) | (((v + 0x0606060606060606) & high) >> 4)) == 0x3333333333333333;
}

// The value of eight digits of 0 to 9, one a byte, the first in the lowest byte: pairs, then
// quadruples, then the whole, combined by multiplications in parallel lanes.
inline std::uint64_t eight_digit_value_of_digits(std::uint64_t v) {
  v = v * 10 + (v >> 8);
  constexpr std::uint64_t lanes = 0x000000FF000000FF;
  v = ((v & lanes) * (100 + (std::uint64_t{1000000} << 32)) +
       ((v >> 16) & lanes) * (1 + (std::uint64_t{10000} << 32))) >>
      32;
  return v & 0xFFFFFFFF;
}

// The value of eight ASCII digits.
inline std::uint64_t eight_digit_value(std::uint64_t v) {
  return eight_digit_value_of_digits(v - 0x3030303030303030);
}

// How many of the eight characters in v, from the lowest byte up, are ASCII digits before the
// first that is not: 0 to 8. With '0' taken away by v ^ 0x30 in each byte, a byte is a digit
// when it is below 10; adding 0x76 sets the top bit of every byte from 10 to 0x7F, and a byte
// from 0x80 on has it set already. A byte above 0x89 carries into the next byte up, but only
// the lowest flagged byte counts, and the digits below it carry nothing.
inline int leading_digits(std::uint64_t v) {
  const std::uint64_t x = v ^ 0x3030303030303030;
  const std::uint64_t flagged = ((x + 0x7676767676767676) | x) & 0x8080808080808080;
  if (flagged == 0) return 8;
  // The lowest flagged bit, moved to the bottom of its byte, times 0x0001020304050607 puts
  // that byte's index in the top byte.
  const std::uint64_t lowest = (flagged & (0 - flagged)) >> 7;
  return static_cast<int>((lowest * 0x0001020304050607) >> 56);
}

// The value of the first n (1 to 8) ASCII digits in v: the bytes after them are shifted out,
// and zero digits, which are leading zeros of the value, shifted in before them.
inline std::uint64_t leading_digit_value(std::uint64_t v, int n) {
  return eight_digit_value_of_digits((v - 0x3030303030303030) << (8 * (8 - n)));
}

inline constexpr std::uint64_t powers_of_ten_below_9[] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// What the quick scan found of a plain number: its mantissa, power of ten and sign, and where
// it ends; `end` is null when the token is not plain.
struct plain_number {
  const char* end;
  std::uint64_t mantissa;
  long long power;
  bool minus;
};

// The common token, read in one pass: a sign, at most 19 digits with or without a point, and an
// exponent of at most four digits. It looks at fewer characters than the quick window holds, so
// it needs no test for the end of the buffer. Anything else (more digits, no digits, an
// exponent without digits) it leaves to the full scan, which reads it by the same grammar.
// Inlined into both callers: clang would keep it out of line, a call for every number.
[[gnu::always_inline]] inline plain_number scan_plain_number(const char* p) {
  constexpr plain_number not_plain{nullptr, 0, 0, false};
  constexpr std::ptrdiff_t most_digits = 19;
  const bool minus = *p == '-';
  if (*p == '+' || minus) ++p;
  std::uint64_t mantissa = 0;
  const char* const whole = p;
  // At most 20 digits are looked at, well inside the window; 20 are too many.
  for (unsigned digit = static_cast<unsigned char>(*p) - '0';
       digit < 10 && p - whole <= most_digits; digit = static_cast<unsigned char>(*++p) - '0') {
    mantissa = mantissa * 10 + digit;
  }
  std::ptrdiff_t digits = p - whole;
  if (digits > most_digits) return not_plain;
  long long power = 0;
  if (*p == '.') {
    // The fraction eight characters at a time, with no test per digit: its length varies from
    // number to number, and a loop would guess its end wrong about once a number.
    const char* const fraction = ++p;
    for (int groups = 0; groups < 3; ++groups) {
      const std::uint64_t eight = load_eight(p);
      const int n = leading_digits(eight);
      if (n == 0) break;
      mantissa = mantissa * powers_of_ten_below_9[n] + leading_digit_value(eight, n);
      p += n;
      if (n < 8) break;
    }
    if (is_digit(*p)) return not_plain;  // more than 24 digits after the point
    power = -(p - fraction);
    digits += p - fraction;
  }
  if (digits == 0 || digits > most_digits) return not_plain;
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    const bool negative_exponent = *e == '-';
    if (*e == '+' || negative_exponent) ++e;
    const char* const exponent_digits = e;
    long long exponent = 0;
    for (; is_digit(*e); ++e) {
      if (e - exponent_digits == 4) return not_plain;
      exponent = exponent * 10 + (*e - '0');
    }
    if (e == exponent_digits) return not_plain;
    power += negative_exponent ? -exponent : exponent;
    p = e;
  }
  return {p, mantissa, power, minus};
}

}  // namespace histogram

#endif
