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
#include <utility>

#include "c_locale.h"
#include "digits.h"

#if HISTOGRAM_VECTOR_COUNTS
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace histogram {

double to_double(half_bits x) {
  const std::uint64_t sign = std::uint64_t{x.bits} >> 15 << 63;
  const unsigned exponent = x.bits >> 10 & 0x1Fu;
  const std::uint64_t fraction = x.bits & 0x3FFu;
  if (exponent == 0) {  // zero or subnormal: the fraction times 2^-24, exactly
    const double size = static_cast<double>(fraction) * 0x1p-24;
    return sign != 0 ? -size : size;
  }
  // The exponent's field moves from a bias of 15 to one of 1023, the fraction up by 42 places;
  // an infinity or a NaN keeps its fraction under the exponent of all ones.
  const std::uint64_t field = exponent == 0x1F ? 0x7FF : exponent - 15 + 1023;
  const std::uint64_t bits = sign | field << 52 | fraction << 42;
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

namespace {

#if HISTOGRAM_VECTOR_COUNTS
bool runs_avx2() { return __builtin_cpu_supports("avx2") != 0; }
// Halves are converted in the registers by F16C, which AVX2's processors have but for a few: bit
// 29 of ECX from the processor's leaf 1 (which Clang's __builtin_cpu_supports does not name).
// Asked once: cpuid is slow, and where a hypervisor answers it, slower still.
bool runs_f16c() {
  static const bool f16c = [] {
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    return runs_avx2() && __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & (1U << 29)) != 0;
  }();
  return f16c;
}
#endif

}  // namespace

bool path_built(count_path path) {
  switch (path) {
    case count_path::tested_bounds:
    case count_path::scalar:
      return true;
    case count_path::pairs:
      return HISTOGRAM_VECTOR_COUNTS;
    case count_path::quads:
#if HISTOGRAM_VECTOR_COUNTS
      return runs_avx2();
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
// ways that test them load them instead of forming them afresh: where there are at least eight
// numbers a bin, which then pay for it. On the x87 unit, where forming a bound takes several
// times as long, the table pays up to 2^20 bins (8 MiB).
constexpr size_t most_tabled = size_t{1} << (HISTOGRAM_X87_PRECISION_CONTROL ? 20 : 16);

[[noreturn, gnu::noinline]] void refuse_outside(double x, std::uint64_t index, double minimum,
                                                double maximum) {
  throw std::invalid_argument("the number at index " + decimal_text(index) + ", " +
                              shortest_text(x) + ", is outside the range from " +
                              shortest_text(minimum) + " to " + shortest_text(maximum));
}

}  // namespace

bin_plan::bin_plan(double minimum, double maximum, size_t bin_count, outside_range outside,
                   count_path path, std::uint64_t numbers)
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
  // width) widths of minimum + j * width. So for j up to the bin count, where q < bin count + 1,
  // t and the bound of bin j in widths from the minimum differ from q and from j by less than
  // u (5.0002 bin_count + |minimum| / width) together. margin_ is that, rounded up generously;
  // bin_by_quotient says why a margin below 1/4 lets the quotient and one bound name the bin.
  // Where q lies at least the margin from every whole number, its whole part j is the bin whose
  // bounds the tests would find around x, and the bound need not be formed either.
  //
  // A number above the maximum has a quotient no less than the maximum's, which lies within
  // 4.0001 u bin_count of the bin count, inside the margin; so a quotient below both is that of a
  // number within the range, and the quick way clamps every other to the least of the two,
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
  if (bin_count <= most_tabled && numbers / 8 >= bin_count) {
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

void bin_plan::write_bounds(double* out, size_t from, size_t to) const {
  if (bin_count_ == 0) return;
  const double_rounding arithmetic{};
  const double minimum = minimum_;
  const double width = width_;
  const size_t below_maximum = std::min(to, bin_count_);
  if (below_maximum <= static_cast<size_t>(INT32_MAX)) {
    // j as a 32-bit integer, which converts to double in the vector registers: the same double.
    const auto end = static_cast<std::int32_t>(below_maximum);
    for (auto j = static_cast<std::int32_t>(std::min(from, below_maximum)); j < end; ++j) {
      out[j] = arithmetic.sum(minimum, arithmetic.product(static_cast<double>(j), width));
    }
  } else {
    for (size_t j = from; j < below_maximum; ++j) out[j] = lower(j, arithmetic);
  }
  if (to > bin_count_) out[bin_count_] = maximum_;
}

std::vector<double> bin_plan::bounds() const {
  std::vector<double> all(bin_count_ == 0 ? 0 : bin_count_ + 1);
  write_bounds(all.data(), 0, all.size());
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

namespace {

// The quotient of x, (x - minimum) * inverse_width, and the whole number nearest to it, for
// 0 <= q < 2^31.
#if HISTOGRAM_X87_PRECISION_CONTROL
// On the x87 unit the quotient stays on the unit's register stack, rounded to the 53 bits of a
// double at each step but with the unit's wider exponents, which leaves it within a rounding a
// step of the double's (the margin allows for three). Its nearest whole number is not found by
// converting it to an integer, which switches the unit's rounding mode and back, a stall, for
// every number: adding 1.5 * 2^52 rounds it to the nearest whole number, in the low bits of the
// sum.
using quotient = long double;

quotient quotient_of(double x, double minimum, double inverse_width,
                     const double_rounding& arithmetic) {
  return arithmetic.near_product(arithmetic.near_difference(x, minimum), inverse_width);
}

std::uint32_t nearest_whole(quotient q, const double_rounding& arithmetic) {
  const auto shifted = static_cast<double>(arithmetic.near_sum(q, 0x1.8p52));  // exact
  std::uint64_t bits = 0;
  std::memcpy(&bits, &shifted, sizeof bits);
  return static_cast<std::uint32_t>(bits);
}
#else
using quotient = double;

quotient quotient_of(double x, double minimum, double inverse_width,
                     const double_rounding& arithmetic) {
  return arithmetic.product(arithmetic.difference(x, minimum), inverse_width);
}

// Within a half and a rounding of q, which is all that bin_by_quotient needs of it: the bound's
// test then decides between it and the bin below.
std::uint32_t nearest_whole(quotient q, const double_rounding& /*arithmetic*/) {
  return static_cast<std::uint32_t>(
      static_cast<std::int64_t>(q + 0.5));  // NOLINT(bugprone-incorrect-roundings)
}
#endif

}  // namespace

// The bin of x, a number within the range, where the margin is below 1/4: r, the whole number
// nearest to x's quotient q, if x is at or above the lower bound of bin r, else r - 1 (and the
// last bin for r beyond it).
//
// Why that is the rule's bin: let t be x's place in widths from the minimum, and b(j) that of
// the lower bound of bin j; |t - q| + |b(j) - j| is below the margin m < 1/4 for every j up to
// the bin count (the constructor's comment), and |q - r| <= 1/2 (and a rounding, which the
// margin's generous rounding up covers). If x >= bound(r), then t < r + 1/2 + m < b(r + 1),
// so x < bound(r + 1) and bin r accepts x, or r is the last bin or beyond it, and no tested bin
// does. If x < bound(r), then t > r - 1/2 - m > b(r - 1), so bin r - 1 accepts x (and r >= 1, as
// bound(0) is the minimum). No table of bounds is needed, and no number takes another way.
size_t bin_plan::bin_by_quotient(double x, const double_rounding& arithmetic) const {
  const std::uint32_t r =
      nearest_whole(quotient_of(x, minimum_, inverse_width_, arithmetic), arithmetic);
  const size_t bin = r - (x < bound(r, arithmetic) ? size_t{1} : size_t{0});
  return std::min(bin, bin_count_ - 1);
}

// The bin of x, a NaN or a number outside the range: the last for a NaN, as in the whole whose
// range this is (but left out with what lies outside); refused or left out where outside.
size_t bin_plan::outside_bin(double x, std::uint64_t index) const {
  if (std::isnan(x)) return outside_ == outside_range::left_out ? bin_count_ : bin_count_ - 1;
  if (outside_ == outside_range::refused) refuse_outside(x, index, minimum_, maximum_);
  if (outside_ == outside_range::left_out) return bin_count_;
  // None should be there; where one is, the tests put it somewhere, as they would.
  const double_rounding arithmetic{};
  return one_bin_for_all_ ? bin_count_ - 1 : bin_of(x, arithmetic);
}

size_t bin_plan::bin_index(double x, std::uint64_t index) const {
  // A range of NaNs holds every number that is not NaN: none compares as outside it.
  if (std::isnan(x) || x < minimum_ || x > maximum_) return outside_bin(x, index);
  if (one_bin_for_all_) return bin_count_ - 1;
  const double_rounding arithmetic{};
  return margin_ > 0 && !every_number_tested_ ? bin_by_quotient(x, arithmetic)
                                              : bin_of(x, arithmetic);
}

void bin_plan::add(const double* numbers, size_t size, size_t* counts,
                   std::uint64_t first_index) const {
  bin_counter counter(*this, counts, size);
  counter.add(numbers, size, first_index);
  counter.finish();
}

namespace {

// Where the kernels count a bin: add(lane, bin), the lane being the number's place in a step of
// eight.
//
// The counts themselves, where no bin is left out; and where some are, the bin bin_count.
struct direct_tally {
  size_t* counts;
  void add(size_t /*lane*/, std::uint32_t bin) const { ++counts[bin]; }
};
struct direct_or_left_out {
  size_t* counts;
  std::uint32_t bin_count;
  void add(size_t /*lane*/, std::uint32_t bin) const {
    if (bin < bin_count) ++counts[bin];
  }
};
// Tables of counts of their own, `Tables` of them, each bin_count + 1 long (the last for what is
// left out), a lane to each in turn: where few bins take most numbers, each increment would
// otherwise wait for the one before it to the same bin. (Counts of 32 bits, which take half the
// room in the caches, measured slower here.)
template <size_t Tables>
struct split_tally {
  size_t* first;
  size_t stride;
  void add(size_t lane, std::uint32_t bin) const { ++first[(lane % Tables) * stride + bin]; }
};
// Many bins take a byte each, an eighth of the counts' room in the caches. A byte that wraps
// round to 0 has counted 256 more numbers, which go to the counts then (or, for what is left
// out, nowhere); what the bytes hold at the end is added to them. So each count is its carries
// plus its byte.
// Each bin written out in the numbers' order, for find_bins: the kernels tally a step's numbers
// in order, and the steps in order.
struct bin_record {
  std::uint32_t** next;
  void add(size_t /*lane*/, std::uint32_t bin) const { *(*next)++ = bin; }
#if HISTOGRAM_VECTOR_COUNTS
  // Eight at once, four in each register, where a kernel has them so.
  __attribute__((target("avx2"))) void add_eight(__m128i first, __m128i second) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(*next), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(*next + 4), second);
    *next += 8;
  }
#endif
};
struct byte_tally {
  std::uint8_t* low;
  size_t* counts;
  std::uint32_t bin_count;
  size_t* left_out;
  void add(size_t /*lane*/, std::uint32_t bin) const {
    if (++low[bin] == 0) (bin < bin_count ? counts[bin] : *left_out) += 256;
  }
};

#if HISTOGRAM_VECTOR_COUNTS
// What the kernels need of the plan, each value in every lane of a register.
struct kernel_rule {
  double minimum;
  double maximum;
  double inverse_width;
  double width;
  double last;          // the last bin, as a double
  double left_out;      // the bin for what is left out, bin_count, as a double
  double most_certain;  // the quotient from which none is certain
  double margin;        // how far from a whole number a certain quotient lies
};

// The kernels count the numbers in steps of eight, for as long as each number of a step has its
// bin there: numbers outside the range are left out, or, where they are to be refused, end the
// kernel at their step, so that the way one at a time refuses the first of them by its index.
// Each returns how many numbers it counted. A number's bin is the rule's by bin_by_quotient:
// its quotient q, r the whole number nearest to q, and r - 1 where the number lies below r's
// lower bound, formed as the rule forms it, or the last bin where r is beyond it. A NaN's
// quotient is NaN, which the clamp to the last bin turns into the last bin (min gives its second
// operand where either is NaN); left out, it is left out.

// What a kernel returns where it has seen a number outside the range that is to be refused.
constexpr size_t kernel_found_outside = std::numeric_limits<size_t>::max();

// How the kernels deal with numbers outside the range: there are none (the range is the
// numbers' own), or they are to be refused, or left out. Numbers to be refused get a bin like
// every other, clamped to one of the range's bins, and the least and the greatest number seen
// (a NaN is passed over, as min and max give their second operand where the first is NaN) tell
// at the end whether there was one: the counts are then not used, as the caller refuses it.
enum class kernel_outside { none, refused, left_out };

// The numbers whose bins are certain from their quotients alone, which are most numbers where
// few lie near a bound: two numbers to a register, for as long as every number of a step of
// eight has a certain bin, which its quotient's whole part then is (the constructor's comment
// says when). Each clamped quotient converts to its whole part exactly where it lies below 2^31,
// and to -2^31 where it is NaN or beyond; the fraction of a negative quotient is not above 0, so
// it is not certain, nor is the fraction of a clamped one, or of one converted to -2^31. So a
// certain number lies within the range, and no other is looked at here.
template <typename Tally>
size_t count_certain_pairs(const kernel_rule& rule, const double* numbers, size_t size,
                           Tally tally) {
  const __m128d minimum = _mm_set1_pd(rule.minimum);
  const __m128d inverse_width = _mm_set1_pd(rule.inverse_width);
  const __m128d most = _mm_set1_pd(rule.most_certain);
  const __m128d low = _mm_set1_pd(rule.margin);
  const __m128d high = _mm_set1_pd(1 - rule.margin);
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
    const auto count_two = [&](size_t lane, __m128i bin) {
      const auto two = static_cast<std::uint64_t>(_mm_cvtsi128_si64(bin));
      tally.add(lane, static_cast<std::uint32_t>(two));
      tally.add(lane + 1, static_cast<std::uint32_t>(two >> 32));
    };
    count_two(0, bin01);
    count_two(2, bin23);
    count_two(4, bin45);
    count_two(6, bin67);
  }
  return i;
}

// Two numbers to a register, doubles only. The whole number nearest to q comes from adding and
// taking away 1.5 * 2^52, which rounds q to a whole number (SSE2 has no instruction to round).
template <kernel_outside Outside, typename Tally>
size_t count_pairs(const kernel_rule& rule, const double* numbers, size_t size, Tally tally) {
  const __m128d minimum = _mm_set1_pd(rule.minimum);
  const __m128d maximum = _mm_set1_pd(rule.maximum);
  const __m128d inverse_width = _mm_set1_pd(rule.inverse_width);
  const __m128d width = _mm_set1_pd(rule.width);
  const __m128d last = _mm_set1_pd(rule.last);
  const __m128d left_out = _mm_set1_pd(rule.left_out);
  const __m128d shift = _mm_set1_pd(0x1.8p52);
  const __m128d minus_one = _mm_set1_pd(-1);
  const __m128d zero = _mm_setzero_pd();
  __m128d least = minimum;
  __m128d greatest = maximum;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    // The bins of two numbers, in the low 64 bits.
    const auto pair = [&](const double* at) {
      const __m128d x = _mm_loadu_pd(at);
      const __m128d q = _mm_mul_pd(_mm_sub_pd(x, minimum), inverse_width);
      const __m128d r = _mm_sub_pd(_mm_add_pd(q, shift), shift);
      const __m128d bound = _mm_add_pd(minimum, _mm_mul_pd(r, width));
      __m128d bin = _mm_add_pd(r, _mm_and_pd(_mm_cmplt_pd(x, bound), minus_one));
      bin = _mm_max_pd(_mm_min_pd(bin, last), zero);
      if constexpr (Outside == kernel_outside::left_out) {
        const __m128d in = _mm_and_pd(_mm_cmpge_pd(x, minimum), _mm_cmple_pd(x, maximum));
        bin = _mm_or_pd(_mm_and_pd(in, bin), _mm_andnot_pd(in, left_out));
      } else if constexpr (Outside == kernel_outside::refused) {
        least = _mm_min_pd(x, least);
        greatest = _mm_max_pd(x, greatest);
      }
      return _mm_cvttpd_epi32(bin);
    };
    const __m128i bin01 = pair(numbers + i);
    const __m128i bin23 = pair(numbers + i + 2);
    const __m128i bin45 = pair(numbers + i + 4);
    const __m128i bin67 = pair(numbers + i + 6);
    const auto count_two = [&](size_t lane, __m128i bin) {
      const auto two = static_cast<std::uint64_t>(_mm_cvtsi128_si64(bin));
      tally.add(lane, static_cast<std::uint32_t>(two));
      tally.add(lane + 1, static_cast<std::uint32_t>(two >> 32));
    };
    count_two(0, bin01);
    count_two(2, bin23);
    count_two(4, bin45);
    count_two(6, bin67);
  }
  if constexpr (Outside == kernel_outside::refused) {
    if (_mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(least, minimum), _mm_cmpgt_pd(greatest, maximum))) !=
        0) {
      return kernel_found_outside;
    }
  }
  return i;
}

