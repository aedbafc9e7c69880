// The four operations on doubles in integer arithmetic, for compilers that keep doubles in a
// wider format.

#include "rounding.h"

#if !HISTOGRAM_DOUBLES_ROUND_ONCE
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "bits.h"

namespace histogram {

namespace {

constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
constexpr std::uint64_t hidden_bit = std::uint64_t{1} << 52;
constexpr std::uint64_t fraction_mask = hidden_bit - 1;
constexpr std::uint64_t infinite_bits = std::uint64_t{0x7FF} << 52;
constexpr int lowest_bit_of_subnormals = -1074;  // the place of a subnormal's lowest bit
constexpr int exponent_bias = 1075;              // from the place of a normal's lowest bit

std::uint64_t bits_of(double x) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

double double_of(std::uint64_t bits) {
  double x = 0;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// A finite double other than zero as m × 2^e, m a whole number below 2^53.
struct unpacked {
  bool negative;
  std::uint64_t m;
  int e;
};

unpacked unpack(std::uint64_t bits) {
  const bool negative = (bits & sign_bit) != 0;
  const auto field = static_cast<int>(bits >> 52 & 0x7FF);
  const std::uint64_t fraction = bits & fraction_mask;
  if (field == 0) return {negative, fraction, lowest_bit_of_subnormals};
  return {negative, fraction | hidden_bit, field - exponent_bias};
}

bool finite_and_not_zero(double x) { return std::isfinite(x) && x != 0; }

// The double nearest to ±(m + f) × 2^e, ties to even, for m > 0 and 0 <= f < 1, where `inexact`
// says whether f > 0. When it does, m must have at least 54 bits, so that f lies below the bit
// that decides the rounding and matters only where the bits above it are exactly one half.
double nearest(bool negative, std::uint64_t m, int e, bool inexact) {
  const std::uint64_t sign = negative ? sign_bit : 0;
  // The bits of m below the 53 that a double keeps, or below the place of a subnormal's lowest
  // bit, are rounded off.
  int shift = bit_length(m) - 53;
  if (e + shift < lowest_bit_of_subnormals) shift = lowest_bit_of_subnormals - e;
  std::uint64_t kept = 0;
  if (shift <= 0) {
    kept = m << -shift;  // exact, since inexact needs a shift of at least 1
  } else if (shift <= 64) {
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    const std::uint64_t rest = shift == 64 ? m : m & ((half << 1) - 1);
    kept = shift == 64 ? 0 : m >> shift;
    if (rest > half || (rest == half && (inexact || (kept & 1) != 0))) ++kept;
  }  // else m is below one half of the lowest bit kept: the value rounds to zero
  int lowest = e + shift;  // the place of kept's lowest bit
  if (kept == hidden_bit << 1) {
    kept >>= 1;
    ++lowest;
  }
  if (kept < hidden_bit) return double_of(sign | kept);  // zero or subnormal
  const int field = lowest + exponent_bias;
  if (field >= 0x7FF) return double_of(sign | infinite_bits);
  return double_of(sign | static_cast<std::uint64_t>(field) << 52 | (kept & fraction_mask));
}

}  // namespace

double rounded_sum(double a, double b) {
  // A zero, infinite or NaN operand leaves nothing to round.
  if (!finite_and_not_zero(a) || !finite_and_not_zero(b)) return a + b;
  std::uint64_t x = bits_of(a);
  std::uint64_t y = bits_of(b);
  if ((x & ~sign_bit) < (y & ~sign_bit)) std::swap(x, y);  // |x| >= |y|, so p.e >= q.e
  const unpacked p = unpack(x);
  const unpacked q = unpack(y);
  // Both mantissas 10 places up, the smaller one moved to the larger one's scale; the bits it
  // loses there only make it a little larger than what is kept.
  const std::uint64_t large = p.m << 10;
  const int gap = p.e - q.e;
  std::uint64_t small = 0;
  bool lost = true;
  if (gap <= 63) {
    const std::uint64_t shifted = q.m << 10;
    small = shifted >> gap;
    lost = small << gap != shifted;
  }
  const int e = p.e - 10;
  if (p.negative == q.negative) return nearest(p.negative, large + small, e, lost);
  // |x| - |y|: with bits lost, the smaller is a little more than small, so the difference is a
  // little more than large - small - 1. Bits are lost only for a gap above 10, which leaves the
  // difference above 2^61.
  const std::uint64_t difference = large - small - (lost ? 1 : 0);
  if (difference == 0 && !lost) return 0.0;  // x - x is +0
  return nearest(p.negative, difference, e, lost);
}

double rounded_difference(double a, double b) {
  // As for the sum; the subtrahend's sign is flipped only where it is finite, so that a NaN
  // comes out as the operator gives it.
  if (!finite_and_not_zero(a) || !finite_and_not_zero(b)) return a - b;
  return rounded_sum(a, -b);
}

double rounded_product(double a, double b) {
  if (!finite_and_not_zero(a) || !finite_and_not_zero(b)) return a * b;
  const unpacked p = unpack(bits_of(a));
  const unpacked q = unpack(bits_of(b));
  const bool negative = p.negative != q.negative;
  const wide_product full = multiply(p.m, q.m);  // below 2^106
  if (full.high == 0) return nearest(negative, full.low, p.e + q.e, false);
  // The top 64 bits of the product, and whether any below them are set.
  const int s = bit_length(full.high);
  const std::uint64_t top = full.high << (64 - s) | full.low >> s;
  return nearest(negative, top, p.e + q.e + s, full.low << (64 - s) != 0);
}

double rounded_quotient(double a, double b) {
  if (!finite_and_not_zero(a) || !finite_and_not_zero(b)) return a / b;
  const unpacked p = unpack(bits_of(a));
  const unpacked q = unpack(bits_of(b));
  // Both mantissas with their top bit at 2^52, so that their quotient lies between 1/2 and 2,
  // and floor(dividend × 2^62 / divisor), by long division a bit at a time, has 62 or 63 bits.
  const int dividend_shift = 53 - bit_length(p.m);
  const int divisor_shift = 53 - bit_length(q.m);
  const std::uint64_t divisor = q.m << divisor_shift;
  std::uint64_t dividend = p.m << dividend_shift;
  std::uint64_t quotient = dividend / divisor;
  dividend %= divisor;
  for (int i = 0; i < 62; ++i) {
    dividend <<= 1;
    quotient <<= 1;
    if (dividend >= divisor) {
      dividend -= divisor;
      quotient |= 1;
    }
  }
  const int e = (p.e - dividend_shift) - (q.e - divisor_shift) - 62;
  return nearest(p.negative != q.negative, quotient, e, dividend != 0);
}
}  // namespace histogram
#endif
