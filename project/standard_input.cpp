// Standard input read from its file descriptor.

#include "standard_input.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ios>
#include <system_error>

#include "terminal.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <unistd.h>
#endif

namespace histogram {

namespace {

// The system's calls on file descriptor 0: a read of at most n characters, giving how many it
// read, 0 at the end of the input or -1 with errno set; and a seek, giving the new offset or -1.
#if defined(_WIN32)
long long read_descriptor(char* out, std::streamsize n) {
  return _read(0, out, static_cast<unsigned>(std::min<std::streamsize>(n, INT_MAX)));
}

// Only a file seeks: what _lseeki64 does with a pipe or a console is not defined.
long long seek_descriptor(long long offset, int whence) {
  struct _stat64 status {};
  if (_fstat64(0, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return -1;
  return _lseeki64(0, offset, whence);
}
#else
long long read_descriptor(char* out, std::streamsize n) {
  return ::read(STDIN_FILENO, out, static_cast<size_t>(std::min<std::streamsize>(n, SSIZE_MAX)));
}

long long seek_descriptor(long long offset, int whence) {
  return ::lseek(STDIN_FILENO, static_cast<off_t>(offset), whence);
}
#endif

// One read of standard input into `out`, made again when a signal interrupts it: what is there,
// up to n characters, or at least one once it arrives; 0 at the end of the input.
std::streamsize read_once(char* out, std::streamsize n) {
  for (;;) {
    const long long got = read_descriptor(out, n);
    if (got >= 0) return static_cast<std::streamsize>(got);
    if (errno != EINTR) {
      throw std::ios_base::failure("cannot read standard input",
                                   std::error_code(errno, std::generic_category()));
    }
  }
}

// On Windows, puts standard input in binary mode unless it is a console; elsewhere the bytes
// arrive as they are.
void read_bytes_unchanged() {
#if defined(_WIN32)
  if (_isatty(0) == 0) _setmode(0, _O_BINARY);
#endif
}

}  // namespace

standard_input::standard_input() {
  read_bytes_unchanged();
#if !defined(_WIN32)  // a console hands over a line a read
  terminal_ = input_is_terminal();
  if (terminal_ && input_hands_over_lines()) waited_left_ = characters_typed_ahead();
#endif
}

std::streamsize standard_input::read_descriptor_once(char* out, std::streamsize n) {
  if (!terminal_) return read_once(out, n);
  const bool canonical = input_hands_over_lines();
  if (canonical && waited_left_ == 0) return read_once(out, n);  // a line typed in that mode
  // A character at a time, to the end of the line. In canonical mode what waited at the start
  // is all there, and ends at the end of a line the terminal handed over.
  std::streamsize got = 0;
  while (got < n) {
    if (read_once(out + got, 1) == 0) break;
    const char c = out[got++];
    if (waited_left_ > 0 && --waited_left_ == 0 && canonical) break;
    if (c == '\n' || c == '\r') break;
  }
  return got;
}

std::streamsize standard_input::next_read(char* out, std::streamsize n) {
  if (taken_ahead() == 0) {
    if (ended_ahead_) {
      ended_ahead_ = false;  // handed over once, as the system would give it
      ended_ = true;
      return 0;
    }
    const std::streamsize got = read_descriptor_once(out, n);
    if (got == 0) ended_ = true;
    return got;
  }
  const size_t end = read_ends_[next_end_];
  const auto given = static_cast<size_t>(
      std::min<std::streamsize>(n, static_cast<std::streamsize>(end - handed_)));
  std::memcpy(out, ahead_.data() + handed_, given);
  handed_ += given;
  if (handed_ == end) ++next_end_;
  if (taken_ahead() == 0) {
    ahead_.clear();
    read_ends_.clear();
    handed_ = next_end_ = 0;
  }
  return static_cast<std::streamsize>(given);
}

bool standard_input::take_waiting_read() {
  // Outside canonical mode what waits need not hold a whole line, and reading it would wait.
  if (ended_ || ended_ahead_ || !input_hands_over_lines()) return false;
  const std::uint64_t waiting = characters_typed_ahead();
  if (waiting == 0) return false;
  const size_t before = ahead_.size();
  ahead_.resize(before + static_cast<size_t>(std::min<std::uint64_t>(waiting, 1 << 20)));
  const std::streamsize got =
      read_descriptor_once(&ahead_[before], static_cast<std::streamsize>(ahead_.size() - before));
  ahead_.resize(before + static_cast<size_t>(got));
  if (got == 0) {
    ended_ahead_ = true;
  } else {
    read_ends_.push_back(ahead_.size());
  }
  return true;
}

std::string_view standard_input::read_ahead(size_t i) const {
  const size_t k = next_end_ + i;
  const size_t from = i == 0 ? handed_ : read_ends_[k - 1];
  return {ahead_.data() + from, read_ends_[k] - from};
}

standard_input::int_type standard_input::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::streamsize got = next_read(data_, sizeof data_);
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
  if (buffered == 0) return next_read(s, n);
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
  const long long at = seek_descriptor(static_cast<long long>(off), whence);
  if (at < 0) return {off_type(-1)};  // a pipe or a terminal; the buffer stays as it is
  setg(nullptr, nullptr, nullptr);
  return {static_cast<off_type>(at)};
}

standard_input::pos_type standard_input::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

}  // namespace histogram
