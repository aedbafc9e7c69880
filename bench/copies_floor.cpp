// The floor for the memory the tool's copies take: N numbers stored, copied, and copied again,
// as the tool's record, the copy handed to the binning and the copy that finds the range, all
// three alive at once. Nothing is read; every page of the three copies is written once, by
// storing or by copying, as in the tool. On a virtual machine the first touch of a page can
// cost more than the work done on it, and what it costs can grow with the memory asked for;
// this shows how much of the tool's growth from one N to another is that.
//
// usage: copies_floor N

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  const size_t n = argc == 2 ? std::strtoull(argv[1], nullptr, 10) : 0;
  if (n == 0) {
    std::fputs("usage: copies_floor N (N > 0)\n", stderr);
    return 2;
  }
  std::vector<double> record;
  record.reserve(n);
  for (size_t i = 0; i < n; ++i) record.push_back(static_cast<double>(i) * 0.5);
  // The copies are what is measured.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  const std::vector<double> binning = record;
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  const std::vector<double> range = binning;
  // One number from each copy, so that none of them can be left out.
  std::printf("%g\n", record[n / 3] + binning[n / 2] + range[n - 1]);
  return 0;
}