// Four numbers to a register, of each element type read here, converted in the register as
// to_double converts them: exactly. A 64-bit integer beyond 2^51 is not converted here (AVX2
// has no instruction for it; the conversion here adds the number to the bits of 1.5 * 2^52, or
// 2^52 unsigned, and takes that away as a double), and ends the kernel at its step like a
// number to be refused. Halves need F16C.
#define HISTOGRAM_QUADS __attribute__((target("avx2,f16c")))

template <typename T>
HISTOGRAM_QUADS bool load_quad(const T* at, __m256d& x) {
  if constexpr (std::is_same_v<T, double>) {
    x = _mm256_loadu_pd(at);
  } else if constexpr (std::is_same_v<T, float>) {
    x = _mm256_cvtps_pd(_mm_loadu_ps(at));
  } else if constexpr (std::is_same_v<T, half_bits>) {
    x = _mm256_cvtps_pd(_mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))));
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    x = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    // Less 2^31, as a signed number, then 2^31 added back as a double.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    x = _mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(v, _mm_set1_epi32(INT32_MIN))),
                      _mm256_set1_pd(0x1p31));
  } else if constexpr (std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::uint16_t>) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    x = _mm256_cvtepi32_pd(std::is_same_v<T, std::int16_t> ? _mm_cvtepi16_epi32(v)
                                                           : _mm_cvtepu16_epi32(v));
  } else if constexpr (std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::uint8_t>) {
    std::int32_t four = 0;
    std::memcpy(&four, at, sizeof four);
    const __m128i v = _mm_cvtsi32_si128(four);
    x = _mm256_cvtepi32_pd(std::is_same_v<T, std::int8_t> ? _mm_cvtepi8_epi32(v)
                                                          : _mm_cvtepu8_epi32(v));
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i shifted = _mm256_add_epi64(v, _mm256_set1_epi64x(std::int64_t{1} << 51));
    if (!_mm256_testz_si256(shifted, _mm256_set1_epi64x(-(std::int64_t{1} << 52)))) return false;
    x = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_add_epi64(v, _mm256_set1_epi64x(0x4338000000000000))),
        _mm256_set1_pd(0x1.8p52));
  } else {
    static_assert(std::is_same_v<T, std::uint64_t>, "an element type read here");
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    if (!_mm256_testz_si256(v, _mm256_set1_epi64x(-(std::int64_t{1} << 52)))) return false;
    x = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(v, _mm256_set1_epi64x(0x4330000000000000))),
        _mm256_set1_pd(0x1p52));
  }
  return true;
}

