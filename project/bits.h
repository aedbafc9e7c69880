#ifndef HISTOGRAM_BITS_H
#define HISTOGRAM_BITS_H

#include <cstdint>

namespace histogram {

// Integer helpers of the exact conversions and the exact arithmetic.

// A 128-bit number as two halves.
struct wide_product {
  std::uint64_t high;
  std::uint64_t low;
};

// The full 128-bit product of a and b: in one instruction where the compiler offers a 128-bit
// type, else from 32-bit halves.
inline wide_product multiply(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__) && !defined(HISTOGRAM_PORTABLE_MULTIPLY)
  __extension__ using uint128 = unsigned __int128;
  const uint128 p = static_cast<uint128>(a) * b;
  return {static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p)};
#else
  constexpr std::uint64_t half = 0xFFFFFFFF;
  const std::uint64_t ll = (a & half) * (b & half);
  const std::uint64_t lh = (a & half) * (b >> 32);
  const std::uint64_t hl = (a >> 32) * (b & half);
  const std::uint64_t hh = (a >> 32) * (b >> 32);
  const std::uint64_t middle = (ll >> 32) + (lh & half) + (hl & half);
  return {hh + (lh >> 32) + (hl >> 32) + (middle >> 32), middle << 32 | (ll & half)};
#endif
}

// The leading zero bits of x > 0: one instruction where the compiler offers it, else halving
// the width that holds the top bit.
constexpr int leading_zeros(std::uint64_t x) {
#if defined(__GNUC__) && !defined(HISTOGRAM_PORTABLE_MULTIPLY)
  return __builtin_clzll(x);
#else
  int zeros = 0;
  for (int width = 32; width > 0; width /= 2) {
    if (x >> (64 - width) == 0) {
      zeros += width;
      x <<= width;
    }
  }
  return zeros;
#endif
}

// How many bits x needs: 0 for 0, else one more than the place of its top bit.
constexpr int bit_length(std::uint64_t x) { return x == 0 ? 0 : 64 - leading_zeros(x); }

}  // namespace histogram

#endif
