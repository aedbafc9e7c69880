#ifndef HISTOGRAM_STANDARD_OUTPUT_H
#define HISTOGRAM_STANDARD_OUTPUT_H

namespace histogram {

// Makes the process's standard output carry the bytes written to it unchanged. On Windows it
// starts in text mode, which writes every line feed as CR LF; there it is put in binary mode.
// Elsewhere it does nothing. To be called before anything is written.
void write_output_unchanged();

}  // namespace histogram

#endif
