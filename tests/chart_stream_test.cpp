// Both charts on a caller's stream, as a caller sets it up: one that fails or throws part of the
// way, one whose format settings differ from the default.

#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <ios>
#include <iostream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "svg.h"
#include "text.h"

namespace {

// A file that is full after `room` characters: what does not fit is refused, as a write to a
// full disk is, or, with `throws`, the stream buffer throws, as a caller's own buffer may.
class full_file : public std::streambuf {
 public:
  full_file(size_t room, bool throws) : room_(room), throws_(throws) {}
  std::string written;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto fits = std::min(static_cast<size_t>(n), room_ - written.size());
    written.append(s, fits);
    if (fits < static_cast<size_t>(n) && throws_) throw std::runtime_error("the disk is gone");
    return static_cast<std::streamsize>(fits);
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  size_t room_;
  bool throws_;
};

// A stream buffer whose first write throws, and which takes every write after it: a chart
// must not write on past the throw.
class throws_once : public std::streambuf {
 public:
  std::string written;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (!thrown_) {
      thrown_ = true;
      throw std::runtime_error("the disk is gone");
    }
    written.append(s, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  bool thrown_ = false;
};

// Standard output sent to another stream buffer, with its exception mask, for the lifetime of
// the object.
class cout_redirect {
 public:
  cout_redirect(std::streambuf* to, std::ios::iostate exceptions)
      : old_(std::cout.rdbuf(to)), old_exceptions_(std::cout.exceptions()) {
    std::cout.exceptions(exceptions);
  }
  ~cout_redirect() {
    std::cout.exceptions(std::ios::goodbit);
    std::cout.rdbuf(old_);
    std::cout.clear();
    std::cout.exceptions(old_exceptions_);
  }
  cout_redirect(const cout_redirect&) = delete;
  cout_redirect& operator=(const cout_redirect&) = delete;

