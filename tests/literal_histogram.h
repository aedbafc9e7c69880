#ifndef HISTOGRAM_TESTS_LITERAL_HISTOGRAM_H
#define HISTOGRAM_TESTS_LITERAL_HISTOGRAM_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "histogram.h"
#include "rounding.h"

// The range written out literally: both start at the first number, and each number in turn
// becomes the minimum if it is less than it, or else the maximum if it is greater. The oracle for
// find_range and find_minmax.
inline histogram::number_range literal_range(const double* numbers, size_t size) {
  if (size == 0) return {std::nan(""), std::nan("")};
  double minimum = numbers[0];
  double maximum = numbers[0];
  for (size_t i = 0; i < size; ++i) {
    if (numbers[i] < minimum) {
      minimum = numbers[i];
    } else if (numbers[i] > maximum) {
      maximum = numbers[i];
    }
  }
  return {minimum, maximum};
}

// The bin rule written out literally, between a given minimum and maximum: every number is
// tested against bins 0, 1, ... in turn, with both bounds computed afresh, and goes to the last
// bin when no tested bin accepts it. Slow (up to bin_count - 1 tests per number) and the oracle
// for the counting. Each operation is rounded to double, as the rule says, also where the
// compiler computes in a wider format.
inline std::vector<size_t> literal_counts(const std::vector<double>& numbers, size_t bin_count,
                                          double minimum, double maximum) {
  std::vector<size_t> bins(bin_count, 0);
  if (bin_count == 0 || numbers.empty()) return bins;
  const double width = histogram::rounded_quotient(histogram::rounded_difference(maximum, minimum),
                                                   static_cast<double>(bin_count));
  for (const double x : numbers) {
    bool found = false;
    for (size_t j = 0; j < bin_count - 1 && !found; ++j) {
      const double lower_offset = histogram::rounded_product(static_cast<double>(j), width);
      const double upper_offset = histogram::rounded_product(static_cast<double>(j + 1), width);
      const double lower = histogram::rounded_sum(minimum, lower_offset);
      const double upper = histogram::rounded_sum(minimum, upper_offset);
      if (lower <= x && x < upper) {
        ++bins[j];
        found = true;
      }
    }
    if (!found) ++bins[bin_count - 1];
  }
  return bins;
}

// The same between the numbers' own minimum and maximum: the oracle for make_histogram.
inline std::vector<size_t> literal_histogram(const std::vector<double>& numbers, size_t bin_count) {
  const auto [minimum, maximum] = literal_range(numbers.data(), numbers.size());
  return literal_counts(numbers, bin_count, minimum, maximum);
}

#endif
