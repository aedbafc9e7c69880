#ifndef HISTOGRAM_DECIMAL_H
#define HISTOGRAM_DECIMAL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "powers_of_ten.h"
#include "rounding.h"

namespace histogram {

// A decimal converted to the nearest double, or not converted.
struct decimal_value {
  bool ok;       // false: not converted, and the caller converts the text
  double value;  // ok: the double
};

// The double nearest to mantissa × 10^power, ties to even, negated when `negative`: the value
// that strtod gives for the decimal. It works from the mantissa alone, for powers from -27 to
// 27 (and a mantissa of 0 with any power), and answers only when it can be sure of the
// rounding, from the product with a 128-bit power of five. For other powers, and in the rare
// case of a product too close to halfway between two doubles, the result is not ok.
decimal_value decimal_by_product(std::uint64_t mantissa, long long power, bool negative);

// As decimal_by_product, for a mantissa up to 2^53 and a power from -22 to 22 only, and not ok
// for any other: Clinger's fast path. The mantissa and the power of ten are then both exact
// doubles, so one multiplication or division, correctly rounded, rounds the decimal itself, and
// its result is a normal double (or 0). The operation is `arithmetic`'s, rounded once also where
// the compiler computes in a wider format. (Defined here, so that the common case needs no call
// and the result stays in registers.)
inline decimal_value decimal_by_clinger(std::uint64_t mantissa, long long power, bool negative,
                                        const double_rounding& arithmetic) {
  constexpr std::uint64_t exact_mantissa_limit = std::uint64_t{1} << 53;
  if (mantissa > exact_mantissa_limit || power < -22 || power > 22) return {false, 0};
  const auto m = static_cast<double>(mantissa);
  const double x = power >= 0 ? arithmetic.normal_product(m, exact_powers_of_ten[power])
                              : arithmetic.normal_quotient(m, exact_powers_of_ten[-power]);
  return {true, negative ? -x : x};
}

// The double nearest to the decimal by whichever of the two ways answers.
inline decimal_value decimal_to_double(std::uint64_t mantissa, long long power, bool negative,
                                       const double_rounding& arithmetic) {
  const decimal_value quick = decimal_by_clinger(mantissa, power, negative, arithmetic);
  return quick.ok ? quick : decimal_by_product(mantissa, power, negative);
}

// The same for a single decimal, with arithmetic of its own.
inline decimal_value decimal_to_double(std::uint64_t mantissa, long long power, bool negative) {
  return decimal_to_double(mantissa, power, negative, double_rounding{});
}

// The double that strtod gives for `text`, a decimal number with '.' as its point, whatever
// locale the program has set: strtod is given the text with the point that the C library's
// locale writes (of one byte or several), which the C library shows by writing 0.5, without
// asking the locale for it (localeconv() is not safe while other threads run). `parsed` is set
// to how many characters of `text` strtod took. For the reader where the standard library has
// no std::from_chars for doubles (c_locale.h), and for values that from_chars reports out of
// range.
double strtod_c(const std::string& text, size_t& parsed);

}  // namespace histogram

#endif
