#include "c_locale.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace histogram {

namespace {

// The decimal point of the C library's current locale: '.' unless the program has set
// another locale for numbers.
char locale_point() {
  const char* point = std::localeconv()->decimal_point;
  return point != nullptr && *point != '\0' ? *point : '.';
}

}  // namespace

double strtod_c(const std::string& text, size_t& parsed) {
  std::string local = text;
  std::replace(local.begin(), local.end(), '.', locale_point());
  char* end = nullptr;
  const double value = std::strtod(local.c_str(), &end);
  parsed = static_cast<size_t>(end - local.c_str());
  return value;
}

char* format_g6_c(char* out, double x) {
  char text[40];
  const int n = std::snprintf(text, sizeof text, "%.6g", x);
  const auto length = static_cast<size_t>(std::clamp(n, 0, 31));
  char* const end = std::copy(text, text + length, out);
  std::replace(out, end, locale_point(), '.');
  return end;
}

}  // namespace histogram
