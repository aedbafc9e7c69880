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

// Runs a renderer on `buffer` with the given exception mask, and returns what it threw: "" for
// nothing, else the exception's kind; `bad` tells whether the stream was left bad.
std::string run_on(const renderer& r, std::streambuf& buffer, std::ios::iostate exceptions,
                   bool& bad) {
  std::ostream out(&buffer);
  out.exceptions(exceptions);
  std::string thrown;
  const auto run = [&](std::ostream& stream) {
    try {
      r.write(stream);
    } catch (const std::ios_base::failure&) {
      thrown = "ios_base::failure";
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
    bad = stream.bad();
  };
  if (r.on_standard_output) {
    const cout_redirect redirect(&buffer, exceptions);
    run(std::cout);
  } else {
    run(out);
  }
  return thrown;
}

// A full disk under a stream that asks for exceptions: the failure reaches the caller, with the
// start of the chart written; a stream that does not ask is left bad, and nothing is thrown. A
// stream buffer's own exception reaches the caller as it is, where exceptions are asked for.
TEST(ChartStreams, AFailedWriteReachesTheCaller) {
  for (const renderer& r : renderers) {
    const std::string whole = whole_chart(r);
    ASSERT_GT(whole.size(), 100u) << r.label;
    for (const size_t room :
         {size_t{0}, size_t{1}, size_t{50}, whole.size() / 2, whole.size() - 1}) {
      const std::string where = std::string(r.label) + ", room for " + std::to_string(room);
      for (const bool throws : {false, true}) {
        full_file asking(room, throws);
        bool bad = false;
        const std::string thrown = run_on(r, asking, std::ios::badbit, bad);
        EXPECT_EQ(thrown, throws ? "the disk is gone" : "ios_base::failure") << where;
        EXPECT_TRUE(bad) << where;
        EXPECT_EQ(asking.written, whole.substr(0, room)) << where;

        full_file quiet(room, throws);
        EXPECT_EQ(run_on(r, quiet, std::ios::goodbit, bad), "") << where;
        EXPECT_TRUE(bad) << where;
        EXPECT_EQ(quiet.written, whole.substr(0, room)) << where;
      }
    }
    full_file roomy(whole.size(), false);
    bool bad = true;
    EXPECT_EQ(run_on(r, roomy, std::ios::badbit, bad), "") << r.label;
    EXPECT_FALSE(bad) << r.label;
    EXPECT_EQ(roomy.written, whole) << r.label;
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
