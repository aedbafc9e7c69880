#include "reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "c_locale.h"
#include "count_limits.h"
#include "extraction_oracle.h"

using namespace histogram;  // the library's own parts

namespace {

// Formatted extraction is the oracle for the grammar where the standard library is libstdc++,
// whose extraction is that grammar. Other libraries extract differently (libc++ takes "0x10"
// and "inf" whole, for one), so there the reader's three ways of reading are checked against
// each other, and the labelled tables check the values.
#if defined(__GLIBCXX__)
constexpr bool extraction_is_the_grammar = true;
#else
constexpr bool extraction_is_the_grammar = false;
#endif

// Hands out its text one character per underflow, the least a stream buffer can offer, so
// that every token spans refills.
class trickle_buffer : public std::streambuf {
 public:
  explicit trickle_buffer(std::string text) : text_(std::move(text)) {}
  size_t handed_out() const { return next_; }

 protected:
  int_type underflow() override {
    if (next_ >= text_.size()) return traits_type::eof();
    current_ = text_[next_++];
    setg(&current_, &current_, &current_ + 1);
    return traits_type::to_int_type(current_);
  }

 private:
  std::string text_;
  size_t next_ = 0;  // how many characters have been handed out
  char current_ = 0;
};

// Holds no buffer of its own and cannot seek: each character comes from underflow() and uflow(),
// and in_avail() knows of none, as with a stream buffer that reads a device a byte at a time.
class unbuffered_buffer : public std::streambuf {
 public:
  explicit unbuffered_buffer(std::string text) : text_(std::move(text)) {}

 protected:
  int_type underflow() override {
    return next_ < text_.size() ? traits_type::to_int_type(text_[next_]) : traits_type::eof();
  }
  int_type uflow() override {
    const int_type c = underflow();
    if (c != traits_type::eof()) ++next_;
    return c;
  }

 private:
  std::string text_;
  size_t next_ = 0;
};

// Reads `kinds` ('c' count, 'n' number) from `source`, stopping after the first failure.
std::vector<read_outcome> read_all(std::streambuf& source, const std::string& kinds) {
  token_reader reader(source);
  std::vector<read_outcome> outcomes;
  for (const char k : kinds) {
    outcomes.push_back(read_with(reader, k == 'c' ? read_kind::count : read_kind::number));
    if (outcomes.back().status != read_status::ok) break;
  }
  return outcomes;
}

// Reads `kinds` from `text` by extraction and by token_reader, over an ordinary string buffer, a
// trickling one and one with no buffer at all, and checks that every read agrees.
void expect_same_reads(const std::string& text, const std::string& kinds,
                       const std::string& label) {
  std::stringbuf whole(text);
  trickle_buffer trickle(text);
  unbuffered_buffer unbuffered(text);
  const std::vector<read_outcome> fast = read_all(whole, kinds);
  std::vector<read_outcome> expected;
  if (extraction_is_the_grammar) {
    std::istringstream in(text);
    for (const char k : kinds) {
      expected.push_back(extract(in, k == 'c' ? read_kind::count : read_kind::number));
      if (expected.back().status != read_status::ok) break;
    }
  } else {
    expected = fast;  // the reads are checked against each other only
  }
  const std::vector<read_outcome> slow = read_all(trickle, kinds);
  const std::vector<read_outcome> bare = read_all(unbuffered, kinds);
  // And with every run of numbers read in one call, as the tool reads them.
  std::stringbuf whole_again(text);
  token_reader batch_reader(whole_again);
  const std::vector<read_outcome> batched = read_batched(batch_reader, kinds);
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_LT(i, fast.size()) << label;
    ASSERT_TRUE(fast[i] == expected[i])
        << label << ": read " << i << " of '" << text << "' gave " << describe(fast[i])
        << ", extraction " << describe(expected[i]);
    ASSERT_TRUE(slow[i] == expected[i])
        << label << " (trickled): read " << i << " gave " << describe(slow[i]) << ", extraction "
        << describe(expected[i]);
    ASSERT_LT(i, bare.size()) << label;
    ASSERT_TRUE(bare[i] == expected[i])
        << label << " (unbuffered): read " << i << " gave " << describe(bare[i]) << ", extraction "
        << describe(expected[i]);
    ASSERT_LT(i, batched.size()) << label;
    ASSERT_TRUE(agrees(batched[i], expected[i]))
        << label << " (in one call): read " << i << " gave " << describe(batched[i])
        << ", extraction " << describe(expected[i]);
  }
  ASSERT_EQ(fast.size(), expected.size()) << label;
  ASSERT_EQ(bare.size(), expected.size()) << label;
  ASSERT_EQ(batched.size(), expected.size()) << label;
}

