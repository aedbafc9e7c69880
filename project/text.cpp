#include "text.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <utility>

#include "digits.h"
#include "rounding.h"
#include "stream_output.h"

void show_histogram_text(std::vector<size_t> bins, size_t rows) {
  histogram::write_histogram_text(std::cout, std::move(bins), rows);
}

void histogram::write_histogram_text(std::ostream& out, std::vector<size_t> bins, size_t rows) {
  constexpr size_t line_width = 80;
  constexpr size_t count_column = 3;
  constexpr size_t separator = 1;
  constexpr size_t bar_limit = line_width - count_column - separator;
  constexpr size_t longest_count = 20;  // digits of a 64-bit count

  rows = std::min(rows, bins.size());
  size_t largest = 0;
  for (size_t i = 0; i < rows; ++i) {
    if (bins[i] > largest) largest = bins[i];
  }
  const bool scaled = largest > bar_limit;

  // A row is put together here and written with one write to the stream buffer, so that the
  // stream's flags, width, fill and locale, which formatted output would use, change nothing.
  chart_stream chart(out);
  char row[count_column - 1 + longest_count + separator + bar_limit + 1];
  const double_rounding arithmetic{};
  for (size_t i = 0; i < rows; ++i) {
    const size_t c = bins[i];
    char* end = row;
    if (c < 100) *end++ = ' ';
    if (c < 10) *end++ = ' ';
    end = write_decimal(end, c);
    *end++ = '|';
    // Scaled: the double quotient first, then the product, truncated toward zero. Either way
    // the bar is at most bar_limit long, as c is at most the largest count.
    const size_t length = scaled ? static_cast<size_t>(arithmetic.product(
                                       arithmetic.quotient(as_double(c), as_double(largest)),
                                       static_cast<double>(bar_limit)))
                                 : c;
    end = std::fill_n(end, std::min(length, bar_limit), '*');
    *end++ = '\n';
    chart.write(row, static_cast<size_t>(end - row));
    chart.flush();  // as std::endl does after the newline
  }
}
