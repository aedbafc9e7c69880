#include "histogram.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "rounding.h"

void find_minmax(std::vector<double> numbers, double& minimum, double& maximum) {
  if (numbers.empty()) {
    minimum = maximum = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  minimum = maximum = numbers[0];
  for (const double x : numbers) {
    if (x < minimum) {
      minimum = x;
    } else if (x > maximum) {
      maximum = x;
    }
  }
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
struct bin_bounds {
  double minimum;
  double width;
  const histogram::double_rounding& arithmetic;

  [[nodiscard]] double lower(size_t j) const {
    return arithmetic.sum(minimum, arithmetic.product(histogram::as_double(j), width));
  }
};

// The bin that the bin rule gives the finite number x, for a finite minimum, a finite width
// above 0 and last >= 1 (the index of the last bin).
//
// The bounds never decrease as j grows (each step of forming them is a monotonic rounding), so
// "lower(j) <= x" holds for a prefix of the bins. The bin the tests accept is the largest j with
// lower(j) <= x: if j < last, then x < lower(j + 1) and bin j accepts x; if j == last, x is at
// or above the upper bound of every tested bin and goes to the last bin. When bins are narrower
// than the spacing of doubles, many bounds are equal and the quotient can be far off, so a
// candidate that misses by more than a step falls back to a binary search over the bounds.
size_t bin_of(double x, const bin_bounds& bounds, double inverse_width, size_t last) {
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

}  // namespace

std::vector<size_t> make_histogram(std::vector<double> numbers, size_t bin_count) {
  std::vector<size_t> bins(bin_count, 0);
  if (bin_count == 0 || numbers.empty()) return bins;

  double minimum = 0;
  double maximum = 0;
  find_minmax(numbers, minimum, maximum);
  const histogram::double_rounding arithmetic{};
  const double width =
      arithmetic.quotient(arithmetic.difference(maximum, minimum), static_cast<double>(bin_count));
  const size_t last = bin_count - 1;

  // With one bin, a width of 0 (every tested bin is empty) or a width that is not finite (every
  // bound is NaN or infinite, which covers a NaN minimum too), no tested bin accepts anything.
  if (last == 0 || !(width > 0) || !std::isfinite(width)) {
    bins[last] = numbers.size();
    return bins;
  }

  const bin_bounds bounds{minimum, width, arithmetic};
  // The candidate only has to be near the right bin, so a product with the reciprocal will do.
  // An infinite reciprocal (a subnormal width) gives a NaN or infinite quotient, which bin_of
  // clamps to a valid candidate.
  const double inverse_width = 1 / width;
  const auto last_as_double = static_cast<double>(last);
  // For up to 2^16 bins the bounds are formed once, by the bin rule's own expression, so that
  // the common case below loads them instead of forming them for every number. On the x87 unit,
  // where forming a bound takes several times as long, the table pays up to 2^20 bins (8 MiB).
  constexpr size_t most_tabled = size_t{1} << (HISTOGRAM_X87_PRECISION_CONTROL ? 20 : 16);
  std::vector<double> table;
  if (bin_count <= most_tabled) {
    table.resize(bin_count + 1);
    for (size_t j = 0; j <= bin_count; ++j) table[j] = bounds.lower(j);
  }
  size_t* const counts = bins.data();  // held in a register across the loop
  const auto count_all = [&](auto bound) {
    for (const double x : numbers) {
      // The common case in a few instructions: a candidate below the last bin whose bounds,
      // formed as the bin rule forms them, confirm it. A NaN fails every comparison here and
      // is counted in the last bin below.
      const double q = (x - minimum) * inverse_width;
      if (q >= 0 && q < last_as_double) {
        const auto j = static_cast<size_t>(static_cast<std::int64_t>(q));
        if (bound(j) <= x && x < bound(j + 1)) {
          ++counts[j];
          continue;
        }
      }
      if (std::isnan(x)) {
        ++counts[last];
      } else {
        ++counts[bin_of(x, bounds, inverse_width, last)];
      }
    }
  };
  if (!table.empty()) {
    count_all([&](size_t j) { return table[j]; });
  } else {
    count_all([&](size_t j) { return bounds.lower(j); });
  }
  return bins;
}
