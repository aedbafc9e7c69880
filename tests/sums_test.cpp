#include "sums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "binning.h"
#include "histogram.h"
#include "rounding.h"

using namespace histogram;  // the library's own parts

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// The exact sum of `weights`, rounded once to the nearest double, ties to even, by another way
// than the library's: Shewchuk's partials, which hold the sum exactly as a few doubles that do
// not overlap, then rounded from the top with the correction for a tie (as Python's math.fsum
// does). Every operation is rounded once to double, also where the compiler computes wider. For
// finite weights whose partial sums stay finite: the oracle for the weighted sums.
double literal_exact_sum(const std::vector<double>& weights) {
  std::vector<double> partials;
  for (double x : weights) {
    size_t kept = 0;
    for (size_t j = 0; j < partials.size(); ++j) {
      double y = partials[j];
      if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
      const double high = rounded_sum(x, y);
      const double low = rounded_difference(y, rounded_difference(high, x));
      if (low != 0) partials[kept++] = low;
      x = high;
    }
    partials.resize(kept);
    partials.push_back(x);
  }
  size_t n = partials.size();
  if (n == 0) return 0;
  double high = partials[--n];
  double low = 0;
  while (n > 0) {
    const double x = high;
    const double y = partials[--n];
    high = rounded_sum(x, y);
    low = rounded_difference(y, rounded_difference(high, x));
    if (low != 0) break;
  }
  // A remainder of exactly half an ulp, with more of the same sign below it, rounds away.
  if (n > 0 && ((low < 0 && partials[n - 1] < 0) || (low > 0 && partials[n - 1] > 0))) {
    const double y = low * 2;
    const double x = rounded_sum(high, y);
    if (rounded_difference(x, high) == y) high = x;
  }
  return high;
}

// Whether two sums are the same: the same bits, or both NaN.
bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

