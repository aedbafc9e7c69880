// Exact sums of weights, a sum for each bin: under histogram::sum_bins, histogram::weight_sums
// and the Python module's weighted histograms. Each sum is kept without any rounding and
// rounded once, to the nearest double, where it is read; so the sums of parts, added together in
// any grouping and any order, are the same bits as the sums of the whole.

#ifndef HISTOGRAM_SUMS_H
#define HISTOGRAM_SUMS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "binning.h"

namespace histogram {

// The sums, in fixed point. Every double, and every 64-bit integer, is a whole multiple of
// 2^-1074, so a sum of them is a whole number of those units, kept as digits of 32 bits, each in
// a signed cell of 64 bits worth 2^32 times the cell below it. A cell may hold more than a digit,
// or less than 0: what it holds beyond its digit belongs to the cells above, and is carried there
// when the cells are normalised (every cell but the top then holds its digit, 0 to 2^32 - 1, and
// the top cell the sign). So a weight is added as the three pieces of its significand that fall
// in three neighbouring cells, each below 2^32, with no carry; and after at most 2^30 weights the
// cells are normalised, so that none strays beyond 2^62.
//
// The cells of every bin span the same window, from the cell of the least significant bit of the
// smallest weight seen to the cell where the largest sum's carries end, and the window grows by
// whole cells where a weight or a sum needs it. So the memory for a bin is 8 bytes for each 32
// bits of the window, which is at most 1074 + 1024 bits and 64 for the carries of up to 2^64
// weights: 8 to 560 bytes, 40 to 56 where the weights lie within a factor of 2^64 of each other.
//
// A weight that is infinite or NaN is noted apart, and a bin's sum is then what IEEE arithmetic
// gives for the exact sum: NaN where a weight is NaN or infinities of both signs meet, else the
// infinity. A finite sum beyond the largest double rounds to an infinity, as IEEE rounds it.
class exact_sums {
 public:
  // Sums for `bin_count` bins, all 0. The cells are normalised after `normalise_every` pieces at
  // most, and after 2^30 whatever it says: less is for tests of the normalising.
  explicit exact_sums(size_t bin_count, std::uint64_t normalise_every = std::uint64_t{1} << 30);

  [[nodiscard]] size_t bin_count() const { return bin_count_; }

  // Adds weights[i] to the sum of bin bins[i], for each i below `size`; a bin of bin_count() or
  // beyond is left out. Bins as std::uint32_t (as bin_counter::find_bins writes them) or size_t;
  // weights of any type that bin_counter::add reads, each as the double it converts to but for
  // the 64-bit integers, which are added exactly as they are. Throws std::bad_alloc where the
  // window does not fit in memory.
  template <typename Bin, typename W>
  void add(const Bin* bins, const W* weights, size_t size);

  // Adds the sums of `other`, bin by bin. Throws std::invalid_argument where its bin count is
  // not this one's.
  void add(const exact_sums& other);
  // Adds the sum of each bin b of `other` to that of bin bin_of[b] here: a bin, and another for
  // each b.
  void add(const exact_sums& other, const size_t* bin_of);

  // Bin `bin`'s sum, rounded once to the nearest double, ties to even.
  [[nodiscard]] double sum(size_t bin) const;
  // Every bin's, to out[0] to out[bin_count() - 1].
  void write_sums(double* out) const;

  // The state, for another process to rebuild and add: the lowest cell's place (its unit is
  // 2^(base - 1074)), the cells a bin, the cells of each bin normalised (bin 0's first, lowest
  // first), and a bin's infinities and NaNs (1 for +inf, 2 for -inf, 4 for NaN).
  struct state {
    std::int64_t base;
    size_t cells;
    std::vector<std::int64_t> digits;
    std::vector<std::uint8_t> specials;
  };
  [[nodiscard]] state saved() const;
  // Sums from a saved state, of bin_count = specials.size() bins. Throws std::invalid_argument
  // where the state is not one that saved() gives: sizes that do not agree, a place that is not
  // a whole cell within the doubles' range, a window larger than any sum needs, a digit beyond
  // its range, or specials beyond 7.
  explicit exact_sums(const state& saved);

 private:
  template <typename Bin>
  void add_doubles(const Bin* bins, const double* weights, size_t size);
  template <typename Bin>
  size_t add_quickly(const Bin* bins, const double* weights, size_t from, size_t to);
  void add_double(size_t bin, std::uint64_t bits);
  void add_pieces(size_t bin, std::int64_t place, std::uint64_t significand, bool negative);
  // Makes the window span bits from `low` to `high` (places of 2^-1074), and normalises.
  void widen(std::int64_t low, std::int64_t high);
  void normalise();
  // Adds the lanes' cells to the first lane's, then normalises: one lane.
  void fold_lanes();
  // Counts `adds` more pieces in each cell, normalising first where that could overflow one.
  void before_adding(std::uint64_t adds);
  [[nodiscard]] double rounded(size_t bin) const;

  size_t bin_count_;
  std::int64_t base_ = 0;  // the lowest cell's place, a multiple of 32
  size_t cells_ = 0;       // a row; 0 before the first weight that is not 0
  size_t lanes_ = 1;       // rows for each bin: lane l's row of bin b is l * bin_count_ + b
  std::vector<std::int64_t> digits_;                        // lanes_ * bin_count_ rows of cells_
  std::vector<std::uint8_t> specials_;                      // a bin each
  std::uint64_t normalise_after_ = std::uint64_t{1} << 30;  // pieces a cell between normalisings
  std::uint64_t since_normal_ = 0;  // pieces added to a cell at most since the last normalising
};

// Adds the weights of the `size` numbers at `numbers` to `sums`, each to its number's bin by
// `plan` (a number left out leaves its weight out), a block at a time; the first number has
// `first_index` in the whole, for the message of a refusal, which plan.add() would give too.
template <typename T, typename W>
void add_weights(const bin_plan& plan, const T* numbers, const W* weights, size_t size,
                 exact_sums& sums, std::uint64_t first_index = 0);

}  // namespace histogram

#endif
