// The token reader, with which main() reads its input: the count, the numbers and the bin count,
// as whole numbers and real numbers taken from a stream buffer (standard input for the tool; a
// string, a file or a test's own buffer elsewhere) exactly as stream extraction would take them,
// and where each token stands, for messages. Its parts divide the work so:
// - the buffer and its refills (fill()), which take what the source has, keep the current token
//   whole across refills, and give back what was read ahead when the reader goes away;
// - the quick scan of the common number in one pass, for read_number() and read_numbers();
// - the full scan, a character at a time across refills, which keeps extraction's grammar for
//   every other token (read_count(), and numbers the quick scan leaves).
// decimal.h turns the digits that the scans find into doubles.

#ifndef HISTOGRAM_READER_H
#define HISTOGRAM_READER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace histogram {

// Whether the stream buffer can seek, which a file's and a string's can and a pipe's or a
// terminal's cannot.
bool can_seek(std::streambuf& source);

// How many characters a read of `source` can take without waiting for more than one: what it
// has buffered or, when it has none, what the system holds for it (a file buffer asks the
// system what waits in a pipe or a typed line); when it knows of none, it waits for one and
// says 1 (or more, if more came with it). 0 at the end of the input.
std::streamsize characters_waiting(std::streambuf& source);

// What the sgetn() of a stream buffer that cannot seek (a terminal, a pipe) may wait for, which
// decides how much the reader asks it for at once. From a source that can seek (a file, a
// string) all of the input is there, and the reader always asks for as much as fits.
enum class source_reads {
  // sgetn() may wait until it has all it was asked for, as std::filebuf's and most others' do.
  // The reader asks only for what in_avail() says is there, or else for one character.
  may_wait_for_all,
  // sgetn() returns what one read of the system brings, and waits only while nothing is there,
  // as standard_input's does. The reader asks for as much as fits.
  what_is_there,
};

// How a read ended.
enum class read_status {
  ok,            // a value was read
  end_of_input,  // the input ended before a token began
  invalid,       // the token is not a number of the kind asked for
  out_of_range,  // the token is a number too large for the type
};

struct count_result {
  read_status status;
  size_t value;   // ok: the count, wrapped modulo 2^64 when negative, as extraction does it
  bool negative;  // the token began with '-'
};

struct number_result {
  read_status status;
  double value;  // ok: the number, correctly rounded
};

// Reads whole numbers and real numbers from a stream buffer exactly as `std::istream >> size_t`
// and `std::istream >> double` do in the "C" locale: the same tokens, split at the same places,
// giving the same values and failing on the same input, but at the speed of std::from_chars.
//
// Each read skips white space before its token and stops at the first character that cannot
// continue the token, which stays unread. It never looks at white space after a token, so a
// read returns as soon as the token's end has arrived, which keeps prompts timely at a terminal.
// From a source that cannot seek (a terminal, a pipe) it takes only characters that are
// already there (as `reads` says how), so it never waits for more input than the token needs;
// from one that can (a file, a string) it reads ahead in large blocks, since all of the input
// is there. When the reader goes away, the characters it has taken but not consumed are given
// back: a source that can seek is moved back to just after the last character consumed, and
// one that cannot takes back with sputbackc() what its buffer still holds; the rest is lost.
//
// Once the source has reported the end of its input, the reader never asks it again: every
// later read that needs more characters ends there at once. (At a terminal each end of input
// is one press of Ctrl-D, and the terminal would wait for the next.)
//
// After a failed read the reader's position is where extraction would have stopped too. The
// caller may stop there, or drop the rest of the line and read on.
class token_reader {
 public:
  explicit token_reader(std::streambuf& source,
                        source_reads reads = source_reads::may_wait_for_all);
  // A reader that goes on from where `from` stands, to look ahead: it holds the characters that
  // `from` has taken and not consumed, with the word they go on, and then reads `rest`, a source
  // that cannot seek and whose reads wait for no more than is there. Its positions, lines and
  // words go on from those of `from`, which it leaves as it is.
  token_reader(const token_reader& from, std::streambuf& rest);

  // The most characters the reader takes from a source in one piece: a whole file up to this
  // size, and a file larger than this a block of this size at a time.
  static constexpr size_t read_ahead_block = size_t{1} << 20;
  ~token_reader();
  token_reader(const token_reader&) = delete;
  token_reader& operator=(const token_reader&) = delete;

  count_result read_count();
  number_result read_number();
  // Reads up to `n` numbers as read_number() does, one after the other, appending each to
  // `out`, and stops at the first read that fails. Returns how the last read ended: ok when all
  // n were read. Faster than n calls of read_number(), for the loop over a file's numbers.
  read_status read_numbers(std::vector<double>& out, size_t n);

  // How many characters the reads have consumed so far.
  [[nodiscard]] std::uint64_t consumed() const { return dropped_ + pos_; }

  // How many characters the reader has taken from the source so far, consumed or not, and the
  // last of them (`end` before the first). At a terminal, what has been typed and handed over:
  // a line that ended with Enter ends in a line feed.
  [[nodiscard]] std::uint64_t taken() const { return taken_; }
  [[nodiscard]] int last_taken() const { return last_taken_; }

  // The line on which the token of the last read starts, counted from 1; a line ends at a line
  // feed. Before the first read, the line of the next character.
  [[nodiscard]] std::uint64_t token_line() const { return lines_ + 1; }