std::string bits_of(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

#define EXPECT_SAME(a, b) EXPECT_TRUE(same(a, b)) << bits_of(a) << " against " << bits_of(b)

// Each bin's weights by the plan, and their literal exact sums.
std::vector<double> literal_sums(const bin_plan& plan, const std::vector<double>& numbers,
                                 const std::vector<double>& weights) {
  std::vector<std::vector<double>> in_bin(plan.bin_count());
  for (size_t i = 0; i < numbers.size(); ++i) {
    const size_t bin = plan.bin_index(numbers[i], i);
    if (bin < plan.bin_count()) in_bin[bin].push_back(weights[i]);
  }
  std::vector<double> sums;
  for (const auto& w : in_bin) sums.push_back(literal_exact_sum(w));
  return sums;
}

std::vector<double> sums_of(const exact_sums& sums) {
  std::vector<double> out(sums.bin_count());
  sums.write_sums(out.data());
  return out;
}

struct sum_case {
  const char* label;
  std::vector<double> weights;
  double expected;
};

// Sums in one bin, each worked out by hand.
TEST(WeightSums, Cases) {
  const double least = std::numeric_limits<double>::denorm_min();
  const double most = DBL_MAX;
  std::vector<double> powers;  // 2^-1000 to 2^1000
  for (int k = -1000; k <= 1000; ++k) powers.push_back(std::ldexp(1.0, k));
  std::vector<double> alternating;  // 2^1000 - 2^999 + ... - 2^-999 + 2^-1000
  for (int k = 1000; k >= -1000; --k) alternating.push_back(std::ldexp(k % 2 == 0 ? 1.0 : -1.0, k));
  const sum_case cases[] = {
      {"none", {}, 0.0},
      {"zeros of both signs", {0.0, -0.0, -0.0}, 0.0},
      {"cancellation", {1e308, -1e308, 1}, 1},
      {"cancellation to nothing", {0.1, 0.2, -0.3, -0.1, -0.2, 0.3}, 0.0},
      {"subnormals", {least, least, least}, 3 * least},
      {"subnormals that cancel", {least, -least, 4 * least}, 4 * least},
      {"a subnormal beside a normal", {DBL_MIN, -least}, DBL_MIN - least},
      {"a tie rounds to even, down", {1, 0x1p-53}, 1},
      {"a tie rounds to even, up", {1 + 0x1p-52, 0x1p-53}, 1 + 0x1p-51},
      {"just above a tie rounds up", {1, 0x1p-53, least}, 1 + 0x1p-52},
      {"just below a tie rounds down", {1 + 0x1p-52, 0x1p-53, -least}, 1 + 0x1p-52},
      {"2^-1000 to 2^1000 in one bin", powers, 0x1p1001},
      {"2^1000 - 2^999 + ... + 2^-1000", alternating, 0x1.5555555555555p999},  // 2^1000 * 2 / 3
      // 0.1 is 0.1000000000000000055...: the sum lies 5.6e-12 above 10^5, below half its ulp.
      {"10^6 times 0.1", std::vector<double>(1000000, 0.1), 100000.0},
      {"beyond the largest double", {most, most}, inf},
      {"below the least", {-most, -most}, -inf},
      {"beyond it and back", {most, most, -most}, most},
      {"half an ulp above the largest rounds away", {most, 0x1p970}, inf},
      {"less than that does not", {most, 0x1p969, 0x1p968}, most},
      {"an infinity", {1, inf, 2}, inf},
      {"a negative infinity", {-inf, most, most}, -inf},
      {"infinities of both signs", {inf, 1, -inf}, nan},
      {"a NaN", {1, nan, inf}, nan},
  };
  for (const sum_case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<double> numbers(c.weights.size(), 0.5);
    const std::vector<double> sums =
        sum_bins(numbers.data(), c.weights.data(), numbers.size(), 0, 1, 1);
    ASSERT_EQ(sums.size(), 1U);
    EXPECT_SAME(sums[0], c.expected);
    // The oracle agrees, where it can tell.
    if (std::isfinite(c.expected) && std::string(c.label).find("beyond it") == std::string::npos) {
      EXPECT_SAME(literal_exact_sum(c.weights), c.expected);
    }
  }
}

// 64-bit integers are added as they are, not as the doubles they round to.
TEST(WeightSums, IntegerWeights) {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
  const auto sum_of = [](const auto& weights) {
    exact_sums sums(1);
    const std::vector<size_t> bins(weights.size(), 0);
    sums.add(bins.data(), weights.data(), weights.size());
    return sums.sum(0);
  };
  EXPECT_SAME(sum_of(std::vector<std::int64_t>{most, most}), 0x1p64);
  EXPECT_SAME(sum_of(std::vector<std::int64_t>{least}), -0x1p63);
  EXPECT_SAME(sum_of(std::vector<std::int64_t>{least, most}), -1.0);
  // 2^53 + 1 twice is 2^54 + 2, which a double holds; each as a double would be 2^53.
  EXPECT_SAME(
      sum_of(std::vector<std::int64_t>{(std::int64_t{1} << 53) + 1, (std::int64_t{1} << 53) + 1}),
      0x1p54 + 2);
  EXPECT_SAME(
      sum_of(std::vector<std::int64_t>{(std::int64_t{1} << 53) + 1, -(std::int64_t{1} << 53)}),
      1.0);
  EXPECT_SAME(sum_of(std::vector<std::uint64_t>{~std::uint64_t{0}, 1}), 0x1p64);
  EXPECT_SAME(sum_of(std::vector<std::uint64_t>{~std::uint64_t{0}, ~std::uint64_t{0}}), 0x1p65);
  EXPECT_SAME(sum_of(std::vector<std::uint64_t>{(std::uint64_t{1} << 63) + 1}), 0x1p63);
}

// Weights of many kinds against the oracle: magnitudes within a factor of 2 or across the
// doubles' whole range, subnormals, zeros, cancelling pairs, in any order or in growing or
// shrinking magnitudes (which widen the window at either end), normalised often or seldom.
TEST(WeightSums, RandomWeightsAgainstTheOracle) {
  std::mt19937_64 random(59);
  const auto uniform = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  for (int round = 0; round < 120; ++round) {
    const int kind = round % 6;
    const size_t n = 1 + static_cast<size_t>(random() % 3000);
    std::vector<double> numbers(n);
    std::vector<double> weights(n);
    for (size_t i = 0; i < n; ++i) {
      numbers[i] = uniform(0, 1);
      const double sign = random() % 2 == 0 ? 1.0 : -1.0;
      switch (kind) {
        case 0:  // within a factor of 2
          weights[i] = uniform(1, 2);
          break;
        case 1:  // 2^-60 to 2^60, both signs
          weights[i] = sign * std::ldexp(uniform(1, 2), static_cast<int>(random() % 121) - 60);
          break;
        case 2:  // the whole range, subnormals and zeros among them
          weights[i] =
              random() % 8 == 0
                  ? sign * std::numeric_limits<double>::denorm_min() *
                        static_cast<double>(random() % 1000)
                  : sign * std::ldexp(uniform(1, 2), static_cast<int>(random() % 2000) - 1000);
          break;
        case 3:  // pairs that nearly cancel
          weights[i] = i % 2 == 0 ? sign * uniform(1, 2) * 1e200 : -weights[i - 1] + uniform(0, 1);
          break;
        case 4:  // small integers
          weights[i] = static_cast<double>(static_cast<int>(random() % 21) - 10);
          break;
        default:  // bits of any finite double
          do {
            const std::uint64_t bits = random();
            std::memcpy(&weights[i], &bits, sizeof bits);
          } while (!std::isfinite(weights[i]) || std::fabs(weights[i]) > 1e300);
      }
    }
    if (round % 4 == 1 || round % 4 == 2) {
      // Growing or shrinking magnitudes, the numbers keeping their weights.
      std::vector<size_t> order(n);
      std::iota(order.begin(), order.end(), size_t{0});
      std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return round % 4 == 1 ? std::fabs(weights[a]) < std::fabs(weights[b])
                              : std::fabs(weights[a]) > std::fabs(weights[b]);
      });
      std::vector<double> x(n);
      std::vector<double> w(n);
      for (size_t i = 0; i < n; ++i) {
        x[i] = numbers[order[i]];
        w[i] = weights[order[i]];
      }
      numbers.swap(x);
      weights.swap(w);
    }
    const size_t bin_counts[] = {1, 3, 64, 65, 1000};
    const size_t bin_count = bin_counts[static_cast<size_t>(round) % 5];
    const bin_plan plan(0, 1, bin_count, outside_range::refused);
    const std::uint64_t normalise_every =
        round % 3 == 0 ? 1 + random() % 5 : std::uint64_t{1} << 30;
    exact_sums sums(bin_count, normalise_every);
    add_weights(plan, numbers.data(), weights.data(), n, sums);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(bin_count) + " bins");
    const std::vector<double> expected = literal_sums(plan, numbers, weights);
    const std::vector<double> got = sums_of(sums);
    for (size_t bin = 0; bin < bin_count; ++bin)
      EXPECT_SAME(got[bin], expected[bin]) << " bin " << bin;
  }
}

