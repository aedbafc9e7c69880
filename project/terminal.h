#ifndef HISTOGRAM_TERMINAL_H
#define HISTOGRAM_TERMINAL_H

// Whether the process's standard input is a terminal, where a person types the input and can
// be asked again; false for a file, a pipe, or a closed standard input.
bool input_is_terminal();

#endif