// The bins of eight numbers, four in each register, into the tally: stored as they are where
// the tally records them, else added one by one, two bins in each 64 bits, the first in the low
// 32. (Not a loop, which GCC would not unroll here.)
template <typename Tally>
HISTOGRAM_QUADS inline void tally_eight(Tally tally, __m128i bin0, __m128i bin1) {
  if constexpr (std::is_same_v<Tally, bin_record>) {
    tally.add_eight(bin0, bin1);
  } else {
    const auto b01 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(bin0));
    const auto b23 = static_cast<std::uint64_t>(_mm_extract_epi64(bin0, 1));
    const auto b45 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(bin1));
    const auto b67 = static_cast<std::uint64_t>(_mm_extract_epi64(bin1, 1));
    tally.add(0, static_cast<std::uint32_t>(b01));
    tally.add(1, static_cast<std::uint32_t>(b01 >> 32));
    tally.add(2, static_cast<std::uint32_t>(b23));
    tally.add(3, static_cast<std::uint32_t>(b23 >> 32));
    tally.add(4, static_cast<std::uint32_t>(b45));
    tally.add(5, static_cast<std::uint32_t>(b45 >> 32));
    tally.add(6, static_cast<std::uint32_t>(b67));
    tally.add(7, static_cast<std::uint32_t>(b67 >> 32));
  }
}

