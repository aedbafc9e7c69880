#ifndef HISTOGRAM_HISTOGRAM_H
#define HISTOGRAM_HISTOGRAM_H

#include <histogram/export.h>

#include <cstddef>
#include <vector>

// Finds the smallest and the largest of `numbers`. Both start at the first number; each number
// in turn becomes the minimum if it is less than it, or else the maximum if it is greater. The
// comparisons are ordered, so a NaN is passed over, unless it comes first: then both stay NaN.
// The earlier values of `minimum` and `maximum` are not read. An empty sequence sets both to NaN.
HISTOGRAM_EXPORT void find_minmax(std::vector<double> numbers, double& minimum, double& maximum);

// Counts `numbers` into `bin_count` bins of equal width between their minimum and maximum and
// returns the count of each bin, lowest first. The counts add up to the number of numbers.
//
// The bin rule: width = (maximum - minimum) / bin_count, and bin j spans
// [minimum + j * width, minimum + (j + 1) * width), each product rounded to double before the
// sum. Bins 0 to bin_count - 2 are tested in that order; the last bin takes every number that
// no tested bin accepts: the maximum, NaNs, and every number when the width is 0 or not finite.
//
// With a bin count of 0 the result is empty; with no numbers every count is 0.
// Throws std::bad_alloc or std::length_error when the counts do not fit in memory.
//
// Neither function keeps state: threads may call them at once.
HISTOGRAM_EXPORT std::vector<size_t> make_histogram(std::vector<double> numbers, size_t bin_count);

#endif
