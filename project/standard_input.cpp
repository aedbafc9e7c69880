// Standard input read from its file descriptor, where the system is POSIX.

#include "standard_input.h"

#if !defined(_WIN32)
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ios>
#include <system_error>

namespace {

// One read(2) of standard input into `out`, made again when a signal interrupts it: what is
// there, up to n characters, or at least one once it arrives; 0 at the end of the input.
std::streamsize read_once(char* out, std::streamsize n) {
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, out, static_cast<size_t>(n));
    if (got >= 0) return static_cast<std::streamsize>(got);
    if (errno != EINTR) {
      throw std::ios_base::failure("cannot read standard input",
                                   std::error_code(errno, std::generic_category()));
    }
  }
}

}  // namespace

standard_input::int_type standard_input::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::streamsize got = read_once(data_, sizeof data_);
  if (got == 0) {
    setg(nullptr, nullptr, nullptr);
    return traits_type::eof();
  }
  setg(data_, data_, data_ + got);
  return traits_type::to_int_type(*gptr());
}

std::streamsize standard_input::xsgetn(char* s, std::streamsize n) {
  if (n <= 0) return 0;
  const std::streamsize buffered = egptr() - gptr();
  if (buffered == 0) return read_once(s, n);
  const std::streamsize given = std::min(buffered, n);
  std::memcpy(s, gptr(), static_cast<size_t>(given));
  setg(eback(), gptr() + given, egptr());
  return given;
}

standard_input::pos_type standard_input::seekoff(off_type off, std::ios_base::seekdir way,
                                                 std::ios_base::openmode which) {
  if ((which & std::ios_base::in) == 0) return {off_type(-1)};
  int whence = SEEK_SET;
  if (way == std::ios_base::cur) {
    whence = SEEK_CUR;
    off -= egptr() - gptr();  // what the buffer holds unread has already left the descriptor
  } else if (way == std::ios_base::end) {
    whence = SEEK_END;
  }
  const off_t at = ::lseek(STDIN_FILENO, static_cast<off_t>(off), whence);
  if (at < 0) return {off_type(-1)};  // a pipe or a terminal; the buffer stays as it is
  setg(nullptr, nullptr, nullptr);
  return {static_cast<off_type>(at)};
}

standard_input::pos_type standard_input::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}
#endif
