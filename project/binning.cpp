// The bin rule's engine (binning.h): the range of numbers, and their counts between a range.

#include "binning.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "c_locale.h"
#include "digits.h"

#if HISTOGRAM_VECTOR_COUNTS
#include <immintrin.h>
#endif

namespace histogram {

bool path_built(count_path path) {
  switch (path) {
    case count_path::tested_bounds:
    case count_path::scalar:
      return true;
    case count_path::pairs:
      return HISTOGRAM_VECTOR_COUNTS;
    case count_path::quads:
#if HISTOGRAM_VECTOR_COUNTS
      return __builtin_cpu_supports("avx2") != 0;
#else
      return false;
#endif
  }
  return false;
}

count_path fastest_path() {
  static const count_path fastest = path_built(count_path::quads)   ? count_path::quads
                                    : path_built(count_path::pairs) ? count_path::pairs
                                                                    : count_path::scalar;
  return fastest;
}

namespace {

// For up to 2^16 bins the bounds are formed once, by the bin rule's own expression, so that the
// counting loads them instead of forming them for every number it tests. On the x87 unit, where
// forming a bound takes several times as long, the table pays up to 2^20 bins (8 MiB).
constexpr size_t most_tabled = size_t{1} << (HISTOGRAM_X87_PRECISION_CONTROL ? 20 : 16);

#if HISTOGRAM_VECTOR_COUNTS
// Up to this many bins, numbers are counted into two tables of counts in turn, added up at the
// end: where few bins take most numbers, each increment would otherwise wait for the one before
// it to the same bin.
constexpr size_t most_split = 1024;

// Up to this many bins, counts of 32 bits fit in the first-level cache (32 KiB or more); beyond,
// a byte for each bin does.
constexpr size_t most_narrow = 4096;
#endif

[[noreturn, gnu::noinline]] void refuse_outside(double x, std::uint64_t index, double minimum,
                                                double maximum) {
  throw std::invalid_argument("the number at index " + decimal_text(index) + ", " +
                              shortest_text(x) + ", is outside the range from " +
                              shortest_text(minimum) + " to " + shortest_text(maximum));
}

}  // namespace

bin_plan::bin_plan(double minimum, double maximum, size_t bin_count, outside_range outside,
                   count_path path)
    : minimum_(minimum),
      maximum_(maximum),
      bin_count_(bin_count),
      outside_(outside),
      path_(path_built(path) ? path : count_path::scalar) {
  if (bin_count == 0) return;
  const double_rounding arithmetic{};
  // The width: the difference divided by the bin count, converted to double as an unsigned
  // integer, each step rounded.
  width_ =
      arithmetic.quotient(arithmetic.difference(maximum, minimum), static_cast<double>(bin_count));
  const size_t last = bin_count - 1;
  // With one bin, a width of 0 (every tested bin is empty) or a width that is not finite (every
  // bound is NaN or infinite, which covers a NaN minimum too), no tested bin accepts anything.
  one_bin_for_all_ = last == 0 || !(width_ > 0) || !std::isfinite(width_);
  if (one_bin_for_all_) return;
  // The candidate bin only has to be near the right one, so a product with the reciprocal will
  // do. An infinite reciprocal (a subnormal width) gives a NaN or infinite quotient, which
  // bin_of clamps to a valid candidate.
  inverse_width_ = arithmetic.quotient(1, width_);
  // Where rounding makes the last bin's lower bound lie above the maximum, as it can where bins
  // are a few steps of the subnormal doubles wide, a number between the two must take the way
  // of the tests to be refused.
  const double last_lower = lower(last, arithmetic);
  every_number_tested_ = outside != outside_range::none && last_lower > maximum;
  // The quotient q = (x - minimum) * inverse_width, each step rounded, lies within 3.0001 u q of
  // t = (x - minimum) / width, u being 2^-53 (three roundings; with a normal width and
  // reciprocal no step but the last can underflow, and a q that does lies below the margin). The
  // lower bound of bin j, fl(minimum + fl(j * width)), lies within u (2.0001 j + |minimum| /
  // width) widths of minimum + j * width. So for j up to the bin count, where q < bin count,
  // t and the bound of bin j in widths from the minimum differ from q and from j by less than
  // u (5.0002 bin_count + |minimum| / width) together: where q lies at least that far from every
  // whole number, its whole part j is the bin whose bounds the tests would find around x, and
  // the tests can be left out. margin_ is that distance, rounded up generously.
  //
  // A number above the maximum has a quotient no less than the maximum's, which lies within
  // 4.0001 u bin_count of the bin count, inside the margin; so a quotient below both is that of a
  // number within the range, and the quick ways clamp every other to the least of the two,
  // where it is not certain (nor is a NaN, which the clamp turns into it).
  if (path_ != count_path::tested_bounds && width_ >= DBL_MIN && inverse_width_ >= DBL_MIN &&
      std::isfinite(inverse_width_) && std::isfinite(last_lower) && bin_count < (size_t{1} << 31)) {
    const double margin =
        std::ldexp(6 * static_cast<double>(bin_count) + std::fabs(minimum) / width_, -53) * 1.001;
    if (margin < 0.25) {
      margin_ = margin;
      const double of_maximum =
          arithmetic.product(arithmetic.difference(maximum, minimum), inverse_width_);
      most_certain_ = std::min(as_double(bin_count), of_maximum);
    }
  }
  if (bin_count <= most_tabled) {
    table_.resize(bin_count + 1);
    for (size_t j = 0; j <= bin_count; ++j) table_[j] = lower(j, arithmetic);
  }
}

double bin_plan::lower(size_t j, const double_rounding& arithmetic) const {
  // Bound j: j converted to double, times the width, the product rounded, then the minimum
  // added. The compiler must not contract the two into one fused multiply-add, which rounds once
  // instead of twice and moves some bounds by a step: 0.1 + 3 * 0.05000000000000001 becomes
  // 0.25000000000000006 instead of 0.25, and 0.25 then falls in the bin below. So this file is
  // built with -ffp-contract=off (CMakeLists.txt), and the binning tests hold cases that fail if
  // it is not.
  return arithmetic.sum(minimum_, arithmetic.product(as_double(j), width_));
}

std::vector<double> bin_plan::bounds() const {
  std::vector<double> all;
  if (bin_count_ == 0) return all;
  all.resize(bin_count_ + 1);
  const double_rounding arithmetic{};
  for (size_t j = 0; j < bin_count_; ++j) all[j] = lower(j, arithmetic);
  all[bin_count_] = maximum_;
  return all;
}

// The bin that the rule gives x, a number that is not NaN, where some tested bin may accept it.
//
// The bounds never decrease as j grows (each step of forming them is a monotonic rounding), so
// "bound(j) <= x" holds for a prefix of the bins. The bin the tests accept is the largest j with
// bound(j) <= x: if j < last, then x < bound(j + 1) and bin j accepts x; if j == last, x is at or
// above the upper bound of every tested bin and goes to the last bin. When bins are narrower than
// the spacing of doubles, many bounds are equal and the quotient can be far off, so a candidate
// that misses by more than a step falls back to a binary search over the bounds.
size_t bin_plan::bin_of(double x, const double_rounding& arithmetic) const {
  const size_t last = bin_count_ - 1;
  const auto accepts_from = [&](size_t j) { return bound(j, arithmetic) <= x; };
  const double q = (x - minimum_) * inverse_width_;
  size_t j = 0;
  if (q >= static_cast<double>(last)) {
    j = last;
  } else if (q > 0) {
    j = static_cast<size_t>(q);
  }

  size_t lo = 0;         // bound(lo) <= x is known
  size_t hi = last + 1;  // bound(hi) > x is known, or hi is past the last bin
  if (accepts_from(j)) {
    if (j == last || !accepts_from(j + 1)) return j;
    lo = j + 1;
    if (lo == last || !accepts_from(lo + 1)) return lo;
  } else {
    if (j > 0 && accepts_from(j - 1)) return j - 1;
    if (!accepts_from(0)) return last;  // below bin 0: no tested bin accepts x
    hi = j;
  }
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (accepts_from(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Every number that the quick ways below do not take, on the way to its bin: a NaN goes to the
// last bin or is left out, and so is a number outside the range refused or left out.
void bin_plan::count_one(double x, size_t* counts, std::uint64_t index,
                         const double_rounding& arithmetic) const {
  if (std::isnan(x)) {
    if (outside_ != outside_range::left_out) ++counts[bin_count_ - 1];
    return;
  }
  if (outside_ != outside_range::none && (x < minimum_ || x > maximum_)) {
    if (outside_ == outside_range::refused) refuse_outside(x, index, minimum_, maximum_);
    return;
  }
  ++counts[one_bin_for_all_ ? bin_count_ - 1 : bin_of(x, arithmetic)];
}

size_t bin_plan::bin_index(double x, std::uint64_t index) const {
  if (std::isnan(x)) return outside_ == outside_range::left_out ? bin_count_ : bin_count_ - 1;
  if (outside_ != outside_range::none && (x < minimum_ || x > maximum_)) {
    if (outside_ == outside_range::refused) refuse_outside(x, index, minimum_, maximum_);
    return bin_count_;
  }
  const double_rounding arithmetic{};
  return one_bin_for_all_ ? bin_count_ - 1 : bin_of(x, arithmetic);
}

void bin_plan::add(const double* numbers, size_t size, size_t* counts,
                   std::uint64_t first_index) const {
  if (bin_count_ == 0 || size == 0) return;
  const double_rounding arithmetic{};
  if (one_bin_for_all_ && outside_ == outside_range::none) {
    counts[bin_count_ - 1] += size;
  } else if (one_bin_for_all_ || every_number_tested_) {
    for (size_t i = 0; i < size; ++i) count_one(numbers[i], counts, first_index + i, arithmetic);
  } else if (margin_ == 0) {
    add_tested(numbers, size, counts, first_index, arithmetic);
  } else {
    add_certain(numbers, size, counts, first_index, arithmetic);
  }
}

// The common case in a few instructions: a candidate below the last bin whose bounds, formed as
// the bin rule forms them, confirm it. A NaN fails every comparison here, and so does a number
// outside the range, as the candidate bin's bounds lie within it.
void bin_plan::add_tested(const double* numbers, size_t size, size_t* counts, std::uint64_t first,
                          const double_rounding& arithmetic) const {
  const auto last = static_cast<double>(bin_count_ - 1);
  const auto count_all = [&](auto bound_of) {
    for (size_t i = 0; i < size; ++i) {
      const double x = numbers[i];
      const double q = (x - minimum_) * inverse_width_;
      if (q >= 0 && q < last) {
        const auto j = static_cast<size_t>(static_cast<std::int64_t>(q));
        if (bound_of(j) <= x && x < bound_of(j + 1)) {
          ++counts[j];
          continue;
        }
      }
      count_one(x, counts, first + i, arithmetic);
    }
  };
  if (!table_.empty()) {
    const double* const table = table_.data();
    count_all([table](size_t j) { return table[j]; });
  } else {
    count_all([&](size_t j) { return lower(j, arithmetic); });
  }
}

namespace {

// The quick ways' part of the plan: a number's bin is the whole part of its quotient
// (x - minimum) * inverse_width, clamped to `most_certain`, wherever its fraction lies between
// `low` and `high`.
struct certain_bins {
  double minimum;
  double inverse_width;
  double most_certain;
  double low;
  double high;
};

#if HISTOGRAM_VECTOR_COUNTS
// Where the kernels below count a bin: `first` for the first number of each pair, `second` for
// the other. Few bins take two tables of counts (most_split).
struct two_tables {
  size_t* counts;
  size_t* other;
  void first(std::uint32_t j) const { ++counts[j]; }
  void second(std::uint32_t j) const { ++other[j]; }
};

template <typename Count>
struct one_table {
  Count* counts;
  void first(std::uint32_t j) const { ++counts[j]; }
  void second(std::uint32_t j) const { ++counts[j]; }
};

// Many bins (most_narrow) take a byte each, an eighth of the counts' room in the caches. A byte
// that wraps round to 0 has counted 256 more numbers, which go to the counts then; what the bytes
// hold at the end is added to them. So each count is its carries plus its byte.
struct byte_table {
  std::uint8_t* low;
  size_t* counts;
  void first(std::uint32_t j) const {
    if (++low[j] == 0) counts[j] += 256;
  }
  void second(std::uint32_t j) const { first(j); }
};

// Counts the numbers in steps of eight, two to a vector register, for as long as every number
// of a step has a certain bin, into `tally`. Returns how many it counted.
//
// Each clamped quotient converts to its whole part exactly where it lies below 2^31, and to
// -2^31 where it is NaN or beyond; the fraction of a negative quotient is not above 0, so it is
// not certain, nor is the fraction of a clamped one, or of one converted to -2^31.
template <typename Tally>
size_t count_pairs(const certain_bins& rule, const double* numbers, size_t size, Tally tally) {
  const __m128d minimum = _mm_set1_pd(rule.minimum);
  const __m128d inverse_width = _mm_set1_pd(rule.inverse_width);
  const __m128d most = _mm_set1_pd(rule.most_certain);
  const __m128d low = _mm_set1_pd(rule.low);
  const __m128d high = _mm_set1_pd(rule.high);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    // The bins of two numbers, and whether both are certain.
    const auto pair = [&](const double* at, __m128i& bin) {
      const __m128d x = _mm_loadu_pd(at);
      const __m128d q = _mm_min_pd(_mm_mul_pd(_mm_sub_pd(x, minimum), inverse_width), most);
      bin = _mm_cvttpd_epi32(q);
      const __m128d fraction = _mm_sub_pd(q, _mm_cvtepi32_pd(bin));
      return _mm_and_pd(_mm_cmpge_pd(fraction, low), _mm_cmple_pd(fraction, high));
    };
    __m128i bin01;
    __m128i bin23;
    __m128i bin45;
    __m128i bin67;
    const __m128d certain =
        _mm_and_pd(_mm_and_pd(pair(numbers + i, bin01), pair(numbers + i + 2, bin23)),
                   _mm_and_pd(pair(numbers + i + 4, bin45), pair(numbers + i + 6, bin67)));
    if (_mm_movemask_pd(certain) != 3) break;
    // Two bins in the low 64 bits, the first in the low 32.
    const auto count_two = [&](__m128i bin) {
      const auto two = static_cast<std::uint64_t>(_mm_cvtsi128_si64(bin));
      tally.first(static_cast<std::uint32_t>(two));
      tally.second(static_cast<std::uint32_t>(two >> 32));
    };
    count_two(bin01);
    count_two(bin23);
    count_two(bin45);
    count_two(bin67);
  }
  return i;
}

// As count_pairs, four numbers to a register.
template <typename Tally>
__attribute__((target("avx2"))) size_t count_quads(const certain_bins& rule, const double* numbers,
                                                   size_t size, Tally tally) {
  const __m256d minimum = _mm256_set1_pd(rule.minimum);
  const __m256d inverse_width = _mm256_set1_pd(rule.inverse_width);
  const __m256d most = _mm256_set1_pd(rule.most_certain);
  const __m256d low = _mm256_set1_pd(rule.low);
  const __m256d high = _mm256_set1_pd(rule.high);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const __m256d q0 = _mm256_min_pd(
        _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(numbers + i), minimum), inverse_width), most);
    const __m256d q1 = _mm256_min_pd(
        _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(numbers + i + 4), minimum), inverse_width),
        most);
    const __m128i bin0 = _mm256_cvttpd_epi32(q0);
    const __m128i bin1 = _mm256_cvttpd_epi32(q1);
    // The whole part as a double, by rounding toward zero, which takes fewer steps here than
    // converting the bins back: for a certain quotient the two are the same.
    const __m256d fraction0 =
        _mm256_sub_pd(q0, _mm256_round_pd(q0, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    const __m256d fraction1 =
        _mm256_sub_pd(q1, _mm256_round_pd(q1, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    const __m256d certain =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(fraction0, low, _CMP_GE_OQ),
                                    _mm256_cmp_pd(fraction0, high, _CMP_LE_OQ)),
                      _mm256_and_pd(_mm256_cmp_pd(fraction1, low, _CMP_GE_OQ),
                                    _mm256_cmp_pd(fraction1, high, _CMP_LE_OQ)));
    if (_mm256_movemask_pd(certain) != 15) break;
    // Two bins in each 64 bits, the first in the low 32. (Not a loop, which GCC would not
    // unroll here.)
    const auto b01 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(bin0));
    const auto b23 = static_cast<std::uint64_t>(_mm_extract_epi64(bin0, 1));
    const auto b45 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(bin1));
    const auto b67 = static_cast<std::uint64_t>(_mm_extract_epi64(bin1, 1));
    tally.first(static_cast<std::uint32_t>(b01));
    tally.second(static_cast<std::uint32_t>(b01 >> 32));
    tally.first(static_cast<std::uint32_t>(b23));
    tally.second(static_cast<std::uint32_t>(b23 >> 32));
    tally.first(static_cast<std::uint32_t>(b45));
    tally.second(static_cast<std::uint32_t>(b45 >> 32));
    tally.first(static_cast<std::uint32_t>(b67));
    tally.second(static_cast<std::uint32_t>(b67 >> 32));
  }
  return i;
}
#endif

}  // namespace

