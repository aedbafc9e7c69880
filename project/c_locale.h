#ifndef HISTOGRAM_C_LOCALE_H
#define HISTOGRAM_C_LOCALE_H

#include <charconv>
#include <string>

// Number text as the "C" locale writes it, whatever locale the program has set.
//
// std::from_chars and std::to_chars for doubles are C++17, but older standard libraries lack
// them (libstdc++ before GCC 11, the libc++ of LLVM 14 and of older macOS toolchains). Where
// __cpp_lib_to_chars says they are missing (or HISTOGRAM_NO_FLOAT_CHARCONV asks to do without
// them, as one build of the tests does), the SVG writer uses format_g6_c below, and the reader
// strtod_c (decimal.h), which give the same results: "%.6g" is the format that to_chars with
// six digits of precision follows, and strtod rounds correctly, as from_chars does.
#if defined(__cpp_lib_to_chars) && !defined(HISTOGRAM_NO_FLOAT_CHARCONV)
#define HISTOGRAM_FLOAT_CHARCONV 1
#else
#define HISTOGRAM_FLOAT_CHARCONV 0
#endif

namespace histogram {

// Writes x as "%.6g" writes it, with '.' as the point, and returns the end of the text: at most
// 31 characters. The C library writes the decimal point of its locale, which may be several
// bytes (the Arabic "\xD9\xAB"); whatever stands where the point stands is written as '.',
// without asking the locale (localeconv() is not safe while other threads run).
char* format_g6_c(char* out, double x);

// x as the shortest text that reads back as x (std::to_chars), or, where the standard library
// has no to_chars for doubles, with 17 significant digits ("%.17g"), which read back as x too;
// with '.' as the point either way. For messages that name a number.
std::string shortest_text(double x);

}  // namespace histogram

#endif
