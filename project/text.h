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
// Each row is written, then the stream is flushed, as std::endl does. Nothing is written once
// the stream has failed; a write or flush that fails marks it bad, and where the stream asks for
// exceptions on badbit the failure reaches the caller as std::ios_base::failure, the rows before
// it written. The function keeps no state: threads may call it at once, each on a stream of its
// own (standard output is one stream).
HISTOGRAM_EXPORT void show_histogram_text(std::vector<size_t> bins, size_t rows);

namespace histogram {

// Writes the same chart to `out`, with the same flushes: the bytes show_histogram_text writes
// to standard output, so the chart can go to a string, a file or any stream of the caller's.
HISTOGRAM_EXPORT void write_histogram_text(std::ostream& out, std::vector<size_t> bins,
                                           size_t rows);

}  // namespace histogram

#endif
