#include "svg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "chart_text.h"

namespace {

const std::string& head = chart_head;

// The chart of `bins` as show_histogram_svg writes it to standard output, which a stream of its
// own gets byte for byte.
std::string chart(const std::vector<size_t>& bins) {
  cout_capture out;
  show_histogram_svg(bins);
  std::ostringstream stream;
  histogram::write_histogram_svg(stream, bins);
  EXPECT_EQ(stream.str(), out.str()) << "written to a stream: " << bins.size() << " bins";
  return out.str();
}

std::string blank(const std::string& y, const std::string& width) {
  return "<rect x='0' y='" + y + "' width='" + width +
         "' height='30' stroke='white' fill='#ffffff' />";
}
std::string label(const std::string& y, const std::string& text) {
  return "<text x='360' y='" + y + "'>" + text + "</text>";
}
std::string bar(const std::string& x, const std::string& y, const std::string& width) {
  return "<rect x='" + x + "' y='" + y + "' width='" + width +
         "' height='30' stroke='red' fill='#aaffaa' />";
}

// The one row of a chart of one bin: a bar across the full 350 units, labelled `text`.
std::string full_row(const std::string& text) {
  return blank("0", "0") + label("20", text) + bar("0", "0", "350");
}

// Rows `first` to `first + n - 1` of a chart, each labelled `text`, each bar across the full 350
// units or, when not `full`, empty. Their coordinates are formatted by the stream, as far rows
// need exponents.
std::string rows(size_t first, size_t n, const std::string& text, bool full) {
  const auto number = [](size_t x) {
    std::ostringstream s;
    s << static_cast<double>(x);
    return s.str();
  };
  std::string out;
  for (size_t row = first; row < first + n; ++row) {
    const std::string y = number(row * 30);
    out += blank(y, full ? "0" : "350") + label(number(row * 30 + 20), text) +
           bar(full ? "0" : "350", y, full ? "350" : "0");
  }
  return out;
}

TEST(SvgWriters, EachPieceByteForByte) {
  struct writer_case {
    const char* label;
    void (*write)();
    std::string expected;
  };
  const writer_case cases[] = {
      {"begin", [] { svg_begin(400, 300); }, head},
      {"begin with fractions", [] { svg_begin(12.5, 0.25); },
       "<?xml version='1.0' encoding='UTF-8'?>\n<svg width='12.5' height='0.25' "
       "viewBox='0 0 12.5 0.25' xmlns='http://www.w3.org/2000/svg'>\n"},
      {"end", [] { svg_end(); }, "</svg>\n"},
      {"text", [] { svg_text(360, 20, "17"); }, "<text x='360' y='20'>17</text>"},
      {"text is not escaped", [] { svg_text(1.5, -2, "<&'>"); },
       "<text x='1.5' y='-2'><&'></text>"},
      {"rect", [] { svg_rect(0, 30, 233.3333333, 30, "red", "#aaffaa"); },
       "<rect x='0' y='30' width='233.333' height='30' stroke='red' fill='#aaffaa' />"},
      {"large coordinates use exponents", [] { svg_rect(1e6, 1234567, 0.0001, 0.00001, "", ""); },
       "<rect x='1e+06' y='1.23457e+06' width='0.0001' height='1e-05' stroke='' fill='' />"},
      // Rounding to six digits that carries into a new leading digit.
      {"rounding carries",
       [] { svg_rect(99.999951, 999999.5, 9.9999951e-5, 999999999999999, "", ""); },
       "<rect x='100' y='1e+06' width='0.0001' height='1e+15' stroke='' fill='' />"},
      {"rounding carries below one", [] { svg_text(0.999999951, 0.00099999951, ""); },
       "<text x='1' y='0.001'></text>"},
      // Longer than the writer collects in one piece.
      {"long text", [] { svg_text(1, 2, std::string(300, 'a') + std::string(300, 'b')); },
       "<text x='1' y='2'>" + std::string(300, 'a') + std::string(300, 'b') + "</text>"},
      {"long stroke and fill",
       [] { svg_rect(1, 2, 3, 4, std::string(400, 's') + "!", std::string(500, 'f') + "?"); },
       "<rect x='1' y='2' width='3' height='4' stroke='" + std::string(400, 's') + "!' fill='" +
           std::string(500, 'f') + "?' />"},
  };
  for (const writer_case& c : cases) {
    cout_capture out;
    c.write();
    EXPECT_EQ(out.str(), c.expected) << c.label;
  }
}

// An element is put together in a buffer of 256 characters: texts that fill it to the last
// character, or just overflow it, are written whole and in order.
TEST(SvgWriters, TextsAroundTheBufferSize) {
  for (size_t length = 230; length <= 260; ++length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    cout_capture out;
    svg_text(360, 20, text);
    EXPECT_EQ(out.str(), "<text x='360' y='20'>" + text + "</text>") << length << " characters";
  }
}

// Numbers are written as the stream's default formatting writes them.
TEST(SvgWriters, NumbersMatchStreamFormatting) {
  std::mt19937_64 random(7);
  std::vector<double> values = {0,
                                -0.0,
                                1,
                                30,
                                350,
                                999999,
                                999999.5,
                                1e6,
                                123456.5,
                                0.0001,
                                0.000099999,
                                99.999951,
                                9.9999951e-5,
                                999999999999999,
                                99999.95,
                                9.9999995,
                                0.00099999951,
                                233.3333333333,
                                116.66666666667,
                                1e-300,
                                5e-324,
                                1.7976931348623157e308,
                                2.5,
                                0.5e-5,
                                12345678};
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double x = 0;
    std::memcpy(&x, &bits, sizeof x);
    if (std::isfinite(x)) values.push_back(x);
    values.push_back(static_cast<double>(random() % 2000000) / 4);
    values.push_back(static_cast<double>(random() % 1000) / 7 * 350);
  }
  for (const double x : values) {
    std::ostringstream expected;
    expected << "<text x='" << x << "' y='" << -x << "'>t</text>";
    cout_capture out;
    svg_text(x, -x, "t");
    ASSERT_EQ(out.str(), expected.str());
  }
}