namespace {

// A quotient of add_certain's, for 0 <= q < 2^31, and its parts: the bin it names, and whether
// it lies at least `margin` from every whole number, where the bin is certain.
#if HISTOGRAM_X87_PRECISION_CONTROL
// On the x87 unit the quotient stays on the unit's register stack, rounded to the 53 bits of a
// double at each step but with the unit's wider exponents, which leaves it within a rounding a
// step of the double's (the margin allows for three). Its whole part is not found by converting
// it to an integer, which switches the unit's rounding mode to toward zero and back, a stall,
// for every number: adding 1.5 * 2^52 rounds it to the nearest whole number, in the low bits of
// the sum, and taking that away again leaves q less that number, exactly, whose size is q's
// distance from the nearest whole number and whose sign says whether the whole part is one less.
// (Neither is a branch, which random numbers would mispredict half the time.)
using quotient = long double;

quotient quotient_of(double x, double minimum, double inverse_width,
                     const double_rounding& arithmetic) {
  return arithmetic.near_product(arithmetic.near_difference(x, minimum), inverse_width);
}

struct parts {
  std::uint32_t whole;
  quotient distance;  // from the nearest whole number
  [[nodiscard]] bool certain(double margin) const { return distance >= margin; }
};

parts parts_of(quotient q, const double_rounding& arithmetic) {
  constexpr double shift = 0x1.8p52;
  const quotient shifted = arithmetic.near_sum(q, shift);
  const auto stored = static_cast<double>(shifted);  // exact: a whole number below 2^53
  std::uint64_t bits = 0;
  std::memcpy(&bits, &stored, sizeof bits);
  const quotient beyond = arithmetic.near_difference(q, arithmetic.near_difference(shifted, shift));
  return {static_cast<std::uint32_t>(bits) - static_cast<std::uint32_t>(beyond < 0),
          std::fabs(beyond)};
}
#else
using quotient = double;

quotient quotient_of(double x, double minimum, double inverse_width,
                     const double_rounding& arithmetic) {
  return arithmetic.product(arithmetic.difference(x, minimum), inverse_width);
}

struct parts {
  std::uint32_t whole;
  quotient fraction;  // exact
  [[nodiscard]] bool certain(double margin) const {
    return fraction >= margin && fraction <= 1 - margin;
  }
};

parts parts_of(quotient q, const double_rounding& /*arithmetic*/) {
  const auto whole = static_cast<std::int64_t>(q);
  return {static_cast<std::uint32_t>(whole), q - static_cast<double>(whole)};
}
#endif

}  // namespace

