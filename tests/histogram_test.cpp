#include "histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "binning.h"
#include "literal_histogram.h"

using namespace histogram;  // the library's own parts

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double big = std::numeric_limits<double>::max();
const double nan = std::numeric_limits<double>::quiet_NaN();

size_t total(const std::vector<size_t>& bins) {
  return std::accumulate(bins.begin(), bins.end(), size_t{0});
}

// The ways of counting that are built here and that this processor runs: each must give the
// literal rule's counts.
std::vector<count_path> built_paths() {
  std::vector<count_path> paths;
  for (const count_path path :
       {count_path::tested_bounds, count_path::scalar, count_path::pairs, count_path::quads}) {
    if (path_built(path)) paths.push_back(path);
  }
  return paths;
}

std::string name_of(count_path path) {
  switch (path) {
    case count_path::tested_bounds:
      return "tested bounds";
    case count_path::scalar:
      return "scalar";
    case count_path::pairs:
      return "pairs";
    case count_path::quads:
      break;
  }
  return "quads";
}

// The counts that a bin_plan on `path` adds up for the numbers, counted between two guards
// that nothing may touch.
std::vector<size_t> counts_by(count_path path, const std::vector<double>& numbers, double minimum,
                              double maximum, size_t bin_count, outside_range outside) {
  constexpr size_t guard = 0x5AFE;
  std::vector<size_t> counts(bin_count + 2, 0);
  counts.front() = counts.back() = guard;
  bin_plan(minimum, maximum, bin_count, outside, path)
      .add(numbers.data(), numbers.size(), counts.data() + 1);
  EXPECT_EQ(counts.front(), guard) << "a count below bin 0";
  EXPECT_EQ(counts.back(), guard) << "a count beyond the last bin";
  return {counts.begin() + 1, counts.end() - 1};
}

// Whether two ranges are the same to the bit: a NaN as a NaN, and the sign of a zero.
bool same_range(number_range a, number_range b) {
  const auto same = [](double x, double y) {
    return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
  };
  return same(a.minimum, b.minimum) && same(a.maximum, b.maximum);
}

std::string text_of(number_range range) {
  return "(" + std::to_string(range.minimum) + (std::signbit(range.minimum) ? "[-]" : "") + ", " +
         std::to_string(range.maximum) + (std::signbit(range.maximum) ? "[-]" : "") + ")";
}

struct binning_case {
  const char* label;
  std::vector<double> numbers;
  size_t bin_count;
  std::vector<size_t> expected;
};

const std::vector<binning_case>& binning_cases() {
  static const std::vector<binning_case> cases = {
      {"typical run", {1, 2, 3, 4}, 2, {2, 2}},
      {"one to ten in three", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3, {3, 3, 4}},
      {"order does not matter", {2, 1, 4, 3}, 2, {2, 2}},
      {"value on a bound goes up", {0, 10}, 2, {1, 1}},
      {"midpoint on the bound", {0, 5, 10}, 2, {1, 2}},
      {"one bin", {3, 1, 2}, 1, {3}},
      {"empty bins in between", {1, 2}, 5, {1, 0, 0, 0, 1}},
      {"equal numbers go last", {5, 5, 5}, 3, {0, 0, 3}},
      {"single number goes last", {7}, 4, {0, 0, 0, 1}},
      {"0.5 is not below 0.2 + width", {0.2, 0.5, 0.8}, 2, {1, 2}},
      {"eleven tenths",
       {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1},
       10,
       {1, 1, 2, 0, 1, 2, 1, 0, 1, 2}},
      {"width below the spacing of doubles", {1e16, 1e16 + 2}, 4, {0, 0, 1, 1}},
      {"NaN later is passed over", {1, nan, 2, 3}, 2, {1, 3}},
      {"NaN first poisons the range", {nan, 1, 2}, 2, {0, 3}},
      {"positive infinity", {1, inf, 2}, 3, {0, 0, 3}},
      {"negative infinity", {-inf, 1, 2}, 3, {0, 0, 3}},
      {"range overflows", {big, -big, 0}, 2, {0, 3}},
      // Beyond the largest double the difference is infinite, also where the compiler computes
      // in a wider format that would hold 2e308.
      {"range of 2e308", {-1e308, 1e308}, 2, {0, 2}},
      {"negative numbers", {-3, -2, -1}, 2, {1, 2}},
      {"all NaN", {nan, nan}, 3, {0, 0, 2}},
      // Each product is rounded before the minimum is added. Formed in one fused multiply-add,
      // 0.1 + 3 * 0.05000000000000001 would be 0.25000000000000006, not 0.25, and 0.25 would
      // fall in bin 2; 0.1 + 3 * 0.16 would be 0.5800000000000001, and 0.58 would fall in bin 2.
      {"0.25 is on the bound of bin 3", {0.1, 0.4, 0.25}, 6, {1, 0, 0, 1, 0, 1}},
      {"0.58 is on the bound of bin 3", {0.1, 0.9, 0.58}, 5, {1, 0, 0, 1, 1}},
  };
  return cases;
}