 private:
  std::streambuf* old_;
  std::ios::iostate old_exceptions_;
};

struct renderer {
  const char* label;
  std::function<void(std::ostream&)> write;  // on the given stream, or on standard output
  bool on_standard_output;
};

// Each chart, long enough to fill the file at every room below, in both forms.
const std::vector<size_t> svg_bins = {3, 1, 4, 1, 5, 9, 2, 6};
const std::vector<size_t> text_bins = {30, 10, 40, 10, 50, 90, 20, 60, 1234};
const renderer renderers[] = {
    {"write_histogram_svg",
     [](std::ostream& out) { histogram::write_histogram_svg(out, svg_bins); }, false},
    {"show_histogram_svg", [](std::ostream&) { show_histogram_svg(svg_bins); }, true},
    {"write_histogram_text",
     [](std::ostream& out) { histogram::write_histogram_text(out, text_bins, text_bins.size()); },
     false},
    {"show_histogram_text", [](std::ostream&) { show_histogram_text(text_bins, text_bins.size()); },
     true},
};

// What a renderer writes to a stream that takes everything.
std::string whole_chart(const renderer& r) {
  std::stringbuf buffer;
  std::ostream out(&buffer);
  if (r.on_standard_output) {
    const cout_redirect redirect(&buffer, std::ios::goodbit);
    r.write(std::cout);
  } else {
    r.write(out);
  }
  return buffer.str();
}

// What a renderer left: what it threw ("" for nothing, else the exception's kind) and the
// stream's state bits after it.
struct outcome {
  std::string thrown;
  bool bad;
  bool fail;
};

// Runs a renderer on `buffer`, with `before` set in the stream's state and then the given
// exception mask.
outcome run_on(const renderer& r, std::streambuf& buffer, std::ios::iostate exceptions,
               std::ios::iostate before = std::ios::goodbit) {
  std::ostream out(&buffer);
  outcome result{"", false, false};
  const auto run = [&](std::ostream& stream) {
    stream.setstate(before);
    stream.exceptions(exceptions);
    try {
      r.write(stream);
    } catch (const std::ios_base::failure&) {
      result.thrown = "ios_base::failure";
    } catch (const std::runtime_error& e) {
      result.thrown = e.what();
    }
    result.bad = stream.bad();
    result.fail = stream.fail();
  };
  if (r.on_standard_output) {
    const cout_redirect redirect(&buffer, std::ios::goodbit);
    run(std::cout);
  } else {
    run(out);
  }
  return result;
}

// A full disk, or a stream buffer that throws, part of the way: both charts, in both forms, end
// alike on every standard library. What fitted is written, and the stream is left bad and
// failed; where it asks for exceptions on badbit the failure reaches the caller, as the stream
// buffer's own exception where it threw one, and where it asks on failbit alone, as
// std::ios_base::failure.
TEST(ChartStreams, AFailedWriteEndsAlikeInBothCharts) {
  struct mask_case {
    const char* label;
    std::ios::iostate exceptions;
    const char* thrown_when_full;
    const char* thrown_when_throwing;
  };
  const mask_case masks[] = {
      {"no exceptions", std::ios::goodbit, "", ""},
      {"badbit", std::ios::badbit, "ios_base::failure", "the disk is gone"},
      {"failbit", std::ios::failbit, "ios_base::failure", "ios_base::failure"},
      {"badbit and failbit", std::ios::badbit | std::ios::failbit, "ios_base::failure",
       "the disk is gone"},
  };
  for (const renderer& r : renderers) {
    const std::string whole = whole_chart(r);
    ASSERT_GT(whole.size(), 100u) << r.label;
    for (const mask_case& m : masks) {
      for (const size_t room :
           {size_t{0}, size_t{1}, size_t{50}, whole.size() / 2, whole.size() - 1}) {
        for (const bool throws : {false, true}) {
          const std::string where = std::string(r.label) + ", " + m.label + ", room for " +
                                    std::to_string(room) + (throws ? ", throwing" : "");
          full_file file(room, throws);
          const outcome o = run_on(r, file, m.exceptions);
          EXPECT_EQ(o.thrown, throws ? m.thrown_when_throwing : m.thrown_when_full) << where;
          EXPECT_TRUE(o.bad) << where;
          EXPECT_TRUE(o.fail) << where;
          EXPECT_EQ(file.written, whole.substr(0, room)) << where;
        }
      }
      full_file roomy(whole.size(), false);
      const outcome o = run_on(r, roomy, m.exceptions);
      EXPECT_EQ(o.thrown, "") << r.label << ", " << m.label;
      EXPECT_FALSE(o.bad || o.fail) << r.label << ", " << m.label;
      EXPECT_EQ(roomy.written, whole) << r.label << ", " << m.label;
    }
  }
}

// A stream buffer that throws once: the chart stops there, as after a write that falls short,
// and writes nothing more, though the buffer would take it; the stream is left bad and failed.
TEST(ChartStreams, NothingIsWrittenAfterAThrow) {
  for (const renderer& r : renderers) {
    for (const std::ios::iostate exceptions : {std::ios::goodbit, std::ios::badbit}) {
      throws_once buffer;
      const outcome o = run_on(r, buffer, exceptions);
      const std::string where = std::string(r.label) + (exceptions ? ", badbit" : "");
      EXPECT_EQ(o.thrown, exceptions ? "the disk is gone" : "") << where;
      EXPECT_TRUE(o.bad && o.fail) << where;
      EXPECT_EQ(buffer.written, "") << where;
    }
  }
}

// On a stream that has failed already, or stands at its end, neither chart writes a byte: it
// sets failbit, which throws where the stream asks for it, and leaves badbit as it was.
TEST(ChartStreams, NothingOnAStreamThatIsNotGood) {
  struct state_case {
    const char* label;
    std::ios::iostate before;
    std::ios::iostate exceptions;
    const char* thrown;
    bool bad;
  };
  const state_case states[] = {
      {"failed", std::ios::failbit, std::ios::goodbit, "", false},
      {"failed, asking on badbit", std::ios::failbit, std::ios::badbit, "", false},
      {"bad", std::ios::badbit, std::ios::goodbit, "", true},
      {"at its end", std::ios::eofbit, std::ios::goodbit, "", false},
      {"at its end, asking on failbit", std::ios::eofbit, std::ios::failbit, "ios_base::failure",
       false},
  };
  for (const renderer& r : renderers) {
    for (const state_case& c : states) {
      full_file file(100000, false);
      const outcome o = run_on(r, file, c.exceptions, c.before);
      EXPECT_EQ(o.thrown, c.thrown) << r.label << ", " << c.label;
      EXPECT_EQ(o.bad, c.bad) << r.label << ", " << c.label;
      EXPECT_TRUE(o.fail) << r.label << ", " << c.label;
      EXPECT_EQ(file.written, "") << r.label << ", " << c.label;
    }
  }
}

// A stream buffer that holds what is written until it is flushed, then adds it to `out`.
class held_until_flushed : public std::streambuf {
 public:
  explicit held_until_flushed(std::string& out) : out_(out) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    held_.append(s, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) held_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  int sync() override {
    out_ += held_;
    held_.clear();
    return 0;
  }

