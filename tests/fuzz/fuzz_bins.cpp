// The fast binning against the literal scan, on doubles taken from the bytes: the first two
// bytes give the bin count, every following eight a number, NaNs and infinities included.
// Every other number is moved next to the first, so that narrow ranges come up often.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "histogram.h"
#include "literal_histogram.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 10) return 0;
  const size_t bin_count = (static_cast<size_t>(data[0]) << 8 | data[1]) + 1;
  std::vector<double> numbers;
  for (size_t at = 2; at + 8 <= size; at += 8) {
    double x = 0;
    std::memcpy(&x, data + at, sizeof x);
    if (numbers.size() % 2 == 1 && std::isfinite(numbers[0]) && std::isfinite(x)) {
      // A few ulps from the first number.
      std::uint64_t bits = 0;
      std::memcpy(&bits, &numbers[0], sizeof bits);
      bits += static_cast<std::uint64_t>(data[at] % 64);
      std::memcpy(&x, &bits, sizeof x);
    }
    numbers.push_back(x);
  }
  const std::vector<size_t> fast = make_histogram(numbers, bin_count);
  if (fast != literal_histogram(numbers, bin_count)) std::abort();
  if (std::accumulate(fast.begin(), fast.end(), size_t{0}) != numbers.size()) std::abort();
  return 0;
}
