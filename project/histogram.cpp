#include "histogram.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "c_locale.h"
#include "rounding.h"

histogram::number_range histogram::find_range(const double* numbers, size_t size) {
  if (size == 0) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
  }
  double minimum = numbers[0];
  double maximum = numbers[0];
  for (const double* p = numbers; p != numbers + size; ++p) {
    const double x = *p;
    if (x < minimum) {
      minimum = x;
    } else if (x > maximum) {
      maximum = x;
    }
  }
  return {minimum, maximum};
}

void find_minmax(std::vector<double> numbers, double& minimum, double& maximum) {
  const histogram::number_range range = histogram::find_range(numbers.data(), numbers.size());
  minimum = range.minimum;
  maximum = range.maximum;
}

namespace {

// The bounds of the bins, formed exactly as the bin rule forms them: the lower bound of bin j is
// j converted to double, times the width, the product rounded, then the minimum added; the upper
// bound of bin j is the lower bound of bin j + 1. Each operation is rounded to double, also where
// the compiler computes in a wider format.
//
// The compiler must not contract the product and the sum into one fused multiply-add, which
// rounds once instead of twice and moves some bounds by a step: 0.1 + 3 * 0.05000000000000001
// becomes 0.25000000000000006 instead of 0.25, and 0.25 then falls in the bin below. So this
// file is built with -ffp-contract=off (CMakeLists.txt), and the binning tests hold cases that
// fail if it is not.
struct bounds_rule {
  double minimum;
  double width;
  const histogram::double_rounding& arithmetic;

