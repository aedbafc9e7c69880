// histogram._core: the library's range, counts, bounds and charts for Python, on numpy arrays.
// The package histogram (histogram/__init__.py) checks and converts what callers pass, and calls
// these with arrays that are exactly what they need: a C-contiguous float64 array of the numbers,
// read in place, and a C-contiguous uint64 array of counts. The library's work runs with the
// interpreter's lock released, so that other Python threads run meanwhile; it keeps no state.

#include <histogram/histogram.h>
#include <histogram/svg.h>
#include <histogram/text.h>
#include <histogram/version.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // std::optional and std::pair

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// The elements of an array that the package has made a C-contiguous one of T, in place; where it
// is not one, a TypeError says what it must be: "the " and `what`.
template <typename T>
std::pair<const T*, size_t> elements_of(const py::array& array, const char* what) {
  if (!py::isinstance<py::array_t<T>>(array) || (array.flags() & py::array::c_style) == 0) {
    throw py::type_error(std::string("the ") + what);
  }
  return {static_cast<const T*>(array.data()), static_cast<size_t>(array.size())};
}

std::pair<const double*, size_t> doubles_of(const py::array& numbers) {
  return elements_of<double>(numbers, "numbers must be a C-contiguous float64 array");
}

// The counts of an array that the package has made a C-contiguous uint64 one.
std::vector<size_t> counts_of(const py::array& counts) {
  const auto [first, size] =
      elements_of<std::uint64_t>(counts, "counts must be a C-contiguous uint64 array");
  std::vector<size_t> bins(size);
  for (size_t j = 0; j < bins.size(); ++j) {
    if (first[j] > std::numeric_limits<size_t>::max()) {
      throw py::value_error("a count is too large for this machine: " + std::to_string(first[j]));
    }
    bins[j] = static_cast<size_t>(first[j]);
  }
  return bins;
}

// The bin counts as numpy's int64, which no count reaches the top of: each is at most the
// number of numbers in memory.
py::array_t<std::int64_t> as_int64(const std::vector<size_t>& bins) {
  py::array_t<std::int64_t> out(static_cast<py::ssize_t>(bins.size()));
  std::int64_t* const first = out.mutable_data();
  for (size_t j = 0; j < bins.size(); ++j) first[j] = static_cast<std::int64_t>(bins[j]);
  return out;
}

// Runs `work` with the interpreter's lock released. Counts that do not fit in memory raise
// MemoryError, however the standard library says so.
template <typename Work>
auto unlocked(Work work) {
  try {
    const py::gil_scoped_release released;
    return work();
  } catch (const std::length_error&) {
    throw std::bad_alloc();
  }
}

py::array_t<std::int64_t> bin_counts(const py::array& numbers, size_t bin_count,
                                     std::optional<std::pair<double, double>> minmax) {
  const auto [first, size] = doubles_of(numbers);
  const std::vector<size_t> bins = unlocked([&, first = first, size = size] {
    const histogram::number_range range =
        minmax ? histogram::number_range{minmax->first, minmax->second}
               : histogram::find_range(first, size);
    return histogram::count_bins(first, size, range.minimum, range.maximum, bin_count);
  });
  return as_int64(bins);
}

py::tuple minmax(const py::array& numbers) {
  const auto [first, size] = doubles_of(numbers);
  const histogram::number_range range =
      unlocked([first = first, size = size] { return histogram::find_range(first, size); });
  return py::make_tuple(range.minimum, range.maximum);
}

py::array_t<double> bin_edges(double minimum, double maximum, size_t bin_count) {
  const std::vector<double> bounds =
      unlocked([&] { return histogram::bin_bounds(minimum, maximum, bin_count); });
  py::array_t<double> out(static_cast<py::ssize_t>(bounds.size()));
  std::copy(bounds.begin(), bounds.end(), out.mutable_data());
  return out;
}

// What `write` writes of the counts to a string, as a str.
template <typename Write>
py::str chart_of(const py::array& counts, Write write) {
  const std::vector<size_t> bins = counts_of(counts);
  const std::string chart = unlocked([&] {
    std::ostringstream out;
    write(out, bins);
    return std::move(out).str();
  });
  return py::str(chart);
}

py::str svg(const py::array& counts) {
  return chart_of(counts, [](std::ostream& out, const std::vector<size_t>& bins) {
    histogram::write_histogram_svg(out, bins);
  });
}

py::str text(const py::array& counts, size_t rows) {
  return chart_of(counts, [rows](std::ostream& out, const std::vector<size_t>& bins) {
    histogram::write_histogram_text(out, bins, rows);
  });
}

}  // namespace

PYBIND11_MODULE(_core, module) {
  module.doc() =
      "The histogram library's range, counts, bounds and charts, on numpy arrays. Use the "
      "package histogram, which checks and converts its arguments and calls these.";
  module.attr("__version__") = std::to_string(HISTOGRAM_VERSION_MAJOR) + "." +
                               std::to_string(HISTOGRAM_VERSION_MINOR) + "." +
                               std::to_string(HISTOGRAM_VERSION_PATCH);
  module.attr("largest_count") = py::int_(std::numeric_limits<size_t>::max());
  module.def("bin_counts", &bin_counts, py::arg("numbers"), py::arg("bin_count"), py::arg("minmax"),
             "The counts of a C-contiguous float64 array in bin_count bins, with the range "
             "minmax, or the numbers' own where it is None.");
  module.def("minmax", &minmax, py::arg("numbers"),
             "The range of a C-contiguous float64 array, as (minimum, maximum).");
  module.def("bin_edges", &bin_edges, py::arg("minimum"), py::arg("maximum"), py::arg("bin_count"),
             "The bin_count + 1 bounds that the bin rule tests.");
  module.def("svg", &svg, py::arg("counts"),
             "The SVG chart of a C-contiguous uint64 array of counts.");
  module.def("text", &text, py::arg("counts"), py::arg("rows"),
             "The chart of asterisks of the first rows counts of a C-contiguous uint64 array.");
}
