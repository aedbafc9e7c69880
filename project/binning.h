// The bin rule's engine, under make_histogram, find_minmax, count_bins and the Python module: the
// range of numbers read in place, a part at a time if need be, and their counts between a given
// range, exactly as the rule gives them, at the speed of a plain loop. The numbers may be doubles
// or, for the Python module, any of numpy's real element types, read as the doubles they convert
// to.

#ifndef HISTOGRAM_BINNING_H
#define HISTOGRAM_BINNING_H

#include <cstddef>
#include <cstdint>
#include <limits>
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

// A number of half precision (IEEE binary16, numpy's float16), by its bits.
struct half_bits {
  std::uint16_t bits;
};

// The double that a number of each element type the engine reads is: exactly, but for the 64-bit
// integers beyond 2^53, which are rounded to the nearest double, as static_cast (and numpy's
// astype) rounds them.
double to_double(half_bits x);
inline double to_double(double x) { return x; }
inline double to_double(float x) { return static_cast<double>(x); }
template <typename T>
double to_double(T x) {
  static_assert(std::numeric_limits<T>::is_integer, "an integer type");
  return static_cast<double>(x);
}

// The ways of counting and of finding a range. Each gives the same result as the others, bit for
// bit; the tests run every one that is built on the same inputs.
enum class count_path {
  // The bin rule's tests for every number: a candidate bin from the quotient, confirmed by the
  // bounds themselves, and a search of the bounds where it misses.
  tested_bounds,
  // Each number's bin from its quotient and one bound (bin_plan's comment says why that is the
  // rule's), one number at a time.
  scalar,
  // The same, two numbers at a time in the vector registers that every x86-64 processor has
  // (SSE2).
  pairs,
  // The same, four at a time (AVX2), where the processor has it, with every element type read
  // and converted in the registers.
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
// the width, and the bounds that the rule tests. Threads may share one, as nothing changes it
// after it is made. `numbers` says about how many numbers it will count, so that a table of the
// bounds is formed only where it pays, not for a few numbers among many bins. Throws
// std::bad_alloc where that table does not fit.
//
// The rule: width = (maximum - minimum) / bin_count, and bin j spans
// [minimum + j * width, minimum + (j + 1) * width), each product rounded to double before the
// sum. Bins 0 to bin_count - 2 are tested in that order; the last bin takes every number that no
// tested bin accepts: the maximum, NaNs, and every number where the width is 0 or not finite.
class bin_plan {
 public:
  bin_plan(double minimum, double maximum, size_t bin_count, outside_range outside,
           count_path path = fastest_path(),
           std::uint64_t numbers = std::numeric_limits<std::uint64_t>::max());

  [[nodiscard]] double minimum() const { return minimum_; }
  [[nodiscard]] double maximum() const { return maximum_; }
  [[nodiscard]] size_t bin_count() const { return bin_count_; }
  [[nodiscard]] outside_range outside() const { return outside_; }

  // Adds the bins of the `size` numbers at `numbers` to `counts`, which holds bin_count() of them.
  // `first_index` is the index of numbers[0] in the whole, for the message of a refusal.
  void add(const double* numbers, size_t size, size_t* counts, std::uint64_t first_index = 0) const;

  // The bin of one number, x, at `index` in the whole: as add() counts it, or bin_count() where
  // it is left out; refused as add() refuses it. For a few numbers among many bins, whose
  // counts would cost more than the numbers.
  [[nodiscard]] size_t bin_index(double x, std::uint64_t index = 0) const;

  // The bounds that the rule tests: bin_count() + 1 of them, the last being the maximum; as a
  // vector, or those from `from` to `to` written to out[from] to out[to - 1].
  [[nodiscard]] std::vector<double> bounds() const;
  void write_bounds(double* out, size_t from, size_t to) const;

 private:
  friend class bin_counter;

  [[nodiscard]] double lower(size_t j, const double_rounding& arithmetic) const;
  [[nodiscard]] double bound(size_t j, const double_rounding& arithmetic) const {
    return table_.empty() ? lower(j, arithmetic) : table_[j];
  }
  [[nodiscard]] size_t bin_of(double x, const double_rounding& arithmetic) const;
  [[nodiscard]] size_t bin_by_quotient(double x, const double_rounding& arithmetic) const;
  [[nodiscard]] size_t outside_bin(double x, std::uint64_t index) const;

