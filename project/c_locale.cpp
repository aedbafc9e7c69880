#include "c_locale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "digits.h"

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

#if HISTOGRAM_FLOAT_CHARCONV
std::string shortest_text(double x) {
  char text[32];
  const char* const end = std::to_chars(text, text + sizeof text, x).ptr;
  return {text, static_cast<size_t>(end - text)};
}
#else
// What std::to_chars(x) writes, from the C library's conversions. Its digits are the fewest
// that read back as x: the first precision at which "%.*e", correctly rounded, reads back as x
// (the nearest decimal of that many digits lies in x's interval whenever any does), read in the
// locale they are written in. Its form is the shorter of the fixed and the scientific, the fixed
// where they are as long, and in the fixed form a whole number shows its exact digits ("%.0f").
std::string shortest_text(double x) {
  char text[48];
  if (!std::isfinite(x) || x == 0) {
    if (std::isnan(x)) return std::signbit(x) ? "-nan" : "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    return std::signbit(x) ? "-0" : "0";
  }
  for (int precision = 1; precision <= 17; ++precision) {  // 17 digits always read back
    std::snprintf(text, sizeof text, "%.*e", precision - 1, x);
    if (std::strtod(text, nullptr) == x) break;
  }
  // The digits and the exponent of "[-]d[<point>ddd]e<sign>dd".
  std::string digits;
  const char* p = text;
  const std::string sign = *p == '-' ? "-" : "";
  if (*p == '-') ++p;
  for (; *p != 'e' && *p != '\0'; ++p) {
    if (is_digit(*p)) digits += *p;
  }
  const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
  const auto count = static_cast<int>(digits.size());
  const std::string power =
      decimal_text(static_cast<unsigned>(exponent < 0 ? -exponent : exponent));
  const std::string scientific = sign + digits.substr(0, 1) +
                                 (count > 1 ? "." + digits.substr(1) : "") + "e" +
                                 (exponent < 0 ? "-" : "+") + (power.size() < 2 ? "0" : "") + power;
  std::string fixed;
  if (exponent >= count - 1) {
    std::snprintf(text, sizeof text, "%.0f", x);
    fixed = text;
  } else if (exponent >= 0) {
    const auto whole = static_cast<size_t>(exponent) + 1;
    fixed = sign + digits.substr(0, whole) + "." + digits.substr(whole);
  } else {
    fixed = sign + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  return fixed.size() <= scientific.size() ? fixed : scientific;
}
#endif

}  // namespace histogram