TEST(MakeHistogram, Cases) {
  for (const binning_case& c : binning_cases()) {
    const std::vector<size_t> bins = make_histogram(c.numbers, c.bin_count);
    EXPECT_EQ(bins, c.expected) << c.label;
    EXPECT_EQ(total(bins), c.numbers.size()) << c.label;
    EXPECT_EQ(literal_histogram(c.numbers, c.bin_count), c.expected) << "oracle: " << c.label;
  }
}

TEST(MakeHistogram, OutsideThePreconditions) {
  EXPECT_EQ(make_histogram({1, 2, 3}, 0), std::vector<size_t>{});
  EXPECT_EQ(make_histogram({}, 3), (std::vector<size_t>{0, 0, 0}));
  EXPECT_EQ(make_histogram({}, 0), std::vector<size_t>{});
}

TEST(FindMinmax, Cases) {
  struct range_case {
    const char* label;
    std::vector<double> numbers;
    double minimum;
    double maximum;
  };
  const range_case cases[] = {
      {"one number", {4}, 4, 4},
      {"unsorted", {3, -1, 7, 2}, -1, 7},
      {"NaN later ignored", {2, nan, -5, 9}, -5, 9},
      {"infinities", {0, inf, -inf}, -inf, inf},
  };
  for (const range_case& c : cases) {
    double minimum = 123;
    double maximum = 456;
    find_minmax(c.numbers, minimum, maximum);
    EXPECT_EQ(minimum, c.minimum) << c.label;
    EXPECT_EQ(maximum, c.maximum) << c.label;
    const number_range range = find_range(c.numbers.data(), c.numbers.size());
    EXPECT_EQ(range.minimum, c.minimum) << "find_range: " << c.label;
    EXPECT_EQ(range.maximum, c.maximum) << "find_range: " << c.label;
  }
  double minimum = 0;
  double maximum = 0;
  // Of equal values the first is kept, since neither is less than or greater than the other.
  find_minmax({0.0, -0.0}, minimum, maximum);
  EXPECT_FALSE(std::signbit(minimum) || std::signbit(maximum));
  find_minmax({-0.0, 0.0}, minimum, maximum);
  EXPECT_TRUE(std::signbit(minimum) && std::signbit(maximum));
  find_minmax({nan, 1, 2}, minimum, maximum);
  EXPECT_TRUE(std::isnan(minimum) && std::isnan(maximum));
  minimum = 0;
  maximum = 0;
  find_minmax({}, minimum, maximum);
  EXPECT_TRUE(std::isnan(minimum) && std::isnan(maximum));
  const number_range none = find_range(nullptr, 0);
  EXPECT_TRUE(std::isnan(none.minimum) && std::isnan(none.maximum));
}