// As expect_same_reads, for the text as it is and again with plenty of white space after it,
// as in the middle of a large file, where the reader takes its quickest path: from the second
// read on, since the first one fills the buffer and takes the full scan, and so once more after
// a number read first.
void expect_same_as_extraction(const std::string& text, const std::string& kinds,
                               const std::string& label) {
  const std::string blanks(100, ' ');
  expect_same_reads(text, kinds, label);
  expect_same_reads(text + blanks, kinds, label + " (followed by blanks)");
  expect_same_reads("0 " + text + blanks, "n" + kinds, label + " (after a number and blanks)");
}

TEST(TokenReader, KnownTokens) {
  struct token_case {
    std::string text;
    const char* kinds;
    std::vector<double> values;  // the values read before a failure, or all of them
    read_status last;            // how the last read ended
  };
  constexpr read_status ok = read_status::ok;
  constexpr read_status invalid = read_status::invalid;
  constexpr read_status range = read_status::out_of_range;
  constexpr read_status eoi = read_status::end_of_input;
  const token_case cases[] = {
      {"3.5", "cn", {3, 0.5}, ok},
      {"1.2.3", "nn", {1.2, 0.3}, ok},
      {"1e5e3", "nn", {1e5}, invalid},
      {"0x10", "nn", {0}, invalid},
      {"+5 +2.5", "cn", {5, 2.5}, ok},
      {"  \t\n\v\f\r7", "n", {7}, ok},
      {"2.5e3 -4 .5 5. 00012", "nnnnn", {2500, -4, 0.5, 5, 12}, ok},
      {"4.9406564584124654e-324", "n", {4.9406564584124654e-324}, ok},
      {"2.2250738585072011e-308", "n", {2.2250738585072011e-308}, ok},
      {"1.7976931348623157e308", "n", {1.7976931348623157e308}, ok},
      {"1e-400", "n", {0}, ok},
      {"0e999999999999", "n", {0}, ok},
      {"0." + std::string(100, '0') + "1e5", "n", {1e-96}, ok},
      {"1e400", "n", {}, range},
      {"-1e400", "n", {}, range},
      {"1e", "n", {}, invalid},
      {"1e+", "n", {}, invalid},
      {".", "n", {}, invalid},
      {"-", "n", {}, invalid},
      {"inf", "n", {}, invalid},
      {"nan", "n", {}, invalid},
      {"", "n", {}, eoi},
      {" \n ", "c", {}, eoi},
      {largest_count, "c", {static_cast<double>(std::numeric_limits<size_t>::max())}, ok},
      {beyond_largest_count, "c", {}, range},
      {"99999999999999999999", "c", {}, range},
      {"12abc", "cc", {12}, invalid},
      {"-", "c", {}, invalid},
  };
  for (const token_case& c : cases) {
    std::stringbuf source(c.text);
    token_reader reader(source);
    std::vector<double> values;
    read_status last = ok;
    for (const char* k = c.kinds; *k != '\0' && last == ok; ++k) {
      if (*k == 'c') {
        const count_result r = reader.read_count();
        last = r.status;
        if (last == ok) values.push_back(static_cast<double>(r.value));
      } else {
        const number_result r = reader.read_number();
        last = r.status;
        if (last == ok) values.push_back(r.value);
      }
    }
    EXPECT_EQ(values, c.values) << c.text;
    EXPECT_EQ(last, c.last) << c.text;
    expect_same_as_extraction(c.text, c.kinds, c.text);
  }
}

