/*
 * Turns numbers into per-bin counts or per-bin weight sums, in two steps: a range is found or
 * given, then a bin plan built from that range and the bin count places the numbers. Functions
 * that find the range themselves build the plan with no outside check, while those handed a range
 * have numbers beyond it refused. Counts go straight into a vector; weights gather in exact sums
 * that are rounded only when written out. The weight_sums class keeps a plan and its exact sums
 * alive between calls, so data can arrive in pieces.
 */
#include "histogram.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "binning.h"
#include "sums.h"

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
  // Returning before the plan is built keeps a bin count of 0 out of the width's division, and
  // means the range is not looked at when there are no numbers.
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
  // The range is the numbers' own, so none can lie outside it. For 1, 2 and 4 in 3 bins the width
  // is 1, and the counts are 1, 1 and 1, the maximum 4 falling to the last bin.
  return count(numbers.data(), numbers.size(), minimum, maximum, bin_count,
               histogram::outside_range::none);
}

std::vector<size_t> histogram::count_bins(const double* numbers, size_t size, double minimum,
                                          double maximum, size_t bin_count) {
  return count(numbers, size, minimum, maximum, bin_count, outside_range::refused);
}

std::vector<double> histogram::bin_bounds(double minimum, double maximum, size_t bin_count) {
  // From 0 to 10 in 4 bins the width is 2.5 and the bounds are 0, 2.5, 5, 7.5 and 10.
  return bin_plan(minimum, maximum, bin_count, outside_range::none).bounds();
}

namespace {

// The weights' sums of the numbers between `minimum` and `maximum`, as count() counts them.
std::vector<double> sum(const double* numbers, const double* weights, size_t size, double minimum,
                        double maximum, size_t bin_count, histogram::outside_range outside) {
  std::vector<double> sums(bin_count, 0.0);
  if (bin_count == 0 || size == 0) return sums;
  const histogram::bin_plan plan(minimum, maximum, bin_count, outside, histogram::fastest_path(),
                                 size);
  // Plain double addition would lose small weights: 1e16, 1 and -1e16 added in turn give 0, where
  // the exact sum is 1.
  histogram::exact_sums exact(bin_count);
  histogram::add_weights(plan, numbers, weights, size, exact);
  exact.write_sums(sums.data());
  return sums;
}

std::uint64_t bit_pattern(double x) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// Whether two ends of a range are the same: the same bits, or both NaN.
bool same_end(double a, double b) {
  // Comparing bits tells 0.0 from -0.0, which == would call equal; the NaN test comes first
  // because NaNs can differ in their bits.
  return (std::isnan(a) && std::isnan(b)) || bit_pattern(a) == bit_pattern(b);
}

}  // namespace

std::vector<double> histogram::sum_bins(const double* numbers, const double* weights, size_t size,
                                        size_t bin_count) {
  number_range range{0, 0};
  if (bin_count > 0 && size > 0) range = find_range(numbers, size);
  return sum(numbers, weights, size, range.minimum, range.maximum, bin_count, outside_range::none);
}

std::vector<double> histogram::sum_bins(const double* numbers, const double* weights, size_t size,
                                        double minimum, double maximum, size_t bin_count) {
  return sum(numbers, weights, size, minimum, maximum, bin_count, outside_range::refused);
}

struct histogram::weight_sums::parts {
  bin_plan plan;
  exact_sums sums;
};

histogram::weight_sums::weight_sums(double minimum, double maximum, size_t bin_count)
    : parts_(new parts{bin_plan(minimum, maximum, bin_count, outside_range::refused),
                       exact_sums(bin_count)}) {}

// A moved-from source holds no parts, and its copy then holds none either.
histogram::weight_sums::weight_sums(const weight_sums& other)
    : parts_(other.parts_ ? new parts(*other.parts_) : nullptr) {}

histogram::weight_sums::weight_sums(weight_sums&& other) noexcept = default;

histogram::weight_sums& histogram::weight_sums::operator=(const weight_sums& other) {
  // The copy is complete before it is moved in, so if memory runs out this object keeps its old
  // sums.
  if (this != &other) *this = weight_sums(other);
  return *this;
}

histogram::weight_sums& histogram::weight_sums::operator=(weight_sums&& other) noexcept = default;

// Defined here, where parts is complete, since unique_ptr cannot delete an incomplete type.
histogram::weight_sums::~weight_sums() = default;

double histogram::weight_sums::minimum() const { return parts_->plan.minimum(); }
double histogram::weight_sums::maximum() const { return parts_->plan.maximum(); }
size_t histogram::weight_sums::bin_count() const { return parts_->plan.bin_count(); }

void histogram::weight_sums::add(const double* numbers, const double* weights, size_t size) {
  // The first number outside the range refused before anything is added, so that the sums stay
  // those of whole parts; then the weights added in place, at a cost that follows the numbers,
  // not the bins. (A NaN lies outside no range.)
  const bin_plan& plan = parts_->plan;
  for (size_t i = 0; i < size; ++i) {
    // The call is made for its exception, so its result is dropped. With a range of 0 to 10 and
    // numbers 3, 11 and 5, index 1 is refused before the weight of 3 has been added.
    if (numbers[i] < plan.minimum() || numbers[i] > plan.maximum()) {
      (void)plan.bin_index(numbers[i], i);
    }
  }
  add_weights(plan, numbers, weights, size, parts_->sums);
}

void histogram::weight_sums::add(const weight_sums& other) {
  const bin_plan& mine = parts_->plan;
  const bin_plan& theirs = other.parts_->plan;
  // Sums are joined bin by bin, so bin j must span the same interval in both; the check comes
  // before anything is added.
  if (!same_end(mine.minimum(), theirs.minimum()) || !same_end(mine.maximum(), theirs.maximum()) ||
      mine.bin_count() != theirs.bin_count()) {
    throw std::invalid_argument("the sums of another range or bin count");
  }
  // The exact sums are joined, not their rounded values, so grouping and order leave no trace in
  // the result.
  parts_->sums.add(other.parts_->sums);
}

std::vector<double> histogram::weight_sums::sums() const {
  std::vector<double> out(parts_->plan.bin_count());
  parts_->sums.write_sums(out.data());
  return out;
}