// The bounds the rule tests, worked out by hand: the last is the maximum, and the others are
// minimum + j * width, each product rounded before the sum.
TEST(BinBounds, Cases) {
  struct bounds_case {
    const char* label;
    double minimum;
    double maximum;
    size_t bin_count;
    std::vector<double> expected;
  };
  const bounds_case cases[] = {
      {"quarters", 0, 1, 4, {0, 0.25, 0.5, 0.75, 1}},
      {"0.2 + width is exactly 0.5", 0.2, 0.8, 2, {0.2, 0.5, 0.8}},
      {"one bin", 3, 7, 1, {3, 7}},
      {"no bins", 0, 1, 0, {}},
      // The last bound is the maximum, not the rule's bound at three widths, which rounding
      // makes 0.8999999999999999.
      {"the last is the maximum", 0, 0.9, 3, {0, 0.3, 0.6, 0.9}},
      {"width 0", 5, 5, 3, {5, 5, 5, 5}},
      // 1e16 + 0.5 and 1e16 + 1 round to 1e16 (to even), and 1e16 + 1.5 to 1e16 + 2.
      {"below the spacing of doubles", 1e16, 1e16 + 2, 4, {1e16, 1e16, 1e16, 1e16 + 2, 1e16 + 2}},
      {"three tenths",
       0,
       1,
       10,
       {0, 0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6000000000000001, 0.7000000000000001, 0.8,
        0.9, 1}},
  };
  for (const bounds_case& c : cases) {
    EXPECT_EQ(bin_bounds(c.minimum, c.maximum, c.bin_count), c.expected) << c.label;
  }
  // An infinite width: 0 times it is NaN, and the rest are infinite.
  const std::vector<double> infinite = bin_bounds(0, inf, 2);
  ASSERT_EQ(infinite.size(), 3u);
  EXPECT_TRUE(std::isnan(infinite[0]));
  EXPECT_EQ(infinite[1], inf);
  EXPECT_EQ(infinite[2], inf);
}

// A number outside the given range is refused, by its index and its value; a NaN is not.
TEST(CountBins, RefusesNumbersOutsideTheRange) {
  struct error_case {
    const char* label;
    std::vector<double> numbers;
    double minimum;
    double maximum;
    size_t bin_count;
    const char* message;
  };
  const error_case errors[] = {
      {"above",
       {1, 2, 7.5},
       0,
       5,
       4,
       "the number at index 2, 7.5, is outside the range from 0 to 5"},
      {"below",
       {1, -0.25, 9},
       0,
       5,
       4,
       "the number at index 1, -0.25, is outside the range from 0 to 5"},
      {"the first of two",
       {6, -1},
       0,
       5,
       3,
       "the number at index 0, 6, is outside the range from 0 to 5"},
      {"a step above",
       {1, std::nextafter(5.0, 6.0)},
       0,
       5,
       2,
       "the number at index 1, 5.000000000000001, is outside the range from 0 to 5"},
      {"an infinity",
       {inf},
       0,
       5,
       2,
       "the number at index 0, inf, is outside the range from 0 to 5"},
      {"one bin", {3, 8}, 0, 5, 1, "the number at index 1, 8, is outside the range from 0 to 5"},
      {"width 0", {2, 2, 3}, 2, 2, 3, "the number at index 2, 3, is outside the range from 2 to 2"},
      {"minimum above maximum",
       {2},
       3,
       1,
       2,
       "the number at index 0, 2, is outside the range from 3 to 1"},
      {"a large bin count",
       {0.5, 2},
       0,
       1,
       1000000,
       "the number at index 1, 2, is outside the range from 0 to 1"},
  };
  for (const error_case& c : errors) {
    try {
      count_bins(c.numbers.data(), c.numbers.size(), c.minimum, c.maximum, c.bin_count);
      ADD_FAILURE() << c.label << ": not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message) << c.label;
    }
  }
  const std::vector<double> with_nan = {1, nan, 4};
  EXPECT_EQ(count_bins(with_nan.data(), with_nan.size(), 0, 5, 5),
            (std::vector<size_t>{0, 1, 0, 0, 2}));
  // A range of NaN, the whole's when its first number is NaN, refuses nothing and counts
  // everything in the last bin, as the whole is counted.
  const std::vector<double> part = {3, -8, nan};
  EXPECT_EQ(count_bins(part.data(), part.size(), nan, nan, 3), (std::vector<size_t>{0, 0, 3}));
  EXPECT_EQ(count_bins(nullptr, 0, 0, 1, 2), (std::vector<size_t>{0, 0}));
  EXPECT_EQ(count_bins(part.data(), part.size(), 0, 1, 0), std::vector<size_t>{});
}

// Bins a few steps of the subnormal doubles wide, where the last bin's lower bound lies above
// the maximum: 4 steps in 7 bins of 1 step each (4 / 7 rounds up), bounds at 0 to 6 steps.
// The numbers between the maximum and that bound are refused, as every other above it.
TEST(CountBins, TheLastBoundAboveTheMaximum) {
  const double step = std::numeric_limits<double>::denorm_min();
  const std::vector<double> bounds = bin_bounds(0, 4 * step, 7);
  ASSERT_GT(bounds[6], 4 * step);
  const std::vector<double> inside = {0, step, 2 * step, 3 * step, 4 * step};
  EXPECT_EQ(count_bins(inside.data(), inside.size(), 0, 4 * step, 7), literal_histogram(inside, 7));
  const std::vector<double> beyond = {0, 5 * step};
  EXPECT_THROW(count_bins(beyond.data(), beyond.size(), 0, 4 * step, 7), std::invalid_argument);
}

