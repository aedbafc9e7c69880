#ifndef HISTOGRAM_TERMINAL_H
#define HISTOGRAM_TERMINAL_H

#include <cstdint>

namespace histogram {

// Whether the process's standard input is a terminal, where a person types the input and can
// be asked again; false for a file, a pipe, or a closed standard input.
bool input_is_terminal();

// Whether the process's standard error is a terminal, which shows what is typed at it.
bool error_is_terminal();

// Whether the terminal on standard input hands typing over a line at a time (canonical mode), so
// that one read takes no more than one line; false where it does not, or cannot tell.
bool input_hands_over_lines();

// How many characters typed at the terminal on standard input wait to be read: lines typed
// ahead, which the terminal has shown already. 0 where the system cannot tell.
std::uint64_t characters_typed_ahead();

}  // namespace histogram

#endif
