#ifndef HISTOGRAM_DIGITS_H
#define HISTOGRAM_DIGITS_H

#include <cstdint>
#include <string>

namespace histogram {

// Writes n in decimal digits at `out`, which has room for 20, and returns the end of them: what
// std::to_chars writes for n. The library does not call std::to_chars or std::to_string for
// whole numbers, as GCC's standard library keeps their table of digits in an object of GNU unique
// binding, which the static library would then carry into a caller's shared object, which could
// then never be unloaded.
inline char* write_decimal(char* out, std::uint64_t n) {
  char reversed[20];
  int length = 0;
  do {
    reversed[length++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (length > 0) *out++ = reversed[--length];
  return out;
}

// n in decimal digits, as std::to_string writes it.
inline std::string decimal_text(std::uint64_t n) {
  char digits[20];
  return {digits, write_decimal(digits, n)};
}

}  // namespace histogram

#endif
