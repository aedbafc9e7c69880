#include "svg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string_view>

#include "c_locale.h"
#include "decimal.h"
#include "digits.h"
#include "powers_of_ten.h"
#include "rounding.h"
#include "stream_output.h"

using histogram::chart_stream;
using histogram::exact_powers_of_ten;
using histogram::rounded_product;

namespace {

char* format_g6(char* out, double x);
constexpr size_t longest_number = 31;  // of format_g6

// Collects one element in a buffer on the stack and writes it to the chart's stream with one
// call, at finish(); whatever does not fit is written as it comes. A write can throw, so none is
// left to the destructor: an element whose writer throws is not written further.
class element_buffer {
 public:
  // The buffer is written before it is read; clearing it for every element would cost more
  // than writing the element.
  // cppcheck-suppress uninitMemberVar
  explicit element_buffer(chart_stream& out) : out_(out) {}
  element_buffer(const element_buffer&) = delete;
  element_buffer& operator=(const element_buffer&) = delete;
  ~element_buffer() = default;

  void append(std::string_view text) {
    if (text.size() > sizeof data_ - size_) {
      flush();
      if (text.size() > sizeof data_) {
        out_.write(text.data(), text.size());
        return;
      }
    }
    std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
  }

  // The fixed pieces of an element: their length is known here, so the copy is a few moves.
  template <size_t N>
  void append(const char (&literal)[N]) {
    constexpr size_t length = N - 1;
    static_assert(length <= sizeof data_, "an element's fixed piece fits the buffer");
    if (length > sizeof data_ - size_) flush();
    std::memcpy(data_ + size_, literal, length);
    size_ += length;
  }

  // Appends x as the stream's default formatting writes it (printf's "%.6g").
  void append_number(double x) {
    if (sizeof data_ - size_ < longest_number) flush();
    size_ = static_cast<size_t>(format_g6(data_ + size_, x) - data_);
  }
  // Anything but a double would be converted to one and written with six digits, so that a
  // count of 1234567 came out as 1.23457e+06: such a call does not compile.
  template <typename T>
  void append_number(T) = delete;

  // Writes what is collected: the end of every element.
  void finish() { flush(); }

 private:
  void flush() {
    const size_t size = size_;
    size_ = 0;
    out_.write(data_, size);
  }

  chart_stream& out_;
  char data_[256];
  size_t size_ = 0;
};

char* append_digits(char* out, std::uint64_t n) { return histogram::write_decimal(out, n); }

// The whole part of 0 <= x < 2^31. On the x87 unit the compiler's conversion to a whole number
// switches the unit's control word to rounding toward zero and back, which stalls the unit, some
// ten times for every row of the chart; there the whole part is taken from the bits of x
// instead: the mantissa with its hidden bit, shifted right by the places below the binary point.
// Elsewhere it is the compiler's own.
#if HISTOGRAM_X87_PRECISION_CONTROL
std::uint32_t whole_part(double x) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  constexpr std::uint64_t hidden_bit = std::uint64_t{1} << 52;
  const auto field = static_cast<int>(bits >> 52);  // x >= 0: no sign bit
  constexpr int field_of_one = 1023;
  if (field < field_of_one) return 0;
  return static_cast<std::uint32_t>(((bits & (hidden_bit - 1)) | hidden_bit) >>
                                    (52 - (field - field_of_one)));
}
#else
std::uint32_t whole_part(double x) { return static_cast<std::uint32_t>(x); }
#endif
// The same as a double.
double as_whole_double(std::uint32_t n) {
  return static_cast<double>(static_cast<std::int32_t>(n));
}

