// The floor for reading the tool's input: reads standard input in 1 MiB blocks and only
// converts every token with std::from_chars. No validation, no binning, no output beyond a
// checksum.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

int main() {
  std::vector<char> buffer(1 << 20);
  size_t kept = 0;  // the start of a token cut by the end of the last block
  double sum = 0;
  size_t tokens = 0;
  for (;;) {
    const size_t n = std::fread(buffer.data() + kept, 1, buffer.size() - kept, stdin);
    const bool last_block = n == 0;
    const char* p = buffer.data();
    const char* const end = p + kept + n;
    for (;;) {
      while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) ++p;
      const char* q = p;
      while (q < end && !(*q == ' ' || *q == '\n' || *q == '\t' || *q == '\r')) ++q;
      if (p == q || (q == end && !last_block)) break;
      double x = 0;
      if (std::from_chars(p, q, x).ec != std::errc{}) return 1;
      sum += x;
      ++tokens;
      p = q;
    }
    kept = static_cast<size_t>(end - p);
    std::memmove(buffer.data(), p, kept);
    if (last_block) break;
  }
  std::printf("%zu tokens, sum %g\n", tokens, sum);
  return 0;
}
