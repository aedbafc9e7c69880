// histogram: reads a count, that many real numbers and a bin count from standard input,
// prompting on standard error, and writes an SVG bar chart of the bin counts to standard output.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ios>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "histogram.h"
#include "memory.h"
#include "number_scan.h"
#include "reader.h"
#include "standard_input.h"
#include "standard_output.h"
#include "svg.h"
#include "terminal.h"

using histogram::count_result;
using histogram::number_result;
using histogram::read_status;
using histogram::standard_input;
using histogram::token_reader;

struct Input {
  std::vector<double> numbers;
  size_t bin_count{};
};

namespace {

// Input that cannot be used; the message says what was expected and where.
struct input_error : std::runtime_error {
  using std::runtime_error::runtime_error;
  bool at_line_start = false;  // the cursor stands at the start of a line, as the dialogue saw it
};

// Where a value stands in the input: the count, number `index` + 1 or the bin count.
enum class value_kind { count, number, bin_count };
struct value_place {
  value_kind kind;
  size_t index;  // of a number, from 0
};

// A value whose token, or whose word, is refused. At a terminal the value at `place` is asked
// for again.
struct refused_token : input_error {
  refused_token(const std::string& message, value_place where)
      : input_error(message), place(where) {}
  value_place place;
};

// What the reads so far tell: the count, and where its token starts in the input.
struct reading {
  size_t count = 0;
  std::uint64_t count_start = 0;
};

// How a value is named in messages.
std::string name_of(value_place place, const reading& so_far) {
  switch (place.kind) {
    case value_kind::count:
      return "number count";
    case value_kind::number:
      return "number " + std::to_string(place.index + 1) + " of " + std::to_string(so_far.count);
    case value_kind::bin_count:
      break;
  }
  return "bin count";
}

// The word of the last read's token as a message shows it: between apostrophes, with every byte
// that is not printable ASCII written \xHH and a backslash written \\, and cut with "..." after
// 40 bytes, so that even a token of megabytes makes a short line.
std::string quoted_word(token_reader& reader, bool at_terminal) {
  constexpr size_t shown = 40;
  constexpr char hex[] = "0123456789ABCDEF";
  // At a terminal the text is what was typed: a line ended with Ctrl-D ends it, where more
  // typing would not be waited for.
  const std::string text = reader.word_text(shown + 1, !at_terminal);
  std::string out = "'";
  for (size_t i = 0; i < text.size() && i < shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= ' ' && c <= '~') {
      out += static_cast<char>(c);
    } else {
      out += {'\\', 'x', hex[c >> 4], hex[c & 15]};
    }
  }
  if (text.size() > shown) out += "...";
  return out + "'";
}

// The input ended before `what`.
[[noreturn]] void unexpected_end(const std::string& what, const char* expected) {
  throw input_error(what + ": unexpected end of input, expected a " + expected);
}

// How many numbers `text` holds, read one after the other as the input's are.
size_t numbers_in(const std::string& text) {
  std::stringbuf source(text);
  token_reader reader(source);
  size_t n = 0;
  while (reader.read_number().status == read_status::ok) ++n;
  return n;
}

// The value whose token starts the word of the last read's token: that value itself, or an
// earlier one whose token the last read's followed with no white space between, as "0x10"
// begins with the number 0.
value_place word_began_at(token_reader& reader, const reading& so_far, value_place place) {
  const std::uint64_t word = reader.word_start();
  if (word == reader.token_start()) return place;
  if (word == so_far.count_start) return {value_kind::count, 0};
  // Numbers alone come between the count and the bin count: the word began as many numbers
  // back as it holds before the token.
  const auto before = static_cast<size_t>(reader.token_start() - word);
  const size_t numbers_before = numbers_in(reader.word_text(before, false));
  const size_t next = place.kind == value_kind::number ? place.index : so_far.count;
  return {value_kind::number, next - std::min(next, numbers_before)};
}

enum class refusal { not_a_number, out_of_range, negative, zero, too_large_for_memory };