TEST(ShowHistogramSvg, CountsOneAndThree) {
  EXPECT_EQ(chart({1, 3}), head + blank("0", "233.333") + label("20", "1") +
                               bar("233.333", "0", "116.667") + blank("30", "0") +
                               label("50", "3") + bar("0", "30", "350") + "</svg>\n");
  // The same document, written out in full.
  EXPECT_EQ(chart({1, 3}),
            "<?xml version='1.0' encoding='UTF-8'?>\n"
            "<svg width='400' height='300' viewBox='0 0 400 300' "
            "xmlns='http://www.w3.org/2000/svg'>\n"
            "<rect x='0' y='0' width='233.333' height='30' stroke='white' fill='#ffffff' />"
            "<text x='360' y='20'>1</text>"
            "<rect x='233.333' y='0' width='116.667' height='30' stroke='red' fill='#aaffaa' />"
            "<rect x='0' y='30' width='0' height='30' stroke='white' fill='#ffffff' />"
            "<text x='360' y='50'>3</text>"
            "<rect x='0' y='30' width='350' height='30' stroke='red' fill='#aaffaa' />"
            "</svg>\n");
}

TEST(ShowHistogramSvg, Layouts) {
  struct layout_case {
    const char* label;
    std::vector<size_t> bins;
    std::string body;
    const char* width = "400";   // of the image, which only a label of five digits widens
    const char* height = "300";  // of the image, which only an eleventh row lengthens
  };
  const layout_case cases[] = {
      {"one bin", {5}, full_row("5")},
      {"equal counts",
       {2, 2, 2},
       blank("0", "0") + label("20", "2") + bar("0", "0", "350") + blank("30", "0") +
           label("50", "2") + bar("0", "30", "350") + blank("60", "0") + label("80", "2") +
           bar("0", "60", "350")},
      {"a zero count",
       {0, 4},
       blank("0", "350") + label("20", "0") + bar("350", "0", "0") + blank("30", "0") +
           label("50", "4") + bar("0", "30", "350")},
      {"quarters",
       {1, 4, 3},
       blank("0", "262.5") + label("20", "1") + bar("262.5", "0", "87.5") + blank("30", "0") +
           label("50", "4") + bar("0", "30", "350") + blank("60", "87.5") + label("80", "3") +
           bar("87.5", "60", "262.5")},
      {"no counts", {}, ""},
      {"all counts zero",
       {0, 0},
       blank("0", "350") + label("20", "0") + bar("350", "0", "0") + blank("30", "350") +
           label("50", "0") + bar("350", "30", "0")},
      // The label column holds four digits; a longer label widens the image to
      // 360 + 11 * digits, rounded up to a multiple of 10.
      {"four digits fit",
       {9999, 1},
       full_row("9999") + blank("30", "349.965") + label("50", "1") +
           bar("349.965", "30", "0.0350035"),
       "400"},
      {"five digits", {10000}, full_row("10000"), "420"},
      {"six digits", {999999}, full_row("999999"), "430"},
      // 285715 / 1000003 * 350 = 99.99995000015, written 100.
      {"widths that round up to a new digit",
       {285715, 1000003},
       blank("0", "250") + label("20", "285715") + bar("250", "0", "100") + blank("30", "0") +
           label("50", "1000003") + bar("0", "30", "350"),
       "440"},
      {"large count",
       {std::numeric_limits<size_t>::max()},
       full_row(std::to_string(std::numeric_limits<size_t>::max())),
       sizeof(size_t) == 8 ? "580" : "470"},
      // The image holds ten rows; with more bins it is 30 units high for each, down to the
      // bottom of the last row. Rows keep their coordinates and nothing is scaled.
      {"ten bins", std::vector<size_t>(10, 1), rows(0, 10, "1", true)},
      {"eleven bins", std::vector<size_t>(11, 1), rows(0, 11, "1", true), "400", "330"},
      {"twenty bins", std::vector<size_t>(20, 1), rows(0, 20, "1", true), "400", "600"},
      {"a height of a million, written with six digits", std::vector<size_t>(33334, 1),
       rows(0, 33334, "1", true), "400", "1.00002e+06"},
      {"a long label and many rows",
       {123456, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       full_row("123456") + rows(1, 11, "0", false),
       "430",
       "360"},
  };
  for (const layout_case& c : cases) {
    EXPECT_EQ(chart(c.bins), chart_head_of(c.width, c.height) + c.body + "</svg>\n") << c.label;
  }
}

// Keeps the first and the last characters written to it, for charts too long to hold.
class head_and_tail : public std::streambuf {
 public:
  explicit head_and_tail(size_t keep) : keep_(keep) {}
  std::string head, tail;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto size = static_cast<size_t>(n);
    head.append(s, std::min(size, keep_ - std::min(keep_, head.size())));
    tail.append(s, size);
    if (tail.size() > 2 * keep_) tail.erase(0, tail.size() - keep_);
    return n;
  }
  int_type overflow(int_type c) override {
    const char ch = traits_type::to_char_type(c);
    if (!traits_type::eq_int_type(c, traits_type::eof())) xsputn(&ch, 1);
    return traits_type::not_eof(c);
  }

 private:
  size_t keep_;
};