// The rule in every lane of a register, for count_quads.
struct quad_rule {
  __m256d minimum;
  __m256d maximum;
  __m256d inverse_width;
  __m256d width;
  __m256d last;
  __m256d left_out;
};

// The bins of four numbers, as 32-bit integers. Numbers outside the range that are to be refused
// get a bin like every other, clamped to one of the range's bins, and `least` and `greatest`
// keep the least and the greatest number seen (a NaN is passed over, as min and max give their
// second operand where the first is NaN), which tell after the step whether it held one.
template <kernel_outside Outside>
HISTOGRAM_QUADS inline __m128i quad_bins(const quad_rule& rule, __m256d x, __m256d& least,
                                         __m256d& greatest) {
  const __m256d q = _mm256_mul_pd(_mm256_sub_pd(x, rule.minimum), rule.inverse_width);
  const __m256d r = _mm256_round_pd(q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d bound = _mm256_add_pd(rule.minimum, _mm256_mul_pd(r, rule.width));
  __m256d bin =
      _mm256_add_pd(r, _mm256_and_pd(_mm256_cmp_pd(x, bound, _CMP_LT_OQ), _mm256_set1_pd(-1)));
  bin = _mm256_max_pd(_mm256_min_pd(bin, rule.last), _mm256_setzero_pd());
  if constexpr (Outside == kernel_outside::left_out) {
    const __m256d in = _mm256_and_pd(_mm256_cmp_pd(x, rule.minimum, _CMP_GE_OQ),
                                     _mm256_cmp_pd(x, rule.maximum, _CMP_LE_OQ));
    bin = _mm256_blendv_pd(rule.left_out, bin, in);
  } else if constexpr (Outside == kernel_outside::refused) {
    least = _mm256_min_pd(x, least);
    greatest = _mm256_max_pd(x, greatest);
  }
  return _mm256_cvttpd_epi32(bin);
}

template <typename T, kernel_outside Outside, typename Tally>
HISTOGRAM_QUADS size_t count_quads(const kernel_rule& plain, const T* numbers, size_t size,
                                   Tally tally) {
  const quad_rule rule{_mm256_set1_pd(plain.minimum),       _mm256_set1_pd(plain.maximum),
                       _mm256_set1_pd(plain.inverse_width), _mm256_set1_pd(plain.width),
                       _mm256_set1_pd(plain.last),          _mm256_set1_pd(plain.left_out)};
  __m256d least = rule.minimum;
  __m256d greatest = rule.maximum;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    __m256d x0;
    __m256d x1;
    if (!load_quad(numbers + i, x0) || !load_quad(numbers + i + 4, x1)) break;
    const __m128i bin0 = quad_bins<Outside>(rule, x0, least, greatest);
    const __m128i bin1 = quad_bins<Outside>(rule, x1, least, greatest);
    tally_eight(tally, bin0, bin1);
  }
  if constexpr (Outside == kernel_outside::refused) {
    // A number outside the range, counted in a bin it does not belong to: the caller refuses it.
    const int below = _mm256_movemask_pd(_mm256_cmp_pd(least, rule.minimum, _CMP_LT_OQ));
    const int above = _mm256_movemask_pd(_mm256_cmp_pd(greatest, rule.maximum, _CMP_GT_OQ));
    if ((below | above) != 0) return kernel_found_outside;
  }
  return i;
}

