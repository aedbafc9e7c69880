#include "read_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <ios>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "extraction_oracle.h"
#include "reader.h"

namespace {

// A pipe as the test feeds it: each underflow hands out the next piece fed, waiting while there
// is none, and reports the end of input once the pipe is closed and drained (or fails then, if
// told to). It cannot seek, and in_avail() tells only what the current piece holds.
class fed_pipe : public std::streambuf {
 public:
  void feed(std::string piece) {
    const std::lock_guard<std::mutex> lock(mutex_);
    pieces_.push_back(std::move(piece));
    changed_.notify_all();
  }
  void close(bool failing = false) {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    failing_ = failing;
    changed_.notify_all();
  }
  // Waits until a read waits for input; false after 10 seconds.
  bool wait_for_reader() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_; });
  }
  int underflows() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return underflows_;
  }

 protected:
  int_type underflow() override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++underflows_;
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !pieces_.empty() || closed_; });
    waiting_ = false;
    if (pieces_.empty()) {
      if (failing_) throw std::ios_base::failure("the pipe broke");
      return traits_type::eof();
    }
    current_ = std::move(pieces_.front());
    pieces_.pop_front();
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pieces_;
  bool closed_ = false;
  bool failing_ = false;
  bool waiting_ = false;
  int underflows_ = 0;
  std::string current_;  // the reading thread's alone
};

// A pipe for one test, kept in a static reference by the caller. Never destroyed: the reading
// thread is detached, not joined, and may still hold it when the test ends.
fed_pipe& new_pipe() { return *new fed_pipe; }

// The numbers after the count, read over `source` in one batch; `last` says how the last read
// ended.
std::vector<double> read_counted(std::streambuf& source, read_status& last) {
  token_reader reader(source);
  const count_result count = reader.read_count();
  std::vector<double> numbers;
  last = count.status == read_status::ok ? reader.read_numbers(numbers, count.value) : count.status;
  return numbers;
}

TEST(ReadAhead, ReadsWhatThePipeBringsInAnyPieces) {
  std::mt19937 random(7);
  std::ostringstream text;
  const int n = 200000;
  text.precision(17);
  text << n << '\n';
  std::uniform_real_distribution<double> value(-1e6, 1e6);
  for (int i = 0; i < n; ++i) text << value(random) << (i % 10 == 9 ? '\n' : ' ');
  const std::string whole = text.str();

  std::stringbuf direct(whole);
  read_status expected_status{};
  const std::vector<double> expected = read_counted(direct, expected_status);
  ASSERT_EQ(expected_status, read_status::ok);
  ASSERT_EQ(expected.size(), static_cast<size_t>(n));

  // Pieces of 1 character to 300 KB, more than a block, so tokens straddle pieces and blocks.
  static fed_pipe& pipe = new_pipe();
  std::uniform_int_distribution<size_t> size(1, 300000);
  for (size_t at = 0; at < whole.size();) {
    const size_t piece = std::min(whole.size() - at, random() % 4 == 0 ? size_t{1} : size(random));
    pipe.feed(whole.substr(at, piece));
    at += piece;
  }
  pipe.close();
  read_ahead_input input(pipe);
  read_status status{};
  const std::vector<double> got = read_counted(input, status);
  EXPECT_EQ(status, read_status::ok);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(bits_of(got[i]), bits_of(expected[i])) << "number " << i + 1;
  }
  // The reader gave back the line feed after the last number, and the input ends after it.
  EXPECT_EQ(input.sbumpc(), '\n');
  EXPECT_EQ(input.sgetc(), std::streambuf::traits_type::eof());
}

TEST(ReadAhead, HandsOnWhatHasArrivedWithoutWaitingForMore) {
  static fed_pipe& pipe = new_pipe();
  read_ahead_input input(pipe);
  token_reader reader(input);
  pipe.feed("2 1.5 ");
  // The pipe stays open: each read must return on what it holds.
  EXPECT_EQ(reader.read_count().value, 2u);
  EXPECT_EQ(reader.read_number().value, 1.5);
  pipe.feed("-2.25\n");
  EXPECT_EQ(reader.read_number().value, -2.25);
  pipe.close();
  EXPECT_EQ(reader.read_number().status, read_status::end_of_input);
}

TEST(ReadAhead, AFailingPipeFailsTheReadThatReachesIt) {
  static fed_pipe& pipe = new_pipe();
  read_ahead_input input(pipe);
  token_reader reader(input);
  pipe.feed("2 1.5 ");
  pipe.close(/*failing=*/true);
  EXPECT_EQ(reader.read_count().value, 2u);
  EXPECT_EQ(reader.read_number().value, 1.5);
  try {
    (void)reader.read_number();
    FAIL() << "the failure of the pipe was not passed on";
  } catch (const std::ios_base::failure& e) {
    EXPECT_NE(std::string(e.what()).find("the pipe broke"), std::string::npos) << e.what();
  }
}

TEST(ReadAhead, GoesAwayWhileThePipeWaitsAndReadsNoFurther) {
  static fed_pipe& pipe = new_pipe();
  {
    read_ahead_input input(pipe);
    ASSERT_TRUE(pipe.wait_for_reader());
  }  // does not wait for the pipe
  // This ends the read that was waiting; then the thread stops, and asks the pipe no more.
  pipe.feed("1 2 3 ");
  pipe.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(pipe.underflows(), 1);
}

}  // namespace