  double minimum_;
  double maximum_;
  size_t bin_count_;
  outside_range outside_;
  count_path path_;
  double width_ = 0;
  double inverse_width_ = 0;
  // How far the quotient may lie from the place of a number in widths from the minimum, the
  // bounds' own error included; 0 where that is not small enough for the quotient to name a bin
  // within one of the number's (bin_by_quotient), and the bounds' tests decide every number.
  double margin_ = 0;
  // The quotient from which none names its bin with certainty: the least of the bin count and
  // the maximum's quotient.
  double most_certain_ = 0;
  bool one_bin_for_all_ = false;      // no tested bin accepts anything
  bool every_number_tested_ = false;  // the last bin's lower bound lies above the maximum
  std::vector<double> table_;  // the bounds, where there are not too many, nor too few numbers
};

// Counts numbers by a plan, a block at a time, for one thread: into tables of its own where
// that is faster (a table each for a few lanes where bins are few, so that increments of one bin
// do not wait for each other; a byte a bin where bins are many), added to the counts by finish().
// `numbers` says about how many it will count in all, which decides the tables: a few numbers
// among many bins are counted straight into the counts.
class bin_counter {
 public:
  // Adds to `counts`, plan.bin_count() of them. The plan must outlive the counter.
  bin_counter(const bin_plan& plan, size_t* counts, std::uint64_t numbers);
  bin_counter(const bin_counter&) = delete;
  bin_counter& operator=(const bin_counter&) = delete;
  ~bin_counter() = default;

  // The `size` numbers at `numbers`, whose first has `first_index` in the whole, for the message
  // of a refusal. For double, float, half_bits and the integers of 8 to 64 bits, each read as the
  // double it converts to (to_double).
  template <typename T>
  void add(const T* numbers, size_t size, std::uint64_t first_index = 0);

  // Adds what the counter's own tables hold to the counts, once all numbers are in.
  void finish();

  // Writes the bin of each of the `size` numbers at `numbers` to bins[0] to bins[size - 1]: the
  // bin that add() counts it in, or bin_count() where it is left out; refused as add() refuses
  // it. For a bin count that 32 bits hold (bin_index gives the bins of others). Counts nothing,
  // so a counter made for no numbers and no counts will do.
  template <typename T>
  void find_bins(const T* numbers, size_t size, std::uint32_t* bins,
                 std::uint64_t first_index = 0) const;

 private:
  enum class tally_kind { direct, tables, bytes };
  template <typename T, typename Tally>
  void add_by(const T* numbers, size_t size, std::uint64_t first_index, Tally tally) const;
  template <typename T>
  void add_without_quotients(const T* numbers, size_t size, std::uint64_t first_index);
  template <typename T>
  void add_values(const T* numbers, size_t size, std::uint64_t first_index);
  void fold();
  void fold_values();

  const bin_plan& plan_;
  size_t* counts_;
  tally_kind kind_ = tally_kind::direct;
  size_t tables_ = 1;                     // tables: how many
  std::vector<size_t> tables_of_counts_;  // tables: the tables, each bin_count() + 1 long
  std::vector<std::uint8_t> low_;         // bytes: a byte a bin, and one for what is left out
  size_t left_out_carries_ = 0;           // bytes: where the carries of that last byte go
  // Integers of 8 or 16 bits are counted by value, then each value's count added to its bin.
  std::uint64_t numbers_ = 0;  // about how many numbers there are in all
  int value_bits_ = 0;         // 8 or 16 where they are counted by value, else 0
  bool value_signed_ = false;
  std::vector<std::uint32_t> values_;    // the count of each value, in 4 tables for 8 bits
  std::uint64_t since_values_fold_ = 0;  // numbers counted by value since they were added to bins
};

// The range of numbers read in order, a part at a time: the smallest and the largest, as
// find_range gives them for all of them in one piece. Parts found apart (on threads) join in order.
class range_finder {
 public:
  explicit range_finder(count_path path = fastest_path()) : path_(path) {}

  // The numbers that follow those added so far; of any type that bin_counter::add takes.
  void add(const double* numbers, size_t size);
  template <typename T>
  void add(const T* numbers, size_t size);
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
