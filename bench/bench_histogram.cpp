// Microbenchmarks of the binning and of the token reader.

#include <benchmark/benchmark.h>

#include <charconv>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "histogram.h"
#include "reader.h"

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
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * numbers.size()));
}
BENCHMARK(BM_make_histogram)->Arg(1)->Arg(10)->Arg(1000)->Arg(100000)->Arg(1000000);

// Bins far narrower than the spacing of doubles: the quotient misses and the search decides.
void BM_make_histogram_narrow(benchmark::State& state) {
  std::vector<double> numbers(1000000);
  for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = 1e16 + 2.0 * static_cast<double>(i % 8);
  for (auto _ : state) benchmark::DoNotOptimize(make_histogram(numbers, 1000000));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * numbers.size()));
}
BENCHMARK(BM_make_histogram_narrow);

std::string number_text(size_t n) {
  std::ostringstream text;
  text.precision(17);
  for (const double x : normal_numbers(n)) text << x << '\n';
  return text.str();
}

// Times `sum_of(text)`, which reads every number of a text of a million and adds them up.
template <typename Parse>
void bench_parse(benchmark::State& state, Parse sum_of) {
  const std::string text = number_text(1000000);
  for (auto _ : state) benchmark::DoNotOptimize(sum_of(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_token_reader(benchmark::State& state) {
  bench_parse(state, [](const std::string& text) {
    std::stringbuf source(text);
    token_reader reader(source);
    double sum = 0;
    for (number_result r = reader.read_number(); r.status == read_status::ok;
         r = reader.read_number()) {
      sum += r.value;
    }
    return sum;
  });
}
BENCHMARK(BM_token_reader);

// The parse floor: only splitting at line ends (the text has one number a line) and
// std::from_chars.
void BM_from_chars(benchmark::State& state) {
  bench_parse(state, [](const std::string& text) {
    double sum = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
      const char* q = p;
      while (q < end && *q != '\n') ++q;
      double x = 0;
      std::from_chars(p, q, x);
      sum += x;
      p = q + 1;
    }
    return sum;
  });
}
BENCHMARK(BM_from_chars);

void BM_stream_extraction(benchmark::State& state) {
  bench_parse(state, [](const std::string& text) {
    std::istringstream in(text);
    double sum = 0;
    for (double x = 0; in >> x;) sum += x;
    return sum;
  });
}
BENCHMARK(BM_stream_extraction);

}  // namespace

BENCHMARK_MAIN();
