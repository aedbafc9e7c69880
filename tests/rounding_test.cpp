#include "rounding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "capture.h"
#include "extraction_oracle.h"
#include "histogram.h"
#include "svg.h"
#include "text.h"

using namespace histogram;  // the library's own parts

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double big = std::numeric_limits<double>::max();
constexpr double least = std::numeric_limits<double>::denorm_min();
const double nan = std::numeric_limits<double>::quiet_NaN();

enum class operation { sum, difference, product, quotient };

// The two ways to the four operations: the free functions, and the members of a double_rounding
// held around them (on 32-bit x86, and in the build that forces it on x86-64, the x87 unit's own
// operations under its precision control).
enum class arithmetic { functions, held };
const arithmetic both[] = {arithmetic::functions, arithmetic::held};

const char* name_of(arithmetic way) {
  return way == arithmetic::functions ? "rounded_*" : "double_rounding";
}

double apply(arithmetic way, operation op, double a, double b) {
  if (way == arithmetic::held) {
    const double_rounding held{};
    switch (op) {
      case operation::sum:
        return held.sum(a, b);
      case operation::difference:
        return held.difference(a, b);
      case operation::product:
        return held.product(a, b);
      case operation::quotient:
        return held.quotient(a, b);
    }
  }
  switch (op) {
    case operation::sum:
      return rounded_sum(a, b);
    case operation::difference:
      return rounded_difference(a, b);
    case operation::product:
      return rounded_product(a, b);
    case operation::quotient:
      return rounded_quotient(a, b);
  }
  return nan;
}

// The machine's own operations, which the compiler may not work out at compile time.
double machine(operation op, double a, double b) {
  const volatile double x = a;
  const volatile double y = b;
  switch (op) {
    case operation::sum:
      return x + y;
    case operation::difference:
      return x - y;
    case operation::product:
      return x * y;
    case operation::quotient:
      return x / y;
  }
  return nan;
}

// Results worked out by hand (or with exact fractions); each is what one rounding of the exact
// result gives, and many are one step off when it is rounded twice.
TEST(Rounding, Cases) {
  struct rounding_case {
    const char* label;
    operation op;
    double a;
    double b;
    double expected;
  };
  const rounding_case cases[] = {
      {"exact", operation::sum, 1.5, 2.25, 3.75},
      {"0.8 - 0.2 is above 0.6", operation::difference, 0.8, 0.2, 0.6000000000000001},
      {"0.2 plus that width is 0.5", operation::sum, 0.2, 0.30000000000000004, 0.5},
      {"x - x is +0", operation::difference, 0.1, 0.1, 0.0},
      {"a difference beyond the largest double", operation::difference, 1e308, -1e308, inf},
      {"half a step above the largest double rounds to even, up", operation::sum, big,
       std::ldexp(1.0, 970), inf},
      {"less than half a step above it stays", operation::sum, big, std::ldexp(1.0, 969), big},
      {"2^53 + 1 is halfway and rounds to even", operation::sum, 9007199254740992.0, 1,
       9007199254740992.0},
      {"2^53 + 3 is halfway and rounds to even", operation::sum, 9007199254740992.0, 3,
       9007199254740996.0},
      {"a tiny addend below half a step is lost", operation::sum, 1, 1e-300, 1},
      {"a tiny subtrahend is lost too", operation::difference, 1, 1e-300, 1},
      {"a subtrahend of just over half a step below 1 is not", operation::difference, 1,
       std::ldexp(1.0, -54) + std::ldexp(1.0, -100), 0.99999999999999989},
      {"subnormals add exactly", operation::sum, 3 * least, least, 4 * least},
      {"106 / 152 is below 0.6973...", operation::quotient, 106, 152, 0.69736842105263153},
      {"and times 76 below 53", operation::product, 0.69736842105263153, 76, 52.999999999999993},
      {"491 / 1e8", operation::quotient, 491, 1e8, 4.91e-6},
      {"982 / 1e8", operation::quotient, 982, 1e8, 9.82e-6},
      {"582 / 1e13", operation::quotient, 582, 1e13, 5.82e-11},
      {"one third", operation::quotient, 1, 3, 0.33333333333333331},
      {"a product beyond the largest double", operation::product, 1e308, 10, inf},
      {"a negative product below the least subnormal", operation::product, -1e-200, 1e-200, -0.0},
      {"half the least subnormal rounds to even, to zero", operation::quotient, least, 2, 0},
      {"three halves of it round to even, up", operation::quotient, 3 * least, 2, 2 * least},
      {"a subnormal quotient", operation::quotient, 1e-300, 1e10, 1e-310},
      {"a subnormal product", operation::product, 1e-300, 1e-10, 1e-310},
      {"from subnormal up to normal", operation::product, std::ldexp(1.0, -1030), 256,
       std::ldexp(1.0, -1022)},
      {"just below halfway above 1", operation::product, 0.99999999999999989, 1.0000000000000002,
       1},
      {"halfway below 2 rounds to even, up to 2", operation::sum, 1.9999999999999998,
       std::ldexp(1.0, -53), 2},
      {"negative operands", operation::quotient, -1, 3, -0.33333333333333331},
      {"division by zero", operation::quotient, -1, 0, -inf},
      {"zero times infinity", operation::product, 0, inf, nan},
      {"infinity less infinity", operation::difference, inf, inf, nan},
      {"NaN", operation::sum, nan, 1, nan},
      {"signed zeros", operation::sum, -0.0, -0.0, -0.0},
  };
  for (const arithmetic way : both) {
    for (const rounding_case& c : cases) {
      const double got = apply(way, c.op, c.a, c.b);
      if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(got)) << name_of(way) << ": " << c.label;
      } else {
        EXPECT_EQ(bits_of(got), bits_of(c.expected))
            << name_of(way) << ": " << c.label << ": got " << got;
      }
    }
  }
}

