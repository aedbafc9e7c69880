// histogram._core: the library's range, counts, bounds and charts for Python, on numpy arrays.
// The package histogram (histogram/__init__.py) checks what callers pass and calls these.
//
// The numbers may be any real array (bool, integers, float16 to long double, either byte order,
// any strides), read in place: a C-contiguous float64 array in native byte order as it is, any
// other a block at a time, each converted to doubles as numpy converts it (astype) into a buffer of
// its own. Each block is counted with the whole's range, so that the counts of the blocks add up
// exactly to those of the whole, by the bin rule; the range is found a block at a time too, in the
// order in which numpy flattens the array (C order). With threads, each takes a part of that order
// and counts it so; the parts add up alike. The work runs with the interpreter's lock released,
// so that other Python threads run meanwhile; nothing keeps state.

#include <histogram/histogram.h>
#include <histogram/svg.h>
#include <histogram/text.h>
#include <histogram/version.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // std::optional and std::pair

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binning.h"

namespace py = pybind11;

namespace {

// How many numbers are converted at a time: a buffer of 128 KiB, which stays in the caches.
constexpr size_t block_size = size_t{1} << 14;

// The kinds of element the numbers may have.
enum class element {
  boolean,
  int8,
  int16,
  int32,
  int64,
  uint8,
  uint16,
  uint32,
  uint64,
  float16,
  float32,
  float64,
  long_double,
};

// A half-precision number's bits as the double it is, exactly.
double from_half(std::uint16_t bits) {
  const bool negative = (bits & 0x8000) != 0;
  const int exponent = bits >> 10 & 0x1F;
  const int fraction = bits & 0x3FF;
  double magnitude = 0;
  if (exponent == 0x1F) {
    magnitude = fraction == 0 ? std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::quiet_NaN();
  } else if (exponent == 0) {
    magnitude = std::ldexp(fraction, -24);  // subnormal
  } else {
    magnitude = std::ldexp(fraction | 0x400, exponent - 25);
  }
  return negative ? -magnitude : magnitude;
}

// The element of type T at `at`, whose bytes are in the other order where `swapped`.
template <typename T>
T element_at(const char* at, bool swapped) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, at, sizeof(T));
  if (swapped) std::reverse(bytes, bytes + sizeof(T));
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// The numbers of an array, as doubles in C order: in place, or a block at a time.
class number_array {
 public:
  explicit number_array(const py::array& array) : array_(array) {
    const py::dtype type = array.dtype();
    const char kind = type.kind();
    const auto itemsize = static_cast<size_t>(type.itemsize());
    swapped_ = !native_order(type);
    if (kind == 'b') {
      kind_ = element::boolean;
    } else if (kind == 'i' || kind == 'u') {
      const element signed_kinds[] = {element::int8, element::int16, element::int32,
                                      element::int64};
      const element unsigned_kinds[] = {element::uint8, element::uint16, element::uint32,
                                        element::uint64};
      const int at = itemsize == 1 ? 0 : itemsize == 2 ? 1 : itemsize == 4 ? 2 : 3;
      if (itemsize != 1 && itemsize != 2 && itemsize != 4 && itemsize != 8) refuse(type);
      kind_ = kind == 'i' ? signed_kinds[at] : unsigned_kinds[at];
    } else if (kind == 'f' && itemsize == 2) {
      kind_ = element::float16;
    } else if (kind == 'f' && itemsize == 4) {
      kind_ = element::float32;
    } else if (kind == 'f' && itemsize == 8) {
      kind_ = element::float64;
    } else if (kind == 'f' && itemsize == sizeof(long double) &&
               type.num() == py::dtype::of<long double>().num()) {  // an equal dtype, not the same
      kind_ = element::long_double;
    } else {
      refuse(type);
    }
    size_ = static_cast<size_t>(array.size());
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
      shape_.push_back(static_cast<size_t>(array.shape(axis)));
      strides_.push_back(array.strides(axis));
    }
    data_ = static_cast<const char*>(array.data());
    if (kind_ == element::float64 && !swapped_ && (array.flags() & py::array::c_style) != 0 &&
        reinterpret_cast<std::uintptr_t>(data_) % alignof(double) == 0) {
      in_place_ = reinterpret_cast<const double*>(data_);
    }
  }

  [[nodiscard]] size_t size() const { return size_; }

  // Converts the `n` numbers from number `first` on, in C order, into `out`.
  void read(size_t first, size_t n, double* out) const {
    if (n == 0) return;
    if (shape_.empty()) {  // a 0-d array: one number
      convert_run(data_, 0, 1, out);
      return;
    }
    // Where number `first` stands: its index along each axis.
    std::vector<size_t> index(shape_.size());
    size_t rest = first;
    for (size_t axis = shape_.size(); axis-- > 0;) {
      index[axis] = rest % shape_[axis];
      rest /= shape_[axis];
    }
    const size_t last_axis = shape_.size() - 1;
    while (n > 0) {
      const char* at = data_;
      for (size_t axis = 0; axis < shape_.size(); ++axis) {
        at += static_cast<py::ssize_t>(index[axis]) * strides_[axis];
      }
      const size_t run = std::min(n, shape_[last_axis] - index[last_axis]);
      convert_run(at, strides_[last_axis], run, out);
      out += run;
      n -= run;
      // On to the start of the next row.
      index[last_axis] = shape_[last_axis] - 1;
      for (size_t axis = shape_.size(); axis-- > 0;) {
        if (++index[axis] < shape_[axis]) break;
        index[axis] = 0;
      }
    }
  }

  // Calls `use(first, numbers, n)` for the numbers from `first` to `first + size`, in order, in
  // place or a block at a time in `buffer`.
  template <typename Use>
  void each_block(size_t first, size_t size, std::vector<double>& buffer, Use use) const {
    if (in_place_ != nullptr) {
      use(first, in_place_ + first, size);
      return;
    }
    buffer.resize(std::min(block_size, size));
    for (size_t done = 0; done < size;) {
      const size_t n = std::min(block_size, size - done);
      read(first + done, n, buffer.data());
      use(first + done, buffer.data(), n);
      done += n;
    }
  }

 private:
  [[noreturn]] static void refuse(const py::dtype& type) {
    throw py::type_error("the numbers must be real, not of dtype " +
                         std::string(py::str(static_cast<py::handle>(type))));
  }

  static bool native_order(const py::dtype& type) {
    const char order = type.byteorder();
    if (order == '=' || order == '|') return true;
    const std::uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return (order == '<') == (first == 1);
  }

  void convert_run(const char* at, py::ssize_t stride, size_t n, double* out) const {
    const auto each = [&](auto convert) {
      for (size_t i = 0; i < n; ++i, at += stride) out[i] = convert(at);
    };
    // Each element converted as static_cast converts it, which is what numpy's astype does: exactly
    // where the double holds it, else to the nearest double.
    const auto as = [swapped = swapped_](auto type) {
      using T = decltype(type);
      return [swapped](const char* p) { return static_cast<double>(element_at<T>(p, swapped)); };
    };
    switch (kind_) {
      case element::boolean:
        each([](const char* p) { return *p != 0 ? 1.0 : 0.0; });
        break;
      case element::int8:
        each(as(std::int8_t{}));
        break;
      case element::uint8:
        each(as(std::uint8_t{}));
        break;
      case element::int16:
        each(as(std::int16_t{}));
        break;
      case element::uint16:
        each(as(std::uint16_t{}));
        break;
      case element::int32:
        each(as(std::int32_t{}));
        break;
      case element::uint32:
        each(as(std::uint32_t{}));
        break;
      case element::int64:
        each(as(std::int64_t{}));
        break;
      case element::uint64:
        each(as(std::uint64_t{}));
        break;
      case element::float16:
        each([swapped = swapped_](const char* p) {
          return from_half(element_at<std::uint16_t>(p, swapped));
        });
        break;
      case element::float32:
        each(as(float{}));
        break;
      case element::float64:
        each(as(double{}));
        break;
      case element::long_double:
        each(as(static_cast<long double>(0)));
        break;
    }
  }

  py::array array_;  // kept alive while its numbers are read
  element kind_ = element::float64;
  bool swapped_ = false;
  size_t size_ = 0;
  std::vector<size_t> shape_;
  std::vector<py::ssize_t> strides_;
  const char* data_ = nullptr;
  const double* in_place_ = nullptr;
};