// Refuses the value at `place`, whose read was the last one: "line L: <what>: '<word>'
// <problem>". The word that holds its token is refused whole, as the value that began it: a
// token that goes on with an earlier value's word, or a value refused for being out of range,
// negative or 0 whose word goes on after its token, is refused as not a number of the kind that
// value needs.
[[noreturn]] void refuse(token_reader& reader, bool at_terminal, const reading& so_far,
                         value_place place, refusal problem) {
  const value_place began = word_began_at(reader, so_far, place);
  if (began.kind != place.kind || began.index != place.index || reader.word_continues()) {
    problem = refusal::not_a_number;
  }
  const char* text = nullptr;
  switch (problem) {
    case refusal::not_a_number:
      text = began.kind == value_kind::number ? "is not a real number" : "is not a whole number";
      break;
    case refusal::out_of_range:
      text = "is out of range";
      break;
    case refusal::negative:
      text = "must not be negative";
      break;
    case refusal::zero:
      text = "must be at least 1";
      break;
    case refusal::too_large_for_memory:
      text = "is too large for memory";
      break;
  }
  throw refused_token("line " + std::to_string(reader.token_line()) + ": " +
                          name_of(began, so_far) + ": " + quoted_word(reader, at_terminal) + " " +
                          text,
                      began);
}

// Whether as many counts as `bin_count` can be held, as the binning holds them: the room is asked
// of the system, not faulted in (memory.h), and given back at once. The block is asked for
// directly, and kept in a volatile pointer, where a vector's block that is never used may be
// left out by the compiler altogether.
bool counts_fit(size_t bin_count) {
  if (bin_count > std::vector<size_t>().max_size()) return false;
  const histogram::faulted_up_to none(0);
  void* volatile block = ::operator new(bin_count * sizeof(size_t), std::nothrow);
  if (block == nullptr) return false;
  ::operator delete(block);
  return true;
}

// Reads the count or the bin count, at `place`: a whole number of at least 1. Nothing follows
// the bin count, so a bin count whose word goes on after its token, as "1e1" or "2.5" does, is
// refused whole here, as the next token refuses the count's word; and so is a bin count whose
// counts the memory cannot hold, which says so while the token's line and word are known.
size_t read_positive_count(token_reader& reader, bool at_terminal, const reading& so_far,
                           value_place place) {
  const count_result r = reader.read_count();
  switch (r.status) {
    case read_status::end_of_input:
      unexpected_end(name_of(place, so_far), "whole number");
    case read_status::invalid:
      refuse(reader, at_terminal, so_far, place, refusal::not_a_number);
    case read_status::out_of_range:
      refuse(reader, at_terminal, so_far, place, refusal::out_of_range);
    case read_status::ok:
      break;
  }
  if (r.negative && r.value != 0) refuse(reader, at_terminal, so_far, place, refusal::negative);
  if (r.value == 0) refuse(reader, at_terminal, so_far, place, refusal::zero);
  if (place.kind == value_kind::bin_count && reader.word_continues()) {
    refuse(reader, at_terminal, so_far, place, refusal::not_a_number);
  }
  if (place.kind == value_kind::bin_count && !counts_fit(r.value)) {
    refuse(reader, at_terminal, so_far, place, refusal::too_large_for_memory);
  }
  return r.value;
}

// Refuses number index + 1, whose read ended with `status`. Out of line, so that the loop over
// the numbers stays small.
[[noreturn, gnu::noinline]] void refuse_number(token_reader& reader, bool at_terminal,
                                               const reading& so_far, read_status status,
                                               size_t index) {
  const value_place place{value_kind::number, index};
  if (status == read_status::end_of_input) unexpected_end(name_of(place, so_far), "real number");
  refuse(reader, at_terminal, so_far, place,
         status == read_status::out_of_range ? refusal::out_of_range : refusal::not_a_number);
}

// Writes a message on a line of its own: "histogram: ", the message and a line feed, after a
// line feed unless the cursor already stands at the start of a line. The message goes out in
// one write, so that at a terminal the echo of typing that arrives meanwhile cannot split it.
void report(const std::string& message, bool at_line_start) {
  std::cerr << (at_line_start ? "" : "\n") + ("histogram: " + message) + '\n';
}

// Whether the cursor of standard error stands at the start of a line once the input has been
// read, as the dialogue last saw it, for the messages that main writes after that: a lack of
// memory, a write error. Kept with the stream, in a word of its extensible state (iword), from
// the return of input_data() on; 0, a message on a new line, until then and where standard error
// is not the terminal.
long& cursor_at_line_start() {
  static const int word = std::ios_base::xalloc();
  return std::cerr.iword(word);
}

