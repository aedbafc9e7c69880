#include "c_locale.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <string>

using namespace histogram;  // the library's own parts

namespace {

// The C library's conversions that stand in for from_chars and to_chars read and write '.' as
// the point whatever locale the program has set: here one whose decimal point is a comma, made
// by localedef in a folder of its own. (localedef writes the build machine's byte order unless
// told otherwise, and a big-endian program under an emulator reads its own.)
TEST(CLocale, ThePointUnderACommaLocale) {
  char folder[] = "/tmp/histogram-locale-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string made = std::string(folder) + "/de_DE.UTF-8";
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  const std::string byte_order = "--big-endian ";
#else
  const std::string byte_order = "";
#endif
  const bool defined =
      std::system(("localedef " + byte_order + "-i de_DE -f UTF-8 '" + made + "' > /dev/null 2>&1")
                      .c_str()) == 0;
  setenv("LOCPATH", folder, 1);
  const bool comma = defined && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr &&
                     std::string(std::localeconv()->decimal_point) == ",";
  size_t parsed = 0;
  const double value = comma ? strtod_c("2.5e1", parsed) : 0;
  char text[32];
  const std::string written = comma ? std::string(text, format_g6_c(text, 233.3333333)) : "";
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma (localedef and de_DE sources)";
  EXPECT_EQ(value, 25);
  EXPECT_EQ(parsed, 5u);
  EXPECT_EQ(written, "233.333");
}

}  // namespace
