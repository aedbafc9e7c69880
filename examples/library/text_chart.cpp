// The histogram library in a program of one's own: two charts of asterisks drawn from bin
// counts as they are, then numbers counted into bins and charted the same way, each chart
// followed by a blank line.

#include <histogram/histogram.h>
#include <histogram/text.h>

#include <cstddef>
#include <iostream>
#include <vector>

int main() {
  // No count above 76: each bar has as many asterisks as its count.
  const std::vector<size_t> small_counts = {3, 12, 0, 7};
  show_histogram_text(small_counts, small_counts.size());
  std::cout << '\n';

  // The largest count above 76: bars are scaled to it, the longest 76 asterisks.
  const std::vector<size_t> large_counts = {200, 100, 50, 3, 0};
  show_histogram_text(large_counts, large_counts.size());
  std::cout << '\n';

  // 1 2 3 4 in two bins of width 1.5: [1, 2.5) holds 1 and 2, the last bin 3 and 4.
  const std::vector<size_t> bins = make_histogram({1, 2, 3, 4}, 2);
  show_histogram_text(bins, bins.size());
  std::cout << '\n';
}
