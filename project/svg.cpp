#include "svg.h"

#include <charconv>
#include <iostream>

namespace {

// Appends x as the output stream's default formatting writes it: the shortest of fixed and
// exponent notation with six significant digits, as printf's "%.6g" does. std::to_chars with
// a precision is specified to give exactly printf's text, without the stream's per-call cost.
void append_number(std::string& out, double x) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, x, std::chars_format::general, 6);
  out.append(text, result.ptr);
}

void write(const std::string& piece) {
  std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size()));
}

}  // namespace

void svg_begin(double width, double height) {
  std::string out = "<?xml version='1.0' encoding='UTF-8'?>\n<svg width='";
  append_number(out, width);
  out += "' height='";
  append_number(out, height);
  out += "' viewBox='0 0 ";
  append_number(out, width);
  out += ' ';
  append_number(out, height);
  out += "' xmlns='http://www.w3.org/2000/svg'>\n";
  write(out);
}

void svg_end() { std::cout.write("</svg>\n", 7); }

void svg_text(double x, double y, std::string text) {
  std::string out = "<text x='";
  out.reserve(out.size() + 48 + text.size());
  append_number(out, x);
  out += "' y='";
  append_number(out, y);
  out += "'>";
  out += text;
  out += "</text>";
  write(out);
}

void svg_rect(double x, double y, double width, double height, std::string stroke,
              std::string fill) {
  std::string out = "<rect x='";
  out.reserve(out.size() + 128 + stroke.size() + fill.size());
  append_number(out, x);
  out += "' y='";
  append_number(out, y);
  out += "' width='";
  append_number(out, width);
  out += "' height='";
  append_number(out, height);
  out += "' stroke='";
  out += stroke;
  out += "' fill='";
  out += fill;
  out += "' />";
  write(out);
}

void show_histogram_svg(const std::vector<size_t>& bins) {
  constexpr double image_width = 400;
  constexpr double image_height = 300;
  constexpr double label_width = 50;
  constexpr double bar_area_width = image_width - label_width;
  constexpr double label_gap = 10;
  constexpr double label_x = bar_area_width + label_gap;
  constexpr double row_height = 30;
  constexpr double label_baseline = 20;

  svg_begin(image_width, image_height);
  double maximum = bins.empty() ? 0 : static_cast<double>(bins[0]);
  for (const size_t count : bins) {
    const auto c = static_cast<double>(count);
    if (c > maximum) maximum = c;
  }
  double top = 0;
  for (const size_t count : bins) {
    // The quotient comes first, in floating point; with no count above 0 every bar is empty.
    const double bar_width =
        maximum > 0 ? static_cast<double>(count) / maximum * bar_area_width : 0;
    const double blank_width = bar_area_width - bar_width;
    svg_rect(0, top, blank_width, row_height, "white", "#ffffff");
    svg_text(label_x, top + label_baseline, std::to_string(count));
    svg_rect(blank_width, top, bar_width, row_height, "red", "#aaffaa");
    top += row_height;
  }
  svg_end();
}
