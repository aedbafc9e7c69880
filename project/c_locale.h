#ifndef HISTOGRAM_C_LOCALE_H
#define HISTOGRAM_C_LOCALE_H

#include <charconv>
#include <cstddef>
#include <string>

// Number text as the "C" locale writes and reads it, whatever locale the program has set.
//
// std::from_chars and std::to_chars for doubles are C++17, but older standard libraries lack
// them (libstdc++ before GCC 11, the libc++ of LLVM 14 and of older macOS toolchains). Where
// __cpp_lib_to_chars says they are missing (or HISTOGRAM_NO_FLOAT_CHARCONV asks to do without
// them, as one build of the tests does), the reader and the SVG writer use the functions
// below, which give the same results: strtod rounds correctly, as from_chars does, and "%.6g" is
// the format that to_chars with six digits of precision follows.
#if defined(__cpp_lib_to_chars) && !defined(HISTOGRAM_NO_FLOAT_CHARCONV)
#define HISTOGRAM_FLOAT_CHARCONV 1
#else
#define HISTOGRAM_FLOAT_CHARCONV 0
#endif

namespace histogram {

// strtod of `text`, a decimal number with '.' as its point; `parsed` is set to the number of
// characters strtod took.
double strtod_c(const std::string& text, size_t& parsed);

// Writes x as "%.6g" writes it, with '.' as the point, and returns the end of the text: at most
// 31 characters.
char* format_g6_c(char* out, double x);

}  // namespace histogram

#endif
