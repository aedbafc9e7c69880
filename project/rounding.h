#ifndef HISTOGRAM_ROUNDING_H
#define HISTOGRAM_ROUNDING_H

#include <cfloat>

// The four operations of IEEE 754 on doubles, each rounded once to the nearest double, ties to
// even: the arithmetic that decides a bin and a bar.
//
// Where the compiler evaluates doubles as doubles (FLT_EVAL_METHOD 0 or 1: SSE2, ARM, s390x and
// most others), these are the plain operators. Where it keeps them in a wider format (2 on
// 32-bit x86 with the x87 unit, or unknown), a result is rounded to 64 bits and perhaps later to
// 53, and twice rounded can be one step off, or it stays finite beyond the largest double. There
// they are computed from the bits of the operands in integer arithmetic, which gives the same
// double on every machine. (HISTOGRAM_SOFT_DOUBLE asks for the second way everywhere, as one
// build of the tests does.) Infinite, NaN and zero operands give what the operators give.
#if defined(FLT_EVAL_METHOD) && (FLT_EVAL_METHOD == 0 || FLT_EVAL_METHOD == 1) && \
    !defined(HISTOGRAM_SOFT_DOUBLE)
#define HISTOGRAM_DOUBLES_ROUND_ONCE 1
#else
#define HISTOGRAM_DOUBLES_ROUND_ONCE 0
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

}  // namespace histogram

#endif