// The bin of x taken from the quotient alone, wherever the constructor's margin makes it certain;
// the tests decide the rest.
void bin_plan::add_certain(const double* numbers, size_t size, size_t* counts, std::uint64_t first,
                           const double_rounding& arithmetic) const {
  const certain_bins rule{minimum_, inverse_width_, most_certain_, margin_, 1 - margin_};
  // One number at a time, with the quotient and the fraction as the kernels form them.
  const auto one_by_one = [this, numbers, counts, first, &arithmetic, rule](size_t from,
                                                                            size_t to) {
    const double minimum = rule.minimum;
    const double inverse_width = rule.inverse_width;
    const double most_certain = rule.most_certain;
    const double margin = rule.low;
    const auto last = static_cast<double>(bin_count_ - 1);
    for (size_t i = from; i < to; ++i) {
      const double x = numbers[i];
      const quotient q = quotient_of(x, minimum, inverse_width, arithmetic);
      if (q >= 0 && q < most_certain) {  // so never a NaN
        const parts split = parts_of(q, arithmetic);
        if (split.certain(margin)) {
          ++counts[split.whole];
          continue;
        }
        // Near a bound, as every whole number is where bins are a whole unit wide: the
        // candidate's own bounds decide, as add_tested's do, before the slower way. Below the
        // last bin they lie within the range.
        if (q < last) {
          const size_t j = split.whole;
          if (bound(j, arithmetic) <= x && x < bound(j + 1, arithmetic)) {
            ++counts[j];
            continue;
          }
        }
      }
      count_one(x, counts, first + i, arithmetic);
    }
  };
  size_t i = 0;
#if HISTOGRAM_VECTOR_COUNTS
  // The kernels count into `tally`, up to `most` numbers, for as long as the bins are certain;
  // one_by_one counts the steps where they are not.
  const auto count_many = [&](auto tally, size_t most) {
    const auto kernel =
        path_ == count_path::quads ? count_quads<decltype(tally)> : count_pairs<decltype(tally)>;
    const size_t end = i + std::min(size - i, most);
    while (end - i >= 8) {
      i += kernel(rule, numbers + i, end - i, tally);
      if (end - i < 8) break;
      // A step with a number whose bin is not certain, and the numbers after it, one at a time:
      // where many are not, as whole numbers in bins a unit wide, that costs less than a return
      // to the kernel for each step.
      const size_t stretch = std::min<size_t>(end - i, 256);
      one_by_one(i, i + stretch);
      i += stretch;
    }
  };
  if (path_ == count_path::pairs || path_ == count_path::quads) {
    if (bin_count_ <= most_split && size >= 8 * bin_count_) {
      size_t second[most_split];
      std::fill(second, second + bin_count_, size_t{0});
      count_many(two_tables{counts, second}, size);
      for (size_t j = 0; j < bin_count_; ++j) counts[j] += second[j];
    } else if (bin_count_ > most_split && size >= 4 * bin_count_) {
      if (bin_count_ <= most_narrow) {
        // Counts of 32 bits, which take half the room in the caches, added to the counts every
        // 2^32 - 1 numbers, before any can overflow.
        std::vector<std::uint32_t> narrow(bin_count_);
        while (size - i >= 8) {
          std::fill(narrow.begin(), narrow.end(), std::uint32_t{0});
          count_many(one_table<std::uint32_t>{narrow.data()},
                     std::numeric_limits<std::uint32_t>::max());
          for (size_t j = 0; j < bin_count_; ++j) counts[j] += narrow[j];
        }
      } else {
        std::vector<std::uint8_t> low(bin_count_);
        count_many(byte_table{low.data(), counts}, size);
        for (size_t j = 0; j < bin_count_; ++j) counts[j] += low[j];
      }
    } else {
      count_many(one_table<size_t>{counts}, size);
    }
  }
#endif
  one_by_one(i, size);
}

