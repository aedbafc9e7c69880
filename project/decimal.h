#ifndef HISTOGRAM_DECIMAL_H
#define HISTOGRAM_DECIMAL_H

#include <cstdint>

// Sets `value` to the double nearest to mantissa × 10^power, ties to even, negated when
// `negative`: the value that strtod gives for the decimal. It works from the mantissa alone, so
// it covers powers from -27 to 27 and answers only when it can be sure of the rounding. For
// other powers, and in the rare case of a product too close to halfway between two doubles, it
// returns false, leaves `value` alone, and the caller converts the text.
bool decimal_to_double(std::uint64_t mantissa, long long power, bool negative, double& value);

#endif