// A NaN operand comes out as the operator gives it, sign and payload included: the subtrahend's
// sign is not flipped.
TEST(Rounding, ANaNOperandIsTheOperatorsNaN) {
  const double nans[] = {nan, -nan};
  const operation ops[] = {operation::sum, operation::difference, operation::product,
                           operation::quotient};
  for (const arithmetic way : both) {
    for (const operation op : ops) {
      for (const double n : nans) {
        for (const double x : {1.5, -1e-310, 0.0}) {
          EXPECT_EQ(bits_of(apply(way, op, x, n)), bits_of(machine(op, x, n)))
              << name_of(way) << ": operation " << static_cast<int>(op) << " of " << x << " and "
              << (std::signbit(n) ? "-" : "") << "NaN";
          EXPECT_EQ(bits_of(apply(way, op, n, x)), bits_of(machine(op, n, x)))
              << name_of(way) << ": operation " << static_cast<int>(op) << " of "
              << (std::signbit(n) ? "-" : "") << "NaN and " << x;
        }
      }
    }
  }
}

#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
// Both ways against the machine's own operations, which round once: the same bits for every
// pair, random bit patterns and pairs made to lie near halfway, at the ends of the exponent range
// and among the subnormals, where results are subnormal, overflow or land exactly halfway. (Where
// a way is the machine's operators themselves, as rounded_* are on such a machine, it passes
// trivially; the builds that force the integer arithmetic or the x87 unit test theirs here.)
TEST(Rounding, BothWaysMatchTheMachine) {
  std::mt19937_64 random(29);
  const auto double_of = [](std::uint64_t bits) {
    double x = 0;
    std::memcpy(&x, &bits, sizeof x);
    return x;
  };
  // A double with few bits in its mantissa (so that sums and products of two of them are often
  // exact or exactly halfway) and an exponent field from `low` to `high`.
  const auto sparse = [&](int low, int high) {
    const std::uint64_t field =
        static_cast<std::uint64_t>(low) + random() % static_cast<std::uint64_t>(high - low + 1);
    std::uint64_t fraction = 0;
    for (int i = random() % 4; i > 0; --i) fraction |= std::uint64_t{1} << (random() % 52);
    if (random() % 2 != 0) fraction |= (std::uint64_t{1} << 52) - 1 - (random() % 4);
    return double_of((random() & std::uint64_t{1} << 63) | field << 52 | fraction);
  };
  const auto any = [&] { return double_of(random()); };
  std::string failure;
  const operation ops[] = {operation::sum, operation::difference, operation::product,
                           operation::quotient};
  const auto check = [&](double a, double b) {
    for (const operation op : ops) {
      const double expected = machine(op, a, b);
      for (const arithmetic way : both) {
        const double got = apply(way, op, a, b);
        // Two NaN operands may come out as either, as the x87 unit and SSE2 choose differently.
        const bool same =
            std::isnan(a) && std::isnan(b) ? std::isnan(got) : bits_of(got) == bits_of(expected);
        if (!same && failure.empty()) {
          failure = std::string(name_of(way)) + ": operation " +
                    std::to_string(static_cast<int>(op)) + " of " + std::to_string(bits_of(a)) +
                    " and " + std::to_string(bits_of(b));
        }
      }
    }
  };
  for (int i = 0; i < 300000; ++i) {
    check(any(), any());
    const double a = sparse(1, 2046);
    const int field = static_cast<int>(bits_of(a) >> 52 & 0x7FF);
    // Exponents close together: halfway sums and cancellation.
    check(a, sparse(std::max(field - 60, 0), std::min(field + 60, 2046)));
    // Products and quotients near overflow and underflow, and subnormals.
    check(sparse(1800, 2046), sparse(900, 1200));
    check(sparse(0, 300), sparse(900, 1200));
    check(sparse(0, 0), sparse(0, 1100));
    check(static_cast<double>(random() % 100000 + 1), static_cast<double>(random() % 100000 + 1));
    if (!failure.empty()) break;
  }
  EXPECT_EQ(failure, "");
}
#endif