// As count_certain_pairs, four numbers to a register, of every element type read here.
template <typename T, typename Tally>
HISTOGRAM_QUADS size_t count_certain_quads(const kernel_rule& plain, const T* numbers, size_t size,
                                           Tally tally) {
  const __m256d minimum = _mm256_set1_pd(plain.minimum);
  const __m256d inverse_width = _mm256_set1_pd(plain.inverse_width);
  const __m256d most = _mm256_set1_pd(plain.most_certain);
  const __m256d low = _mm256_set1_pd(plain.margin);
  const __m256d high = _mm256_set1_pd(1 - plain.margin);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    __m256d x0;
    __m256d x1;
    if (!load_quad(numbers + i, x0) || !load_quad(numbers + i + 4, x1)) break;
    const __m256d q0 =
        _mm256_min_pd(_mm256_mul_pd(_mm256_sub_pd(x0, minimum), inverse_width), most);
    const __m256d q1 =
        _mm256_min_pd(_mm256_mul_pd(_mm256_sub_pd(x1, minimum), inverse_width), most);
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
    tally_eight(tally, bin0, bin1);
  }
  return i;
}

// Halves converted eight at a time, for the ways that take doubles.
HISTOGRAM_QUADS void halves_to_doubles(const half_bits* in, size_t n, double* out) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm256_storeu_pd(
        out + i,
        _mm256_cvtps_pd(_mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i)))));
  }
  for (; i < n; ++i) out[i] = to_double(in[i]);
}
#endif

// The numbers at `in` as doubles, into `out`: the loop that compilers turn into the vector
// registers' conversions.
template <typename T>
void to_doubles(const T* in, size_t n, double* out) {
#if HISTOGRAM_VECTOR_COUNTS
  if constexpr (std::is_same_v<T, half_bits>) {
    if (runs_f16c()) {
      halves_to_doubles(in, n, out);
      return;
    }
  }
#endif
  for (size_t i = 0; i < n; ++i) out[i] = to_double(in[i]);
}

// How many of n numbers lie within [minimum, maximum], and how many are NaN; the rest lie
// outside. Within a range of NaNs lies every number that is not NaN.
struct within_count {
  size_t within;
  size_t nans;
};

#if HISTOGRAM_VECTOR_COUNTS
// Eight at a time, four to a register: each comparison's mask, all ones where it holds, taken
// away from counts in the lanes of 64-bit integers, which so count up.
HISTOGRAM_QUADS size_t count_within_quads(const double* numbers, size_t n, double minimum,
                                          double maximum, within_count& found) {
  const __m256d low = _mm256_set1_pd(minimum);
  const __m256d high = _mm256_set1_pd(maximum);
  __m256i within = _mm256_setzero_si256();
  __m256i nans = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (size_t k = 0; k < 8; k += 4) {
      const __m256d x = _mm256_loadu_pd(numbers + i + k);
      const __m256d in =
          _mm256_and_pd(_mm256_cmp_pd(x, low, _CMP_GE_OQ), _mm256_cmp_pd(x, high, _CMP_LE_OQ));
      within = _mm256_sub_epi64(within, _mm256_castpd_si256(in));
      nans = _mm256_sub_epi64(nans, _mm256_castpd_si256(_mm256_cmp_pd(x, x, _CMP_UNORD_Q)));
    }
  }
  alignas(32) std::uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), within);
  found.within += static_cast<size_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), nans);
  found.nans += static_cast<size_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
  return i;
}
#endif

within_count count_within(const double* numbers, size_t n, double minimum, double maximum) {
  within_count found{0, 0};
  const bool nan_range = std::isnan(minimum) || std::isnan(maximum);
  size_t i = 0;
#if HISTOGRAM_VECTOR_COUNTS
  if (fastest_path() == count_path::quads)
    i = count_within_quads(numbers, n, minimum, maximum, found);
#endif
  for (; i < n; ++i) {
    const double x = numbers[i];
    if (std::isnan(x)) {
      ++found.nans;
    } else if (x >= minimum && x <= maximum) {
      ++found.within;
    }
  }
  if (nan_range) found.within = n - found.nans;
  return found;
}

// How many numbers the ways that take doubles convert at a time: 4 KiB of them, which stay in
// the first-level cache.
constexpr size_t converted_at_once = 512;

}  // namespace

