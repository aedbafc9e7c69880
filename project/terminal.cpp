// The questions about the terminal that standard C++ cannot answer.

#include "terminal.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace histogram {

#ifdef _WIN32
bool input_is_terminal() { return _isatty(0) != 0; }

bool error_is_terminal() { return _isatty(2) != 0; }

// A fixed answer: this branch asks Windows nothing, so callers there must treat one read as
// possibly taking several lines.
bool input_hands_over_lines() { return false; }

std::uint64_t characters_typed_ahead() { return 0; }
#else
bool input_is_terminal() { return isatty(STDIN_FILENO) != 0; }

bool error_is_terminal() { return isatty(STDERR_FILENO) != 0; }

bool input_hands_over_lines() {
  termios mode{};
  // tcgetattr fails when descriptor 0 is no terminal, and && then skips the flag test, giving
  // false.
  return tcgetattr(STDIN_FILENO, &mode) == 0 && (mode.c_lflag & ICANON) != 0;
}

std::uint64_t characters_typed_ahead() {
#ifdef FIONREAD
  int waiting = 0;
  // Testing above 0 before the cast matters: -1 would become 2^64 - 1.
  if (ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0) {
    return static_cast<std::uint64_t>(waiting);
  }
#endif
  return 0;
}
#endif

}  // namespace histogram