// The fast binning against the literal scan.
class Differential : public ::testing::Test {
 protected:
  // make_histogram against the literal scan; count_bins with the numbers' own range, and with
  // it on a random split of them, the counts of the parts added up; and the bins that the
  // bounds of bin_bounds give.
  void check(const std::vector<double>& numbers, size_t bin_count, const std::string& label) {
    const std::vector<size_t> expected = literal_histogram(numbers, bin_count);
    const std::vector<size_t> actual = make_histogram(numbers, bin_count);
    ASSERT_EQ(actual, expected) << label << " with " << bin_count << " bins";
    ASSERT_EQ(total(actual), numbers.size()) << label;

    const number_range range = find_range(numbers.data(), numbers.size());
    ASSERT_EQ(count_bins(numbers.data(), numbers.size(), range.minimum, range.maximum, bin_count),
              expected)
        << "count_bins: " << label;
    std::vector<size_t> added(bin_count, 0);
    for (size_t start = 0; start < numbers.size();) {
      // Parts of 0 to 5 numbers, some of them empty.
      const size_t size = std::min(static_cast<size_t>(random_() % 6), numbers.size() - start);
      const std::vector<size_t> part =
          count_bins(numbers.data() + start, size, range.minimum, range.maximum, bin_count);
      for (size_t j = 0; j < bin_count; ++j) added[j] += part[j];
      start += size;
    }
    ASSERT_EQ(added, expected) << "the parts added up: " << label;

    // Every way of counting, with the numbers' own range taken as such, refusing what lies
    // outside it, and leaving out what lies outside it and the NaNs.
    std::vector<size_t> without_nans = expected;
    if (bin_count > 0) {
      without_nans[bin_count - 1] -= static_cast<size_t>(
          std::count_if(numbers.begin(), numbers.end(), [](double x) { return std::isnan(x); }));
    }
    for (const count_path path : built_paths()) {
      for (const outside_range outside : {outside_range::none, outside_range::refused}) {
        ASSERT_EQ(counts_by(path, numbers, range.minimum, range.maximum, bin_count, outside),
                  expected)
            << name_of(path) << ": " << label << " with " << bin_count << " bins";
      }
      ASSERT_EQ(counts_by(path, numbers, range.minimum, range.maximum, bin_count,
                          outside_range::left_out),
                without_nans)
          << name_of(path) << ", NaNs left out: " << label << " with " << bin_count << " bins";
    }
    check_range(numbers, label);

    const std::vector<double> bounds = bin_bounds(range.minimum, range.maximum, bin_count);
    std::vector<size_t> by_bounds(bin_count, 0);
    for (const double x : numbers) {
      size_t j = 0;
      while (j + 1 < bin_count && !(bounds[j] <= x && x < bounds[j + 1])) ++j;
      ++by_bounds[j];
    }
    ASSERT_EQ(by_bounds, expected) << "by the bounds: " << label;
  }

  // find_range and every way of finding a range against the literal rule, to the bit: of the
  // numbers in one piece, added a random part at a time, and found a part at a time apart and
  // joined.
  void check_range(const std::vector<double>& numbers, const std::string& label) {
    const number_range expected = literal_range(numbers.data(), numbers.size());
    ASSERT_TRUE(same_range(find_range(numbers.data(), numbers.size()), expected))
        << label << ": " << text_of(find_range(numbers.data(), numbers.size())) << " instead of "
        << text_of(expected);
    for (const count_path path : built_paths()) {
      range_finder whole(path);
      whole.add(numbers.data(), numbers.size());
      ASSERT_TRUE(same_range(whole.range(), expected))
          << name_of(path) << ": " << label << ": " << text_of(whole.range()) << " instead of "
          << text_of(expected);
      range_finder by_parts(path);
      range_finder joined(path);
      for (size_t start = 0; start < numbers.size();) {
        const size_t size = std::min(static_cast<size_t>(random_() % 21), numbers.size() - start);
        by_parts.add(numbers.data() + start, size);
        range_finder part(path);
        part.add(numbers.data() + start, size);
        joined.add(part);
        start += size;
      }
      ASSERT_TRUE(same_range(by_parts.range(), expected))
          << name_of(path) << ", by parts: " << label << ": " << text_of(by_parts.range());
      ASSERT_TRUE(same_range(joined.range(), expected))
          << name_of(path) << ", joined: " << label << ": " << text_of(joined.range());
    }
  }

