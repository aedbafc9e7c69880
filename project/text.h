#ifndef HISTOGRAM_TEXT_H
#define HISTOGRAM_TEXT_H

#include <cstddef>
#include <vector>

// Writes the first `rows` counts of `bins` to standard output as a chart of asterisks, one row
// per bin: the count right-aligned in three columns, "|", the bar, a newline, then a flush.
// Bars are as long as their counts while the largest charted count is at most 76; above that
// each bar is count / largest * 76 asterisks, truncated, so rows of three-digit counts fit 80
// columns. A row count larger than the sequence is limited to its size: only the counts that
// are there are charted, and nothing past the end is read.
void show_histogram_text(std::vector<size_t> bins, size_t rows);

#endif
