// histogram: reads a count, that many real numbers and a bin count from standard input,
// prompting on standard error, and writes an SVG bar chart of the bin counts to standard output.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ios>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "histogram.h"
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

// A token that is not a value of the kind expected. At a terminal the value is asked for again.
struct refused_token : input_error {
  using input_error::input_error;
};

// The token of the last read as a message shows it: between apostrophes, with every byte that
// is not printable ASCII written \xHH and a backslash written \\, and cut with "..." after 40
// characters, so that even a token of megabytes makes a short line. At a terminal it is the token
// as typed: a line ended with Ctrl-D ends it, where more typing would not be waited for.
std::string quoted_token(token_reader& reader, bool at_terminal) {
  constexpr size_t shown = 40;
  constexpr char hex[] = "0123456789ABCDEF";
  const std::string text = reader.token_text(shown + 1, !at_terminal);
  std::string quoted = "'";
  for (size_t i = 0; i < text.size() && i < shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      quoted += "\\\\";
    } else if (c >= ' ' && c <= '~') {
      quoted += static_cast<char>(c);
    } else {
      quoted += {'\\', 'x', hex[c >> 4], hex[c & 15]};
    }
  }
  if (text.size() > shown) quoted += "...";
  return quoted + "'";
}

// The input ended before `what`.
[[noreturn]] void unexpected_end(const std::string& what, const char* expected) {
  throw input_error(what + ": unexpected end of input, expected a " + expected);
}

// Refuses the token of the last read: "line L: <what>: '<token>' <problem>".
[[noreturn]] void refuse(token_reader& reader, bool at_terminal, const std::string& what,
                         const char* problem) {
  throw refused_token("line " + std::to_string(reader.token_line()) + ": " + what + ": " +
                      quoted_token(reader, at_terminal) + " " + problem);
}

// Reads a count of at least 1; `what` names it in messages.
size_t read_positive_count(token_reader& reader, bool at_terminal, const std::string& what) {
  const count_result r = reader.read_count();
  switch (r.status) {
    case read_status::end_of_input:
      unexpected_end(what, "whole number");
    case read_status::invalid:
      refuse(reader, at_terminal, what, "is not a whole number");
    case read_status::out_of_range:
      refuse(reader, at_terminal, what, "is out of range");
    case read_status::ok:
      break;
  }
  if (r.negative && r.value != 0) refuse(reader, at_terminal, what, "must not be negative");
  if (r.value == 0) refuse(reader, at_terminal, what, "must be at least 1");
  return r.value;
}

// Refuses number index + 1 of `count`, whose read ended with `status`.
[[noreturn]] void refuse_number(token_reader& reader, bool at_terminal, read_status status,
                                size_t index, size_t count) {
  const std::string what = "number " + std::to_string(index + 1) + " of " + std::to_string(count);
  if (status == read_status::end_of_input) {
    unexpected_end(what, "real number");
  }
  refuse(reader, at_terminal, what,
         status == read_status::out_of_range ? "is out of range" : "is not a real number");
}

// Writes a message on a line of its own: "histogram: ", the message and a line feed, after a
// line feed unless the cursor already stands at the start of a line.
void report(const std::string& message, bool at_line_start) {
  std::cerr << (at_line_start ? "" : "\n") << "histogram: " << message << '\n';
}

// The prompts and messages on standard error, each starting a line of its own where the cursor
// does not already stand at the start of one, and leaving no blank line where it does.
//
// The cursor stands where the tool's last prompt (mid-line) or message (at the start of a line)
// left it, unless, at a terminal, the person has typed since: then the terminal has shown the
// typing, which ends at the start of a line when it ended with Enter and mid-line when it ended
// with Ctrl-D. Lines typed ahead of a prompt or message were shown before it, so only what is
// taken beyond them counts. When the input is not a terminal, nothing typed is shown, and
// prompts and messages stand as they always have: a prompt where the last one ended, a message
// on a new line.
class dialogue {
 public:
  dialogue(const token_reader& reader, bool at_terminal)
      : reader_(reader), at_terminal_(at_terminal) {}

  [[nodiscard]] bool at_terminal() const { return at_terminal_; }

  [[nodiscard]] bool at_line_start() const {
    return typed_since_written() ? reader_.last_taken() == '\n' : wrote_line_end_;
  }

  void prompt(const std::string& text) {
    if (typed_since_written() && reader_.last_taken() != '\n') std::cerr << '\n';
    std::cerr << text;
    written(false);
  }

  void message(const std::string& text) {
    report(text, at_line_start());
    written(true);
  }

 private:
  [[nodiscard]] bool typed_since_written() const {
    return at_terminal_ && reader_.taken() > shown_before_;
  }

