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
// No function here keeps state: threads may call them at once.
HISTOGRAM_EXPORT std::vector<size_t> make_histogram(std::vector<double> numbers, size_t bin_count);

namespace histogram {

// The same range and counts for numbers that a caller holds in a contiguous block of its own
// (an array, a vector, a memory map, a part of the data), read in place, with no copy: the
// functions that find_minmax and make_histogram call.

// The smallest and the largest of some numbers.
struct number_range {
  double minimum;
  double maximum;
};

// Finds the range of the `size` numbers that start at `numbers`, as find_minmax finds it: a NaN
// is passed over unless it comes first, and then both are NaN. No numbers: both are NaN.
HISTOGRAM_EXPORT number_range find_range(const double* numbers, size_t size);

// Counts the `size` numbers that start at `numbers` into `bin_count` bins by the bin rule above,
// between the given minimum and maximum instead of their own: meant as the whole data's, where
// these numbers are a part of it. Counted so, with the whole's range, the counts of the parts
// add up to the counts of the whole, exactly, however the whole is split, since each number's
// bin depends only on the number and the range. With a bin count of 0 the result is empty.
//
// A number below the minimum or above the maximum, which no bin of the whole's would hold, is
// refused: std::invalid_argument, whose message names the number and its index. (A NaN is no
// such number: it is counted in the last bin, as in the whole.) Throws std::bad_alloc or
// std::length_error when the counts do not fit in memory.
HISTOGRAM_EXPORT std::vector<size_t> count_bins(const double* numbers, size_t size, double minimum,
                                                double maximum, size_t bin_count);

// The bounds that the bin rule tests for `bin_count` bins between a minimum and a maximum:
// bin_count + 1 numbers, bound j being minimum + j * width as the rule rounds it, for j below
// bin_count, and the last the maximum. Bin j, but the last, takes a number x where
// bound j <= x < bound j + 1; the last bin takes what no other does. Where bins are narrower
// than the spacing of doubles, neighbouring bounds are equal; where the width is not finite,
// bounds are NaN or infinite, as the rule computes them. No bins: no bounds.
HISTOGRAM_EXPORT std::vector<double> bin_bounds(double minimum, double maximum, size_t bin_count);

}  // namespace histogram

#endif