bin_counter::bin_counter(const bin_plan& plan, size_t* counts, std::uint64_t numbers)
    : plan_(plan), counts_(counts), numbers_(numbers) {
  const size_t n = plan.bin_count_;
  // Tables of its own pay where the numbers are many for their bins, and the kernels count.
  if (n == 0 || plan.one_bin_for_all_ || plan.every_number_tested_ || plan.margin_ == 0 ||
      numbers / 4 < n) {
    return;
  }
  // Up to 64 bins, a table for each lane of eight, up to 256 for each of four, up to 1024 for
  // each of two, up to 4096 (32 KiB) one; beyond, a byte a bin, so that 10^5 bins' tallies stay
  // in the first-level cache where the hot ones are.
  if (n <= 4096) {
    kind_ = tally_kind::tables;
    tables_ = n <= 64 ? 8 : n <= 256 ? 4 : n <= 1024 ? 2 : 1;
    tables_of_counts_.assign(tables_ * (n + 1), 0);
  } else {
    kind_ = tally_kind::bytes;
    low_.assign(n + 1, 0);
  }
}

void bin_counter::fold() {
  const size_t n = plan_.bin_count_;
  if (kind_ == tally_kind::tables) {
    for (size_t table = 0; table < tables_; ++table) {
      const size_t* const counts = tables_of_counts_.data() + table * (n + 1);
      for (size_t j = 0; j < n; ++j) counts_[j] += counts[j];
    }
    std::fill(tables_of_counts_.begin(), tables_of_counts_.end(), size_t{0});
  } else if (kind_ == tally_kind::bytes) {
    for (size_t j = 0; j < n; ++j) counts_[j] += low_[j];
    std::fill(low_.begin(), low_.end(), std::uint8_t{0});
  }
}

// Each value's count to the bin of the value, which bin_index gives exactly for every plan.
// Values outside the range are left out by then: where they are to be refused, add_values has
// refused them.
void bin_counter::fold_values() {
  if (value_bits_ == 0) return;
  const size_t values = size_t{1} << value_bits_;
  const size_t tables = values_.size() / values;
  for (size_t index = 0; index < values; ++index) {
    std::uint64_t count = 0;
    for (size_t table = 0; table < tables; ++table) count += values_[table * values + index];
    if (count == 0) continue;
    // The index's bits, the sign bit turned back where the integers are signed.
    const size_t bits = value_signed_ ? index ^ (values >> 1) : index;
    double x = 0;
    if (value_bits_ == 8) {
      x = value_signed_ ? static_cast<double>(static_cast<std::int8_t>(bits))
                        : static_cast<double>(bits);
    } else {
      x = value_signed_ ? static_cast<double>(static_cast<std::int16_t>(bits))
                        : static_cast<double>(bits);
    }
    const size_t bin = plan_.bin_index(x);
    if (bin < plan_.bin_count_) counts_[bin] += static_cast<size_t>(count);
  }
  std::fill(values_.begin(), values_.end(), std::uint32_t{0});
  since_values_fold_ = 0;
}

void bin_counter::finish() {
  fold();
  fold_values();
}

// Integers of 8 or 16 bits, counted by value: an increment a number, then at the end a bin a
// value (fold_values). Where they are to be refused outside the range, the least and greatest
// of each part tell whether it holds one, and the part is looked at again for the first.
template <typename T>
void bin_counter::add_values(const T* numbers, size_t size, std::uint64_t first_index) {
  using U = std::make_unsigned_t<T>;
  constexpr int bits = 8 * static_cast<int>(sizeof(T));
  constexpr size_t values = size_t{1} << bits;
  constexpr U flip = std::is_signed_v<T> ? static_cast<U>(values >> 1) : U{0};
  // Four tables for 8 bits, a number to each in turn, as few values take most numbers.
  constexpr size_t tables = bits == 8 ? 4 : 1;
  if (value_bits_ == 0) {
    value_bits_ = bits;
    value_signed_ = std::is_signed_v<T>;
    values_.assign(tables * values, 0);
  }
  constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
  if (size > most / 2) {
    add_values(numbers, size / 2, first_index);
    add_values(numbers + size / 2, size - size / 2, first_index + size / 2);
    return;
  }
  if (since_values_fold_ + size > most) fold_values();
  since_values_fold_ += size;
  if (plan_.outside_ == outside_range::refused) {
    // The least and the greatest by keys in the numbers' order that the registers of every
    // x86-64 processor compare many at a time: unsigned bytes, signed 16-bit integers.
    using K = std::conditional_t<bits == 8, std::uint8_t, std::int16_t>;
    constexpr auto key_flip = static_cast<U>(bits == 8 ? flip : flip ^ 0x8000U);
    K least_key = std::numeric_limits<K>::max();
    K greatest_key = std::numeric_limits<K>::lowest();
    for (size_t i = 0; i < size; ++i) {
      const auto key = static_cast<K>(static_cast<U>(static_cast<U>(numbers[i]) ^ key_flip));
      least_key = std::min(least_key, key);
      greatest_key = std::max(greatest_key, key);
    }
    const auto value_of = [&](K key) {
      return static_cast<double>(static_cast<T>(static_cast<U>(static_cast<U>(key) ^ key_flip)));
    };
    if (value_of(least_key) < plan_.minimum_ || value_of(greatest_key) > plan_.maximum_) {
      for (size_t i = 0; i < size; ++i) {
        const auto x = static_cast<double>(numbers[i]);
        if (x < plan_.minimum_ || x > plan_.maximum_) (void)plan_.outside_bin(x, first_index + i);
      }
    }
  }
  std::uint32_t* const counts = values_.data();
  size_t i = 0;
  for (; i + tables <= size; i += tables) {
    for (size_t table = 0; table < tables; ++table) {
      ++counts[table * values + static_cast<U>(static_cast<U>(numbers[i + table]) ^ flip)];
    }
  }
  for (; i < size; ++i) ++counts[static_cast<U>(static_cast<U>(numbers[i]) ^ flip)];
}

