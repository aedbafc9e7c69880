/*
 * Puts descriptor 1 in binary mode on Windows; elsewhere callers get an empty function.
 */
#include "standard_output.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace histogram {

#if defined(_WIN32)
void write_output_unchanged() { _setmode(1, _O_BINARY); }
#else
void write_output_unchanged() {}
#endif

}  // namespace histogram
