// The one question about the platform that standard C++ cannot answer.

#include "terminal.h"

#ifdef _WIN32
#include <io.h>

bool input_is_terminal() { return _isatty(0) != 0; }
#else
#include <unistd.h>

bool input_is_terminal() { return isatty(STDIN_FILENO) != 0; }
#endif
