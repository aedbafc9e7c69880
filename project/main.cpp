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
#include "svg.h"

struct Input {
  std::vector<double> numbers;
  size_t bin_count{};
};

namespace {

// Input that cannot be used; the message says what was expected and where.
struct input_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a count of at least 1; `what` names it in messages.
size_t read_positive_count(token_reader& reader, const std::string& what) {
  const count_result r = reader.read_count();
  switch (r.status) {
    case read_status::end_of_input:
      throw input_error(what + ": unexpected end of input, expected a whole number");
    case read_status::invalid:
      throw input_error(what + ": not a whole number");
    case read_status::out_of_range:
      throw input_error(what + ": out of range");
    case read_status::ok:
      break;
  }
  if (r.negative && r.value != 0) throw input_error(what + ": must not be negative");
  if (r.value == 0) throw input_error(what + ": must be at least 1");
  return r.value;
}

double read_number(token_reader& reader, size_t index, size_t count) {
  const number_result r = reader.read_number();
  if (r.status == read_status::ok) return r.value;
  const std::string what = "number " + std::to_string(index + 1) + " of " + std::to_string(count);
  if (r.status == read_status::end_of_input) {
    throw input_error(what + ": unexpected end of input, expected a real number");
  }
  if (r.status == read_status::out_of_range) throw input_error(what + ": out of range");
  throw input_error(what + ": not a real number");
}

// Writes what is still buffered; false, with errno saying why, when any write failed.
bool flush_output() {
  std::cout.flush();
  return static_cast<bool>(std::cout);
}

// The prompts leave the cursor at the end of a line, so the message starts a line of its own.
int fail(const std::string& message) {
  std::cerr << "\nhistogram: " << message << '\n';
  return 1;
}

}  // namespace

Input input_data() {
  std::cerr << "Enter number count ";
  token_reader reader(*std::cin.rdbuf());
  const size_t count = read_positive_count(reader, "number count");

  Input input;
  std::vector<double>& numbers = input.numbers;
  // Storage grows with the numbers that actually arrive, never ahead of what the input can
  // hold, so a count far larger than the input costs nothing. A file tells how much is left,
  // and each number takes at least two characters, so room for that many is reserved at once
  // (memory that is never touched costs nothing); otherwise the room doubles as it fills. It
  // never grows beyond the count, so no space is left over.
  if (const auto left = reader.remaining()) {
    try {
      numbers.reserve(static_cast<size_t>(std::min<std::uint64_t>(count, *left / 2)));
    } catch (const std::bad_alloc&) {
      // Only a count larger than the input asks for that much; growing will tell.
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const double x = read_number(reader, i, count);
    if (numbers.size() == numbers.capacity()) {
      numbers.reserve(std::min(count, std::max<size_t>(1024, numbers.capacity() * 2)));
    }
    numbers.push_back(x);
  }

  std::cerr << "Enter bin count ";
  input.bin_count = read_positive_count(reader, "bin count");
  return input;
}

int main() {
  std::ios::sync_with_stdio(false);  // buffered standard streams; nothing uses stdio
  try {
    const Input input = input_data();
    const std::vector<size_t> bins = make_histogram(input.numbers, input.bin_count);
    show_histogram_svg(bins);
  } catch (const input_error& e) {
    return fail(e.what());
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