// The same bits in any order of the numbers, and from parts summed apart and added in any
// grouping and order, through a saved state too; and the library's functions give them.
TEST(WeightSums, SameBitsHoweverSplit) {
  std::mt19937_64 random(1959);
  for (int round = 0; round < 30; ++round) {
    const size_t n = 2000 + static_cast<size_t>(random() % 20000);
    const size_t bin_count = 1 + static_cast<size_t>(random() % (round % 2 == 0 ? 8 : 3000));
    std::vector<double> numbers(n);
    std::vector<double> weights(n);
    std::lognormal_distribution<double> spread(0, 3 + round % 10);
    std::normal_distribution<double> normal;
    for (size_t i = 0; i < n; ++i) {
      numbers[i] = std::clamp(normal(random), -4.0, 4.0);
      weights[i] = (random() % 2 == 0 ? 1 : -1) * spread(random);
    }
    const std::vector<double> whole =
        histogram::sum_bins(numbers.data(), weights.data(), n, -4, 4, bin_count);
    SCOPED_TRACE("round " + std::to_string(round));
    const auto expect_whole = [&](const std::vector<double>& got, const char* how) {
      ASSERT_EQ(got.size(), whole.size()) << how;
      for (size_t bin = 0; bin < bin_count; ++bin)
        EXPECT_SAME(got[bin], whole[bin]) << how << ", bin " << bin;
    };
    // Shuffled.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::shuffle(order.begin(), order.end(), random);
    std::vector<double> x(n);
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i) {
      x[i] = numbers[order[i]];
      w[i] = weights[order[i]];
    }
    expect_whole(histogram::sum_bins(x.data(), w.data(), n, -4, 4, bin_count), "shuffled");
    // Parts at random cuts, each summed apart, then joined in a random tree.
    const bin_plan plan(-4, 4, bin_count, outside_range::refused);
    std::vector<size_t> cuts{0, n};
    for (int k = 0; k < 12; ++k) cuts.push_back(static_cast<size_t>(random() % n));
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::unique_ptr<exact_sums>> parts;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      auto part = std::make_unique<exact_sums>(bin_count);
      add_weights(plan, numbers.data() + cuts[k], weights.data() + cuts[k], cuts[k + 1] - cuts[k],
                  *part, cuts[k]);
      if (k % 3 == 2) part = std::make_unique<exact_sums>(part->saved());  // through a saved state
      parts.push_back(std::move(part));
    }
    while (parts.size() > 1) {
      const size_t a = static_cast<size_t>(random() % parts.size());
      size_t b = static_cast<size_t>(random() % (parts.size() - 1));
      if (b >= a) ++b;
      parts[a]->add(*parts[b]);
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(b));
    }
    expect_whole(sums_of(*parts[0]), "parts joined");
    // weight_sums, a piece at a time, and copies of it joined.
    weight_sums first(-4, 4, bin_count);
    weight_sums second(-4, 4, bin_count);
    first.add(numbers.data(), weights.data(), n / 3);
    second.add(numbers.data() + n / 3, weights.data() + n / 3, n - n / 3);
    weight_sums copy = first;
    copy.add(second);
    expect_whole(copy.sums(), "weight_sums");
    second.add(first);
    expect_whole(second.sums(), "weight_sums the other way round");
  }
}

