#ifndef HISTOGRAM_ROUNDING_H
#define HISTOGRAM_ROUNDING_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

// The four operations of IEEE 754 on doubles, each rounded once to the nearest double, ties to
// even: the arithmetic that decides a bin and a bar.
//
// Where the compiler evaluates doubles as doubles (FLT_EVAL_METHOD 0 or 1: SSE2, ARM, s390x and
// most others), these are the plain operators. Where it keeps them in a wider format (2 on
// 32-bit x86 with the x87 unit, or unknown), a result is rounded to 64 bits and perhaps later to
// 53, and twice rounded can be one step off, or it stays finite beyond the largest double. There
// they are computed from the bits of the operands in integer arithmetic, which gives the same
// double on every machine. (HISTOGRAM_SOFT_DOUBLE asks for the second way everywhere, as one
// build of the tests does.) Infinite, NaN and zero operands give what the operators give, bit for
// bit.
#if defined(FLT_EVAL_METHOD) && (FLT_EVAL_METHOD == 0 || FLT_EVAL_METHOD == 1) && \
    !defined(HISTOGRAM_SOFT_DOUBLE)
#define HISTOGRAM_DOUBLES_ROUND_ONCE 1
#else
#define HISTOGRAM_DOUBLES_ROUND_ONCE 0
#endif

// Whether double_rounding below uses the x87 unit's precision control: on 32-bit x86 where
// doubles are computed on that unit, with GCC or Clang, and on x86-64 where HISTOGRAM_X87_DOUBLE
// asks for it, as one build of the tests does, to check it against the machine's SSE2.
#if !defined(HISTOGRAM_SOFT_DOUBLE) && (defined(__GNUC__) || defined(__clang__)) && \
    ((defined(__i386__) && !HISTOGRAM_DOUBLES_ROUND_ONCE) ||                        \
     (defined(__x86_64__) && defined(HISTOGRAM_X87_DOUBLE)))
#define HISTOGRAM_X87_PRECISION_CONTROL 1
#else
#define HISTOGRAM_X87_PRECISION_CONTROL 0
#endif

namespace histogram {

#if HISTOGRAM_DOUBLES_ROUND_ONCE
inline double rounded_sum(double a, double b) { return a + b; }
inline double rounded_difference(double a, double b) { return a - b; }
inline double rounded_product(double a, double b) { return a * b; }
inline double rounded_quotient(double a, double b) { return a / b; }
#else
double rounded_sum(double a, double b);
double rounded_difference(double a, double b);
double rounded_product(double a, double b);
double rounded_quotient(double a, double b);
#endif

// The same four operations with the same results, for code that does many of them: an object of
// this type is held while they are done, and they are its members, so that they cannot be used
// without it. Where doubles round once they are the plain operators, and the object is nothing.
//
// On the x87 unit the object sets the unit's precision control to 53 bits while it lives (and
// puts back what was there when it goes). Each operation of the unit then rounds its result once
// to the 53 bits of a double, though with the unit's wider exponent; where that result lies in the
// range of normal doubles, it is a double as it stands, the one that rounding once gives. Only a
// result outside that range is made again in integer arithmetic: a product or quotient below the
// least normal double, where a double holds fewer bits, and any result beyond the largest
// double, which rounding once makes infinite. (A sum or difference below the least normal is
// exact, as both operands are multiples of the least subnormal.) So the results are those of
// rounded_* at nearly the speed of the plain operators.
//
// Elsewhere, where doubles are kept wider, the members are rounded_*.
class double_rounding {
 public:
#if HISTOGRAM_X87_PRECISION_CONTROL
  double_rounding() {
    __asm__ __volatile__("fnstcw %0" : "=m"(saved_) : : "memory");
    const auto doubles = static_cast<std::uint16_t>((saved_ & ~precision_bits) | double_precision);
    __asm__ __volatile__("fldcw %0" : : "m"(doubles) : "memory");
  }
  ~double_rounding() { __asm__ __volatile__("fldcw %0" : : "m"(saved_) : "memory"); }
#else
  double_rounding() = default;
  ~double_rounding() = default;
#endif
  double_rounding(const double_rounding&) = delete;
  double_rounding& operator=(const double_rounding&) = delete;