  // The text of the last read's token as it stands in the input, from its first character up
  // to the next white space or the end of input, but at most `limit` characters; after
  // read_numbers(), the token of the last number it read, or of the read that failed. Before
  // the first read, the text at the start of the input. It takes more characters from the
  // source where it needs them, but consumes none. With `take_more` false it ends at the end
  // of the characters taken: at a terminal, at the end of what was typed.
  std::string token_text(size_t limit, bool take_more = true);

  // A word is a run of characters without white space. A token that follows the one before it
  // with no white space between them goes on with its word: "0x10" is the tokens "0" and "x10",
  // and "1.2.3" the tokens "1.2" and ".3", each one word. After skip_line() a new word starts.
  //
  // Where the last read's token starts, and where its word starts, as counts of characters
  // from the start of the input; they differ when the token goes on with an earlier token's
  // word.
  [[nodiscard]] std::uint64_t token_start() const { return dropped_ + mark_; }
  [[nodiscard]] std::uint64_t word_start() const { return dropped_ + word_start_index(); }
  // Whether the word goes on after the last read's token: the character after it is not white
  // space. Every read looks at that character to end its token, so this waits for nothing.
  [[nodiscard]] bool word_continues() const { return pos_ < end_ && !is_space_byte(buffer_[pos_]); }
  // As token_text(), from the start of the token's word.
  std::string word_text(size_t limit, bool take_more = true);

  // The characters taken from the source and not consumed yet.
  [[nodiscard]] std::string_view unconsumed() const { return {buffer_.data() + pos_, end_ - pos_}; }

  // Consumes the rest of the current line as far as the characters taken from the source reach:
  // up to and including its line feed, or all of them where they hold none. It takes nothing
  // more from the source. At a terminal, which hands over what is typed a line at a time, that
  // drops the rest of the line typed, whether it was ended with Enter or with Ctrl-D, and
  // nothing typed after it.
  void skip_line();

  // How many characters are left to read, where the source can tell (a file, a string), or
  // nothing (a terminal, a pipe).
  std::optional<std::uint64_t> remaining();

 private:
  static constexpr int end = -1;
  struct scan;

  int peek() { return pos_ < end_ ? static_cast<unsigned char>(buffer_[pos_]) : peek_slow(); }
  static bool is_space_byte(char c);
  // Where the word of the token at mark_ starts in buffer_.
  [[nodiscard]] size_t word_start_index() const;
  // The text from `back` characters before mark_, as token_text() says.
  std::string text_before_mark(size_t back, size_t limit, bool take_more);
  int peek_slow();
  // How many characters the buffer holds; one more byte after them is a NUL, a sentinel that
  // ends a scan of white space.
  [[nodiscard]] size_t capacity() const { return buffer_.size() - 1; }
  // Takes more characters from the source, keeping everything from the token's start on; false
  // when there are no more.
  bool fill();
  // Skips white space; false when the input ends first.
  bool skip_space();
  // Consumes the run of digits at the current position into `s` and returns its length.
  size_t scan_digits(scan& s, bool fraction);
  [[gnu::noinline]] number_result read_number_carefully();
  [[gnu::noinline]] number_result read_plain_number(size_t stop, std::uint64_t mantissa,
                                                    long long power, bool minus);
  [[gnu::noinline, nodiscard]] number_result convert(size_t first, size_t last, bool plus) const;

  // A number is read by one of three paths, which must take the same tokens and give the same
  // values, and so must change together when the grammar does: the quick path of
  // read_number() and the loop of read_numbers(), which both scan the common token in one pass
  // (scan_plain_number in reader.cpp), and read_number_carefully(), which takes every other
  // token a character at a time, across refills.

  // Between calls:
  // - buffer_[0, end_) holds text taken from the source, and buffer_[end_] is a NUL;
  // - mark_ <= pos_ <= end_ <= capacity();
  // - pos_ is the next character to consume, and dropped_ counts the characters consumed and
  //   discarded from the front of buffer_ by earlier refills, so that dropped_ + pos_ have been
  //   consumed in all;
  // - mark_ is where the last read's token starts (after skip_line(), where the next line
  //   starts); fill() keeps buffer_ from the start of its word on, so that word_text() can
  //   show the word;
  // - word_begin_ <= word_seen_ <= mark_, and buffer_[word_begin_, word_seen_) is known to be
  //   the start of one word: no white space, and word_begin_ starts a word. So the search for
  //   the start of mark_'s word looks back no further than word_seen_, and each character is
  //   looked at once however long the word grows;
  // - lines_ counts the line feeds before mark_, all of them consumed;
  // - at_end_ is set once the source has reported the end of its input; it is not asked again.
  // - taken_ counts the characters that fill() has taken from the source, and last_taken_ is
  //   the last of them, or end.
  std::streambuf& source_;
  bool read_ahead_;    // the source can seek: all of its input is there
  bool asks_for_all_;  // each fill asks for as much as fits
  std::vector<char> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  size_t mark_ = 0;
  size_t word_begin_ = 0;
  size_t word_seen_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t lines_ = 0;
  std::uint64_t taken_ = 0;
  int last_taken_ = end;
  bool at_end_ = false;
};

}  // namespace histogram

#endif
