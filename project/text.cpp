#include "text.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "rounding.h"

void show_histogram_text(std::vector<size_t> bins, size_t rows) {
  constexpr size_t line_width = 80;
  constexpr size_t count_column = 3;
  constexpr size_t separator = 1;
  constexpr size_t bar_limit = line_width - count_column - separator;

  rows = std::min(rows, bins.size());
  size_t largest = 0;
  for (size_t i = 0; i < rows; ++i) {
    if (bins[i] > largest) largest = bins[i];
  }
  const bool scaled = largest > bar_limit;

  const histogram::double_rounding arithmetic{};
  for (size_t i = 0; i < rows; ++i) {
    const size_t c = bins[i];
    if (c < 100) std::cout << ' ';
    if (c < 10) std::cout << ' ';
    std::cout << c << '|';
    // Scaled: the double quotient first, then the product, truncated toward zero.
    const size_t length =
        scaled ? static_cast<size_t>(arithmetic.product(
                     arithmetic.quotient(histogram::as_double(c), histogram::as_double(largest)),
                     static_cast<double>(bar_limit)))
               : c;
    std::cout << std::string(length, '*') << std::endl;
  }
}