  // The lower bounds of bins j and j + 1 and the doubles one step beside each.
  static void add_bound_neighbours(std::vector<double>& numbers, double minimum, double width,
                                   size_t j) {
    for (const size_t k : {j, j + 1}) {
      const double offset = static_cast<double>(k) * width;
      const double bound = minimum + offset;
      numbers.push_back(bound);
      numbers.push_back(std::nextafter(bound, -inf));
      numbers.push_back(std::nextafter(bound, inf));
    }
  }

  std::mt19937_64 random_{20261230};
};

TEST_F(Differential, UniformValues) {
  std::uniform_int_distribution<size_t> bins(1, 2000);
  std::uniform_real_distribution<double> value(-1000, 1000);
  for (int round = 0; round < 200; ++round) {
    std::vector<double> numbers(static_cast<size_t>(1 + round % 97));
    for (double& x : numbers) x = value(random_);
    check(numbers, bins(random_), "uniform round " + std::to_string(round));
  }
}

TEST_F(Differential, ValuesOnAndBesideBounds) {
  const std::pair<double, double> ranges[] = {{0, 1},           {0.2, 0.8},      {-1, 1},
                                              {1e-300, 1e-299}, {-1e300, 1e300}, {3, 3.0000000001},
                                              {1e15, 1e15 + 1}, {0, 1e-320},     {-big, big / 2}};
  std::uniform_int_distribution<size_t> bin_count(2, 5000);
  for (const auto& [lo, hi] : ranges) {
    for (int round = 0; round < 40; ++round) {
      const size_t k = round < 5 ? static_cast<size_t>(round + 2) : bin_count(random_);
      const double width = (hi - lo) / static_cast<double>(k);
      std::vector<double> numbers = {lo, hi};
      std::uniform_int_distribution<size_t> j(0, k - 1);
      for (int n = 0; n < 30; ++n) add_bound_neighbours(numbers, lo, width, j(random_));
      // Neighbours can fall outside [lo, hi]; keep the range as chosen.
      for (double& x : numbers) x = std::fmin(std::fmax(x, lo), hi);
      check(numbers, k, "bounds of [" + std::to_string(lo) + ", " + std::to_string(hi) + "]");
    }
  }
}

TEST_F(Differential, BinsNarrowerThanTheSpacingOfDoubles) {
  // Near 1e16 doubles are 2 apart and beyond 2^60 far more; with many bins most bounds are
  // equal, so the quotient lands far from the bin the tests accept.
  const double bases[] = {1e16, 9007199254740992.0, 1.2e18, 4.5e30, -1e17};
  for (const double base : bases) {
    const double spacing = std::nextafter(base, inf) - base;
    for (const size_t k : {3u, 4u, 7u, 10u, 100u, 1000u, 65537u, 1000000u}) {
      std::vector<double> numbers;
      for (int step = 0; step <= 6; ++step) {
        numbers.push_back(base + step * spacing);
      }
      check(numbers, k, "base " + std::to_string(base));
    }
  }
}

TEST_F(Differential, LargeBinCounts) {
  std::uniform_real_distribution<double> value(0, 1);
  for (const size_t k : {size_t{99999}, size_t{100000}, size_t{999983}, size_t{1000000}}) {
    std::vector<double> numbers(40);
    for (double& x : numbers) x = value(random_);
    const double width = 1.0 / static_cast<double>(k);
    numbers.push_back(0);
    numbers.push_back(1);
    add_bound_neighbours(numbers, 0, width, k - 2);
    add_bound_neighbours(numbers, 0, width, k / 2);
    for (double& x : numbers) x = std::fmin(std::fmax(x, 0.0), 1.0);
    check(numbers, k, "large bin count");
  }
}

