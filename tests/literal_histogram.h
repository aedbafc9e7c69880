#ifndef HISTOGRAM_TESTS_LITERAL_HISTOGRAM_H
#define HISTOGRAM_TESTS_LITERAL_HISTOGRAM_H

#include <cstddef>
#include <vector>

#include "histogram.h"
#include "rounding.h"

// The bin rule written out literally: every number is tested against bins 0, 1, ... in turn,
// with both bounds computed afresh, and goes to the last bin when no tested bin accepts it.
// Slow (up to bin_count - 1 tests per number) and the oracle for make_histogram. Each operation
// is rounded to double, as the rule says, also where the compiler computes in a wider format.
inline std::vector<size_t> literal_histogram(const std::vector<double>& numbers, size_t bin_count) {
  std::vector<size_t> bins(bin_count, 0);
  if (bin_count == 0 || numbers.empty()) return bins;
  double minimum = 0;
  double maximum = 0;
  find_minmax(numbers, minimum, maximum);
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

#endif