TEST(TokenReader, SignsOfCountsAndZeros) {
  std::stringbuf source("-1 -0 +3 -1e-400");
  token_reader reader(source);
  count_result r = reader.read_count();
  EXPECT_EQ(r.status, read_status::ok);
  EXPECT_TRUE(r.negative);
  EXPECT_EQ(r.value, std::numeric_limits<size_t>::max());
  r = reader.read_count();
  EXPECT_TRUE(r.negative);
  EXPECT_EQ(r.value, 0u);
  r = reader.read_count();
  EXPECT_FALSE(r.negative);
  EXPECT_EQ(r.value, 3u);
  const number_result z = reader.read_number();
  EXPECT_EQ(z.status, read_status::ok);
  EXPECT_EQ(z.value, 0);
  EXPECT_TRUE(std::signbit(z.value));
}

TEST(TokenReader, AsksForNoMoreThanTheTokenNeeds) {
  // At a terminal each character arrives when typed: the reader must see the character that
  // ends a token and no more, and must not look past white space after it.
  trickle_buffer source("42   \n17 ");
  token_reader reader(source);
  EXPECT_EQ(reader.read_count().value, 42u);
  EXPECT_EQ(reader.consumed(), 2u);
  EXPECT_EQ(source.handed_out(), 3u);
  EXPECT_EQ(reader.read_number().value, 17);
  EXPECT_EQ(source.handed_out(), 9u);
}