  [[nodiscard]] double lower(size_t j) const {
    return arithmetic.sum(minimum, arithmetic.product(histogram::as_double(j), width));
  }
};

// The rule for `bin_count` bins between `minimum` and `maximum`: the width is the difference
// divided by the bin count, converted to double as an unsigned integer, each step rounded.
bounds_rule rule_for(double minimum, double maximum, size_t bin_count,
                     const histogram::double_rounding& arithmetic) {
  return {
      minimum,
      arithmetic.quotient(arithmetic.difference(maximum, minimum), static_cast<double>(bin_count)),
      arithmetic};
}

// The bin that the bin rule gives the finite number x, for a finite minimum, a finite width
// above 0 and last >= 1 (the index of the last bin).
//
// The bounds never decrease as j grows (each step of forming them is a monotonic rounding), so
// "lower(j) <= x" holds for a prefix of the bins. The bin the tests accept is the largest j with
// lower(j) <= x: if j < last, then x < lower(j + 1) and bin j accepts x; if j == last, x is at
// or above the upper bound of every tested bin and goes to the last bin. When bins are narrower
// than the spacing of doubles, many bounds are equal and the quotient can be far off, so a
// candidate that misses by more than a step falls back to a binary search over the bounds.
size_t bin_of(double x, const bounds_rule& bounds, double inverse_width, size_t last) {
  const auto accepts_from = [&](size_t j) { return bounds.lower(j) <= x; };
  const double q = (x - bounds.minimum) * inverse_width;
  size_t j = 0;
  if (q >= static_cast<double>(last)) {
    j = last;
  } else if (q > 0) {
    j = static_cast<size_t>(q);
  }

  size_t lo = 0;         // lower(lo) <= x is known
  size_t hi = last + 1;  // lower(hi) > x is known, or hi is past the last bin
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

// Refuses the number at `index`, which lies outside the given range.
[[noreturn, gnu::noinline]] void refuse_outside(double x, size_t index, double minimum,
                                                double maximum) {
  throw std::invalid_argument("the number at index " + std::to_string(index) + ", " +
                              histogram::shortest_text(x) + ", is outside the range from " +
                              histogram::shortest_text(minimum) + " to " +
                              histogram::shortest_text(maximum));
}

bool outside(double x, double minimum, double maximum) { return x < minimum || x > maximum; }

// Counts the numbers into the bins by the bin rule, between `minimum` and `maximum`. Where the
// range is the numbers' own, `checked` is false, as no number can lie outside it; elsewhere
// each number outside it is refused.
std::vector<size_t> count(const double* numbers, size_t size, double minimum, double maximum,
                          size_t bin_count, bool checked) {
  std::vector<size_t> bins(bin_count, 0);
  if (bin_count == 0 || size == 0) return bins;
  const double* const end = numbers + size;

  const histogram::double_rounding arithmetic{};
  const bounds_rule bounds = rule_for(minimum, maximum, bin_count, arithmetic);
  const double width = bounds.width;
  const size_t last = bin_count - 1;

  // With one bin, a width of 0 (every tested bin is empty) or a width that is not finite (every
  // bound is NaN or infinite, which covers a NaN minimum too), no tested bin accepts anything.
  if (last == 0 || !(width > 0) || !std::isfinite(width)) {
    if (checked) {
      for (const double* p = numbers; p != end; ++p) {
        if (outside(*p, minimum, maximum))
          refuse_outside(*p, static_cast<size_t>(p - numbers), minimum, maximum);
      }
    }
    bins[last] = size;
    return bins;
  }

  // The candidate only has to be near the right bin, so a product with the reciprocal will do.
  // An infinite reciprocal (a subnormal width) gives a NaN or infinite quotient, which bin_of
  // clamps to a valid candidate.
  const double inverse_width = 1 / width;
  const auto last_as_double = static_cast<double>(last);
  size_t* const counts = bins.data();  // held in a register across the loop
  // Every number that the common case below does not take, on the way to its bin: a NaN goes to
  // the last bin, and a number outside the range is refused.
  const auto count_one = [&](const double* p) {
    const double x = *p;
    if (std::isnan(x)) {
      ++counts[last];
      return;
    }
    if (checked && outside(x, minimum, maximum)) {
      refuse_outside(x, static_cast<size_t>(p - numbers), minimum, maximum);
    }
    ++counts[bin_of(x, bounds, inverse_width, last)];
  };
  // The common case takes a number only between two bounds below the last bin's, so never one
  // below the minimum (bound 0); nor one above the maximum, unless the last bin's lower bound
  // lies above it, as rounding can make it where bins are a few steps of the subnormal doubles
  // wide. Then every number takes the way of the rest.
  if (checked && bounds.lower(last) > maximum) {
    for (const double* p = numbers; p != end; ++p) count_one(p);
    return bins;
  }
  // For up to 2^16 bins the bounds are formed once, by the bin rule's own expression, so that
  // the common case below loads them instead of forming them for every number. On the x87 unit,
  // where forming a bound takes several times as long, the table pays up to 2^20 bins (8 MiB).
  constexpr size_t most_tabled = size_t{1} << (HISTOGRAM_X87_PRECISION_CONTROL ? 20 : 16);
  std::vector<double> table;
  if (bin_count <= most_tabled) {
    table.resize(bin_count + 1);
    for (size_t j = 0; j <= bin_count; ++j) table[j] = bounds.lower(j);
  }
  const auto count_all = [&](auto bound) {
    for (const double* p = numbers; p != end; ++p) {
      // The common case in a few instructions: a candidate below the last bin whose bounds,
      // formed as the bin rule forms them, confirm it. A NaN fails every comparison here.
      const double x = *p;
      const double q = (x - minimum) * inverse_width;
      if (q >= 0 && q < last_as_double) {
        const auto j = static_cast<size_t>(static_cast<std::int64_t>(q));
        if (bound(j) <= x && x < bound(j + 1)) {
          ++counts[j];
          continue;
        }
      }
      count_one(p);
    }
  };
  if (!table.empty()) {
    count_all([&](size_t j) { return table[j]; });
  } else {
    count_all([&](size_t j) { return bounds.lower(j); });
  }
  return bins;
}

}  // namespace

std::vector<size_t> make_histogram(std::vector<double> numbers, size_t bin_count) {
  double minimum = 0;
  double maximum = 0;
  if (bin_count > 0 && !numbers.empty()) find_minmax(numbers, minimum, maximum);
  return count(numbers.data(), numbers.size(), minimum, maximum, bin_count, false);
}

std::vector<size_t> histogram::count_bins(const double* numbers, size_t size, double minimum,
                                          double maximum, size_t bin_count) {
  return count(numbers, size, minimum, maximum, bin_count, true);
}

std::vector<double> histogram::bin_bounds(double minimum, double maximum, size_t bin_count) {
  std::vector<double> bounds;
  if (bin_count == 0) return bounds;
  bounds.resize(bin_count + 1);
  const double_rounding arithmetic{};
  const bounds_rule rule = rule_for(minimum, maximum, bin_count, arithmetic);
  for (size_t j = 0; j < bin_count; ++j) bounds[j] = rule.lower(j);
  bounds[bin_count] = maximum;
  return bounds;
}