void range_finder::add(const double* numbers, size_t size) {
  if (size == 0) return;
  if (!started_) {
    started_ = true;
    first_is_nan_ = std::isnan(numbers[0]);
  }
  // The least and the greatest of the numbers that are not NaN: a NaN fails both comparisons.
  double least = HUGE_VAL;
  double greatest = -HUGE_VAL;
  size_t i = 0;
#if HISTOGRAM_VECTOR_COUNTS
  if ((path_ == count_path::pairs || path_ == count_path::quads) && size >= 8) {
    // Four pairs at a time, each in registers of its own. With a NaN as its first operand,
    // _mm_min_pd and _mm_max_pd give the second, so a NaN is passed over here too; which of two
    // equal zeros each keeps is put right below.
    __m128d low0 = _mm_set1_pd(least);
    __m128d low1 = low0;
    __m128d low2 = low0;
    __m128d low3 = low0;
    __m128d high0 = _mm_set1_pd(greatest);
    __m128d high1 = high0;
    __m128d high2 = high0;
    __m128d high3 = high0;
    for (; i + 8 <= size; i += 8) {
      const __m128d x0 = _mm_loadu_pd(numbers + i);
      const __m128d x1 = _mm_loadu_pd(numbers + i + 2);
      const __m128d x2 = _mm_loadu_pd(numbers + i + 4);
      const __m128d x3 = _mm_loadu_pd(numbers + i + 6);
      low0 = _mm_min_pd(x0, low0);
      low1 = _mm_min_pd(x1, low1);
      low2 = _mm_min_pd(x2, low2);
      low3 = _mm_min_pd(x3, low3);
      high0 = _mm_max_pd(x0, high0);
      high1 = _mm_max_pd(x1, high1);
      high2 = _mm_max_pd(x2, high2);
      high3 = _mm_max_pd(x3, high3);
    }
    const __m128d low = _mm_min_pd(_mm_min_pd(low0, low1), _mm_min_pd(low2, low3));
    const __m128d high = _mm_max_pd(_mm_max_pd(high0, high1), _mm_max_pd(high2, high3));
    least = std::min(_mm_cvtsd_f64(low), _mm_cvtsd_f64(_mm_unpackhi_pd(low, low)));
    greatest = std::max(_mm_cvtsd_f64(high), _mm_cvtsd_f64(_mm_unpackhi_pd(high, high)));
  }
#endif
  // The rest two at a time, each of a pair into a least and a greatest of its own, so that a
  // comparison waits on the one two numbers back, not on the one before.
  double least_other = least;
  double greatest_other = greatest;
  for (; i + 2 <= size; i += 2) {
    const double x = numbers[i];
    const double y = numbers[i + 1];
    if (x < least) least = x;
    if (x > greatest) greatest = x;
    if (y < least_other) least_other = y;
    if (y > greatest_other) greatest_other = y;
  }
  if (i < size) {
    const double x = numbers[i];
    if (x < least) least = x;
    if (x > greatest) greatest = x;
  }
  if (least_other < least) least = least_other;
  if (greatest_other > greatest) greatest = greatest_other;
  if (least > greatest) return;  // only NaNs
  if (!any_) {
    any_ = true;
    minimum_ = least;
    maximum_ = greatest;
  } else {
    if (least < minimum_) minimum_ = least;
    if (greatest > maximum_) maximum_ = greatest;
  }
  // The rule keeps the first of equal numbers, which matters only for 0 and -0.0: where the
  // range ends at zero, it is the first zero of all. These numbers hold it where they hold a
  // zero and none came before: if the whole's minimum is 0, every number is at least 0, and the
  // first part that holds a zero has the minimum 0; so for the maximum.
  if (first_zero_ == 0 && (least == 0 || greatest == 0)) {
    const double* const zero = std::find(numbers, numbers + size, 0.0);
    first_zero_ = std::signbit(*zero) ? -1 : 1;
  }
}

void range_finder::add(const range_finder& later) {
  if (!later.started_) return;
  if (!started_) {
    started_ = true;
    first_is_nan_ = later.first_is_nan_;
  }
  if (later.any_) {
    if (!any_) {
      any_ = true;
      minimum_ = later.minimum_;
      maximum_ = later.maximum_;
    } else {
      if (later.minimum_ < minimum_) minimum_ = later.minimum_;
      if (later.maximum_ > maximum_) maximum_ = later.maximum_;
    }
  }
  if (first_zero_ == 0) first_zero_ = later.first_zero_;
}

number_range range_finder::range() const {
  if (first_is_nan_) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
  }
  return values();
}

number_range range_finder::values() const {
  if (!any_) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
  }
  const double zero = first_zero_ < 0 ? -0.0 : 0.0;
  return {minimum_ == 0 ? zero : minimum_, maximum_ == 0 ? zero : maximum_};
}

}  // namespace histogram