// Like a terminal: hands out its pieces one per underflow, and reports the end of input
// between pieces where a piece is empty, as Ctrl-D does; the next underflow goes on.
class terminal_buffer : public std::streambuf {
 public:
  explicit terminal_buffer(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  int asked_after_end = 0;  // underflows after the first end of input

 protected:
  int_type underflow() override {
    if (ended_) ++asked_after_end;
    while (next_ < pieces_.size()) {
      current_ = pieces_[next_++];
      if (current_.empty()) {
        ended_ = true;
        return traits_type::eof();
      }
      setg(current_.data(), current_.data(), current_.data() + current_.size());
      return traits_type::to_int_type(current_[0]);
    }
    ended_ = true;
    return traits_type::eof();
  }

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  std::string current_;
  bool ended_ = false;
};

TEST(TokenReader, EndOfInputIsFinal) {
  terminal_buffer source({"3\n12", "", "34\n"});
  token_reader reader(source);
  EXPECT_EQ(reader.read_count().value, 3u);
  EXPECT_EQ(reader.read_count().value, 12u);  // ended by the end of input
  EXPECT_EQ(reader.read_count().status, read_status::end_of_input);
  EXPECT_EQ(reader.read_number().status, read_status::end_of_input);
  reader.skip_line();
  EXPECT_EQ(reader.token_text(10), "");
  EXPECT_EQ(source.asked_after_end, 0);
}

TEST(TokenReader, ShowsTheLineAndTextOfTheLastToken) {
  struct token_case {
    const char* label;
    std::string text;
    const char* kinds;  // read in turn; the last read's token is shown
    std::uint64_t line;
    std::string token;  // at most 6 characters
  };
  const token_case cases[] = {
      {"first token", "abc def", "c", 1, "abc"},
      {"rest of a token", "3 1,5 2", "cnn", 1, ",5"},
      {"after line feeds", "1\n\n2\r\n 3x", "ccc", 4, "3x"},
      {"cut at the limit", "12 1234567890", "cc", 1, "123456"},
      {"token at the end of input", "1\n2e", "cn", 2, "2e"},
      {"line feeds in white space before it", "1 \n \n\t 0", "cc", 3, "0"},
      {"NUL is a character", std::string("1\n\0x y", 6), "cn", 2, std::string("\0x", 2)},
      {"value read whole", "5 -0.25e1\n", "cn", 1, "-0.25e"},
      {"numbers after empty lines", "1\n\n2", "nn", 3, "2"},
      {"numbers on lines of their own", "1\n2\r\n\n3\n4", "nnnn", 5, "4"},
      {"a word after numbers", "1\n2\n\nx", "nnn", 4, "x"},
  };
  // Over a whole string, a trickling buffer and the whole string with blanks after it, where the
  // quick scan reads; the numbers one read each, and where the reads are all of numbers, all in
  // one call of read_numbers().
  enum class source_kind { whole, trickled, padded };
  for (const token_case& c : cases) {
    for (const source_kind kind :
         {source_kind::whole, source_kind::trickled, source_kind::padded}) {
      for (const bool one_call : {false, true}) {
        const std::string kinds = c.kinds;
        if (one_call && kinds.find('c') != std::string::npos) continue;
        const std::string text =
            kind == source_kind::padded ? c.text + std::string(100, ' ') : c.text;
        std::stringbuf whole(text);
        trickle_buffer slow(text);
        token_reader reader(kind == source_kind::trickled ? static_cast<std::streambuf&>(slow)
                                                          : whole);
        if (one_call) {
          std::vector<double> out;
          reader.read_numbers(out, kinds.size());
        } else {
          for (const char k : kinds) {
            if (k == 'c') {
              reader.read_count();
            } else {
              reader.read_number();
            }
          }
        }
        const std::string label = std::string(c.label) +
                                  (kind == source_kind::trickled ? ", trickled"
                                   : kind == source_kind::padded ? ", padded"
                                                                 : "") +
                                  (one_call ? ", in one call" : "");
        EXPECT_EQ(reader.token_line(), c.line) << label;
        EXPECT_EQ(reader.token_text(6), c.token) << label;
      }
    }
  }
}

TEST(TokenReader, SkipsTheRestOfALine) {
  const std::string long_line(200000, 'x');
  std::stringbuf source("1 x y\n2\n" + long_line + "\n3 " + long_line + "\n\n4");
  token_reader reader(source);
  EXPECT_EQ(reader.read_count().value, 1u);
  reader.skip_line();
  EXPECT_EQ(reader.read_count().value, 2u);
  reader.skip_line();  // only the line feed after the 2
  reader.skip_line();
  EXPECT_EQ(reader.read_count().value, 3u);
  EXPECT_EQ(reader.token_line(), 4u);
  reader.skip_line();
  const count_result last = reader.read_count();
  EXPECT_EQ(last.value, 4u);
  EXPECT_EQ(reader.token_line(), 6u);
  reader.skip_line();
  EXPECT_EQ(reader.read_count().status, read_status::end_of_input);
}

// At a terminal a line ended with Ctrl-D arrives without a line feed: the refused token as typed
// ends with it, and skipping the rest of the line drops what was typed on it and no more. Neither
// takes anything from the terminal, which would wait for more typing.
TEST(TokenReader, TakesNoMoreThanWhatWasTyped) {
  terminal_buffer source({"3\n", "1 x", " y", "2 3\n", "7\n"});
  token_reader reader(source);
  EXPECT_EQ(reader.read_count().value, 3u);
  EXPECT_EQ(reader.read_number().value, 1);
  EXPECT_EQ(reader.read_number().status, read_status::invalid);
  EXPECT_EQ(reader.token_text(10, false), "x");
  EXPECT_EQ(reader.taken(), 5u);
  EXPECT_EQ(reader.token_text(10), "x");  // ended by the blank that comes next
  reader.skip_line();
  EXPECT_EQ(reader.taken(), 7u);
  EXPECT_EQ(reader.last_taken(), 'y');
  EXPECT_EQ(reader.read_number().value, 2);
  EXPECT_EQ(reader.token_line(), 2u);
  EXPECT_EQ(reader.read_number().value, 3);
  reader.skip_line();  // the line feed after the 3
  EXPECT_EQ(reader.last_taken(), '\n');
  EXPECT_EQ(reader.read_count().value, 7u);
  EXPECT_EQ(reader.token_line(), 3u);
}

TEST(TokenReader, GivesBackWhatItReadAheadFromASourceThatCanSeek) {
  const std::string rest(3 << 20, 'r');
  std::stringbuf source("2 0.5\n7" + rest);
  {
    token_reader reader(source);
    EXPECT_EQ(reader.read_count().value, 2u);
    EXPECT_EQ(reader.read_number().value, 0.5);
  }
  // The next reader, or anyone else, reads on just after the 0.5.
  EXPECT_EQ(source.sgetc(), '\n');
  token_reader next(source);
  EXPECT_EQ(next.read_count().value, 7u);
  EXPECT_EQ(next.consumed(), 2u);
  EXPECT_EQ(next.read_count().status, read_status::invalid);
}

// A source that cannot seek but holds what it has handed out in its own buffer, as a stream
// buffer over a pipe may: what the reader took and did not consume goes back into it.
TEST(TokenReader, GivesBackToABufferThatCannotSeek) {
  class one_piece : public std::streambuf {
   public:
    explicit one_piece(std::string text) : text_(std::move(text)) {
      setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

   private:
    std::string text_;
  } source("12 34 56");
  {
    token_reader reader(source);
    EXPECT_EQ(reader.remaining(), std::nullopt);
    EXPECT_EQ(reader.read_count().value, 12u);
  }
  std::string rest(8, '\0');
  rest.resize(static_cast<size_t>(source.sgetn(rest.data(), 8)));
  EXPECT_EQ(rest, " 34 56");
}

// The token that token_text() shows: the last read's, also after a run of numbers read in one
// call, and before any read the text at the start of the input.
TEST(TokenReader, TokenTextBeforeAnyReadAndAfterARunOfNumbers) {
  const std::string blanks(100, ' ');  // so that the run is read by the quick loop
  std::stringbuf first_token("ab cd");
  EXPECT_EQ(token_reader(first_token).token_text(10), "ab");
  std::stringbuf white_first("  ab");
  EXPECT_EQ(token_reader(white_first).token_text(10), "");

  std::stringbuf numbers("3 1.5 -2.25e1 7" + blanks + "x");
  token_reader reader(numbers);
  EXPECT_EQ(reader.read_count().value, 3u);
  std::vector<double> out;
  EXPECT_EQ(reader.read_numbers(out, 3), read_status::ok);
  EXPECT_EQ(out, (std::vector<double>{1.5, -22.5, 7}));
  EXPECT_EQ(reader.token_text(10), "7");
  EXPECT_EQ(reader.read_numbers(out, 1), read_status::invalid);
  EXPECT_EQ(reader.token_text(10), "x");
}

// A file whose position stands past its end, where a file can be moved: nothing is left.
TEST(TokenReader, NothingIsLeftPastTheEndOfAFile) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("histogram-reader-" + std::to_string(std::random_device()()) + ".txt"))
                               .string();
  std::ofstream(path) << "1 2 3";
  std::filebuf file;
  ASSERT_NE(file.open(path, std::ios::in), nullptr);
  ASSERT_EQ(file.pubseekoff(1000, std::ios::beg, std::ios::in), std::streampos(1000));
  token_reader reader(file);
  EXPECT_EQ(reader.remaining(), std::optional<std::uint64_t>(0));
  EXPECT_EQ(reader.read_count().status, read_status::end_of_input);
  std::remove(path.c_str());
}