// Writes x with six significant digits as printf's "%.6g" does, at most 31 characters.
//
// std::to_chars with a precision gives exactly that text but is slow enough to dominate a chart
// of many bins, so the common cases take a shorter way with the same result:
// - whole numbers below a million (every row top and label position) are their own digits;
// - otherwise, for 1e-4 <= |x| < 1e15, x is scaled by an exact power of ten into [1e5, 1e6).
//   The scaling rounds once, so the scaled value is within 2^-53 (relative) of the exact
//   one; unless its fraction lies within 1e-6 of one half, rounding it to a whole number
//   gives the same six digits as rounding the exact value. Near one half, and for any other
//   x, to_chars decides.
char* format_g6(char* out, double x) {
  const auto exact = [&] {
#if HISTOGRAM_FLOAT_CHARCONV
    return std::to_chars(out, out + longest_number, x, std::chars_format::general, 6).ptr;
#else
    return histogram::format_g6_c(out, x);
#endif
  };
  if (x == 0) {  // every row's first x
    if (std::signbit(x)) *out++ = '-';
    *out++ = '0';
    return out;
  }
  if (!(x >= 1e-4 && x < 1e15)) return exact();  // negative numbers and NaN too
  if (x < 1e6) {
    const std::uint32_t whole = whole_part(x);
    if (x == as_whole_double(whole)) return append_digits(out, whole);
  }

  // The exponent of the leading digit, the largest e in [-4, 14] with 10^e <= x; found from 0
  // outwards, as chart values are mostly below a thousand.
  int exponent = 0;
  if (x >= 1) {
    while (exponent < 14 && x >= exact_powers_of_ten[exponent + 1]) ++exponent;
  } else {
    do {
      --exponent;
    } while (exponent > -4 && x < 1 / exact_powers_of_ten[-exponent]);
  }
  const double scaled =
      exponent >= 5 ? x / exact_powers_of_ten[exponent - 5] : x * exact_powers_of_ten[5 - exponent];
  if (!(scaled >= 1e5 && scaled < 1e6)) return exact();
  const std::uint32_t whole = whole_part(scaled);
  const double fraction = scaled - as_whole_double(whole);
  if (std::fabs(fraction - 0.5) < 1e-6) return exact();
  std::uint32_t digits = whole + (fraction > 0.5 ? 1 : 0);
  if (digits == 1000000) {
    digits = 100000;
    ++exponent;
  }

  // Six digits, 100000 to 999999, in room for as many as write_decimal may write.
  char six[20];
  histogram::write_decimal(six, digits);
  size_t kept = 6;  // trailing zeros are dropped, and the point with them
  while (kept > 1 && six[kept - 1] == '0') --kept;
  char* p = out;
  if (exponent >= 6) {
    *p++ = six[0];
    if (kept > 1) {
      *p++ = '.';
      p = std::copy(six + 1, six + kept, p);
    }
    *p++ = 'e';
    *p++ = '+';
    *p++ = static_cast<char>('0' + exponent / 10);
    *p++ = static_cast<char>('0' + exponent % 10);
  } else if (exponent >= 0) {
    const auto whole_digits = static_cast<size_t>(exponent) + 1;
    p = std::copy(six, six + whole_digits, p);
    if (kept > whole_digits) {
      *p++ = '.';
      p = std::copy(six + whole_digits, six + kept, p);
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int i = -1; i > exponent; --i) *p++ = '0';
    p = std::copy(six, six + kept, p);
  }
  return p;
}

// What format_g6 writes for x > 0, read back: x with six significant digits. The text is at
// most six digits, with a point, an exponent or both, so for x below 10^22 it is read exactly
// by one rounded multiplication or division (Clinger's fast path); beyond, x is its own
// estimate, which no chart needs.
double as_written(double x) {
  char text[longest_number];
  const char* const end = format_g6(text, x);
  std::uint64_t mantissa = 0;
  long long power = 0;
  const char* p = text;
  bool after_point = false;
  for (; p < end && *p != 'e'; ++p) {
    if (*p == '.') {
      after_point = true;
      continue;
    }
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
    if (after_point) --power;
  }
  if (p < end) {  // e, a sign and at least two digits
    const bool negative = p[1] == '-';
    long long exponent = 0;
    for (p += 2; p < end; ++p) exponent = exponent * 10 + (*p - '0');
    power += negative ? -exponent : exponent;
  }
  const histogram::decimal_value read =
      histogram::decimal_by_clinger(mantissa, power, false, histogram::double_rounding{});
  return read.ok ? read.value : x;
}

// The height of an image of `rows` rows of `row_height` that holds its last row as the document
// writes it: the row's top with six significant digits, plus the row's height, rounded up to
// a number of six significant digits, so that the height written is not below it either. Up to
// 333,333 rows of 30 every top is written exactly, and the height is 30 units a row; beyond, a
// top is written where its six digits put it, a little above or below its place.
double height_to_hold(size_t rows, double row_height) {
  const double last_top = rounded_product(static_cast<double>(rows - 1), row_height);
  const double bottom = histogram::rounded_sum(as_written(last_top), row_height);
  // The bottom is a whole number below 2^64 for any number of rows a vector can hold, and a
  // whole number of six significant digits is a double.
  const auto whole = static_cast<std::uint64_t>(bottom);
  std::uint64_t unit = 1;  // of the sixth significant digit
  while (whole / unit >= 1000000) unit *= 10;
  const std::uint64_t rounded_up = (whole + unit - 1) / unit * unit;
  return static_cast<double>(rounded_up);
}

// The element writers, on any stream.

void write_svg_begin(chart_stream& stream, double width, double height) {
  element_buffer out(stream);
  out.append("<?xml version='1.0' encoding='UTF-8'?>\n<svg width='");
  out.append_number(width);
  out.append("' height='");
  out.append_number(height);
  out.append("' viewBox='0 0 ");
  out.append_number(width);
  out.append(" ");
  out.append_number(height);
  out.append("' xmlns='http://www.w3.org/2000/svg'>\n");
  out.finish();
}

