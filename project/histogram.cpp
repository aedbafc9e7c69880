#include "histogram.h"

#include <vector>

#include "binning.h"

histogram::number_range histogram::find_range(const double* numbers, size_t size) {
  range_finder finder;
  finder.add(numbers, size);
  return finder.range();
}

void find_minmax(std::vector<double> numbers, double& minimum, double& maximum) {
  const histogram::number_range range = histogram::find_range(numbers.data(), numbers.size());
  minimum = range.minimum;
  maximum = range.maximum;
}

namespace {

// The counts of the numbers between `minimum` and `maximum`, by the bin rule (binning.h).
std::vector<size_t> count(const double* numbers, size_t size, double minimum, double maximum,
                          size_t bin_count, histogram::outside_range outside) {
  std::vector<size_t> bins(bin_count, 0);
  if (bin_count == 0 || size == 0) return bins;
  const histogram::bin_plan plan(minimum, maximum, bin_count, outside);
  plan.add(numbers, size, bins.data());
  return bins;
}

}  // namespace

std::vector<size_t> make_histogram(std::vector<double> numbers, size_t bin_count) {
  double minimum = 0;
  double maximum = 0;
  if (bin_count > 0 && !numbers.empty()) find_minmax(numbers, minimum, maximum);
  return count(numbers.data(), numbers.size(), minimum, maximum, bin_count,
               histogram::outside_range::none);
}

std::vector<size_t> histogram::count_bins(const double* numbers, size_t size, double minimum,
                                          double maximum, size_t bin_count) {
  return count(numbers, size, minimum, maximum, bin_count, outside_range::refused);
}

std::vector<double> histogram::bin_bounds(double minimum, double maximum, size_t bin_count) {
  return bin_plan(minimum, maximum, bin_count, outside_range::none).bounds();
}
