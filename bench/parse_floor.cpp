// The floor for reading the tool's input: the fastest single-threaded conversion of the same
// text that the standard library offers. It reads standard input in 1 MiB blocks and makes one
// pass over each: skip white space, then let std::from_chars convert the token and find its end.
// A token that may go on past the end of a block is carried over to the next one. Nothing is
// stored or checked beyond what from_chars does; a checksum keeps the work from being dropped.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace

int main() {
  constexpr size_t block = size_t{1} << 20;
  std::vector<char> buffer(block);
  size_t kept = 0;  // the start of a token cut by the end of the last block
  double sum = 0;
  size_t tokens = 0;
  for (;;) {
    if (kept == buffer.size()) buffer.resize(buffer.size() * 2);
    const size_t n = std::fread(buffer.data() + kept, 1, buffer.size() - kept, stdin);
    const bool last_block = n == 0;
    const char* p = buffer.data();
    const char* const end = p + kept + n;
    for (;;) {
      while (p < end && is_space(*p)) ++p;
      if (p == end) break;
      double x = 0;
      const auto [next, ec] = std::from_chars(p, end, x);
      // A token that reaches the end of the block may continue in the next one.
      if (next == end && !last_block) break;
      if (ec != std::errc{}) return 1;
      sum += x;
      ++tokens;
      p = next;
    }
    kept = static_cast<size_t>(end - p);
    std::memmove(buffer.data(), p, kept);
    if (last_block) break;
  }
  std::printf("%zu tokens, sum %g\n", tokens, sum);
  return 0;
}