TEST_F(Differential, SpecialValuesMixedIn) {
  const double specials[] = {nan, inf, -inf, 0.0, -0.0, big, -big, 5e-324, -5e-324, 1.0};
  std::uniform_int_distribution<size_t> pick(0, std::size(specials) - 1);
  std::uniform_real_distribution<double> value(-10, 10);
  for (int round = 0; round < 300; ++round) {
    std::vector<double> numbers(static_cast<size_t>(1 + round % 13));
    for (double& x : numbers) x = random_() % 3 == 0 ? specials[pick(random_)] : value(random_);
    check(numbers, static_cast<size_t>(1 + random_() % 50),
          "specials round " + std::to_string(round));
  }
}

TEST_F(Differential, RandomBitPatterns) {
  for (int round = 0; round < 300; ++round) {
    std::vector<double> numbers(static_cast<size_t>(1 + round % 17));
    const std::uint64_t base = random_();
    for (double& x : numbers) {
      // Mostly near one another, so that ranges are narrow at every magnitude.
      const std::uint64_t bits = base + random_() % 4096;
      std::memcpy(&x, &bits, sizeof x);
    }
    check(numbers, static_cast<size_t>(1 + random_() % 3000),
          "bit patterns round " + std::to_string(round));
  }
}

// Zeros of both signs, NaNs and a few values, in every order, so that the first zero falls in
// every lane of the vector ways and every part.
TEST_F(Differential, ZerosAndNaNsInEveryPlace) {
  const double values[] = {0.0, -0.0, nan, 1.0, -1.0, 2.0};
  for (int round = 0; round < 400; ++round) {
    std::vector<double> numbers(static_cast<size_t>(1 + round % 40));
    for (double& x : numbers) {
      x = values[static_cast<size_t>(random_() % (round % 3 == 0 ? 3 : std::size(values)))];
    }
    check(numbers, static_cast<size_t>(1 + random_() % 7), "zeros round " + std::to_string(round));
  }
}

// The least or the greatest number, and a NaN, in every lane of two steps of the vector ways,
// among ones: each lane's own minimum and maximum must pass the NaN over.
TEST_F(Differential, AnExtremeAndANaNInEveryLane) {
  for (const double extreme : {-5.0, 7.0}) {
    for (size_t at = 0; at < 16; ++at) {
      for (size_t nan_at = 0; nan_at < 16; ++nan_at) {
        if (nan_at == at) continue;
        std::vector<double> numbers(16, 1.0);
        numbers[at] = extreme;
        numbers[nan_at] = nan;
        check_range(numbers, std::to_string(extreme) + " at " + std::to_string(at) + ", NaN at " +
                                 std::to_string(nan_at));
      }
    }
  }
}

// Ranges a few doubles wide, at many magnitudes, with every double in them and one or two bins
// more than there are doubles or fewer.
TEST_F(Differential, RangesAFewDoublesWide) {
  const double bases[] = {1.0,   -1.0, 0.1,        1e-300,  5e-324, 3e-310,  -4e-310,
                          1e300, 0.0,  1e15 + 0.5, 65536.0, -1e-20, 123.456, big / 3};
  for (const double base : bases) {
    for (int width = 1; width <= 8; ++width) {
      std::vector<double> numbers;
      double x = base;
      for (int step = 0; step <= width; ++step, x = std::nextafter(x, inf)) numbers.push_back(x);
      // The doubles between again, out of order, so that each part holds several.
      for (size_t i = numbers.size(); i-- > 0;) numbers.push_back(numbers[i]);
      for (const size_t k :
           {size_t{1}, size_t{2}, static_cast<size_t>(width), static_cast<size_t>(width) + 1,
            size_t{3} * static_cast<size_t>(width), size_t{17}}) {
        check(numbers, k, "base " + std::to_string(base) + ", " + std::to_string(width) + " steps");
      }
    }
  }
}

// Enough numbers for the ways that count into tables of their own: a second table where bins are
// few, and narrower counts where they are many, down to a byte a bin that carries every 256
// (so two bins hold 256 and 513 numbers more).
TEST_F(Differential, ManyNumbers) {
  std::normal_distribution<double> value(0, 1);
  for (const size_t k : {size_t{2}, size_t{1000}, size_t{1024}, size_t{1025}, size_t{3000},
                         size_t{4096}, size_t{4097}, size_t{6000}}) {
    std::vector<double> numbers(4 * k + 5000);
    for (double& x : numbers) x = value(random_);
    std::fill_n(numbers.begin() + 100, 256, 0.5);
    std::fill_n(numbers.begin() + 1000, 513, -0.25);
    const number_range range = find_range(numbers.data(), numbers.size());
    const double width = (range.maximum - range.minimum) / static_cast<double>(k);
    for (int n = 0; n < 40; ++n) {
      add_bound_neighbours(numbers, range.minimum, width, static_cast<size_t>(random_() % (k - 1)));
    }
    for (double& x : numbers) x = std::fmin(std::fmax(x, range.minimum), range.maximum);
    numbers[numbers.size() / 2] = nan;
    check(numbers, k, "many numbers");
  }
}