// Runs `work(part, first, size)` on `threads` threads (this one among them), each for one of as
// many parts of the numbers from 0 to `size`, in order. An exception is passed on, once all have
// ended: that of the earliest part that threw, so that what a caller sees does not depend on the
// threads.
template <typename Work>
void in_parts(size_t size, size_t threads, Work work) {
  threads = std::max<size_t>(1, std::min(threads, std::max<size_t>(1, size / block_size)));
  std::vector<std::exception_ptr> failures(threads);
  const auto run = [&](size_t part) {
    try {
      const size_t first = size / threads * part + std::min(part, size % threads);
      const size_t n = size / threads + (part < size % threads ? 1 : 0);
      work(part, first, n);
    } catch (...) {
      failures[part] = std::current_exception();
    }
  };
  std::vector<std::thread> others;
  try {
    for (size_t part = 1; part < threads; ++part) others.emplace_back(run, part);
  } catch (...) {
    for (std::thread& other : others) other.join();
    throw;
  }
  run(0);
  for (std::thread& other : others) other.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

histogram::number_range range_of(const number_array& numbers, size_t threads) {
  std::vector<histogram::range_finder> parts(std::max<size_t>(1, threads));
  in_parts(numbers.size(), threads, [&](size_t part, size_t first, size_t n) {
    std::vector<double> buffer;
    numbers.each_block(first, n, buffer, [&](size_t, const double* block, size_t size) {
      parts[part].add(block, size);
    });
  });
  histogram::range_finder whole;
  for (const histogram::range_finder& part : parts) whole.add(part);
  return whole.range();
}

// Runs `work` with the interpreter's lock released. Counts that do not fit in memory raise
// MemoryError, which says how many bins do not fit.
template <typename Work>
auto unlocked(size_t bin_count, Work work) {
  try {
    const py::gil_scoped_release released;
    return work();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  PyErr_SetString(PyExc_MemoryError,
                  (std::to_string(bin_count) + " bins do not fit in memory").c_str());
  throw py::error_already_set();
}

histogram::outside_range outside_of(const std::string& outside) {
  if (outside == "refused") return histogram::outside_range::refused;
  if (outside == "left out") return histogram::outside_range::left_out;
  throw py::value_error("outside must be 'refused' or 'left out'");
}

py::array_t<std::int64_t> bin_counts(const py::array& array, size_t bin_count,
                                     std::optional<std::pair<double, double>> minmax,
                                     const std::string& outside, size_t threads) {
  const number_array numbers(array);
  const histogram::outside_range where = outside_of(outside);
  const std::vector<std::int64_t> counts = unlocked(bin_count, [&] {
    // The range given, or the numbers' own, within which none lies outside.
    const histogram::bin_plan plan =
        minmax ? histogram::bin_plan(minmax->first, minmax->second, bin_count, where) : [&] {
          const histogram::number_range range = range_of(numbers, threads);
          return histogram::bin_plan(range.minimum, range.maximum, bin_count,
                                     histogram::outside_range::none);
        }();
    std::vector<std::vector<size_t>> parts(std::max<size_t>(1, threads));
    in_parts(numbers.size(), threads, [&](size_t part, size_t first, size_t n) {
      parts[part].assign(bin_count, 0);
      std::vector<double> buffer;
      numbers.each_block(first, n, buffer, [&](size_t at, const double* block, size_t size) {
        plan.add(block, size, parts[part].data(), at);
      });
    });
    // Every count is at most the number of numbers in memory, far below the top of int64.
    std::vector<std::int64_t> total(bin_count, 0);
    for (const std::vector<size_t>& part : parts) {
      for (size_t j = 0; j < part.size(); ++j) total[j] += static_cast<std::int64_t>(part[j]);
    }
    return total;
  });
  py::array_t<std::int64_t> out(static_cast<py::ssize_t>(counts.size()));
  std::copy(counts.begin(), counts.end(), out.mutable_data());
  return out;
}

// The counts of several arrays together, as those of one, in bin_count bins between the range
// `minmax`, numbers outside it refused or left out (and then the NaNs too): where the arrays hold
// far fewer numbers than there are bins, only the bins that hold any, as (their indices in
// order, their counts), two int64 arrays; else (None, every bin's count). So a group of small
// chunks costs what its numbers cost, however many bins there are. A number refused is named by
// its index in its own array, C order.
py::tuple group_counts(const py::list& arrays, size_t bin_count, std::pair<double, double> minmax,
                       const std::string& outside) {
  std::vector<number_array> parts;
  size_t numbers = 0;
  for (const py::handle array : arrays) {
    parts.emplace_back(py::reinterpret_borrow<py::array>(array));
    numbers += parts.back().size();
  }
  const histogram::outside_range where = outside_of(outside);
  // A pair of int64 for a bin that holds numbers, against one for every bin.
  const bool sparse = numbers < bin_count / 2;
  std::vector<std::uint64_t> bins;
  std::vector<std::int64_t> counts;
  unlocked(bin_count, [&] {
    const histogram::bin_plan plan(minmax.first, minmax.second, bin_count, where);
    std::vector<double> buffer;
    if (sparse) {
      std::vector<std::uint64_t> each;
      each.reserve(numbers);
      for (const number_array& part : parts) {
        part.each_block(0, part.size(), buffer, [&](size_t at, const double* block, size_t size) {
          for (size_t i = 0; i < size; ++i) {
            const size_t bin = plan.bin_index(block[i], at + i);
            if (bin < bin_count) each.push_back(bin);
          }
        });
      }
      std::sort(each.begin(), each.end());
      for (size_t i = 0; i < each.size();) {
        size_t j = i;
        while (j < each.size() && each[j] == each[i]) ++j;
        bins.push_back(each[i]);
        counts.push_back(static_cast<std::int64_t>(j - i));
        i = j;
      }
    } else {
      std::vector<size_t> all(bin_count, 0);
      for (const number_array& part : parts) {
        part.each_block(0, part.size(), buffer, [&](size_t at, const double* block, size_t size) {
          plan.add(block, size, all.data(), at);
        });
      }
      counts.assign(all.begin(), all.end());
    }
    return 0;
  });
  const auto array_of = [](const auto& values) {
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
  };
  if (!sparse) return py::make_tuple(py::none(), array_of(counts));
  return py::make_tuple(array_of(bins), array_of(counts));
}

py::tuple minmax(const py::array& array, size_t threads) {
  const number_array numbers(array);
  const histogram::number_range range = [&] {
    const py::gil_scoped_release released;
    return range_of(numbers, threads);
  }();
  return py::make_tuple(range.minimum, range.maximum);
}

// What the range of a Dask array needs of each chunk: whether its first number is NaN, the range
// of its numbers that are not (NaN where there are none), and, where that range ends at zero,
// the index in C order of its first zero; else -1.
py::tuple chunk_range(const py::array& array) {
  const number_array numbers(array);
  histogram::range_finder finder;
  std::int64_t first_zero = -1;
  {
    const py::gil_scoped_release released;
    std::vector<double> buffer;
    numbers.each_block(0, numbers.size(), buffer,
                       [&](size_t, const double* block, size_t size) { finder.add(block, size); });
    const histogram::number_range values = finder.values();
    if (values.minimum == 0 || values.maximum == 0) {
      numbers.each_block(
          0, numbers.size(), buffer, [&](size_t at, const double* block, size_t size) {
            if (first_zero >= 0) return;
            const double* const zero = std::find(block, block + size, 0.0);
            if (zero != block + size) {
              first_zero = static_cast<std::int64_t>(at + static_cast<size_t>(zero - block));
            }
          });
    }
  }
  const histogram::number_range values = finder.values();
  return py::make_tuple(finder.first_is_nan(), values.minimum, values.maximum, first_zero);
}

py::array_t<double> bin_edges(double minimum, double maximum, size_t bin_count) {
  const std::vector<double> bounds =
      unlocked(bin_count, [&] { return histogram::bin_bounds(minimum, maximum, bin_count); });
  py::array_t<double> out(static_cast<py::ssize_t>(bounds.size()));
  std::copy(bounds.begin(), bounds.end(), out.mutable_data());
  return out;
}

// The counts of a C-contiguous uint64 array, which the package makes of what it is given.
std::vector<size_t> counts_of(const py::array& counts) {
  if (!py::isinstance<py::array_t<std::uint64_t>>(counts) ||
      (counts.flags() & py::array::c_style) == 0) {
    throw py::type_error("the counts must be a C-contiguous uint64 array");
  }
  const auto* const first = static_cast<const std::uint64_t*>(counts.data());
  std::vector<size_t> bins(static_cast<size_t>(counts.size()));
  for (size_t j = 0; j < bins.size(); ++j) {
    if (first[j] > std::numeric_limits<size_t>::max()) {
      throw py::value_error("a count is too large for this machine: " + std::to_string(first[j]));
    }
    bins[j] = static_cast<size_t>(first[j]);
  }
  return bins;
}

// What `write` writes of the counts to a string, as a str.
template <typename Write>
py::str chart_of(const py::array& counts, Write write) {
  const std::vector<size_t> bins = counts_of(counts);
  const std::string chart = unlocked(bins.size(), [&] {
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
      "package histogram, which checks its arguments and calls these.";
  module.attr("__version__") = std::to_string(HISTOGRAM_VERSION_MAJOR) + "." +
                               std::to_string(HISTOGRAM_VERSION_MINOR) + "." +
                               std::to_string(HISTOGRAM_VERSION_PATCH);
  module.attr("largest_count") = py::int_(std::numeric_limits<size_t>::max());
  module.def("bin_counts", &bin_counts, py::arg("numbers"), py::arg("bin_count"), py::arg("minmax"),
             py::arg("outside"), py::arg("threads"),
             "The counts of a real array in bin_count bins, with the range minmax, or the "
             "numbers' own where it is None; numbers outside minmax 'refused' or 'left out', and "
             "NaNs left out with them; on as many threads.");
  module.def("group_counts", &group_counts, py::arg("arrays"), py::arg("bin_count"),
             py::arg("minmax"), py::arg("outside"),
             "The counts of the arrays together in bin_count bins of the range minmax, numbers "
             "outside it 'refused' or 'left out': (None, every count), or, where the numbers are "
             "far fewer than the bins, (the bins that hold numbers, their counts).");
  module.def("minmax", &minmax, py::arg("numbers"), py::arg("threads"),
             "The range of a real array, as (minimum, maximum), on as many threads.");
  module.def("chunk_range", &chunk_range, py::arg("numbers"),
             "Of a real array, (whether its first number is NaN, the minimum and maximum of its "
             "other numbers, the index of its first zero where one of them is zero or else -1).");
  module.def("bin_edges", &bin_edges, py::arg("minimum"), py::arg("maximum"), py::arg("bin_count"),
             "The bin_count + 1 bounds that the bin rule tests.");
  module.def("svg", &svg, py::arg("counts"),
             "The SVG chart of a C-contiguous uint64 array of counts.");
  module.def("text", &text, py::arg("counts"), py::arg("rows"),
             "The chart of asterisks of the first rows counts of a C-contiguous uint64 array.");
}
