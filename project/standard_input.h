#ifndef HISTOGRAM_STANDARD_INPUT_H
#define HISTOGRAM_STANDARD_INPUT_H

#include <streambuf>

#include "reader.h"

#if defined(_WIN32)
#include <iostream>
#endif

// The process's standard input, as a stream buffer for the token reader.
//
// On POSIX systems it reads file descriptor 0 with read(2), which waits for no more than is
// there: from a terminal a read brings the line typed, from a pipe what the pipe holds, and from
// a file as much as was asked for. So one way of reading serves all three, with large reads
// everywhere. A read interrupted by a signal is made again; a read that fails throws
// std::ios_base::failure with the system's error code, so that a failure is never taken for the
// end of the input. Where the input can seek (a file), seeking moves the descriptor's offset, so
// that the reader can leave the file just after the last character it consumed, for the next
// command to read on from there.
//
// Elsewhere (Windows) it is std::cin's own buffer. That path builds but is not tested.
#if !defined(_WIN32)
class standard_input : public std::streambuf {
 public:
  standard_input() = default;
  standard_input(const standard_input&) = delete;
  standard_input& operator=(const standard_input&) = delete;

  std::streambuf& buffer() { return *this; }
  // How its reads wait, for the token reader.
  static constexpr source_reads reads = source_reads::what_is_there;

 protected:
  // One read of the descriptor into a small buffer of its own, for a caller that reads a
  // character at a time; the token reader does not.
  int_type underflow() override;
  // What underflow() brought and is still unread, or else one read straight into `s`: never
  // more than one read, so never a wait for more than is there.
  std::streamsize xsgetn(char* s, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir way,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  char data_[4096]{};
};
#else
class standard_input {
 public:
  std::streambuf& buffer() { return *std::cin.rdbuf(); }
  static constexpr source_reads reads = source_reads::may_wait_for_all;
};
#endif

#endif
