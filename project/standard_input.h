#ifndef HISTOGRAM_STANDARD_INPUT_H
#define HISTOGRAM_STANDARD_INPUT_H

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "reader.h"

namespace histogram {

// The process's standard input, as a stream buffer for the token reader.
//
// It reads file descriptor 0 with the system's read call (read(2), or _read on Windows), which
// waits for no more than is there: from a terminal a read brings the line typed, from a pipe
// what the pipe holds, and from a file as much as was asked for. So one way of reading serves
// all three, with large reads everywhere. A read interrupted by a signal is made again; a read
// that fails throws std::ios_base::failure with the system's error code, so that a failure is
// never taken for the end of the input. Where the input is a file, seeking moves the
// descriptor's offset, so that the reader can leave the file just after the last character it
// consumed, for the next command to read on from there; a pipe or a terminal cannot seek.
//
// At a terminal a read hands over one line, up to and including its line feed, or as far as
// Ctrl-D ended it: nothing after the line that the reader needs is taken from the terminal, for
// it belongs to the program that reads the terminal next. In canonical mode the terminal hands
// over one line a read, of the lines that arrived in that mode. What arrived while the terminal
// was in raw mode, as a shell's line editor keeps it while it reads a command line, waits as
// one piece, its lines ended by carriage returns that were never translated; and outside
// canonical mode a read hands over everything that waits. So what waits when the object is
// made, and everything outside canonical mode, is read a character at a time, as a shell reads a
// terminal, and a line ends at a line feed or a carriage return (or, for what waited, where it
// ends). A line ended with Ctrl-D inside what waited at the start joins the line after it, as
// the terminal hands such text over without telling where the Ctrl-D was.
//
// On Windows, standard input that is not a console is put in binary mode when the object is
// made, so that a file's bytes arrive as they are: a CR LF stays two characters, which keeps
// the offsets true, and a Ctrl-Z is a character like any other. A console stays in text mode,
// where Ctrl-Z then Enter ends the input.
class standard_input : public std::streambuf {
 public:
  standard_input();
  standard_input(const standard_input&) = delete;
  standard_input& operator=(const standard_input&) = delete;

  std::streambuf& buffer() { return *this; }
  // How its reads wait, for the token reader.
  static constexpr source_reads reads = source_reads::what_is_there;

  // Takes one read of what waits at the terminal, ahead of the reader and without waiting: one
  // line, ended with Enter or with Ctrl-D, or an end of the input. It is kept as it came, and
  // handed over so, as if it were read then. False, taking nothing, where nothing waits (as far
  // as the system tells) or the input has ended: once an end of the input has been taken or
  // handed over, nothing after it is taken, for it is the next program's.
  bool take_waiting_read();
  // The reads taken ahead and not handed over yet, in order, the first perhaps in part: how
  // many, and each of them.
  [[nodiscard]] size_t reads_ahead() const { return read_ends_.size() - next_end_; }
  [[nodiscard]] std::string_view read_ahead(size_t i) const;
  // Whether the input has ended after the reads taken ahead.
  [[nodiscard]] bool ended_ahead() const { return ended_ahead_; }
  // How many characters have been taken ahead and not handed over yet, and the last of them, or
  // -1 where there are none.
  [[nodiscard]] std::uint64_t taken_ahead() const { return ahead_.size() - handed_; }
  [[nodiscard]] int last_taken_ahead() const {
    return taken_ahead() == 0 ? -1 : static_cast<unsigned char>(ahead_.back());
  }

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
  // One read, of what was taken ahead if anything was, else of the descriptor: at most n
  // characters into `out`, and 0 at the end of the input.
  std::streamsize next_read(char* out, std::streamsize n);
  // One read of the descriptor: at a terminal one line, as the class comment says.
  std::streamsize read_descriptor_once(char* out, std::streamsize n);

  char data_[4096]{};
  std::string ahead_;              // the reads taken ahead, one after the other
  std::vector<size_t> read_ends_;  // where each of them ends in ahead_, the first not handed over
  size_t handed_ = 0;              // how much of ahead_ has been handed over
  size_t next_end_ = 0;            // the index in read_ends_ of the read being handed over
  bool ended_ahead_ = false;       // the input ended after the reads taken ahead
  bool ended_ = false;             // an end of the input has been handed over
  bool terminal_ = false;          // standard input is a terminal
  std::uint64_t waited_left_ = 0;  // of what waited at the terminal at the start, still unread
};

}  // namespace histogram

#endif
