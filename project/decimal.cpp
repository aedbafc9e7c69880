#include "decimal.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "bits.h"

namespace histogram {

namespace {

static_assert(std::numeric_limits<double>::is_iec559, "doubles are IEEE 754 binary64");

constexpr int least_power = -27;
constexpr int greatest_power = 27;

// A power of five as a 128-bit number with its top bit set: 5^q × 2^scale, exactly for q >= 0
// (5^27 < 2^63), rounded down for q < 0.
struct power_of_five {
  std::uint64_t high;
  std::uint64_t low;
  int scale;
  bool exact;
};

constexpr power_of_five make_power_of_five(int q) {
  std::uint64_t five = 1;
  for (int i = 0; i < (q < 0 ? -q : q); ++i) five *= 5;
  const int bits = bit_length(five);
  if (q >= 0) return {five << (64 - bits), 0, 128 - bits, true};
  // 5^q = 1 / five, and floor(2^(127 + bits) / five) lies in [2^127, 2^128): long division
  // of a one followed by 127 + bits zeros, a bit at a time. The remainder stays below five,
  // which is below 2^63, so doubling it cannot overflow.
  std::uint64_t remainder = 0;
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  for (int i = 0; i <= 127 + bits; ++i) {
    remainder = remainder * 2 + (i == 0 ? 1 : 0);
    const std::uint64_t digit = remainder >= five ? 1 : 0;
    remainder -= digit * five;
    high = high << 1 | low >> 63;
    low = low << 1 | digit;
  }
  return {high, low, 127 + bits, false};
}

using power_table = std::array<power_of_five, greatest_power - least_power + 1>;

// Entry i is 5^(least_power + i).
constexpr power_table make_powers_of_five() {
  power_table table{};
  for (size_t i = 0; i < table.size(); ++i) {
    table[i] = make_power_of_five(least_power + static_cast<int>(i));
  }
  return table;
}

constexpr power_table powers_of_five = make_powers_of_five();

}  // namespace

decimal_value decimal_by_product(std::uint64_t mantissa, long long power, bool negative) {
  if (mantissa == 0) return {true, negative ? -0.0 : 0.0};
  if (power < least_power || power > greatest_power) return {false, 0};

  // Otherwise: mantissa × 10^power = w × 2^-zeros × 5^power × 2^power, where w is the mantissa
  // shifted up to a top bit of 2^63, and 5^power = P × 2^-scale for the table's 128-bit P.
  // The top 128 bits of the 192-bit product w × P, with their top bit at 2^191 or 2^190,
  // hold the double's 53 bits, one rounding bit and the bits below it.
  //
  // Where P is rounded down, the true product lies above the computed one, by less than two
  // units of its lowest word: under one from the discarded bits of w × P.low, under one from
  // w times P's error, which is below one. Rounding can then differ only if that interval
  // reaches the next multiple of the rounding bit, which is where every rounding decision
  // changes; then nothing is returned. Where P is exact (power >= 0), so is the product, and
  // a product exactly halfway rounds to even.
  const power_of_five& p = powers_of_five[static_cast<size_t>(power - least_power)];
  const int zeros = leading_zeros(mantissa);
  const std::uint64_t w = mantissa << zeros;
  wide_product x = multiply(w, p.high);
  // The bits of the high word below the rounding bit (53 and the rounding bit are kept).
  const auto below_mask_of = [](std::uint64_t high) {
    return (std::uint64_t{1} << (9 + (high >> 63))) - 1;
  };
  // w × P.low adds less than one unit of the high word. Unless the bits below the rounding bit
  // are all ones, adding one there changes neither the top bit nor anything from the rounding
  // bit up, so the first product decides alone; only then is the second one needed.
  if (!p.exact && (x.high & below_mask_of(x.high)) == below_mask_of(x.high)) {
    const std::uint64_t carry_in = multiply(w, p.low).high;
    x.low += carry_in;
    if (x.low < carry_in) ++x.high;
    if ((x.high & below_mask_of(x.high)) == below_mask_of(x.high) &&
        x.low >= std::numeric_limits<std::uint64_t>::max() - 1) {
      return {false, 0};
    }
  }
  const int top = static_cast<int>(x.high >> 63);  // 1 when the top bit is at 2^191
  const int shift = 9 + top;                       // leaves 54 bits: 53 and the rounding bit
  const std::uint64_t below = x.high & below_mask_of(x.high);
  const std::uint64_t bits54 = x.high >> shift;
  // Rounded up when the rounding bit is set, unless exactly halfway with bits53 even; in
  // arithmetic rather than a branch, since the rounding bit is as good as random.
  std::uint64_t bits53 = bits54 >> 1;
  const bool halfway = p.exact && below == 0 && x.low == 0;
  bits53 += (bits54 & 1) & ((bits53 & 1) | static_cast<std::uint64_t>(!halfway));
  // The value is bits53 × 2^exponent.
  long long exponent = shift + 129 + power - zeros - p.scale;
  if (bits53 == std::uint64_t{1} << 53) {
    bits53 >>= 1;
    ++exponent;
  }
  // Every value in the table's range is a normal double, so the exponent field is in range.
  const auto field = static_cast<std::uint64_t>(exponent + 52 + 1023);
  const std::uint64_t encoded = (negative ? std::uint64_t{1} << 63 : 0) | field << 52 |
                                (bits53 & ((std::uint64_t{1} << 52) - 1));
  double value = 0;
  std::memcpy(&value, &encoded, sizeof value);
  return {true, value};
}

double strtod_c(const std::string& text, size_t& parsed) {
  // The point of the C library's locale, as it writes one: what stands between the digits of
  // "0.5" written with one decimal, of one byte or several.
  char half[16];
  const int length = std::snprintf(half, sizeof half, "%.1f", 0.5);
  const std::string point = length >= 3 && length < static_cast<int>(sizeof half)
                                ? std::string(half + 1, half + length - 1)
                                : std::string(".");
  std::string local = text;
  const size_t at = local.find('.');
  if (at != std::string::npos) local.replace(at, 1, point);
  char* end = nullptr;
  const double value = std::strtod(local.c_str(), &end);
  // Back to characters of `text`: the point, however long, is one of them.
  const auto taken = static_cast<size_t>(end - local.c_str());
  if (at == std::string::npos || taken <= at) {
    parsed = taken;
  } else {
    parsed = taken >= at + point.size() ? taken - point.size() + 1 : at;
  }
  return value;
}

}  // namespace histogram