  // Members, though they use nothing of the object, so that only code that holds one calls them.
  // NOLINTBEGIN(readability-convert-member-functions-to-static)
#if HISTOGRAM_X87_PRECISION_CONTROL
  [[nodiscard]] double sum(double a, double b) const {
    const long double r = within_control(within_control(a) + b);
    return std::fabs(r) <= DBL_MAX ? static_cast<double>(r) : rounded_sum(a, b);
  }
  [[nodiscard]] double difference(double a, double b) const {
    const long double r = within_control(within_control(a) - b);
    return std::fabs(r) <= DBL_MAX ? static_cast<double>(r) : rounded_difference(a, b);
  }
  [[nodiscard]] double product(double a, double b) const {
    const long double r = within_control(within_control(a) * b);
    return is_normal(r) ? static_cast<double>(r) : rounded_product(a, b);
  }
  [[nodiscard]] double quotient(double a, double b) const {
    const long double r = within_control(within_control(a) / b);
    return is_normal(r) ? static_cast<double>(r) : rounded_quotient(a, b);
  }
  // The product and the quotient where the result is known to be 0 or a normal double: the
  // unit's own rounding to 53 bits then gives it, with nothing to check.
  [[nodiscard]] double normal_product(double a, double b) const {
    return static_cast<double>(within_control(within_control(a) * b));
  }
  [[nodiscard]] double normal_quotient(double a, double b) const {
    return static_cast<double>(within_control(within_control(a) / b));
  }
#elif HISTOGRAM_DOUBLES_ROUND_ONCE
  [[nodiscard]] double sum(double a, double b) const { return a + b; }
  [[nodiscard]] double difference(double a, double b) const { return a - b; }
  [[nodiscard]] double product(double a, double b) const { return a * b; }
  [[nodiscard]] double quotient(double a, double b) const { return a / b; }
#else
  [[nodiscard]] double sum(double a, double b) const { return rounded_sum(a, b); }
  [[nodiscard]] double difference(double a, double b) const { return rounded_difference(a, b); }
  [[nodiscard]] double product(double a, double b) const { return rounded_product(a, b); }
  [[nodiscard]] double quotient(double a, double b) const { return rounded_quotient(a, b); }
#endif
#if !HISTOGRAM_X87_PRECISION_CONTROL
  [[nodiscard]] double normal_product(double a, double b) const { return product(a, b); }
  [[nodiscard]] double normal_quotient(double a, double b) const { return quotient(a, b); }
#endif

#if HISTOGRAM_X87_PRECISION_CONTROL
  // The same operations left on the unit's register stack, each rounded to the 53 bits of a
  // double but on the unit's wider range of exponents: the result of the operation above wherever
  // that is a normal double, and within one rounding of it, relatively, elsewhere. For values
  // that need only lie near the rounded ones, at less cost, as nothing is stored to round them.
  [[nodiscard]] long double near_sum(long double a, long double b) const {
    return within_control(within_control(a) + b);
  }
  [[nodiscard]] long double near_difference(long double a, long double b) const {
    return within_control(within_control(a) - b);
  }
  [[nodiscard]] long double near_product(long double a, long double b) const {
    return within_control(within_control(a) * b);
  }
#endif

  // NOLINTEND(readability-convert-member-functions-to-static)

 private:
#if HISTOGRAM_X87_PRECISION_CONTROL
  static constexpr std::uint16_t precision_bits = 0x300;    // of the control word
  static constexpr std::uint16_t double_precision = 0x200;  // 53 bits

  // Whether r, a result rounded to 53 bits, lies in the range of normal doubles, where it is a
  // double as it stands.
  static bool is_normal(long double r) {
    const long double size = std::fabs(r);
    return size >= DBL_MIN && size <= DBL_MAX;
  }
  // x passed through an empty asm statement, which, being volatile, keeps its place between the
  // one that sets the control word and the one that puts it back: an operand so passed cannot be
  // used before the word is set, and a result so passed must be made before it is put back.
  static long double within_control(long double x) {
    __asm__ __volatile__("" : "+t"(x));
    return x;
  }

  std::uint16_t saved_ = 0;
#endif
};

// n converted to double, as static_cast converts it. Where size_t has 32 bits, the compiler may
// convert it as a 64-bit number, loaded from two 32-bit stores that the store buffer cannot hand
// to the load at once, a stall of some ten cycles (the x87 unit does so); an n that a signed
// 32-bit number holds converts from one, to the same double.
inline double as_double(size_t n) {
  if constexpr (sizeof(size_t) < sizeof(std::int64_t)) {
    if (n <= static_cast<size_t>(INT32_MAX))
      return static_cast<double>(static_cast<std::int32_t>(n));
  }
  return static_cast<double>(n);
}

}  // namespace histogram

#endif
