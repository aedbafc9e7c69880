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
// How a session starts.
struct terminal_setup {
  const char* output = nullptr;  // standard output is this file (as /dev/full), not the pipe
  // Standard error is this file instead of the terminal, which then shows only the typing, and
  // `screen` holds only that.
  const char* error = nullptr;
  long address_space_kb = 0;  // the tool has no more address space than this (RLIMIT_AS)
  // Typed before the tool starts, as during a `sleep 2;` before it: shown, and waiting for it.
  std::string typed_before;
  // Whether that typing arrives while the terminal is in raw mode, as while a shell's line
  // editor reads a command line: not shown, and with no carriage return translated. The
  // terminal is back in canonical mode before the tool starts.
  bool typed_raw = false;
  // Where not empty, the terminal runs `<shell> -c shell_script sh <the tool's command line>`, as
  // a person's shell runs commands, so that "$@" is the tool.
  std::string shell_script;
  const char* shell = "/bin/sh";
};

class terminal_session {
 public:
  explicit terminal_session(const terminal_setup& setup = {});
  ~terminal_session();
  terminal_session(const terminal_session&) = delete;
  terminal_session& operator=(const terminal_session&) = delete;

  // Whether this system lets the session see when the tool waits for input.
  static bool supported();

  // Types `text` (a line feed in it is the Enter key) and returns once the tool has taken in
  // what the terminal hands over and waits for more, or has ended; text that holds no line end
  // is only typed, since the terminal keeps it until the line ends. Returns whether the tool is
  // still running. (Under a shell, it returns at once.)
  bool type(const std::string& text);
  // Presses Ctrl-D, then as type().
  bool end_of_input() { return type("\x04"); }
  // Pastes `text` while the tool waits for input: all of it arrives at once, and the terminal
  // shows all of it before the tool takes any of it (the tool is stopped meanwhile), as when a
  // terminal's echo of a paste outruns the tool. Then as type(). What the terminal holds at once
  // is less than 4096 characters; type() a longer paste.
  bool paste(const std::string& text);
  // What wait() returns for a tool (or, under a shell, any program) that waits in a read of the
  // terminal for seconds, with everything typed: for typing that will not come. It is killed.
  static constexpr int still_waiting = -2;
  // Waits for the tool (or the shell) to end and returns its exit status, or 128 + the signal
  // number, or still_waiting.
  int wait();
  // Once the tool has ended, what the terminal still holds for the program that reads it next:
  // each line as typed, a Ctrl-D ("\x04") where one ended it.
  std::string left_for_next();

  std::string screen;    // what the tool wrote to the terminal
  std::string out;       // what it wrote to standard output
  long long writes = 0;  // the write calls the tool has made, by the last step that waited

 private:
  // Until the tool has ended or waits for input, with its read counter above `reads`.
  bool settle(long long reads);
  // What the tool has written to the screen, the output and the file of standard error.
  [[nodiscard]] size_t written() const;
  // Kills the tool and throws where it has written far more since written() was
  // `written_before` than a step writes: it writes without end.
  void check_not_running_away(size_t written_before);
  // The process of the session that waits in a read of the terminal, or -1.
  [[nodiscard]] pid_t waiting_reader() const;
  // Writes all of `text` to the terminal's other end, as typed, taking in what it shows meanwhile.
  void send(const std::string& text);
  // Sends `text` and waits until the terminal has shown it.
  void send_and_show(const std::string& text);
  void drain();
  bool reap(bool block);

  pid_t pid_ = -1;
  bool shell_ = false;
  std::string error_;  // the file of standard error, if not the terminal
  int master_ = -1;
  int slave_ = -1;  // kept open, so that what the tool leaves stays in the terminal
  int out_ = -1;
  int status_ = -1;
};

#endif
