#include "stream_output.h"

#include <ios>
#include <streambuf>

#if defined(__GLIBCXX__)
#include <cxxabi.h>  // abi::__forced_unwind
#endif

namespace histogram {

chart_stream::chart_stream(std::ostream& out)
    : out_(out), sentry_(out), writing_(static_cast<bool>(sentry_)) {
  if (!writing_) out_.setstate(std::ios::failbit);
}

void chart_stream::write_through(const char* text, size_t size) {
  const auto wanted = static_cast<std::streamsize>(size);
  through_buffer([&](std::streambuf& buffer) { return buffer.sputn(text, wanted) == wanted; });
}

void chart_stream::flush() {
  if (writing_) through_buffer([](std::streambuf& buffer) { return buffer.pubsync() != -1; });
}

template <typename Call>
void chart_stream::through_buffer(Call call) {
  std::streambuf* const buffer = out_.rdbuf();
  bool done = false;
  try {
    done = buffer != nullptr && call(*buffer);
#if defined(__GLIBCXX__)
  } catch (const abi::__forced_unwind&) {
    // The thread is being cancelled: the unwinding must go on, whatever the stream asks.
    stop_quietly();
    throw;
#endif
  } catch (...) {
    stop_quietly();
    if ((out_.exceptions() & std::ios::badbit) != 0) throw;
    out_.setstate(std::ios::failbit);  // which throws where the stream asks for it
    return;
  }
  if (!done) stop(std::ios::badbit);
}

void chart_stream::stop(std::ios::iostate also) {
  writing_ = false;
  out_.setstate(std::ios::failbit | also);
}

void chart_stream::stop_quietly() {
  writing_ = false;
  try {
    out_.setstate(std::ios::badbit | std::ios::failbit);
  } catch (const std::ios_base::failure&) {  // the state is set all the same
  }
}

}  // namespace histogram
