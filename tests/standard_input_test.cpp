#include "standard_input.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "reader.h"

using namespace histogram;  // the library's own parts

namespace {

// For the life of the object, file descriptor 0 is the read end of a pipe that the test writes
// to; the test process's own standard input comes back afterwards. A watchdog alarm ends the
// test process, should a read wait for input that never comes.
class piped_standard_input {
 public:
  piped_standard_input() {
    saved_ = dup(0);
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    dup2(ends[0], 0);
    close(ends[0]);
    write_end = ends[1];
    alarm(20);
  }
  ~piped_standard_input() {
    alarm(0);
    if (write_end >= 0) close(write_end);
    dup2(saved_, 0);
    close(saved_);
  }
  piped_standard_input(const piped_standard_input&) = delete;
  piped_standard_input& operator=(const piped_standard_input&) = delete;

  void write_text(const char* text) const {
    ASSERT_EQ(write(write_end, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
  }

  int write_end = -1;

 private:
  int saved_ = -1;
};

// Asked for as much as fits, as the tool asks, and a character at a time, as any stream reader
// may ask.
TEST(StandardInput, TakesWhatAPipeHoldsWithoutWaitingForMore) {
  for (const source_reads reads : {standard_input::reads, source_reads::may_wait_for_all}) {
    const char* const label = reads == standard_input::reads ? "as much as fits" : "in_avail()";
    piped_standard_input pipe;
    standard_input input;
    token_reader reader(input.buffer(), reads);
    pipe.write_text("2 1.5 ");
    // The pipe stays open: each read must return on what it holds.
    EXPECT_EQ(reader.read_count().value, 2u) << label;
    EXPECT_EQ(reader.read_number().value, 1.5) << label;
    pipe.write_text("-2.25\n");
    EXPECT_EQ(reader.read_number().value, -2.25) << label;
    close(pipe.write_end);
    pipe.write_end = -1;
    EXPECT_EQ(reader.read_number().status, read_status::end_of_input) << label;
  }
}

// The handler feeds the pipe that the interrupted read waits on.
volatile sig_atomic_t interrupted = 0;
int feed_on_signal = -1;
void feed_pipe(int /*signal*/) {
  interrupted = 1;
  const char text[] = "7 ";
  (void)!write(feed_on_signal, text, sizeof text - 1);
}

TEST(StandardInput, AReadInterruptedByASignalIsMadeAgain) {
  piped_standard_input pipe;
  feed_on_signal = pipe.write_end;
  struct sigaction action {};
  action.sa_handler = feed_pipe;  // and no SA_RESTART, so that the read fails with EINTR
  sigemptyset(&action.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

  standard_input input;
  token_reader reader(input.buffer(), standard_input::reads);
  // The signal comes while the read below waits on the empty pipe.
  const pthread_t reading = pthread_self();
  std::thread signaller([reading] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(reading, SIGUSR1);
  });
  count_result r{};
  EXPECT_NO_THROW(r = reader.read_count());
  signaller.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(interrupted, 1);
  EXPECT_EQ(r.status, read_status::ok);
  EXPECT_EQ(r.value, 7u);
}

}  // namespace