// The library sets the x87 unit's precision control while it works, and puts back the caller's
// control word before each public function returns: a caller's own long double arithmetic
// afterwards keeps its precision.
#if HISTOGRAM_X87_PRECISION_CONTROL
std::uint16_t control_word() {
  std::uint16_t word = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(word) : : "memory");
  return word;
}

void set_control_word(std::uint16_t word) {
  __asm__ __volatile__("fldcw %0" : : "m"(word) : "memory");
}

TEST(DoubleRounding, EveryPublicFunctionLeavesTheControlWordAsItWas) {
  struct call {
    const char* label;
    void (*run)();
  };
  const call calls[] = {
      {"find_minmax",
       [] {
         double low = 0, high = 0;
         find_minmax({3, 1, 2}, low, high);
       }},
      {"make_histogram",
       [] {
         (void)make_histogram({0.2, 0.5, 0.8, 1e300}, 3);
       }},
      {"svg_begin", [] { svg_begin(400, 300); }},
      {"svg_rect", [] { svg_rect(0, 30, 233.333, 30, "red", "#aaffaa"); }},
      {"svg_text", [] { svg_text(360, 50, "3"); }},
      {"svg_end", [] { svg_end(); }},
      {"show_histogram_svg",
       [] {
         show_histogram_svg({1, 3, 5000000});
       }},
      {"show_histogram_text",
       [] {
         show_histogram_text({106, 152}, 2);
       }},
      {"write_histogram_svg",
       [] {
         std::ostringstream out;
         write_histogram_svg(out, {1, 3, 7});
       }},
      {"write_histogram_text",
       [] {
         std::ostringstream out;
         write_histogram_text(out, {106, 152}, 2);
       }},
  };
  const std::uint16_t callers = control_word();  // 64-bit precision, on Linux
  for (const call& c : calls) {
    const cout_capture out;
    c.run();
    EXPECT_EQ(control_word(), callers) << c.label;
    set_control_word(callers);
  }
}
#else
TEST(DoubleRounding, EveryPublicFunctionLeavesTheControlWordAsItWas) {
  GTEST_SKIP() << "doubles are not computed on the x87 unit here";
}
#endif

}  // namespace