// The bins of the weights are the bins of the counts, on every element type, and weights of
// every type are the doubles they convert to (but the 64-bit integers, which are exact).
template <typename T>
void check_numbers_of_type(std::mt19937_64& random, const char* label) {
  SCOPED_TRACE(label);
  for (int round = 0; round < 6; ++round) {
    const size_t n = round == 0 ? 70000 : 1 + static_cast<size_t>(random() % 5000);
    std::vector<T> numbers(n);
    for (T& x : numbers) {
      if constexpr (std::is_same_v<T, half_bits>) {
        x = half_bits{static_cast<std::uint16_t>(random() % 0x5C00)};  // 0 to 256
      } else {
        x = static_cast<T>(random() % 200);
      }
    }
    const double low = round % 2 == 0 ? -128 : 7;
    const double high = round % 2 == 0 ? 256 : 150;
    const size_t bin_count = 1 + static_cast<size_t>(random() % 300);
    const outside_range outside = round % 2 == 0 ? outside_range::refused : outside_range::left_out;
    const bin_plan plan(low, high, bin_count, outside, fastest_path(), n);
    std::vector<size_t> counts(bin_count, 0);
    bin_counter counter(plan, counts.data(), n);
    counter.add(numbers.data(), n);
    counter.finish();
    const std::vector<double> ones(n, 1.0);
    exact_sums sums(bin_count);
    add_weights(plan, numbers.data(), ones.data(), n, sums);
    const std::vector<double> got = sums_of(sums);
    for (size_t bin = 0; bin < bin_count; ++bin) {
      EXPECT_EQ(got[bin], static_cast<double>(counts[bin])) << "round " << round << ", bin " << bin;
    }
  }
}

template <typename W>
void check_weights_of_type(std::mt19937_64& random, const char* label) {
  SCOPED_TRACE(label);
  const size_t n = 3000;
  std::vector<W> weights(n);
  std::vector<double> as_doubles;  // each weight as doubles whose sum it is exactly
  for (W& w : weights) {
    std::uint64_t bits = random();
    if constexpr (std::is_same_v<W, half_bits>) {
      bits &= 0x7BFF;  // finite
      bits |= (random() % 2) << 15;
    }
    std::memcpy(&w, &bits, sizeof w);
    if constexpr (std::is_floating_point_v<W>) {
      if (!std::isfinite(w) || std::fabs(w) > 1e300) w = 1;
    }
    if constexpr (std::is_same_v<W, std::int64_t> || std::is_same_v<W, std::uint64_t>) {
      // Two halves, each exact as a double.
      const auto high = static_cast<double>(w / (W{1} << 32)) * 0x1p32;
      as_doubles.push_back(high);
      as_doubles.push_back(static_cast<double>(w % (W{1} << 32)));
    } else {
      as_doubles.push_back(to_double(w));
    }
  }
  const std::vector<size_t> bins(n, 0);
  exact_sums sums(1);
  sums.add(bins.data(), weights.data(), n);
  EXPECT_SAME(sums.sum(0), literal_exact_sum(as_doubles));
}