// What waits at the terminal after the characters the reader holds, as the reader would be
// handed it: the reads taken ahead, one at a time, then more, each taken ahead as it is asked
// for (standard_input::take_waiting_read(), which never waits). It ends where nothing more
// waits, or where the input ended.
class waiting_reads : public std::streambuf {
 public:
  explicit waiting_reads(standard_input& source) : source_(source) {}

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    if (n <= 0 || !next()) return 0;
    const size_t given = std::min(static_cast<size_t>(n), read_.size() - at_);
    std::memcpy(s, read_.data() + at_, given);
    at_ += given;
    return static_cast<std::streamsize>(given);
  }

 private:
  // Whether there is a read to hand over from: the rest of the last one, or another.
  bool next() {
    while (at_ == read_.size()) {
      if (index_ == source_.reads_ahead() &&
          (!source_.take_waiting_read() || index_ == source_.reads_ahead())) {
        return false;  // nothing waits, or the input ended
      }
      read_ = source_.read_ahead(index_++);
      at_ = 0;
    }
    return true;
  }

  standard_input& source_;
  size_t index_ = 0;  // of the next read ahead
  std::string_view read_;
  size_t at_ = 0;
};

// Reads on as read_input() reads at a terminal, from the value at `next`, with what `so_far`
// tells: the values, and the refusals with the rest of their lines dropped, until the input has
// been read or the reader's characters run out.
void follow_input(token_reader& reader, reading so_far, value_place next) {
  for (;;) {
    try {
      if (next.kind == value_kind::count) {
        so_far.count = read_positive_count(reader, true, so_far, next);
        so_far.count_start = reader.token_start();
        next = {value_kind::number, 0};
      }
      for (; next.kind == value_kind::number && next.index < so_far.count; ++next.index) {
        const number_result r = reader.read_number();
        if (r.status != read_status::ok) refuse_number(reader, true, so_far, r.status, next.index);
      }
      read_positive_count(reader, true, so_far, {value_kind::bin_count, 0});
      return;
    } catch (const refused_token& e) {
      reader.skip_line();
      next = e.place;
    } catch (const input_error&) {
      return;  // the characters ran out
    }
  }
}

// The prompts and messages on standard error.
//
// A message starts a line of its own where the cursor does not already stand at the start of
// one, and leaves no blank line where it does. A prompt follows where the last prompt ended, as
// the two prompts of a run always stand, and starts a new line only after typing ended with
// Ctrl-D in the middle of one. Once a message has asked for a value again, the dialogue is no
// longer the plain one of two prompts: every prompt then starts a line of its own, and the run
// ends at the start of a line, whatever was typed ahead.
//
// The cursor stands where the tool's last prompt (mid-line) or message (at the start of a line)
// left it, unless, at a terminal, the person has typed since: then the terminal has shown the
// typing, which ends at the start of a line when it ended with Enter and mid-line when it ended
// with Ctrl-D. Lines typed ahead of a prompt or message were shown before it, so only what is
// taken beyond them counts; and where standard error is that terminal, lines that wait to be
// taken were shown after what was taken: the cursor stands where the last of them ends.
//
// To see where, the lines that wait are taken ahead, a read (a line) at a time, and read on from
// there as they would have been (standard_input::take_waiting_read()); but only lines that the
// input needs. Nothing past the line on which the input ends is taken, for it belongs to the
// program that reads the terminal next: a command pasted after the data, or the next run's data.
// So the input is read on ahead, by a reader that goes on from the tool's own, value by value
// as read_input() reads it, refusals included, and takes a waiting line only where it needs
// more characters: a word can hold several values, as "1.2.3" holds 1.2 and .3, and a refusal
// drops the rest of its line. Once the input ends in what is in hand, and lines still wait, those
// lines are not the tool's to take, and the cursor is taken to stand at the start of a line, as
// it does after the Enter that ends nearly every paste; after lines for the next program that
// ended with Ctrl-D, a prompt or message follows them on their line.
// (A last line that has no end yet has been shown too, but the terminal does not tell of it
// before it ends.) When the input is not a terminal, or standard error is not one, nothing typed
// is shown where the prompts and messages go, and they stand as they always have: a prompt where
// the last one ended, a message on a new line.
//
// Each prompt, like each message, goes out in one write.
class dialogue {
 public:
  dialogue(const token_reader& reader, standard_input& source, bool at_terminal, bool shows_typing)
      : reader_(reader),
        source_(source),
        at_terminal_(at_terminal),
        shows_typing_(at_terminal && shows_typing),
        takes_ahead_(shows_typing_ && histogram::input_hands_over_lines()) {}

