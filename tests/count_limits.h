#ifndef HISTOGRAM_TESTS_COUNT_LIMITS_H
#define HISTOGRAM_TESTS_COUNT_LIMITS_H

#include <cstddef>
#include <limits>
#include <string>

// Counts at the edge of what a size_t holds, as text, for the tests of the platform's size_t:
// 64 bits on most machines, 32 on some.

// The largest count, 2^64 - 1 with a 64-bit size_t.
inline const std::string largest_count = std::to_string(std::numeric_limits<size_t>::max());

// One more than the largest count, which is out of range: the decimal digits of
// largest_count, plus one.
inline const std::string beyond_largest_count = [] {
  std::string text = largest_count;
  size_t i = text.size();
  while (i > 0 && text[i - 1] == '9') text[--i] = '0';
  if (i == 0) return "1" + text;
  ++text[i - 1];
  return text;
}();

// A count that fits a size_t but is far more than any input holds: 10^12, or 10^9 with a
// 32-bit size_t.
inline const std::string huge_count = sizeof(size_t) >= 8 ? "1000000000000" : "1000000000";

#endif