TEST(WeightSums, EveryElementType) {
  std::mt19937_64 random(5959);
  check_numbers_of_type<double>(random, "double numbers");
  check_numbers_of_type<float>(random, "float numbers");
  check_numbers_of_type<half_bits>(random, "half numbers");
  check_numbers_of_type<std::int8_t>(random, "int8 numbers");
  check_numbers_of_type<std::uint8_t>(random, "uint8 numbers");
  check_numbers_of_type<std::int16_t>(random, "int16 numbers");
  check_numbers_of_type<std::uint16_t>(random, "uint16 numbers");
  check_numbers_of_type<std::int32_t>(random, "int32 numbers");
  check_numbers_of_type<std::uint32_t>(random, "uint32 numbers");
  check_numbers_of_type<std::int64_t>(random, "int64 numbers");
  check_numbers_of_type<std::uint64_t>(random, "uint64 numbers");
  check_weights_of_type<double>(random, "double weights");
  check_weights_of_type<float>(random, "float weights");
  check_weights_of_type<half_bits>(random, "half weights");
  check_weights_of_type<std::int8_t>(random, "int8 weights");
  check_weights_of_type<std::uint8_t>(random, "uint8 weights");
  check_weights_of_type<std::int16_t>(random, "int16 weights");
  check_weights_of_type<std::uint16_t>(random, "uint16 weights");
  check_weights_of_type<std::int32_t>(random, "int32 weights");
  check_weights_of_type<std::uint32_t>(random, "uint32 weights");
  check_weights_of_type<std::int64_t>(random, "int64 weights");
  check_weights_of_type<std::uint64_t>(random, "uint64 weights");
}

// Where the numbers' weights go: a NaN's to the last bin where the range is the whole's, nowhere
// where what lies outside is left out; infinities in the bins they are in, added in any order.
TEST(WeightSums, WhereEachWeightGoes) {
  const std::vector<double> numbers = {0.1, nan, 0.9, 0.5, -1, 2, 0.1};
  const std::vector<double> weights = {1, 10, 100, inf, 1000, 10000, -inf};
  // Three bins between 0 and 1: 0.1 in bin 0, 0.5 in bin 1, 0.9 in bin 2.
  const bin_plan plan(0, 1, 3, outside_range::left_out);
  exact_sums sums(3);
  add_weights(plan, numbers.data() + 2, weights.data() + 2, 5, sums, 2);
  add_weights(plan, numbers.data(), weights.data(), 2, sums);
  const std::vector<double> left_out = sums_of(sums);
  EXPECT_SAME(left_out[0], -inf);  // 1 and -inf
  EXPECT_SAME(left_out[1], inf);
  EXPECT_SAME(left_out[2], 100.0);
  // The whole's range, given: the NaN's weight in the last bin.
  const std::vector<double> given = histogram::sum_bins(numbers.data(), weights.data(), 4, 0, 1, 3);
  EXPECT_SAME(given[0], 1.0);
  EXPECT_SAME(given[1], inf);
  EXPECT_SAME(given[2], 110.0);
  // Found, the range is the numbers' own: a NaN first makes it NaN, and one bin of all.
  const std::vector<double> nan_first =
      histogram::sum_bins(numbers.data() + 1, weights.data() + 1, 3, 2);
  EXPECT_SAME(nan_first[0], 0.0);
  EXPECT_SAME(nan_first[1], inf);
  // 0.9, 0.5 and -1 between -1 and 0.9: -1 in bin 0, the others above -0.05 in bin 1.
  const std::vector<double> found =
      histogram::sum_bins(numbers.data() + 2, weights.data() + 2, 3, 2);
  EXPECT_SAME(found[0], 1000.0);
  EXPECT_SAME(found[1], inf);
  // No bins, no numbers.
  EXPECT_TRUE(histogram::sum_bins(numbers.data(), weights.data(), 4, 0).empty());
  EXPECT_EQ(histogram::sum_bins(nullptr, nullptr, 0, 0, 1, 2), std::vector<double>(2, 0.0));
}