  [[nodiscard]] bool at_terminal() const { return at_terminal_; }

  // What the input still needs, for the lines taken ahead: the values from `next` on, with what
  // the reads so far tell; or nothing, where the input has been read or has ended.
  void expect(value_place next, const reading& so_far) {
    next_ = next;
    so_far_ = so_far;
    needs_ = true;
  }
  void expect_nothing() { needs_ = false; }

  [[nodiscard]] bool at_line_start() const { return cursor().at_line_start; }

  void prompt(const std::string& text) {
    const cursor_place here = cursor();
    const bool new_line = !here.at_line_start && (asked_again_ || here.typed_since_written);
    std::cerr << (new_line ? '\n' + text : text);
    written(false);
  }

  // A refusal, after which the value is asked for again.
  void message(const std::string& text) {
    report(text, at_line_start());
    written(true);
    asked_again_ = true;
  }

  // The end of a run that has asked for a value again: at the start of a line.
  void end() {
    expect_nothing();
    if (asked_again_ && !at_line_start()) {
      std::cerr << '\n';
      written(true);
    }
  }

  // Keeps where the cursor stands for main's messages, where standard error shows the typing.
  // The input has been read, or has failed: nothing more is taken.
  void leave() {
    expect_nothing();
    cursor_at_line_start() = shows_typing_ && at_line_start() ? 1 : 0;
  }

 private:
  struct cursor_place {
    bool typed_since_written;
    bool at_line_start;
  };

  [[nodiscard]] cursor_place cursor() const {
    if (!shows_typing_) return {false, wrote_line_end_};
    take_what_the_input_needs();
    const std::uint64_t waiting = histogram::characters_typed_ahead();
    if (taken() + waiting <= shown_before_) return {false, wrote_line_end_};
    if (waiting > 0 && takes_ahead_) return {true, true};  // lines for the next program
    const int last = source_.last_taken_ahead();
    return {true, (last >= 0 ? last : reader_.last_taken()) == '\n'};
  }

  // Takes the waiting lines that the input needs, as the class comment says.
  void take_what_the_input_needs() const {
    if (!takes_ahead_ || !needs_) return;
    waiting_reads rest(source_);
    token_reader ahead(reader_, rest);
    follow_input(ahead, so_far_, next_);
  }

  // The characters taken from the terminal so far: by the reader, and ahead of it.
  [[nodiscard]] std::uint64_t taken() const { return reader_.taken() + source_.taken_ahead(); }

  void written(bool line_end) {
    wrote_line_end_ = line_end;
    shown_before_ = taken() + (shows_typing_ ? histogram::characters_typed_ahead() : 0);
  }

  const token_reader& reader_;
  standard_input& source_;
  bool at_terminal_;
  bool shows_typing_;  // standard error is the terminal too, where the typing is shown
  bool takes_ahead_;   // and the terminal hands over a line at a time, so lines can be taken
  bool wrote_line_end_ = false;
  bool asked_again_ = false;
  std::uint64_t shown_before_ = 0;  // characters typed and shown before the last prompt or message
  bool needs_ = false;              // the input still needs values, from next_ on
  value_place next_{value_kind::count, 0};
  reading so_far_;
};

// Writes what is still buffered; false, with errno saying why, when any write failed.
bool flush_output() {
  std::cout.flush();
  return static_cast<bool>(std::cout);
}

int fail(const std::string& message, bool at_line_start) {
  report(message, at_line_start);
  return 1;
}

// A failure after the input was read, or while it could not be read at all.
int fail(const std::string& message) { return fail(message, cursor_at_line_start() != 0); }

// Reads the count, and reserves room for the numbers.
void read_count_of(token_reader& reader, bool at_terminal, reading& so_far,
                   std::vector<double>& numbers) {
  so_far.count = read_positive_count(reader, at_terminal, so_far, {value_kind::count, 0});
  so_far.count_start = reader.token_start();
  // Room for as many numbers as the input can hold, up to the count, so that filling it needs
  // no copies (memory.h). Its pages are not faulted in yet: they are as the numbers come, so
  // that a count far beyond the input costs no memory. Where the system refuses the room, it
  // grows as the numbers arrive, which tells whether they fit.
  const auto left = reader.remaining();
  numbers.clear();
  try {
    const histogram::faulted_up_to none(0);
    numbers.reserve(histogram::first_room(so_far.count, left.has_value(), left.value_or(0)));
  } catch (const std::bad_alloc&) {
  }
}