TEST(TokenReader, TellsWhatIsLeftWhereTheSourceCan) {
  std::stringbuf text("12 3.5 ");
  token_reader reader(text);
  EXPECT_EQ(reader.remaining(), std::optional<std::uint64_t>(7));
  EXPECT_EQ(reader.read_count().value, 12u);
  EXPECT_EQ(reader.remaining(), std::optional<std::uint64_t>(5));
  EXPECT_EQ(reader.read_number().value, 3.5);  // the position survives the question
  EXPECT_EQ(reader.read_number().status, read_status::end_of_input);

  trickle_buffer terminal("12 3.5 ");
  token_reader careful(terminal);
  EXPECT_EQ(careful.remaining(), std::nullopt);
  EXPECT_EQ(careful.read_count().value, 12u);
}

TEST(TokenReader, TrickyTokensAgreeWithExtraction) {
  const char* const tokens[] = {
      "0",
      "-0",
      "+0",
      "00",
      "0.",
      ".0",
      "-.5",
      "+.5e1",
      "5.e3",
      "5.E-3",
      "5e+3",
      "5e-",
      "5e+-3",
      "5ee3",
      "5e3.2",
      "5.3.2",
      "e5",
      ".e5",
      "+",
      "+-5",
      "--5",
      "0x",
      "0X1p3",
      "1,5",
      "1e5x",
      "12abc",
      "1e-324",
      "-1e-324",
      "3e-324",
      "2e-308",
      "1e308",
      "2e308",
      "1e-350",
      "9e-325",
      "1.8e308",
      "-1.8e308",
      "inf",
      "-inf",
      "nan",
      "NaN",
      "infinity",
      "1e99999999999999999999",
      "1e-99999999999999999999",
      "0.000000000000000000000000000000000000000000001e-300",
      "123456789012345678901234567890",
      "18446744073709551615",
      "18446744073709551616",
      "-18446744073709551615",
      "-18446744073709551616",
      "0000000000000000000000000001",
      "2.4703282292062327e-324",
      "2.4703282292062328e-324",
      "9007199254740993",
      "4.9406564584124654e-324",
      "1.0000000000000001110223024625156540423631668090820312500001",
      // At and beyond the limits of the quickest path: 19 and 20 digits, long exponents, the
      // powers of ten that its table covers and the first ones it does not, ties.
      "1234567890123456789",
      "12345678901234567890",
      "0.1234567890123456789",
      "0.12345678901234567890",
      "123456789.0123456789",
      "1234567890123456789e-5",
      "0000000000000000000000.5",
      "1.5e1234",
      "1.5e12345",
      "1.5e-0027",
      "9999999999999999999e-27",
      "9999999999999999999e27",
      "9999999999999999999e28",
      "1e-27",
      "1e-28",
      "1e27",
      "1e28",
      "12345678.12345678",
      "1234567812345678.5e10",
      "9007199254740995",
      "4503599627370496.5",
      "4503599627370497.5",
      "0.5000000000000000000",
      "-0.0000000000000000000",
      // Exponents longer than the quickest path takes, which must not wrap around.
      "1e18446744073709551617",
      "1e-18446744073709551617",
      "1e00000000000000000001",
      "-2.5E+00000000000000000000000000000000003",
      // The bytes just above and below the digits end a number, also within a group of eight.
      "1.7777777:",
      "1.7777777;",
      "1.77777777?",
      "12345678:9",
      "1.2345678/",
      "1:2",
      "9e9:",
  };
  for (const char* token : tokens) {
    for (const char* kinds : {"nn", "cc", "cn", "nc"}) {
      expect_same_as_extraction(token, kinds, token);
      expect_same_as_extraction(std::string(token) + " 1", kinds, token);
      expect_same_as_extraction(std::string(" ") + token + "\t" + token, kinds, token);
    }
  }
}

