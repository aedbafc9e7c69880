#include "c_locale.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "decimal.h"
#include "svg.h"
#include "text.h"

using namespace histogram;  // the library's own parts

namespace {

// A locale of the C library's, made by localedef in a folder of its own and set for the
// object's lifetime; `point` is its decimal point, and empty where it could not be made.
// (localedef writes the build machine's byte order unless told otherwise, and a big-endian
// program under an emulator reads its own.)
class made_locale {
 public:
  explicit made_locale(const std::string& name) {
    if (mkdtemp(folder_) == nullptr) return;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const std::string byte_order = "--big-endian ";
#else
    const std::string byte_order = "";
#endif
    const std::string made = std::string(folder_) + "/" + name + ".UTF-8";
    if (std::system(
            ("localedef " + byte_order + "-i " + name + " -f UTF-8 '" + made + "' > /dev/null 2>&1")
                .c_str()) != 0) {
      return;
    }
    setenv("LOCPATH", folder_, 1);
    if (std::setlocale(LC_ALL, (name + ".UTF-8").c_str()) != nullptr) {
      point = std::localeconv()->decimal_point;
    }
  }
  ~made_locale() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::system(("rm -rf '" + std::string(folder_) + "'").c_str());
  }
  made_locale(const made_locale&) = delete;
  made_locale& operator=(const made_locale&) = delete;

  std::string point;

 private:
  char folder_[30] = "/tmp/histogram-locale-XXXXXX";
};

// What the conversions and both charts give, for values whose text has a point, an exponent,
// or both, and charts whose numbers take every way of writing them: 8.75e-05 is a width that
// the C library writes where the standard library has no to_chars for doubles, and the height
// of 40000 rows, 1.2e+06, is read back to see that it holds the last row.
struct written {
  std::vector<double> values;
  std::vector<size_t> parsed;
  std::string text;
};

written everything_written() {
  written out;
  for (const char* text : {"2.5e1", "-0.125", "1.5e-3", "7", "1.e2"}) {
    size_t parsed = 0;
    out.values.push_back(strtod_c(text, parsed));
    out.parsed.push_back(parsed);
  }
  char text[32];
  for (const double x : {233.3333333, 8.75e-05, -1.5, 1e300, 0.0001, 1234567.0}) {
    out.text += std::string(text, format_g6_c(text, x)) + "\n";
  }
  std::ostringstream charts;
  histogram::write_histogram_svg(charts, {1, 4000000, 3});
  histogram::write_histogram_svg(charts, std::vector<size_t>(40000, 1));
  histogram::write_histogram_text(charts, {200, 100, 3}, 3);
  out.text += charts.str();
  return out;
}

// The C library's conversions that stand in for from_chars and to_chars read and write '.' as
// the point whatever locale the program has set, and both charts are the same bytes, however
// many bytes the locale's point has: a comma (de_DE), or the Arabic decimal separator, two
// bytes in UTF-8 (ps_AF).
TEST(CLocale, ThePointUnderEveryLocale) {
  const written expected = everything_written();
  EXPECT_EQ(expected.values, (std::vector<double>{25, -0.125, 0.0015, 7, 100}));
  EXPECT_EQ(expected.parsed, (std::vector<size_t>{5, 6, 6, 1, 4}));
  EXPECT_EQ(expected.text.substr(0, expected.text.find('<')),
            "233.333\n8.75e-05\n-1.5\n1e+300\n0.0001\n1.23457e+06\n");
  EXPECT_NE(expected.text.find("width='8.75e-05'"), std::string::npos);
  EXPECT_NE(expected.text.find("height='1.2e+06'"), std::string::npos);
  size_t tried = 0;
  for (const char* name : {"de_DE", "ps_AF"}) {
    const made_locale locale(name);
    if (locale.point.empty() || locale.point == ".") continue;
    ++tried;
    const written under = everything_written();
    EXPECT_EQ(under.values, expected.values) << name;
    EXPECT_EQ(under.parsed, expected.parsed) << name;
    const auto differ = std::mismatch(under.text.begin(), under.text.end(), expected.text.begin(),
                                      expected.text.end());
    EXPECT_EQ(under.text.size(), expected.text.size()) << name;
    EXPECT_TRUE(differ.first == under.text.end())
        << name << ": from byte " << differ.first - under.text.begin() << ", "
        << std::string(differ.first, under.text.end()).substr(0, 60);
  }
  if (tried == 0) GTEST_SKIP() << "no locale with another decimal point (localedef, de_DE, ps_AF)";
}

}  // namespace

namespace {

// A number as a message names it: the text that std::to_chars writes, the shortest that reads
// back as the number, from the C library's conversions where the standard library has no
// to_chars for doubles.
TEST(CLocale, ShortestText) {
  struct text_case {
    double x;
    const char* text;
  };
  const text_case cases[] = {
      {7.5, "7.5"},
      {5.000000000000001, "5.000000000000001"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {0.0001, "1e-04"},  // shorter than 0.0001
      {0.001, "0.001"},   // as long as 1e-03: fixed
      {1e-5, "1e-05"},
      {100000, "1e+05"},
      {123000, "123000"},
      {1234567, "1234567"},
      {1e15, "1e+15"},
      {12345678901234568.0, "12345678901234568"},
      {123456789012345683968.0, "123456789012345683968"},  // a whole number's exact digits
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-2.5, "-2.5"},
      {-0.0, "-0"},
      {0.0, "0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      // A NaN's sign, as to_chars writes it: a range of -NaN is named so in a refusal.
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
  };
  for (const text_case& c : cases) EXPECT_EQ(shortest_text(c.x), c.text) << c.text;
#if defined(__cpp_lib_to_chars) && !HISTOGRAM_FLOAT_CHARCONV
  // Where the C library's way is in use beside a to_chars (a build that asks for it), against
  // the standard library's own, on doubles of every magnitude.
  std::mt19937_64 random(20270103);
  for (int i = 0; i < 50000; ++i) {
    const std::uint64_t bits = random();
    double x = 0;
    std::memcpy(&x, &bits, sizeof x);
    if (i % 2 == 0)
      x = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 140) - 70);
    char text[32];
    const std::string expected(text, std::to_chars(text, text + sizeof text, x).ptr);
    if (std::isnan(x)) continue;
    ASSERT_EQ(shortest_text(x), expected) << i;
  }
#endif
}

}  // namespace
