#include "c_locale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace histogram {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Writes x as printf's `format` writes it, with '.' as the point: at most 31 characters.
char* format_c(char* out, const char* format, double x) {
  char text[48];
  const int n = std::snprintf(text, sizeof text, format, x);
  const auto length = static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1));
  if (!std::isfinite(x)) return std::copy(text, text + std::min<size_t>(length, 31), out);
  // A sign, the digits before the point, then the point and the digits after it, where there
  // are any, then the exponent, if any: "e", a sign and digits.
  const char* p = text;
  const char* const end = text + length;
  char* o = out;
  if (p < end && *p == '-') *o++ = *p++;
  while (p < end && is_digit(*p)) *o++ = *p++;
  if (p < end && *p != 'e') {  // the point, of one byte or several
    *o++ = '.';
    while (p < end && !is_digit(*p)) ++p;
  }
  return std::copy(p, end, o);
}

}  // namespace

char* format_g6_c(char* out, double x) { return format_c(out, "%.6g", x); }

std::string shortest_text(double x) {
  char text[32];
#if HISTOGRAM_FLOAT_CHARCONV
  const char* const end = std::to_chars(text, text + sizeof text, x).ptr;
#else
  const char* const end = format_c(text, "%.17g", x);
#endif
  return {text, static_cast<size_t>(end - text)};
}

}  // namespace histogram
