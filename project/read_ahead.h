#ifndef HISTOGRAM_READ_AHEAD_H
#define HISTOGRAM_READ_AHEAD_H

#include <memory>
#include <streambuf>

// A stream buffer over a source that cannot seek (a pipe), whose reads are made by a thread of
// their own, so that moving the input out of the system overlaps with its use. The thread takes
// from the source what is there, or waits for at least one character, as a reader that must
// not wait for more input than it needs does; what it has taken waits in a few blocks, and it
// reads no further ahead than those hold. in_avail() tells how much has arrived.
//
// A failure of the source (an exception from its reads) ends the input there and is thrown
// again by the read that reaches that point. The source must outlive the program's use of
// standard input; when this buffer goes away, the thread stops after its current read, and the
// characters it has taken but not handed on are lost, as they are to any reader of a pipe.
class read_ahead_input : public std::streambuf {
 public:
  // Throws std::system_error when the thread cannot be started.
  explicit read_ahead_input(std::streambuf& source);
  ~read_ahead_input() override;
  read_ahead_input(const read_ahead_input&) = delete;
  read_ahead_input& operator=(const read_ahead_input&) = delete;

 protected:
  int_type underflow() override;
  std::streamsize showmanyc() override;

 private:
  struct shared;
  // The thread's work: reads the source into blocks until its end, or until the buffer goes.
  static void read_all(const std::shared_ptr<shared>& s);

  std::shared_ptr<shared> shared_;
};

#endif