// With a range of one's own, whole steps of the vector ways whose numbers all lie inside it, but
// for one just below it, whose quotient lies between -1 and 0 and which has no bin: left out.
// In some rounds every such quotient lies below -0.5, where rounding it to the nearest whole
// number, not toward zero, would take its fraction for a certain one.
TEST_F(Differential, AGivenRangeWithNumbersJustBelowIt) {
  std::uniform_real_distribution<double> value(0, 10);
  std::uniform_real_distribution<double> below(0.05, 0.95);
  std::uniform_real_distribution<double> far_below(0.55, 0.95);
  for (int round = 0; round < 60; ++round) {
    const size_t k = static_cast<size_t>(1 + random_() % 50);
    const double width = 10.0 / static_cast<double>(k);
    std::vector<double> numbers(512);
    for (double& x : numbers) x = value(random_);
    for (int n = 0; n < 12; ++n) {
      numbers[static_cast<size_t>(random_() % numbers.size())] =
          -width * (round % 2 == 0 ? far_below(random_) : below(random_));
    }
    std::vector<double> inside;
    for (const double x : numbers) {
      if (x >= 0) inside.push_back(x);
    }
    for (const count_path path : built_paths()) {
      ASSERT_EQ(counts_by(path, numbers, 0, 10, k, outside_range::left_out),
                literal_counts(inside, k, 0, 10))
          << name_of(path) << ", round " << round;
    }
  }
}

// Every element type the engine reads, as the doubles it converts them to: their counts on
// every way, counted as one part and as several, by value where they are integers of 8 or 16 bits
// (as many as their values) and not where they are few; their range; and a refusal by index.
template <typename T>
void check_element_type(std::mt19937_64& random, const std::string& label) {
  const auto make = [&](std::uint64_t bits) {
    T x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
  };
  for (int round = 0; round < 12; ++round) {
    // Bits of every kind, or numbers near one another, or whole numbers in a small range.
    const size_t n = round % 3 == 0 ? 70000 : static_cast<size_t>(1 + random() % 3000);
    std::vector<T> numbers(n);
    const std::uint64_t base = random();
    for (T& x : numbers) {
      if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
        x = round % 2 == 0 ? static_cast<T>(static_cast<double>(random() % 200) - 50)
                           : make(base + random() % 64);
      } else if constexpr (std::is_same_v<T, half_bits>) {
        x = half_bits{static_cast<std::uint16_t>(round % 2 == 0 ? random() % 0x7C00 : random())};
      } else {
        x = round % 2 == 0 ? static_cast<T>(random() % 300) : make(random());
      }
    }
    std::vector<double> doubles(n);
    for (size_t i = 0; i < n; ++i) doubles[i] = to_double(numbers[i]);
    const number_range range = literal_range(doubles.data(), n);
    const std::string where = label + ", round " + std::to_string(round);
    for (const count_path path : built_paths()) {
      range_finder found(path);
      found.add(numbers.data(), n);
      ASSERT_TRUE(same_range(found.range(), range)) << name_of(path) << ": " << where;
      for (const size_t k : {size_t{1}, size_t{7}, size_t{1000}, size_t{100000}}) {
        // The literal scan where it is quick enough; else the bounds' tests, number by number,
        // which the other tests check against it.
        std::vector<size_t> expected(k, 0);
        if (n * k <= 10000000) {
          expected = literal_counts(doubles, k, range.minimum, range.maximum);
        } else {
          const bin_plan tested(range.minimum, range.maximum, k, outside_range::none,
                                count_path::tested_bounds);
          for (const double x : doubles) ++expected[tested.bin_index(x)];
        }
        for (const std::uint64_t told : {std::uint64_t{n}, std::uint64_t{10}}) {
          std::vector<size_t> counts(k, 0);
          const bin_plan plan(range.minimum, range.maximum, k, outside_range::none, path, told);
          bin_counter counter(plan, counts.data(), told);
          for (size_t at = 0; at < n; at += 1000) {
            counter.add(numbers.data() + at, std::min<size_t>(1000, n - at), at);
          }
          counter.finish();
          ASSERT_EQ(counts, expected)
              << name_of(path) << ", " << k << " bins, told " << told << ": " << where;
        }
      }
      // A range that leaves some out, and refuses the first of them.
      if (!std::isfinite(range.minimum) || !std::isfinite(range.maximum - range.minimum) ||
          !(range.maximum > range.minimum)) {
        continue;
      }
      const double low = range.minimum + (range.maximum - range.minimum) / 4;
      const double high = range.maximum - (range.maximum - range.minimum) / 4;
      std::vector<double> inside;
      for (const double x : doubles) {
        if (x >= low && x <= high) inside.push_back(x);
      }
      std::vector<size_t> counts(10, 0);
      const bin_plan plan(low, high, 10, outside_range::left_out, path, n);
      bin_counter counter(plan, counts.data(), n);
      counter.add(numbers.data(), n);
      counter.finish();
      ASSERT_EQ(counts, literal_counts(inside, 10, low, high)) << name_of(path) << ": " << where;
      const auto first = std::find_if(doubles.begin(), doubles.end(),
                                      [&](double x) { return x < low || x > high; });
      if (first == doubles.end()) continue;
      const bin_plan refusing(low, high, 10, outside_range::refused, path, n);
      bin_counter refuser(refusing, counts.data(), n);
      try {
        refuser.add(numbers.data(), n);
        FAIL() << name_of(path) << ": not refused: " << where;
      } catch (const std::invalid_argument& e) {
        ASSERT_EQ(std::string(e.what()).find("the number at index " +
                                             std::to_string(first - doubles.begin()) + ", "),
                  0u)
            << name_of(path) << ": " << where << ": " << e.what();
      }
    }
  }
}

