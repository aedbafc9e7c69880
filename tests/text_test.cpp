/*
 * Checks the text histogram byte for byte, both on standard output and on a caller's stream. The
 * table of charts goes through one helper, which prints each chart by both routes, compares the
 * two and hands back the captured text for comparison with the expected string. Further tests look
 * at the column of the separator, at repeated calls and at the moments when output is flushed.
 * Tests that replace the buffer of std::cout share that global stream, so each has to give it back
 * before it ends.
 */
#include "text.h"

#include <gtest/gtest.h>

#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"

namespace {

// The chart as show_histogram_text writes it to standard output, which a stream of its own gets
// byte for byte.
std::string text_chart(const std::vector<size_t>& bins, size_t rows) {
  cout_capture out;
  show_histogram_text(bins, rows);
  std::ostringstream stream;
  histogram::write_histogram_text(stream, bins, rows);
  // A mismatch here is recorded without stopping the test, and the caller still gets the captured
  // text; the fatal ASSERT form would not compile in a function that returns a value.
  EXPECT_EQ(stream.str(), out.str()) << "written to a stream: " << bins.size() << " bins";
  return out.str();
}

std::string stars(size_t n) { return std::string(n, '*'); }

TEST(ShowHistogramText, Charts) {
  constexpr size_t largest = std::numeric_limits<size_t>::max();
  struct chart_case {
    const char* label;
    std::vector<size_t> bins;
    // An upper limit on the rows drawn, which may exceed the number of bins. The scale comes from
    // the drawn rows only: {50, 100} with one row gives 50 asterisks, but with two rows 50 / 100 *
    // 76 = 38.
    size_t rows;
    std::string expected;
  };
  // Bars are at most 76 asterisks long. A larger maximum scales every row, and fractions are
  // dropped: beside 77, a count of 76 gives 75.01, so 75 asterisks, and a count of 1 gives 0.99,
  // so none.
  const chart_case cases[] = {
      {"unscaled example", {3, 12, 0, 7}, 4, "  3|***\n 12|" + stars(12) + "\n  0|\n  7|*******\n"},
      {"scaled example",
       {200, 100, 50, 3, 0},
       5,
       "200|" + stars(76) + "\n100|" + stars(38) + "\n 50|" + stars(19) + "\n  3|*\n  0|\n"},
      {"76 is unscaled", {76, 1}, 2, " 76|" + stars(76) + "\n  1|*\n"},
      // Scaling 53 would give 53 / 76 * 76, just below 53, and 52 asterisks.
      {"76 beside 53 is unscaled", {76, 53}, 2, " 76|" + stars(76) + "\n 53|" + stars(53) + "\n"},
      {"77 is scaled", {77, 76, 1}, 3, " 77|" + stars(76) + "\n 76|" + stars(75) + "\n  1|\n"},
      {"106 beside 152 gets 52", {152, 106}, 2, "152|" + stars(76) + "\n106|" + stars(52) + "\n"},
      {"shared maximum", {90, 90}, 2, " 90|" + stars(76) + "\n 90|" + stars(76) + "\n"},
      {"leading blanks",
       {9, 10, 99, 100},
       4,
       "  9|" + stars(6) + "\n 10|" + stars(7) + "\n 99|" + stars(75) + "\n100|" + stars(76) +
           "\n"},
      {"four digits", {1000, 1}, 2, "1000|" + stars(76) + "\n  1|\n"},
      // The longest row there is: the largest count, of twenty digits where size_t has 64 bits,
      // and a whole bar.
      {"the largest count",
       {largest, largest / 2 + 1, 5},
       3,
       std::to_string(largest) + "|" + stars(76) + "\n" + std::to_string(largest / 2 + 1) + "|" +
           stars(38) + "\n  5|\n"},
      {"no rows", {5, 6}, 0, ""},
      {"all zero", {0, 0, 0}, 3, "  0|\n  0|\n  0|\n"},
      {"fewer rows: first only", {50, 100}, 1, " 50|" + stars(50) + "\n"},
      {"fewer rows: both", {50, 100}, 2, " 50|" + stars(38) + "\n100|" + stars(76) + "\n"},
      {"rows past the end are not read", {4, 2}, 5, "  4|****\n  2|**\n"},
      {"empty sequence", {}, 3, ""},
  };
  for (const chart_case& c : cases) {
    EXPECT_EQ(text_chart(c.bins, c.rows), c.expected) << c.label;
  }
}

TEST(ShowHistogramText, LeadingBlanksAlignTheSeparator) {
  const std::string out = text_chart({9, 10, 99, 100}, 4);
  std::istringstream lines(out);
  // A line without a separator fails too, since find then returns npos.
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.find('|'), 3u) << line;
}

TEST(ShowHistogramText, TwiceWritesTheSameChartTwice) {
  cout_capture out;
  show_histogram_text({3, 1}, 2);
  show_histogram_text({3, 1}, 2);
  EXPECT_EQ(out.str(), "  3|***\n  1|*\n  3|***\n  1|*\n");
}

// Records how much had been written at each flush.
class sync_recorder : public std::stringbuf {
 public:
  std::vector<size_t> syncs;

 protected:
  // A flush of the stream ends up here. The sizes are running totals because str() returns
  // everything written so far, and returning 0 reports success, where -1 would set badbit on the
  // stream.
  int sync() override {
    syncs.push_back(str().size());
    return 0;
  }
};

TEST(ShowHistogramText, FlushesAfterEveryRow) {
  sync_recorder recorder;
  std::streambuf* old = std::cout.rdbuf(&recorder);
  show_histogram_text({3, 12, 0}, 3);
  // The old buffer goes back before recorder is destroyed, or std::cout would keep a dangling
  // pointer.
  std::cout.rdbuf(old);
  // Rows of 7, 16 and 4 characters, each with its newline.
  EXPECT_EQ(recorder.syncs, (std::vector<size_t>{8, 25, 30}));

  sync_recorder stream_recorder;
  std::ostream stream(&stream_recorder);
  histogram::write_histogram_text(stream, {3, 12, 0}, 3);
  EXPECT_EQ(stream_recorder.syncs, (std::vector<size_t>{8, 25, 30}));
}

}  // namespace
