#ifndef HISTOGRAM_HISTOGRAM_H
#define HISTOGRAM_HISTOGRAM_H

#include <histogram/export.h>

#include <cstddef>
#include <memory>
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

// Weighted histograms: for each bin the sum of the weights of the numbers in it, a number's
// weight being the number at its index in `weights`. The bins are the bin rule's above, exactly
// those that the counts take, and each bin's sum is the exact sum of its weights rounded once to
// the nearest double, ties to even: so it does not depend on the order of the numbers, nor on how
// they are split into parts whose sums are joined (weight_sums). Where a bin holds an infinite
// weight, its sum is that infinity; where it holds a NaN weight, or infinities of both signs, NaN;
// and a finite sum beyond the largest double is the infinity of its sign, as IEEE arithmetic
// rounds it. The sums take 8 bytes a bin for every 32 bits from the least significant bit of the
// smallest weight to the most significant of the largest sum: 40 to 56 bytes where the weights
// lie within a factor of 2^64 of one another, and at most 560; as they widen to take a weight
// further out, the old cells and the new are held together for a moment.

// The sums of the weights of the `size` numbers at `numbers` in `bin_count` bins between their own
// minimum and maximum (find_range), as make_histogram counts them. With a bin count of 0 the
// result is empty; with no numbers every sum is 0. Throws std::bad_alloc or std::length_error
// where the sums do not fit in memory.
HISTOGRAM_EXPORT std::vector<double> sum_bins(const double* numbers, const double* weights,
                                              size_t size, size_t bin_count);

// The same between a given minimum and maximum, the whole's, as count_bins counts them: a number
// outside is refused (std::invalid_argument, whose message names the number and its index), and
// a NaN's weight goes to the last bin.
HISTOGRAM_EXPORT std::vector<double> sum_bins(const double* numbers, const double* weights,
                                              size_t size, double minimum, double maximum,
                                              size_t bin_count);

// The sums of parts of the data, each part's in the whole's range, kept exactly: the numbers of
// a part added a piece at a time, and other parts' sums added in any grouping and order, give
// the same bits in the end as sum_bins of the whole. Copies are deep; a moved-from object may
// only be assigned to or destroyed.
class HISTOGRAM_EXPORT weight_sums {
 public:
  // Sums of 0 in `bin_count` bins between `minimum` and `maximum`. Throws std::bad_alloc where
  // they do not fit in memory.
  weight_sums(double minimum, double maximum, size_t bin_count);
  weight_sums(const weight_sums& other);
  weight_sums(weight_sums&& other) noexcept;
  weight_sums& operator=(const weight_sums& other);
  weight_sums& operator=(weight_sums&& other) noexcept;
  ~weight_sums();

  [[nodiscard]] double minimum() const;
  [[nodiscard]] double maximum() const;
  [[nodiscard]] size_t bin_count() const;

  // Adds the weights of `size` more numbers, weights[i] that of numbers[i]. A number outside the
  // range is refused as sum_bins refuses it, by its index here, and then nothing is added. Throws
  // std::bad_alloc where the sums grow beyond memory, and then they hold some of the weights.
  void add(const double* numbers, const double* weights, size_t size);
  // Adds the sums of another part. Throws std::invalid_argument where its range or bin count is
  // not this one's.
  void add(const weight_sums& other);

  // Each bin's sum, rounded once, lowest bin first.
  [[nodiscard]] std::vector<double> sums() const;

 private:
  struct parts;
  std::unique_ptr<parts> parts_;
};

}  // namespace histogram

#endif