TEST_F(Differential, EveryElementType) {
  check_element_type<double>(random_, "double");
  check_element_type<float>(random_, "float");
  check_element_type<half_bits>(random_, "half");
  check_element_type<std::int8_t>(random_, "int8");
  check_element_type<std::uint8_t>(random_, "uint8");
  check_element_type<std::int16_t>(random_, "int16");
  check_element_type<std::uint16_t>(random_, "uint16");
  check_element_type<std::int32_t>(random_, "int32");
  check_element_type<std::uint32_t>(random_, "uint32");
  check_element_type<std::int64_t>(random_, "int64");
  check_element_type<std::uint64_t>(random_, "uint64");
}

// With a range of one's own: numbers outside it and NaNs left out, the rest counted by the rule
// between its ends; refused, the first outside, by its index.
TEST_F(Differential, AGivenRange) {
  std::uniform_real_distribution<double> value(-2, 12);
  for (int round = 0; round < 60; ++round) {
    std::vector<double> numbers(static_cast<size_t>(1 + round * 7));
    for (double& x : numbers) x = random_() % 11 == 0 ? nan : value(random_);
    const double low = round % 4 == 0 ? 0.0 : value(random_) / 2;
    const double high = low + (round % 5 == 0 ? 0.0 : std::fabs(value(random_)));
    const size_t k = static_cast<size_t>(1 + random_() % 300);
    std::vector<double> inside;
    for (const double x : numbers) {
      if (x >= low && x <= high) inside.push_back(x);
    }
    const std::vector<size_t> expected = literal_counts(inside, k, low, high);
    const auto first_outside =
        std::find_if(numbers.begin(), numbers.end(), [&](double x) { return x < low || x > high; });
    for (const count_path path : built_paths()) {
      const std::string label = name_of(path) + ", round " + std::to_string(round);
      ASSERT_EQ(counts_by(path, numbers, low, high, k, outside_range::left_out), expected) << label;
      if (first_outside == numbers.end()) {
        ASSERT_EQ(counts_by(path, numbers, low, high, k, outside_range::refused),
                  literal_counts(numbers, k, low, high))
            << label;
        continue;
      }
      const std::string index = std::to_string(first_outside - numbers.begin());
      try {
        counts_by(path, numbers, low, high, k, outside_range::refused);
        FAIL() << label << ": not refused";
      } catch (const std::invalid_argument& e) {
        ASSERT_EQ(std::string(e.what()).find("the number at index " + index + ", "), 0u)
            << label << ": " << e.what();
      }
    }
  }
}

}  // namespace