// Every byte that may follow the digits of a number, wherever digits stand: in the whole part,
// right after the point, after fraction digits (inside a group of eight and at its end), and in
// the exponent. Each token ends as extraction ends it, in the quick scan (the token followed by
// plenty of text) and in the full one (near the end of the input).
TEST(TokenReader, EveryByteAfterTheDigits) {
  const char* const digits[] = {"7",      "12",        "12345678",   "1.",           "1.5",
                                "1.1234", "1.1234567", "1.12345678", "1.1234567890", "0.000000001",
                                "1e5",    "1e-",       "1e+12",      "2.5E-3"};
  for (const char* before : digits) {
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      // The byte alone, then again and again as if it were a digit of a group of eight, and
      // then a digit, which a byte wrongly taken for a digit would make part of the number;
      // then a second number.
      for (const std::string& after : {byte, std::string(8, byte[0]), byte + "9"}) {
        char label[64];
        std::snprintf(label, sizeof label, "'%s' then %zu of byte 0x%02X", before, after.size(), b);
        expect_same_as_extraction(before + after + " 2", "nn", label);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Files larger than the block the reader reads ahead: a token that starts before the end of the
// first block and ends after it, one that starts right after it, and one that ends right at it.
TEST(TokenReader, TokensStraddleTheReadAheadBlock) {
  constexpr size_t block = token_reader::read_ahead_block;
  const char* const tokens[] = {"12345.678901234567", "-0.5e-3", "7", "1e", "x"};
  for (const char* token : tokens) {
    const size_t length = std::strlen(token);
    for (const size_t start : {block - length / 2, block, block - length, block - 1}) {
      std::string text;
      std::string kinds;
      while (text.size() + 8 <= start) {
        text += "1.25\t-3\n";
        kinds += "nn";
      }
      text += std::string(start - text.size(), ' ');
      text += token;
      text += " 42 " + std::string(100, '\n') + "6.5";
      kinds += "nnn";
      expect_same_reads(text, kinds,
                        std::string(token) + " at " + std::to_string(start) + " of " +
                            std::to_string(text.size()));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(TokenReader, LongTokensSpanRefills) {
  const std::string digits(100000, '7');
  // Long mantissas with large negative exponents, and their values.
  const struct {
    std::string text;
    std::uint64_t bits;
  } scaled[] = {{"1" + std::string(99999, '0') + "e-99999", bits_of(1)},
                {digits + "e-99990", bits_of(7777777777.7777777777)}};
  std::vector<std::string> cases = {
      digits, "0." + digits, "1." + digits + "e5", std::string(200000, '0') + "1",
      std::string(70000, ' ') + "5 6",
      // A mantissa that rounds one way only because of a digit far out.
      "1.00000000000000011102230246251565404236316680908203125" + std::string(70000, '0') + "1"};
#if !defined(_WIN32)
  // Extraction on Windows converts with the C runtime's strtod, which takes these for overflows.
  for (const auto& c : scaled) cases.push_back(c.text);
#endif
  for (const std::string& text : cases) {
    expect_same_as_extraction(text, "nn", "long token of " + std::to_string(text.size()));
    expect_same_as_extraction(text, "cc", "long count of " + std::to_string(text.size()));
  }
#if HISTOGRAM_FLOAT_CHARCONV || !defined(_WIN32)
  for (const auto& c : scaled) {
    std::stringbuf source(c.text);
    token_reader reader(source);
    EXPECT_EQ(bits_of(reader.read_number().value), c.bits) << c.text.substr(0, 40);
  }
#endif
}

TEST(TokenReader, RandomStreamsAgreeWithExtraction) {
  const char* const pieces[] = {
      "0",  "1", "5", "9",   "00",   "123",  "4567890123", ".",    ".",
      "e",  "E", "+", "-",   " ",    " ",    "\n",         "\t",   "x",
      "i",  "n", "f", "e-4", "e+30", "e308", "e-320",      "e400", "99999999999999999999",
      "\r", "\v"};
  std::mt19937_64 random(1234);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const auto n = static_cast<size_t>(1 + random() % 12);
    for (size_t i = 0; i < n; ++i) text += pieces[pick(random)];
    std::string kinds;
    for (int i = 0; i < 6; ++i) kinds += random() % 2 == 0 ? 'c' : 'n';
    expect_same_as_extraction(text, kinds, "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

// Long streams of decimals as files hold them: 1 to 21 digits, a point anywhere or nowhere, an
// exponent or none, a sign or none, separated by varied white space.
TEST(TokenReader, RandomDecimalStreamsAgreeWithExtraction) {
  std::mt19937_64 random(2024);
  const char* const spaces[] = {" ", "\n", "\t", "  ", "\r\n"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    std::string kinds;
    for (int i = 0; i < 40; ++i) {
      if (random() % 4 == 0) text += random() % 2 == 0 ? "-" : "+";
      const auto digits = static_cast<size_t>(1 + random() % 21);
      const auto point = static_cast<size_t>(random() % (digits + 2));  // digits + 1: no point
      for (size_t d = 0; d < digits; ++d) {
        if (d == point) text += '.';
        text += static_cast<char>('0' + random() % 10);
      }
      if (point == digits) text += '.';
      if (random() % 3 == 0) {
        text += random() % 2 == 0 ? "e" : "E-";
        text += std::to_string(random() % 40);
      }
      text += spaces[random() % std::size(spaces)];
      kinds += 'n';
    }
    expect_same_as_extraction(text, kinds, "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

TEST(TokenReader, RandomNumbersAgreeWithExtraction) {
  std::mt19937_64 random(99);
  for (int round = 0; round < 20000; ++round) {
    std::ostringstream text;
    text.precision(static_cast<int>(random() % 25));
    const std::uint64_t bits = random();
    double x = 0;
    std::memcpy(&x, &bits, sizeof x);
    if (!std::isfinite(x)) continue;
    if (random() % 2 == 0) text << std::scientific;
    text << x << ' ' << -x / 3;
    expect_same_as_extraction(text.str(), "nn", text.str());
    if (HasFatalFailure()) return;
  }
}

}  // namespace
