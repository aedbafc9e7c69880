// Microbenchmarks of the binning, the SVG chart and the token reader.

#include <benchmark/benchmark.h>

#include <charconv>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "histogram.h"
#include "reader.h"
#include "svg.h"

using namespace histogram;  // the library's own parts

namespace {

std::vector<double> normal_numbers(size_t n) {
  std::mt19937_64 random(42);
  std::normal_distribution<double> value(50, 15);
  std::vector<double> numbers(n);
  for (double& x : numbers) x = value(random);
  return numbers;
}

void BM_make_histogram(benchmark::State& state) {
  const std::vector<double> numbers = normal_numbers(1000000);
  const auto bins = static_cast<size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(make_histogram(numbers, bins));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numbers.size()));
}
BENCHMARK(BM_make_histogram)->Arg(1)->Arg(10)->Arg(1000)->Arg(100000)->Arg(1000000);

// Bins far narrower than the spacing of doubles: the quotient misses and the search decides.
void BM_make_histogram_narrow(benchmark::State& state) {
  std::vector<double> numbers(1000000);
  for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = 1e16 + 2.0 * static_cast<double>(i % 8);
  for (auto _ : state) benchmark::DoNotOptimize(make_histogram(numbers, 1000000));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numbers.size()));
}
BENCHMARK(BM_make_histogram_narrow);

// The chart of 10^7 normal numbers in as many bins as the argument, written to /dev/null through
// standard output as the tool writes it.
void BM_show_histogram_svg(benchmark::State& state) {
  const std::vector<size_t> bins =
      make_histogram(normal_numbers(10000000), static_cast<size_t>(state.range(0)));
  std::ofstream null_output("/dev/null");
  std::streambuf* const saved = std::cout.rdbuf(null_output.rdbuf());
  for (auto _ : state) show_histogram_svg(bins);
  std::cout.rdbuf(saved);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bins.size()));
}
BENCHMARK(BM_show_histogram_svg)->Arg(1000)->Arg(100000);

// A million numbers a line each: Python-repr style (up to 17 significant digits) or with two
// decimals, as "%.2f" writes them.
enum class digits { repr, two_decimals };

std::string number_text(digits style) {
  std::ostringstream text;
  if (style == digits::repr) {
    text.precision(17);
  } else {
    text << std::fixed;
    text.precision(2);
  }
  for (const double x : normal_numbers(1000000)) text << x << '\n';
  return text.str();
}

// A stream buffer over text in memory, without a copy of it.
class memory_buffer : public std::streambuf {
 public:
  explicit memory_buffer(const std::string& text) {
    char* first = const_cast<char*>(text.data());
    setg(first, first, first + text.size());
  }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode) override {
    const off_type base = way == std::ios_base::beg   ? 0
                          : way == std::ios_base::cur ? gptr() - eback()
                                                      : egptr() - eback();
    if (base + off < 0 || base + off > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + base + off, egptr());
    return pos_type(base + off);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }
};

// Times `sum_of(text)`, which reads every number of the text and adds them up.
template <typename Parse>
void bench_parse(benchmark::State& state, Parse sum_of) {
  const std::string text = number_text(state.range(0) == 0 ? digits::repr : digits::two_decimals);
  for (auto _ : state) benchmark::DoNotOptimize(sum_of(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetLabel(state.range(0) == 0 ? "repr" : "%.2f");
}

void BM_token_reader(benchmark::State& state) {
  bench_parse(state, [](const std::string& text) {
    memory_buffer source(text);
    token_reader reader(source);
    double sum = 0;
    for (number_result r = reader.read_number(); r.status == read_status::ok;
         r = reader.read_number()) {
      sum += r.value;
    }
    return sum;
  });
}
BENCHMARK(BM_token_reader)->Arg(0)->Arg(1);

// As the tool reads them: all the numbers in one call, into storage reserved beforehand.
void BM_token_reader_numbers(benchmark::State& state) {
  std::vector<double> numbers;
  numbers.reserve(1000000);
  bench_parse(state, [&](const std::string& text) {
    memory_buffer source(text);
    token_reader reader(source);
    numbers.clear();
    reader.read_numbers(numbers, 1000000);
    double sum = 0;
    for (const double x : numbers) sum += x;
    return sum;
  });
}
BENCHMARK(BM_token_reader_numbers)->Arg(0)->Arg(1);

// The floor: one pass, std::from_chars finding each token's end, only white space skipped
// between tokens.
void BM_from_chars(benchmark::State& state) {
  bench_parse(state, [](const std::string& text) {
    double sum = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    for (;;) {
      while (p < end && (*p == '\n' || *p == ' ')) ++p;
      if (p == end) break;
      double x = 0;
      p = std::from_chars(p, end, x).ptr;
      sum += x;
    }
    return sum;
  });
}
BENCHMARK(BM_from_chars)->Arg(0)->Arg(1);

void BM_stream_extraction(benchmark::State& state) {
  bench_parse(state, [](const std::string& text) {
    std::istringstream in(text);
    double sum = 0;
    for (double x = 0; in >> x;) sum += x;
    return sum;
  });
}
BENCHMARK(BM_stream_extraction)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
