#ifndef HISTOGRAM_TEXT_H
#define HISTOGRAM_TEXT_H

#include <histogram/export.h>

#include <cstddef>
#include <iosfwd>
#include <vector>

// Writes the first `rows` counts of `bins` to standard output as a chart of asterisks, one row
// per bin: the count right-aligned in three columns, "|", the bar, a newline, then a flush.
// Bars are as long as their counts while the largest charted count is at most 76; above that
// each bar is count / largest * 76 asterisks, truncated, so rows of three-digit counts fit 80
// columns. A row count larger than the sequence is limited to its size: only the counts that
// are there are charted, and nothing past the end is read. The counts are written in plain
// decimal, whatever the stream's flags, width, fill or locale.
//
// The chart is one output function of the stream: it first flushes the stream that the stream
// is tied to; then each row is written, and the stream flushed, as std::endl does (and once more
// at the end where the stream asks for a flush after every output, unitbuf). A chart that is not
// written whole sets failbit: on a stream that is not good nothing is written; a write or flush
// that fails, or a stream buffer that throws, sets badbit as well and ends the chart, the rows
// before it written. Where the stream asks for exceptions on badbit, that failure reaches the
// caller as std::ios_base::failure, or as the stream buffer's own exception; where it asks only
// on failbit, as std::ios_base::failure. The function keeps no state: threads may call it at
// once, each on a stream of its own (standard output is one stream).
HISTOGRAM_EXPORT void show_histogram_text(std::vector<size_t> bins, size_t rows);

namespace histogram {

// Writes the same chart to `out`, with the same flushes: the bytes show_histogram_text writes
// to standard output, so the chart can go to a string, a file or any stream of the caller's.
HISTOGRAM_EXPORT void write_histogram_text(std::ostream& out, std::vector<size_t> bins,
                                           size_t rows);

}  // namespace histogram

#endif
