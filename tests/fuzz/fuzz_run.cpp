// Arbitrary bytes through the whole pipeline: read as the tool reads its input, binned, and
// drawn both ways into a discarded stream. Counts are capped so that runs stay fast.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "histogram.h"
#include "reader.h"
#include "svg.h"
#include "text.h"

using namespace histogram;  // the library's own parts

namespace {

constexpr size_t max_numbers = 4096;
constexpr size_t max_bins = 4096;

// Counts lines, so the chart's shape can be checked without keeping it.
class line_counter : public std::streambuf {
 public:
  size_t lines = 0;

 protected:
  int_type overflow(int_type c) override {
    if (c == '\n') ++lines;
    return traits_type::not_eof(c);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::stringbuf source(std::string(reinterpret_cast<const char*>(data), size));
  token_reader reader(source);
  const count_result count = reader.read_count();
  if (count.status != read_status::ok || count.value == 0) return 0;
  const size_t n = count.value % max_numbers + 1;
  std::vector<double> numbers;
  if (reader.read_numbers(numbers, n) != read_status::ok) return 0;
  const count_result bins_read = reader.read_count();
  if (bins_read.status != read_status::ok) return 0;
  const size_t bin_count = bins_read.value % max_bins + 1;

  const std::vector<size_t> bins = make_histogram(numbers, bin_count);
  if (bins.size() != bin_count) std::abort();
  if (std::accumulate(bins.begin(), bins.end(), size_t{0}) != numbers.size()) std::abort();

  line_counter sink;
  std::streambuf* old = std::cout.rdbuf(&sink);
  show_histogram_svg(bins);
  const size_t svg_lines = sink.lines;
  show_histogram_text(bins, bins.size() + 1);
  std::cout.rdbuf(old);
  if (svg_lines != 3 || sink.lines != 3 + bin_count) std::abort();
  return 0;
}