  void written(bool line_end) {
    wrote_line_end_ = line_end;
    shown_before_ = reader_.taken() + (at_terminal_ ? histogram::characters_typed_ahead() : 0);
  }

  const token_reader& reader_;
  bool at_terminal_;
  bool wrote_line_end_ = false;
  std::uint64_t shown_before_ = 0;  // characters typed and shown before the last prompt or message
};

// Returns what `read` gives. When it refuses a token and the input is typed at a terminal, the
// message is shown, the rest of the line is dropped, `prompt` asks again, and `read` is tried
// once more; otherwise the refusal ends the run.
template <typename Read, typename Prompt>
auto read_asking_again(token_reader& reader, dialogue& screen, Read read, Prompt prompt) {
  for (;;) {
    try {
      return read();
    } catch (const refused_token& e) {
      if (!screen.at_terminal()) throw;
      screen.message(e.what());
      reader.skip_line();
      prompt();
    }
  }
}

// Number index + 1 of `count`, whose first read ended with `failed`: the refusal ends the run,
// or at a terminal the number is asked for until it is read. Out of line, so that the loop over
// the numbers stays small.
[[gnu::noinline]] double read_number_again(token_reader& reader, dialogue& screen,
                                           read_status failed, size_t index, size_t count) {
  bool again = false;
  return read_asking_again(
      reader, screen,
      [&] {
        const number_result r = again ? reader.read_number() : number_result{failed, 0};
        again = true;
        if (r.status == read_status::ok) return r.value;
        refuse_number(reader, screen.at_terminal(), r.status, index, count);
      },
      [&] {
        screen.prompt("Enter numbers from " + std::to_string(index + 1) + " of " +
                      std::to_string(count) + " ");
      });
}

// Writes what is still buffered; false, with errno saying why, when any write failed.
bool flush_output() {
  std::cout.flush();
  return static_cast<bool>(std::cout);
}

int fail(const std::string& message, bool at_line_start = false) {
  report(message, at_line_start);
  return 1;
}

// Prompts for and reads the count, the numbers and the bin count, as input_data() says.
Input read_input(token_reader& reader, dialogue& screen) {
  const auto count_prompt = [&] { screen.prompt("Enter number count "); };
  const auto bin_prompt = [&] { screen.prompt("Enter bin count "); };
  count_prompt();
  const size_t count = read_asking_again(
      reader, screen,
      [&] { return read_positive_count(reader, screen.at_terminal(), "number count"); },
      count_prompt);

  Input input;
  std::vector<double>& numbers = input.numbers;
  // Room is reserved at once for as many numbers as the input can hold, up to the count:
  // memory that is reserved but never touched costs nothing, and filling it needs no copies. A
  // file tells how much is left, and each number takes at least two characters. A pipe or a
  // terminal cannot tell, so there the count is taken at its word up to 2^27 numbers (1 GiB),
  // which a count far beyond the input then costs no more than. Where the room runs out, or the
  // system refuses the reservation, it doubles as it fills, never beyond the count, so no space
  // is left over.
  constexpr std::uint64_t most_reserved_unseen = std::uint64_t{1} << 27;
  const auto left = reader.remaining();
  const std::uint64_t input_room = left ? *left / 2 : most_reserved_unseen;
  try {
    numbers.reserve(static_cast<size_t>(std::min<std::uint64_t>(count, input_room)));
  } catch (const std::bad_alloc&) {
    // Growing as the numbers arrive will tell whether they fit.
  }
  // The numbers are read a stretch at a time, as many as there is room for, and appended in
  // the order read; a refused one is dealt with, and the next stretch starts after it.
  while (numbers.size() < count) {
    if (numbers.size() == numbers.capacity()) {
      numbers.reserve(std::min(count, std::max<size_t>(1024, numbers.capacity() * 2)));
    }
    const size_t room = std::min(count, numbers.capacity()) - numbers.size();
    const read_status status = reader.read_numbers(numbers, room);
    if (status != read_status::ok) {
      numbers.push_back(read_number_again(reader, screen, status, numbers.size(), count));
    }
  }

  bin_prompt();
  input.bin_count = read_asking_again(
      reader, screen,
      [&] { return read_positive_count(reader, screen.at_terminal(), "bin count"); }, bin_prompt);
  return input;
}

}  // namespace

Input input_data() {
  standard_input source;
  token_reader reader(source.buffer(), standard_input::reads);
  dialogue screen(reader, histogram::input_is_terminal());
  try {
    return read_input(reader, screen);
  } catch (input_error& e) {
    e.at_line_start = screen.at_line_start();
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