TEST(WeightSums, Refusals) {
  const std::vector<double> numbers = {0.5, 0.25, 1.5, 0.75};
  const std::vector<double> weights = {1, 2, 3, 4};
  // A number outside the given range, as count_bins refuses it.
  std::string counted;
  try {
    (void)histogram::count_bins(numbers.data(), numbers.size(), 0, 1, 2);
  } catch (const std::invalid_argument& e) {
    counted = e.what();
  }
  ASSERT_FALSE(counted.empty());
  try {
    (void)histogram::sum_bins(numbers.data(), weights.data(), numbers.size(), 0, 1, 2);
    ADD_FAILURE() << "not refused";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(e.what(), counted);
  }
  // weight_sums refuses it the same way, and keeps what it had.
  weight_sums sums(0, 1, 2);
  sums.add(numbers.data(), weights.data(), 2);
  try {
    sums.add(numbers.data(), weights.data(), numbers.size());
    ADD_FAILURE() << "not refused";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(e.what(), counted);
  }
  EXPECT_EQ(sums.sums(), (std::vector<double>{2, 1}));
  // Also where the number comes after more numbers than are binned at once.
  std::vector<double> many(100000, 0.75);
  many.back() = 2;
  const std::vector<double> ones(many.size(), 1);
  EXPECT_THROW(sums.add(many.data(), ones.data(), many.size()), std::invalid_argument);
  EXPECT_EQ(sums.sums(), (std::vector<double>{2, 1}));
  // The sums of other bins or another range.
  const struct {
    const char* label;
    double minimum;
    double maximum;
    size_t bins;
  } others[] = {
      {"other bins", 0, 1, 3}, {"another minimum", -0.0, 1, 2}, {"another maximum", 0, 2, 2}};
  for (const auto& other : others) {
    SCOPED_TRACE(other.label);
    try {
      sums.add(weight_sums(other.minimum, other.maximum, other.bins));
      ADD_FAILURE() << "not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "the sums of another range or bin count");
    }
  }
  sums.add(weight_sums(0, 1, 2));  // the same range and bins
  weight_sums nans(nan, nan, 1);
  nans.add(weight_sums(-nan, nan, 1));  // a NaN range is one range
  EXPECT_THROW(exact_sums(2).add(exact_sums(3)), std::invalid_argument);
  // States that saved() never gives.
  const exact_sums::state good = [] {
    exact_sums s(2);
    const std::vector<size_t> bins = {0, 1};
    const std::vector<double> w = {1.5, -3};
    s.add(bins.data(), w.data(), 2);
    return s.saved();
  }();
  ASSERT_EQ(exact_sums(good).sum(1), -3.0);
  const auto with = [&](auto change) {
    exact_sums::state s = good;
    change(s);
    return s;
  };
  const struct {
    const char* label;
    exact_sums::state state;
    const char* message;
  } bad[] = {
      {"too few digits", with([](exact_sums::state& s) { s.digits.pop_back(); }),
       "a state of sums whose sizes or window do not agree"},
      {"digits without cells", with([](exact_sums::state& s) { s.cells = 0; }),
       "a state of sums whose sizes or window do not agree"},
      {"a place not a whole cell", with([](exact_sums::state& s) { s.base += 1; }),
       "a state of sums whose sizes or window do not agree"},
      {"a place below 2^-1074", with([](exact_sums::state& s) { s.base = -32; }),
       "a state of sums whose sizes or window do not agree"},
      {"a window beyond any sum", with([](exact_sums::state& s) { s.base = 2240; }),
       "a state of sums whose sizes or window do not agree"},
      {"a digit beyond 32 bits",
       with([](exact_sums::state& s) { s.digits[0] = std::int64_t{1} << 32; }),
       "a state of sums with a cell beyond its digit"},
      {"a negative digit", with([](exact_sums::state& s) { s.digits[0] = -1; }),
       "a state of sums with a cell beyond its digit"},
      {"a top cell beyond 2^31",
       with([](exact_sums::state& s) { s.digits[s.cells - 1] = std::int64_t{1} << 31; }),
       "a state of sums with a cell beyond its digit"},
      {"specials beyond 7", with([](exact_sums::state& s) { s.specials[1] = 8; }),
       "a state of sums with a bin's specials beyond 7"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.label);
    try {
      exact_sums refused(b.state);
      ADD_FAILURE() << "not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

}  // namespace
