#ifndef HISTOGRAM_TESTS_TERMINAL_SESSION_H
#define HISTOGRAM_TESTS_TERMINAL_SESSION_H

#include <sys/types.h>

#include <string>

// The built tool at a pseudo-terminal, as a person at a terminal would run it: standard input
// and standard error are the terminal (canonical mode, so input arrives a line at a time and
// Ctrl-D ends it), standard output goes to a pipe. The terminal shows the typing as it is typed
// and does not translate line feeds, so `screen` holds what a person sees, byte for byte: what
// was typed, a line feed for each Enter (Ctrl-D shows nothing), and what the tool wrote to
// standard error.
//
// No step waits for a fixed time: each waits until the tool has ended or is blocked reading
// the terminal after taking in everything typed so far, which Linux tells through /proc.
class terminal_session {
 public:
  // With `output`, standard output is that file (as /dev/full) instead of the pipe; with
  // `error`, standard error is that file instead of the terminal, which then shows only the
  // typing, and `screen` holds only that; with `address_space_kb`, the tool has no more address
  // space than that (RLIMIT_AS).
  explicit terminal_session(const char* output = nullptr, const char* error = nullptr,
                            long address_space_kb = 0);
  ~terminal_session();
  terminal_session(const terminal_session&) = delete;
  terminal_session& operator=(const terminal_session&) = delete;

  // Whether this system lets the session see when the tool waits for input.
  static bool supported();

  // Types `text` (a line feed in it is the Enter key) and returns once the tool has taken in
  // what the terminal hands over and waits for more, or has ended; text that holds no line end
  // is only typed, since the terminal keeps it until the line ends. Returns whether the tool is
  // still running.
  bool type(const std::string& text);
  // Presses Ctrl-D, then as type().
  bool end_of_input() { return type("\x04"); }
  // Pastes `text` while the tool waits for input: all of it arrives at once, and the terminal
  // shows all of it before the tool takes any of it (the tool is stopped meanwhile), as when a
  // terminal's echo of a paste outruns the tool. Then as type().
  bool paste(const std::string& text);
  // Waits for the tool to end and returns its exit status, or 128 + the signal number. A tool
  // that waits for input instead, for seconds, waits for typing that will not come: that throws
  // std::runtime_error with the screen so far.
  int wait();

  std::string screen;    // what the tool wrote to the terminal
  std::string out;       // what it wrote to standard output
  long long writes = 0;  // the write calls the tool has made, by the last step that waited

 private:
  // Until the tool has ended or waits for input, with its read counter above `reads`.
  bool settle(long long reads);
  void drain();
  bool reap(bool block);

  pid_t pid_ = -1;
  int master_ = -1;
  int out_ = -1;
  int status_ = -1;
};

#endif
