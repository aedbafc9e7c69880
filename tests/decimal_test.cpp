#include "decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "extraction_oracle.h"

using namespace histogram;  // the library's own parts

namespace {

// What strtod, which formatted extraction uses, makes of the decimal.
double strtod_of(std::uint64_t mantissa, long long power, bool negative) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%llue%lld", negative ? "-" : "",
                static_cast<unsigned long long>(mantissa), power);
  return std::strtod(text, nullptr);
}

// Checks that decimal_to_double gives strtod's value, bit for bit, or nothing; counts the
// nothings in `unsure`.
void expect_as_strtod(std::uint64_t mantissa, long long power, bool negative, int& unsure) {
  const decimal_value d = decimal_to_double(mantissa, power, negative);
  if (!d.ok) {
    ++unsure;
    return;
  }
  const double expected = strtod_of(mantissa, power, negative);
  ASSERT_EQ(bits_of(d.value), bits_of(expected))
      << (negative ? "-" : "") << mantissa << "e" << power << " gave " << d.value;
}

TEST(DecimalToDouble, KnownValues) {
  struct value_case {
    const char* label;
    std::uint64_t mantissa;
    long long power;
    bool negative;
    double expected;
  };
  const value_case cases[] = {
      {"small exact", 25, -1, false, 2.5},
      {"negative zero", 0, -5, true, -0.0},
      {"zero beyond the exact powers", 0, 27, false, 0.0},
      {"2^53 + 1 is halfway and rounds to even", 9007199254740993, 0, false, 9007199254740992.0},
      {"2^53 + 3 is halfway and rounds to even", 9007199254740995, 0, false, 9007199254740996.0},
      {"17 digits below 2^64", 55183762880971790, -15, false, 55.18376288097179},
      {"19 digits, most negative power", 9999999999999999999u, -27, false, 9.999999999999999999e-9},
      {"19 digits, largest power", 9999999999999999999u, 27, true, -9.999999999999999999e45},
      {"mantissa of one, power beyond 10^22", 1, 23, false, 1e23},
      {"mantissa of one, power below 10^-22", 1, -23, false, 1e-23},
      {"largest mantissa", 18446744073709551615u, 0, false, 18446744073709551615.0},
      // A quotient rounded to 64 bits and then to 53, as the x87 unit does, is one step off.
      {"491e-8, twice rounded in x87", 491, -8, false, 4.91e-6},
      {"982e-8, twice rounded in x87", 982, -8, false, 9.82e-6},
      {"582e-13, twice rounded in x87", 582, -13, false, 5.82e-11},
  };
  for (const value_case& c : cases) {
    const decimal_value d = decimal_to_double(c.mantissa, c.power, c.negative);
    ASSERT_TRUE(d.ok) << c.label;
    EXPECT_EQ(bits_of(d.value), bits_of(c.expected)) << c.label;
  }
  const struct {
    const char* label;
    long long power;
  } errors[] = {{"power above the table", 28},
                {"power below the table", -28},
                {"saturated exponent", 100000000}};
  for (const auto& e : errors) {
    EXPECT_FALSE(decimal_to_double(12345678901234567890u, e.power, false).ok) << e.label;
  }
}

// The mantissa and power of ten of a decimal written "[-]digits[.digits][e[+-]digits]".
void split_decimal(const char* text, std::uint64_t& mantissa, long long& power) {
  mantissa = 0;
  power = 0;
  const char* p = text + (*text == '-' ? 1 : 0);
  bool fraction = false;
  for (; *p != '\0' && *p != 'e'; ++p) {
    if (*p == '.') {
      fraction = true;
    } else {
      mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
      if (fraction) --power;
    }
  }
  if (*p == 'e') power += std::atoll(p + 1);
}

// The numbers of a typical file are converted from their digits alone; handing them on to the
// slower conversion of the text would give the same values, only later.
TEST(DecimalToDouble, AnswersForTypicalNumbers) {
  std::mt19937_64 random(11);
  std::normal_distribution<double> value(50, 15);
  struct format_case {
    const char* label;
    const char* format;
    int least_answered;  // of 100000
  };
  const format_case cases[] = {
      {"17 significant digits", "%.17g", 99900},
      {"16 significant digits", "%.16g", 99900},
      {"two decimals", "%.2f", 100000},
      {"exponent notation", "%.9e", 100000},
  };
  for (const format_case& c : cases) {
    int answered = 0;
    for (int i = 0; i < 100000; ++i) {
      char text[64];
      std::snprintf(text, sizeof text, c.format, value(random));
      std::uint64_t mantissa = 0;
      long long power = 0;
      split_decimal(text, mantissa, power);
      const decimal_value d = decimal_to_double(mantissa, power, text[0] == '-');
      if (d.ok) {
        ++answered;
        ASSERT_EQ(bits_of(d.value), bits_of(std::strtod(text, nullptr))) << text;
      }
    }
    EXPECT_GE(answered, c.least_answered) << c.label;
  }
}

// Random mantissas of every length with every power in and beyond the table's range.
TEST(DecimalToDouble, RandomDecimalsAgreeWithStrtod) {
  std::mt19937_64 random(5);
  int unsure = 0;
  int in_range = 0;
  for (int i = 0; i < 300000; ++i) {
    const int length = 1 + static_cast<int>(random() % 64);
    const std::uint64_t mantissa =
        length == 64 ? random() : random() & ((std::uint64_t{1} << length) - 1);
    const long long power = static_cast<long long>(random() % 61) - 30;
    if (power >= -27 && power <= 27) ++in_range;
    expect_as_strtod(mantissa, power, random() % 2 == 0, unsure);
    if (HasFatalFailure()) return;
  }
  // Within the table's range it is almost never unsure.
  EXPECT_LT(unsure, 300000 - in_range + in_range / 1000);
}

// Decimals exactly halfway between two doubles, and one unit of the mantissa either side,
// where a rounding error of the smallest size would show.
TEST(DecimalToDouble, HalfwayCasesAgreeWithStrtod) {
  std::mt19937_64 random(7);
  int unsure = 0;
  const auto check_around = [&](std::uint64_t m, long long power) {
    for (std::uint64_t d = 0; d <= 2; ++d) expect_as_strtod(m - 1 + d, power, false, unsure);
  };
  for (int i = 0; i < 100000; ++i) {
    // u × 10^q = (u × 5^q) × 2^q is halfway when u × 5^q is odd and 54 bits long.
    const std::uint64_t t = (random() >> 10) | std::uint64_t{1} << 53 | 1;
    const int q = static_cast<int>(random() % 28);
    std::uint64_t five = 1;
    for (int k = 0; k < q; ++k) five *= 5;
    if ((t / five | 1) > 1) check_around(t / five | 1, q);
    // t × 2^s itself is halfway.
    check_around(t << (random() % 10), 0);
    // t × 5^k × 2^s / 10^k is halfway or, with s one higher, exact.
    const int k = 1 + static_cast<int>(random() % 4);
    std::uint64_t fives = 1;
    for (int j = 0; j < k; ++j) fives *= 5;
    const std::uint64_t m = ((random() >> 11) | std::uint64_t{1} << 52 | 1) * fives;
    if (m < std::uint64_t{1} << 62) {
      check_around(m, -k);
      check_around(m * 2, -k);
    }
    if (HasFatalFailure()) return;
  }
}

}  // namespace
