#ifndef HISTOGRAM_SVG_H
#define HISTOGRAM_SVG_H

#include <histogram/export.h>

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

// The SVG element writers. Each writes one piece of the document to standard output, with
// attribute values between apostrophes and numbers in the stream's default format (six
// significant digits), whatever the stream's flags, precision or locale, and whatever locale the
// C library has. Text, stroke and fill are written byte for byte, unescaped. The caller keeps the
// order begin, elements, end.
//
// Each of these functions, and the chart below, is one output function of the stream: it first
// flushes the stream that the stream is tied to, and flushes the stream itself only where it
// asks for that after every output (unitbuf), once at the end. A piece or a chart that is not
// written whole sets failbit: on a stream that is not good nothing is written; a write that
// falls short, or a stream buffer that throws, sets badbit as well and ends the writing, what
// was written before it written. Where the stream asks for exceptions on badbit, that failure
// reaches the caller as std::ios_base::failure, or as the stream buffer's own exception; where
// it asks only on failbit, as std::ios_base::failure. The caller checks the stream at the end.
// No function keeps state: threads may call them at once, each on a stream of its own
// (standard output is one stream).

// Writes the XML declaration and the opening svg element, each line ending in a line feed.
HISTOGRAM_EXPORT void svg_begin(double width, double height);
// Writes the closing svg element and a line feed.
HISTOGRAM_EXPORT void svg_end();
// Writes a text element whose baseline starts at (x, y).
HISTOGRAM_EXPORT void svg_text(double x, double y, std::string text);
// Writes a rect element.
HISTOGRAM_EXPORT void svg_rect(double x, double y, double width, double height, std::string stroke,
                               std::string fill);

// Writes the whole chart of `bins` to standard output: a 400 by 300 document with one row per
// bin, 30 units high, whose bar ends at x = 350 and is as long, relative to 350, as its count
// is relative to the largest count; the count stands to the right of it, at x = 360. An empty
// sequence gives a document with no rows; when every count is 0, every bar has width 0.
//
// The image holds ten rows. With K > 10 bins it (its height and its viewBox's height) grows
// downward to 30 K, the bottom of the last row: 330 for 11 bins, 600 for 20, 1.2e+06 for
// 40000, written with six significant digits like every other number. From 333,334 bins on,
// where six digits no longer write every row's top exactly, it is the last row's top as written
// plus 30, rounded up to six significant digits: 1.20001e+07 for 400000 bins, whose last row is
// written at 1.2e+07.
//
// The label column holds counts of up to four digits. When the largest count has d > 4 digits,
// the image (its width and its viewBox's width) grows to the right to 360 + 11 d, rounded up to
// a multiple of 10, so that the label is drawn whole: 420 for five digits, 440 for seven, 580
// for twenty. The two rules are independent, and nothing else in the document changes.
HISTOGRAM_EXPORT void show_histogram_svg(const std::vector<size_t>& bins);

namespace histogram {

// Writes the chart of `bins` to `out`: the same bytes as show_histogram_svg writes to standard
// output, so the chart can go to a string (std::ostringstream), a file or any stream of the
// caller's. It flushes and fails as the writers above do.
HISTOGRAM_EXPORT void write_histogram_svg(std::ostream& out, const std::vector<size_t>& bins);

}  // namespace histogram

#endif
