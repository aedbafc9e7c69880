#include "read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "reader.h"

namespace {

// A read from a pipe brings at most what the pipe holds (64 KiB on Linux by default), so a
// block of that size takes such a read whole. The thread may run up to 4 MiB ahead: text that
// another core has only just written is slow to read, as its lines still sit in that core's own
// cache. With 512 KiB ahead, copying the blocks took the reader some 40 % of the time it took
// to read their numbers; at 4 MiB the text has moved on to the shared cache by the time the
// reader gets to it.
constexpr std::streamsize block_size = std::streamsize{1} << 16;
constexpr size_t most_waiting = 64;  // blocks read and not yet handed on

struct block {
  std::unique_ptr<char[]> data;  // block_size characters, of which the first `size` are read
  std::streamsize size = 0;
};

// Takes what the source holds, up to n characters, or waits for at least one; 0 at the end of
// the input.
std::streamsize take(std::streambuf& source, char* out, std::streamsize n) {
  const std::streamsize waiting = characters_waiting(source);
  return waiting > 0 ? source.sgetn(out, std::min(waiting, n)) : 0;
}

}  // namespace

// What the reading thread and the buffer share. The thread holds it too, so it lives on until
// both are done with it.
struct read_ahead_input::shared {
  explicit shared(std::streambuf& from) : source(from) {}

  std::streambuf& source;  // read by the thread alone
  std::mutex mutex;
  std::condition_variable arrived;   // a block is waiting, or the input has ended
  std::condition_variable room;      // fewer blocks are waiting, or the buffer has gone away
  std::deque<block> waiting;         // blocks read, in order
  std::vector<block> spare;          // blocks handed back, for the next reads
  std::streamsize waiting_size = 0;  // characters in `waiting`
  bool ended = false;                // the source has reported its end, or failed
  std::exception_ptr failure;        // why the source failed, if it did
  bool abandoned = false;            // the buffer has gone away
  block current;                     // the block the buffer reads from; the buffer's alone
};

read_ahead_input::read_ahead_input(std::streambuf& source)
    : shared_(std::make_shared<shared>(source)) {
  // Detached: a thread waiting for input that never comes must not hold up the program's end.
  std::thread(read_all, shared_).detach();
}

read_ahead_input::~read_ahead_input() {
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->abandoned = true;
  }
  shared_->room.notify_one();
}

read_ahead_input::int_type read_ahead_input::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.current.data) s.spare.push_back(std::move(s.current));
  s.arrived.wait(lock, [&] { return !s.waiting.empty() || s.ended; });
  if (s.waiting.empty()) {
    setg(nullptr, nullptr, nullptr);
    if (s.failure) std::rethrow_exception(s.failure);
    return traits_type::eof();
  }
  s.current = std::move(s.waiting.front());
  s.waiting.pop_front();
  s.waiting_size -= s.current.size;
  lock.unlock();
  s.room.notify_one();
  char* const first = s.current.data.get();
  setg(first, first, first + s.current.size);
  return traits_type::to_int_type(*first);
}

std::streamsize read_ahead_input::showmanyc() {
  const std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->waiting_size > 0) return shared_->waiting_size;
  return shared_->ended && !shared_->failure ? -1 : 0;
}

void read_ahead_input::read_all(const std::shared_ptr<shared>& s) {
  for (;;) {
    block next;
    {
      std::unique_lock<std::mutex> lock(s->mutex);
      s->room.wait(lock, [&] { return s->abandoned || s->waiting.size() < most_waiting; });
      if (s->abandoned) return;
      if (!s->spare.empty()) {
        next = std::move(s->spare.back());
        s->spare.pop_back();
      }
    }
    std::exception_ptr failure;
    try {
      if (!next.data) next.data.reset(new char[block_size]);
      next.size = take(s->source, next.data.get(), block_size);
    } catch (...) {
      failure = std::current_exception();
      next.size = 0;
    }
    const bool end = next.size <= 0;
    {
      const std::lock_guard<std::mutex> lock(s->mutex);
      if (end) {
        s->ended = true;
        s->failure = failure;
      } else {
        s->waiting_size += next.size;
        s->waiting.push_back(std::move(next));
      }
    }
    s->arrived.notify_one();
    if (end) return;
  }
}
