// A chart's writes to a caller's stream, made as one output function of the stream makes its
// own, so that both charts behave alike on every standard library.

#ifndef HISTOGRAM_STREAM_OUTPUT_H
#define HISTOGRAM_STREAM_OUTPUT_H

#include <cstddef>
#include <ostream>

namespace histogram {

// Held while a chart is written: one sentry for the whole chart, as an output function holds
// one, which first flushes the stream that `out` is tied to, and at the end flushes `out`
// where it asks for that after every output (unitbuf, as std::cerr does). The text goes
// straight to the stream buffer, so that the stream's flags, width, fill and locale change no
// byte of it.
//
// A chart that is not written whole sets failbit:
// - on a stream that has already failed, nothing is written;
// - a write that falls short, or a flush that fails, sets badbit as well, and nothing more is
//   written;
// - a stream buffer that throws sets badbit too. Where the stream asks for exceptions on
//   badbit, its exception goes on to the caller; elsewhere it is caught there.
// Setting a state bit that the stream asks for exceptions on throws std::ios_base::failure, as
// the stream's own functions do. A thread that is cancelled while a write waits is always left
// to unwind.
class chart_stream {
 public:
  explicit chart_stream(std::ostream& out);
  ~chart_stream() = default;
  chart_stream(const chart_stream&) = delete;
  chart_stream& operator=(const chart_stream&) = delete;

  // Writes `size` characters of `text` as they are.
  void write(const char* text, size_t size) {
    if (writing_) write_through(text, size);
  }
  // Has the stream buffer deliver what it holds, as std::endl does after its line feed.
  void flush();

 private:
  void write_through(const char* text, size_t size);
  // Runs `call` on the stream buffer, which returns whether it did all it was asked; the chart
  // stops where it did not, or threw.
  template <typename Call>
  void through_buffer(Call call);
  // The chart is not written further: failbit and `also` are set, which throws where the
  // stream asks.
  void stop(std::ios::iostate also);
  // The chart is not written further: badbit and failbit are set without throwing.
  void stop_quietly();

  std::ostream& out_;
  std::ostream::sentry sentry_;
  bool writing_;
};

}  // namespace histogram

#endif