void write_svg_end(chart_stream& stream) {
  element_buffer out(stream);
  out.append("</svg>\n");
  out.finish();
}

void write_svg_text(chart_stream& stream, double x, double y, std::string_view text) {
  element_buffer out(stream);
  out.append("<text x='");
  out.append_number(x);
  out.append("' y='");
  out.append_number(y);
  out.append("'>");
  out.append(text);
  out.append("</text>");
  out.finish();
}

void write_svg_rect(chart_stream& stream, double x, double y, double width, double height,
                    std::string_view stroke, std::string_view fill) {
  element_buffer out(stream);
  out.append("<rect x='");
  out.append_number(x);
  out.append("' y='");
  out.append_number(y);
  out.append("' width='");
  out.append_number(width);
  out.append("' height='");
  out.append_number(height);
  out.append("' stroke='");
  out.append(stroke);
  out.append("' fill='");
  out.append(fill);
  out.append("' />");
  out.finish();
}

}  // namespace

// Each writer on standard output is an output function of its own, with its own sentry.

void svg_begin(double width, double height) {
  chart_stream out(std::cout);
  write_svg_begin(out, width, height);
}

void svg_end() {
  chart_stream out(std::cout);
  write_svg_end(out);
}

// The strings are taken by value, as the writers' interface has always had them.
// cppcheck-suppress passedByValue
void svg_text(double x, double y, std::string text) {
  chart_stream out(std::cout);
  write_svg_text(out, x, y, text);
}

// cppcheck-suppress passedByValue
void svg_rect(double x, double y, double width, double height, std::string stroke,
              std::string fill) {  // cppcheck-suppress passedByValue
  chart_stream out(std::cout);
  write_svg_rect(out, x, y, width, height, stroke, fill);
}

void show_histogram_svg(const std::vector<size_t>& bins) {
  histogram::write_histogram_svg(std::cout, bins);
}

void histogram::write_histogram_svg(std::ostream& out, const std::vector<size_t>& bins) {
  constexpr double image_width = 400;
  constexpr double image_height = 300;
  constexpr double label_width = 50;
  constexpr double bar_area_width = image_width - label_width;
  constexpr double label_gap = 10;
  constexpr double label_x = bar_area_width + label_gap;
  constexpr double row_height = 30;
  constexpr double label_baseline = 20;
  // The label column holds four digits. A longer label widens the image to the right, by the
  // room its digits need from the label's x: 11 units a digit, more than the 0.65 em of a 16 px
  // font that wide default fonts take, rounded up to a multiple of 10. Nothing else moves.
  constexpr size_t digits_that_fit = 4;
  constexpr size_t digit_room = 11;
  constexpr size_t width_step = 10;
  // The image holds ten rows. With more bins it grows downward to the bottom of the last row as
  // it is written, 30 units a bin, so that no row lies outside it. Nothing else moves.
  constexpr size_t rows_that_fit = 10;

  double maximum = bins.empty() ? 0 : histogram::as_double(bins[0]);
  size_t largest = 0;  // the longest label is the largest count's
  for (const size_t count : bins) {
    const double c = histogram::as_double(count);
    if (c > maximum) maximum = c;
    largest = std::max(largest, count);
  }
  char label[20];  // a count's digits
  const auto label_digits = static_cast<size_t>(append_digits(label, largest) - label);
  double width = image_width;
  if (label_digits > digits_that_fit) {
    const size_t needed = static_cast<size_t>(label_x) + digit_room * label_digits;
    const size_t rounded_up = (needed + width_step - 1) / width_step * width_step;
    width = static_cast<double>(rounded_up);
  }

  const double height =
      bins.size() > rows_that_fit ? height_to_hold(bins.size(), row_height) : image_height;

  chart_stream chart(out);
  write_svg_begin(chart, width, height);
  const histogram::double_rounding arithmetic{};
  double top = 0;
  for (const size_t count : bins) {
    // The quotient comes first, in floating point; with no count above 0 every bar is empty.
    const double bar_width =
        maximum > 0 ? arithmetic.product(arithmetic.quotient(histogram::as_double(count), maximum),
                                         bar_area_width)
                    : 0;
    const double blank_width = arithmetic.difference(bar_area_width, bar_width);
    write_svg_rect(chart, 0, top, blank_width, row_height, "white", "#ffffff");
    const auto digits = static_cast<size_t>(append_digits(label, count) - label);
    write_svg_text(chart, label_x, top + label_baseline, std::string_view(label, digits));
    write_svg_rect(chart, blank_width, top, bar_width, row_height, "red", "#aaffaa");
    top += row_height;
  }
  write_svg_end(chart);
}