 private:
  std::string& out_;
  std::string held_;
};

// A stream buffer that counts its flushes.
class counting_flushes : public std::stringbuf {
 public:
  size_t flushes = 0;

 protected:
  int sync() override {
    ++flushes;
    return 0;
  }
};

// Both charts, in both forms, first flush the stream that theirs is tied to, as every output
// function does, so that what was written there before comes first; and they flush their own
// stream only as their headers say: the SVG chart never, unless the stream asks for a flush after
// every output (unitbuf, as std::cerr does), and then once at its end; the text chart after
// every row.
TEST(ChartStreams, TheTiedStreamFirstAndTheFlushesTheHeadersSay) {
  for (const renderer& r : renderers) {
    const bool text = std::string(r.label).find("text") != std::string::npos;
    for (const bool unitbuf : {false, true}) {
      const std::string where = std::string(r.label) + (unitbuf ? ", unitbuf" : "");
      std::string file;
      held_until_flushed earlier(file);
      std::ostream before(&earlier);
      before << "before\n";
      counting_flushes chart_buffer;
      std::ostream chart(&chart_buffer);
      std::ostream& stream = r.on_standard_output ? std::cout : chart;
      const cout_redirect redirect(&chart_buffer, std::ios::goodbit);
      std::ostream* const tied = stream.tie(&before);
      const std::ios::fmtflags flags = stream.flags();
      if (unitbuf) stream.setf(std::ios::unitbuf);
      r.write(stream);
      stream.flags(flags);
      stream.tie(tied);
      EXPECT_EQ(file, "before\n") << where;
      EXPECT_EQ(chart_buffer.flushes, (text ? text_bins.size() : 0) + (unitbuf ? 1 : 0)) << where;
    }
  }
}

// Thousands grouped with a comma, as some locales do.
struct grouping_punctuation : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  std::string do_grouping() const override { return "\3"; }
  char do_decimal_point() const override { return ';'; }
};

// The stream's format settings, which formatted output would follow, change no byte of either
// chart.
TEST(ChartStreams, TheStreamsFormatChangesNothing) {
  struct setting {
    const char* label;
    std::function<void(std::ostream&)> apply;
  };
  const setting settings[] = {
      {"hex", [](std::ostream& out) { out << std::hex << std::showbase << std::uppercase; }},
      {"showpos", [](std::ostream& out) { out << std::showpos << std::showpoint; }},
      {"a width and a fill", [](std::ostream& out) { out << std::setw(12) << std::setfill('#'); }},
      {"left, in a width of 5", [](std::ostream& out) { out << std::left << std::setw(5); }},
      {"scientific, precision 2",
       [](std::ostream& out) { out << std::scientific << std::setprecision(2); }},
      {"a grouping locale",
       [](std::ostream& out) {
         out.imbue(std::locale(std::locale::classic(), new grouping_punctuation));
       }},
  };
  const std::vector<std::vector<size_t>> charts = {
      {3, 12, 0, 7}, {200, 100, 50, 3, 0}, {1234, 5}, {1234567, 2, 0}, {}};
  for (const std::vector<size_t>& bins : charts) {
    std::ostringstream plain_svg;
    histogram::write_histogram_svg(plain_svg, bins);
    std::ostringstream plain_text;
    histogram::write_histogram_text(plain_text, bins, bins.size());
    for (const setting& s : settings) {
      const std::string where = std::string(s.label) + ", " + std::to_string(bins.size()) + " bins";
      std::ostringstream svg;
      s.apply(svg);
      histogram::write_histogram_svg(svg, bins);
      EXPECT_EQ(svg.str(), plain_svg.str()) << where;
      std::ostringstream text;
      s.apply(text);
      histogram::write_histogram_text(text, bins, bins.size());
      EXPECT_EQ(text.str(), plain_text.str()) << where;
    }
  }
  // The rows of 1234 and 5, as the design writes them.
  std::ostringstream hex;
  hex << std::hex << std::setw(8) << std::setfill('0');
  histogram::write_histogram_text(hex, {1234, 5}, 2);
  EXPECT_EQ(hex.str(), "1234|" + std::string(76, '*') + "\n  5|\n");
}

}  // namespace
