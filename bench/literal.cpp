// The tool as the design reads literally, for comparison: formatted extraction from std::cin
// with the standard streams synchronised with stdio, and the bin tests run from bin 0 up for
// every number. Same output as the tool on valid input.

#include <iostream>
#include <vector>

#include "literal_histogram.h"
#include "svg.h"

int main() {
  std::cerr << "Enter number count ";
  size_t count = 0;
  std::cin >> count;
  std::vector<double> numbers(count);
  for (size_t i = 0; i < count; ++i) std::cin >> numbers[i];
  std::cerr << "Enter bin count ";
  size_t bin_count = 0;
  std::cin >> bin_count;
  show_histogram_svg(literal_histogram(numbers, bin_count));
  return 0;
}
