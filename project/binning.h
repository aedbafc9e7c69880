// The bin rule's engine, under make_histogram, find_minmax, count_bins and the Python module: the
// range of numbers read in place, a part at a time if need be, and their counts between a given
// range, exactly as the rule gives them, at the speed of a plain loop.

#ifndef HISTOGRAM_BINNING_H
#define HISTOGRAM_BINNING_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "histogram.h"
#include "rounding.h"

// Whether bin_plan counts several numbers at a time in vector registers: on x86-64, where
// doubles are computed as doubles, with GCC or Clang, two at a time in the registers that every
// such processor has (SSE2), and four at a time where the processor has AVX2, as it is asked when
// the program runs.
#if (defined(__x86_64__) || defined(_M_X64)) && HISTOGRAM_DOUBLES_ROUND_ONCE && \
    (defined(__GNUC__) || defined(__clang__)) && !defined(HISTOGRAM_NO_VECTOR_COUNTS)
#define HISTOGRAM_VECTOR_COUNTS 1
#else
#define HISTOGRAM_VECTOR_COUNTS 0
#endif

namespace histogram {

// The ways of counting and of finding a range. Each gives the same result as the others, bit for
// bit; the tests run every one that is built on the same inputs.
enum class count_path {
  // The bin rule's tests for every number: a candidate bin from the quotient, confirmed by the
  // bounds themselves.
  tested_bounds,
  // The candidate taken without the bounds wherever it is certain (bin_plan's comment says when),
  // one number at a time.
  scalar,
  // The same, two numbers at a time in the vector registers that every x86-64 processor has
  // (SSE2).
  pairs,
  // The same, four at a time (AVX2), where the processor has it.
  quads,
};

// Whether `path` is built here, and this processor runs it; and the fastest that is.
bool path_built(count_path path);
count_path fastest_path();

// What becomes of a number that no bin of the given range holds, and of a NaN.
enum class outside_range {
  // None can be there: the range is the numbers' own. A NaN goes to the last bin.
  none,
  // Refused: std::invalid_argument, whose message names the number and its index. A NaN goes to
  // the last bin, as it does in the whole whose range this is.
  refused,
  // Left out, and so is a NaN: the histogram of the numbers within a range of one's choosing.
  left_out,
};

// The bin rule for `bin_count` bins between `minimum` and `maximum`, made ready for counting:
// the width, and the bounds that the rule tests, formed once. Threads may share one, as nothing
// changes it after it is made. Throws std::bad_alloc where its table of bounds does not fit.
//
// The rule: width = (maximum - minimum) / bin_count, and bin j spans
// [minimum + j * width, minimum + (j + 1) * width), each product rounded to double before the
// sum. Bins 0 to bin_count - 2 are tested in that order; the last bin takes every number that no
// tested bin accepts: the maximum, NaNs, and every number where the width is 0 or not finite.
class bin_plan {
 public:
  bin_plan(double minimum, double maximum, size_t bin_count, outside_range outside,
           count_path path = fastest_path());

  [[nodiscard]] size_t bin_count() const { return bin_count_; }

  // Adds the bins of the `size` numbers at `numbers` to `counts`, which holds bin_count() of them.
  // `first_index` is the index of numbers[0] in the whole, for the message of a refusal.
  void add(const double* numbers, size_t size, size_t* counts, std::uint64_t first_index = 0) const;

  // The bin of one number, x, at `index` in the whole: as add() counts it, or bin_count() where
  // it is left out; refused as add() refuses it. For a few numbers among many bins, whose
  // counts would cost more than the numbers.
  [[nodiscard]] size_t bin_index(double x, std::uint64_t index = 0) const;

  // The bounds that the rule tests: bin_count() + 1 of them, the last being the maximum.
  [[nodiscard]] std::vector<double> bounds() const;

 private:
  [[nodiscard]] double lower(size_t j, const double_rounding& arithmetic) const;
  [[nodiscard]] double bound(size_t j, const double_rounding& arithmetic) const {
    return table_.empty() ? lower(j, arithmetic) : table_[j];
  }
  [[nodiscard]] size_t bin_of(double x, const double_rounding& arithmetic) const;
  void count_one(double x, size_t* counts, std::uint64_t index,
                 const double_rounding& arithmetic) const;
  void add_tested(const double* numbers, size_t size, size_t* counts, std::uint64_t first,
                  const double_rounding& arithmetic) const;
  void add_certain(const double* numbers, size_t size, size_t* counts, std::uint64_t first,
                   const double_rounding& arithmetic) const;

  double minimum_;
  double maximum_;
  size_t bin_count_;
  outside_range outside_;
  count_path path_;
  double width_ = 0;
  double inverse_width_ = 0;
  // How far from a whole number the quotient must lie for its bin to be certain; 0 where no
  // quotient is certain. And the quotient from which none is.
  double margin_ = 0;
  double most_certain_ = 0;
  bool one_bin_for_all_ = false;      // no tested bin accepts anything
  bool every_number_tested_ = false;  // the last bin's lower bound lies above the maximum
  std::vector<double> table_;         // the bounds, where there are not too many
};

// The range of numbers read in order, a part at a time: the smallest and the largest, as
// find_range gives them for all of them in one piece. Parts found apart (on threads) join in order.
class range_finder {
 public:
  explicit range_finder(count_path path = fastest_path()) : path_(path) {}

  // The numbers that follow those added so far.
  void add(const double* numbers, size_t size);
  // A range_finder of the numbers that follow those added so far.
  void add(const range_finder& later);

  [[nodiscard]] number_range range() const;
  // Whether the first number added is NaN, and the range of the numbers that are not, the first
  // of equal ones kept, as range() would give it without a NaN first: NaN where there are none.
  [[nodiscard]] bool first_is_nan() const { return first_is_nan_; }
  [[nodiscard]] number_range values() const;

 private:
  [[maybe_unused]] count_path path_;  // where there are no vector registers, not read
  bool started_ = false;
  bool first_is_nan_ = false;
  bool any_ = false;    // a number that is not NaN has been added
  double minimum_ = 0;  // of the numbers that are not NaN
  double maximum_ = 0;
  int first_zero_ = 0;  // the sign of the first zero, -1 or 1, once one has been seen to matter
};

}  // namespace histogram

#endif