template <typename T, typename Tally>
void bin_counter::add_by(const T* numbers, size_t size, std::uint64_t first_index,
                         Tally tally) const {
  // One number at a time, as the kernels count it, and every number they leave.
  const auto one_by_one = [&](size_t from, size_t to) {
    const double_rounding arithmetic{};
    const double minimum = plan_.minimum_;
    const double maximum = plan_.maximum_;
    for (size_t i = from; i < to; ++i) {
      const double x = to_double(numbers[i]);
      const size_t bin = x >= minimum && x <= maximum ? plan_.bin_by_quotient(x, arithmetic)
                                                      : plan_.outside_bin(x, first_index + i);
      tally.add(i % 8, static_cast<std::uint32_t>(bin));
    }
  };
  size_t i = 0;
#if HISTOGRAM_VECTOR_COUNTS
  const bool quads = plan_.path_ == count_path::quads;
  if (quads || (plan_.path_ == count_path::pairs && std::is_same_v<T, double>)) {
    const kernel_rule rule{plan_.minimum_,
                           plan_.maximum_,
                           plan_.inverse_width_,
                           plan_.width_,
                           static_cast<double>(plan_.bin_count_ - 1),
                           static_cast<double>(plan_.bin_count_),
                           plan_.most_certain_,
                           plan_.margin_};
    size_t (*kernel)(const kernel_rule&, const T*, size_t, Tally) = nullptr;
    switch (plan_.outside_) {
      case outside_range::none:
        kernel = count_quads<T, kernel_outside::none, Tally>;
        break;
      case outside_range::refused:
        kernel = count_quads<T, kernel_outside::refused, Tally>;
        break;
      case outside_range::left_out:
        kernel = count_quads<T, kernel_outside::left_out, Tally>;
        break;
    }
    if constexpr (std::is_same_v<T, double>) {
      if (!quads) {
        switch (plan_.outside_) {
          case outside_range::none:
            kernel = count_pairs<kernel_outside::none, Tally>;
            break;
          case outside_range::refused:
            kernel = count_pairs<kernel_outside::refused, Tally>;
            break;
          case outside_range::left_out:
            kernel = count_pairs<kernel_outside::left_out, Tally>;
            break;
        }
      }
    }
    size_t (*certain)(const kernel_rule&, const T*, size_t, Tally) = count_certain_quads<T, Tally>;
    if constexpr (std::is_same_v<T, double>) {
      if (!quads) certain = count_certain_pairs<Tally>;
    }
    // The numbers whose quotients name their bins, for as long as they last; then a stretch of
    // 256 numbers, with the bounds, where they do not, as every whole number in bins a unit
    // wide does not, which costs less than a return to the quick kernel for each step.
    while (size - i >= 8) {
      i += certain(rule, numbers + i, size - i, tally);
      if (size - i < 8) break;
      const size_t stretch = std::min<size_t>(size - i, 256) / 8 * 8;
      const size_t counted = kernel(rule, numbers + i, stretch, tally);
      if (counted == kernel_found_outside) {
        // A number to be refused among them: the first of them, by its index.
        for (size_t k = i; k < i + stretch; ++k) {
          const double x = to_double(numbers[k]);
          if (x < plan_.minimum_ || x > plan_.maximum_) (void)plan_.outside_bin(x, first_index + k);
        }
      }
      i += counted;
      if (counted < stretch) {
        // The step where the kernel stopped: a 64-bit integer that it does not convert.
        one_by_one(i, i + 8);
        i += 8;
      }
    }
  }
#endif
  one_by_one(i, size);
}

namespace {

// Whether the numbers of type T are read and converted in the vector registers, on the way of
// four at a time; the other ways take doubles, which they are converted to first.
template <typename T>
bool read_in_registers(count_path path) {
#if HISTOGRAM_VECTOR_COUNTS
  if (path != count_path::quads) return std::is_same_v<T, double>;
  if constexpr (std::is_same_v<T, half_bits>) return runs_f16c();
  return true;
#else
  (void)path;
  return std::is_same_v<T, double>;
#endif
}

}  // namespace

template <typename T>
void bin_counter::add(const T* numbers, size_t size, std::uint64_t first_index) {
  const bin_plan& plan = plan_;
  const size_t n = plan.bin_count_;
  if (size == 0 || n == 0) return;
  // Integers of 8 or 16 bits by value, where there are enough of them for the values' bins.
  if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
    if (value_bits_ != 0 || numbers_ >= std::uint64_t{1} << (8 * sizeof(T) - 1)) {
      add_values(numbers, size, first_index);
      return;
    }
  }
  if (plan.one_bin_for_all_ || plan.every_number_tested_ || plan.margin_ == 0) {
    add_without_quotients(numbers, size, first_index);
    return;
  }
  if (!read_in_registers<T>(plan.path_)) {
    double converted[converted_at_once];
    for (size_t done = 0; done < size;) {
      const size_t part = std::min(converted_at_once, size - done);
      to_doubles(numbers + done, part, converted);
      add(converted, part, first_index + done);
      done += part;
    }
    return;
  }
  const bool left_out = plan.outside_ == outside_range::left_out;
  const auto bins = static_cast<std::uint32_t>(n);
  switch (kind_) {
    case tally_kind::direct:
      if (left_out) {
        add_by(numbers, size, first_index, direct_or_left_out{counts_, bins});
      } else {
        add_by(numbers, size, first_index, direct_tally{counts_});
      }
      break;
    case tally_kind::tables:
      if (tables_ == 8) {
        add_by(numbers, size, first_index, split_tally<8>{tables_of_counts_.data(), n + 1});
      } else if (tables_ == 4) {
        add_by(numbers, size, first_index, split_tally<4>{tables_of_counts_.data(), n + 1});
      } else if (tables_ == 2) {
        add_by(numbers, size, first_index, split_tally<2>{tables_of_counts_.data(), n + 1});
      } else {
        add_by(numbers, size, first_index, split_tally<1>{tables_of_counts_.data(), n + 1});
      }
      break;
    case tally_kind::bytes:
      add_by(numbers, size, first_index,
             byte_tally{low_.data(), counts_, bins, &left_out_carries_});
      break;
  }
}