// From 333,334 rows on, six significant digits no longer write every top exactly, and rows
// overlap; the image still holds the last row as it is written: its top plus 30, rounded up to
// six significant digits.
TEST(ShowHistogramSvg, TheHeightHoldsTheLastRowAsWritten) {
  struct tall_case {
    size_t rows;
    const char* height;
    const char* last_top;    // (rows - 1) * 30, written with six digits
    const char* last_label;  // 20 below it
  };
  const tall_case cases[] = {
      {333333, "9.99999e+06", "9.99996e+06", "9.99998e+06"},  // 30 * 333333, exact
      {333334, "1.00001e+07", "9.99999e+06", "1e+07"},        // 9999990 + 30, rounded up
      {400000, "1.20001e+07", "1.2e+07", "1.2e+07"},          // 11999970 is written 1.2e+07
      // 99999960 is written 1e+08, and 1e+08 + 30 rounds up to a unit of 1000, not of 100.
      {3333333, "1.00001e+08", "1e+08", "1e+08"},
  };
  for (const tall_case& c : cases) {
    head_and_tail written(1000);
    std::ostream out(&written);
    histogram::write_histogram_svg(out, std::vector<size_t>(c.rows, 1));
    const std::string tall_head = chart_head_of("400", c.height);
    const std::string last_row = blank(c.last_top, "0") + label(c.last_label, "1") +
                                 bar("0", c.last_top, "350") + "</svg>\n";
    EXPECT_EQ(written.head.substr(0, tall_head.size()), tall_head) << c.rows;
    ASSERT_GE(written.tail.size(), last_row.size()) << c.rows;
    EXPECT_EQ(written.tail.substr(written.tail.size() - last_row.size()), last_row) << c.rows;
  }
}

TEST(ShowHistogramSvg, FarRowsUseExponentNotation) {
  const std::string out = chart(std::vector<size_t>(33335, 1));
  // Row 33334 has its top at 1000020 and its label at 1000040.
  const std::string last_row = blank("1.00002e+06", "0") + label("1.00004e+06", "1") +
                               bar("0", "1.00002e+06", "350") + "</svg>\n";
  ASSERT_GE(out.size(), last_row.size());
  EXPECT_EQ(out.substr(out.size() - last_row.size()), last_row);
}

}  // namespace