// Reads the numbers after those in `numbers`, a stretch at a time, and appends them in the order
// read. Each stretch is faulted in before it is read into where it is no larger than the numbers
// read before it, so that the room is made real only as fast as the input fills it; where the
// room runs out it grows fourfold, never beyond the count, the numbers it holds faulted in as
// they are copied.
void read_numbers_of(token_reader& reader, bool at_terminal, const reading& so_far,
                     std::vector<double>& numbers) {
  const size_t count = so_far.count;
  while (numbers.size() < count) {
    if (numbers.size() == numbers.capacity()) {
      const histogram::faulted_up_to copied(numbers.size() * sizeof(double));
      numbers.reserve(histogram::next_room(count, numbers.capacity()));
    }
    const size_t room = std::min(count, numbers.capacity()) - numbers.size();
    const size_t stretch = std::min(room, histogram::next_stretch(numbers.size()));
    if (stretch <= numbers.size()) {
      histogram::fault_in(numbers.data() + numbers.size(), stretch * sizeof(double));
    }
    const read_status status = reader.read_numbers(numbers, stretch);
    if (status != read_status::ok) {
      refuse_number(reader, at_terminal, so_far, status, numbers.size());
    }
  }
}

// Prompts for and reads the count, the numbers and the bin count, as input_data() says. A
// refusal ends the run, or, at a terminal, the value whose word was refused is asked for again:
// the rest of the line is dropped, and so is every value read from that word on.
Input read_input(token_reader& reader, dialogue& screen) {
  const std::string count_prompt = "Enter number count ";
  const std::string bin_prompt = "Enter bin count ";
  const bool at_terminal = screen.at_terminal();
  Input input;
  reading so_far;
  value_place next{value_kind::count, 0};
  screen.expect(next, so_far);
  screen.prompt(count_prompt);
  for (;;) {
    try {
      if (next.kind == value_kind::count) {
        read_count_of(reader, at_terminal, so_far, input.numbers);
        next = {value_kind::number, 0};
      }
      if (next.kind == value_kind::number) {
        read_numbers_of(reader, at_terminal, so_far, input.numbers);
        next = {value_kind::bin_count, 0};
        screen.expect(next, so_far);
        screen.prompt(bin_prompt);
      }
      input.bin_count = read_positive_count(reader, at_terminal, so_far, next);
      screen.end();
      return input;
    } catch (const refused_token& e) {
      if (!at_terminal) throw;
      reader.skip_line();
      next = e.place;
      screen.expect(next, so_far);
      screen.message(e.what());
      if (next.kind == value_kind::count) {
        screen.prompt(count_prompt);
      } else if (next.kind == value_kind::number) {
        input.numbers.resize(next.index);
        screen.prompt("Enter numbers from " + std::to_string(next.index + 1) + " of " +
                      std::to_string(so_far.count) + " ");
      } else {
        screen.prompt(bin_prompt);
      }
    }
  }
}

}  // namespace

Input input_data() {
  standard_input source;
  token_reader reader(source.buffer(), standard_input::reads);
  dialogue screen(reader, source, histogram::input_is_terminal(), histogram::error_is_terminal());
  cursor_at_line_start() = 0;  // the word is made before anything can run out of memory
  try {
    Input input = read_input(reader, screen);
    screen.leave();
    return input;
  } catch (input_error& e) {
    screen.expect_nothing();  // the input ended, or a refusal ends the run
    e.at_line_start = screen.at_line_start();
    throw;
  } catch (...) {
    screen.leave();
    throw;
  }
}

int main() {
  std::ios::sync_with_stdio(false);     // buffered standard streams; nothing uses stdio
  histogram::write_output_unchanged();  // the chart's own bytes, on every system
  try {
    const Input input = input_data();
    const std::vector<size_t> bins = make_histogram(input.numbers, input.bin_count);
    show_histogram_svg(bins);
  } catch (const input_error& e) {
    return fail(e.what(), e.at_line_start);
  } catch (const std::ios_base::failure& e) {  // the input could not be read at all
    return fail("read error: " + e.code().message());
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::length_error&) {
    return fail("out of memory");
  }
  if (!flush_output()) {
    return fail(std::string("write error: ") + std::strerror(errno != 0 ? errno : EIO));
  }
  return 0;
}