template <typename T>
void bin_counter::find_bins(const T* numbers, size_t size, std::uint32_t* bins,
                            std::uint64_t first_index) const {
  const bin_plan& plan = plan_;
  if (size == 0 || plan.bin_count_ == 0) return;
  if (plan.one_bin_for_all_ || plan.every_number_tested_ || plan.margin_ == 0) {
    for (size_t i = 0; i < size; ++i) {
      bins[i] = static_cast<std::uint32_t>(plan.bin_index(to_double(numbers[i]), first_index + i));
    }
    return;
  }
  if (!read_in_registers<T>(plan.path_)) {
    double converted[converted_at_once];
    for (size_t done = 0; done < size;) {
      const size_t part = std::min(converted_at_once, size - done);
      to_doubles(numbers + done, part, converted);
      find_bins(converted, part, bins + done, first_index + done);
      done += part;
    }
    return;
  }
  std::uint32_t* next = bins;
  add_by(numbers, size, first_index, bin_record{&next});
}

// Where no quotient names a bin: one bin for all (the width 0 or not finite), which each number
// within the range takes; or bins whose bounds the tests decide.
template <typename T>
void bin_counter::add_without_quotients(const T* numbers, size_t size, std::uint64_t first_index) {
  const bin_plan& plan = plan_;
  const size_t last = plan.bin_count_ - 1;
  const double minimum = plan.minimum_;
  const double maximum = plan.maximum_;
  if (!plan.one_bin_for_all_) {
    for (size_t i = 0; i < size; ++i) {
      const double x = to_double(numbers[i]);
      const double_rounding arithmetic{};
      const size_t bin = std::isnan(x) || x < minimum || x > maximum
                             ? plan.outside_bin(x, first_index + i)
                             : plan.bin_of(x, arithmetic);
      if (bin <= last) ++counts_[bin];
    }
    return;
  }
  // A range of NaNs holds every number that is not NaN: none compares as outside it. Counted a
  // block at a time, and only where a block holds a number outside the range, looked at again
  // for it.
  size_t counted = 0;
  double converted[converted_at_once];
  for (size_t done = 0; done < size;) {
    const size_t part = std::min(converted_at_once, size - done);
    if (plan.outside_ == outside_range::none) {
      counted += part;
    } else {
      const double* block = nullptr;
      if constexpr (std::is_same_v<T, double>) {
        block = numbers + done;
      } else {
        to_doubles(numbers + done, part, converted);
        block = converted;
      }
      const within_count found = count_within(block, part, minimum, maximum);
      const size_t outside = part - found.within - found.nans;
      if (outside > 0 && plan.outside_ == outside_range::refused) {
        for (size_t i = 0; i < part; ++i) {
          if (block[i] < minimum || block[i] > maximum) {
            refuse_outside(block[i], first_index + done + i, minimum, maximum);
          }
        }
      }
      counted += plan.outside_ == outside_range::left_out ? found.within : part;
    }
    done += part;
  }
  counts_[last] += counted;
}

namespace {

// The least and the greatest of `size` integers, at least one: a loop that compilers turn into
// the vector registers' comparisons.
template <typename T>
inline std::pair<T, T> integer_range(const T* numbers, size_t size) {
  T least = numbers[0];
  T greatest = numbers[0];
  for (size_t i = 1; i < size; ++i) {
    least = numbers[i] < least ? numbers[i] : least;
    greatest = numbers[i] > greatest ? numbers[i] : greatest;
  }
  return {least, greatest};
}

#if HISTOGRAM_VECTOR_COUNTS
// The same in AVX2's registers, which compare integers of every width, where SSE2 compares only
// some.
template <typename T>
__attribute__((target("avx2"))) std::pair<T, T> integer_range_quads(const T* numbers, size_t size) {
  return integer_range(numbers, size);
}
#endif

}  // namespace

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

template <typename T>
void range_finder::add(const T* numbers, size_t size) {
  if constexpr (std::is_integral_v<T>) {
    // Integers convert to doubles in order, and none is NaN nor a zero of its own sign: the range
    // is that of the least and the greatest, found as integers.
    if (size == 0) return;
#if HISTOGRAM_VECTOR_COUNTS
    const auto [least, greatest] = path_ == count_path::quads ? integer_range_quads(numbers, size)
                                                              : integer_range(numbers, size);
#else
    const auto [least, greatest] = integer_range(numbers, size);
#endif
    const double ends[] = {to_double(least), to_double(greatest)};
    add(ends, 2);
    return;
  }
  double converted[converted_at_once];
  for (size_t done = 0; done < size;) {
    const size_t part = std::min(converted_at_once, size - done);
    to_doubles(numbers + done, part, converted);
    add(converted, part);
    done += part;
  }
}

// The element types that the engine reads, each as the double it is.
#define HISTOGRAM_TYPED(T)                                                                     \
  template void bin_counter::add<T>(const T* numbers, size_t size, std::uint64_t first_index); \
  template void bin_counter::find_bins<T>(const T* numbers, size_t size, std::uint32_t* bins,  \
                                          std::uint64_t first_index) const;                    \
  template void range_finder::add<T>(const T* numbers, size_t size);
template void bin_counter::add<double>(const double* numbers, size_t size,
                                       std::uint64_t first_index);
template void bin_counter::find_bins<double>(const double* numbers, size_t size,
                                             std::uint32_t* bins, std::uint64_t first_index) const;
HISTOGRAM_TYPED(float)
HISTOGRAM_TYPED(half_bits)
HISTOGRAM_TYPED(std::int8_t)
HISTOGRAM_TYPED(std::uint8_t)
HISTOGRAM_TYPED(std::int16_t)
HISTOGRAM_TYPED(std::uint16_t)
HISTOGRAM_TYPED(std::int32_t)
HISTOGRAM_TYPED(std::uint32_t)
HISTOGRAM_TYPED(std::int64_t)
HISTOGRAM_TYPED(std::uint64_t)
#undef HISTOGRAM_TYPED

}  // namespace histogram
