// histogram._core: the library's range, counts, bounds and charts for Python, on numpy arrays.
// The package histogram (histogram/__init__.py) checks what callers pass and calls these.
//
// The numbers may be any real array (bool, integers, float16 to long double, either byte order,
// any strides), read in place. An array whose numbers fill one block of memory, in whatever order
// of its axes (C order, Fortran order, a transpose), of an element type the engine reads (the
// integers, float16 to float64, in native byte order), is read as it lies in memory, each number
// converted where it is read: the counts do not depend on the order of the numbers, and the range
// only in which zero and which NaN come first, which are found in C order apart, where they
// matter. Any other is read in C order, a block at a time, each converted to doubles as numpy
// converts it (astype) into a buffer of its own. Each part is counted with the whole's range, so
// that the counts of the parts add up exactly to those of the whole, by the bin rule. With
// threads, each takes a part and counts it so; the parts add up alike. The work runs with the
// interpreter's lock released, so that other Python threads run meanwhile, and a signal that
// Python's handler takes (Ctrl-C) stops it within milliseconds; nothing keeps state.

#include <histogram/histogram.h>
#include <histogram/svg.h>
#include <histogram/text.h>
#include <histogram/version.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // std::optional and std::pair

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "binning.h"
#include "sums.h"

namespace py = pybind11;

namespace {

// How many numbers are converted at a time, where they are: 16 KiB of doubles, which stay in the
// first-level cache.
constexpr size_t block_size = size_t{1} << 11;
// How many numbers a thread reads between two looks at the signals: a millisecond or so.
constexpr size_t numbers_between_looks = size_t{1} << 20;
// The fewest numbers a thread of its own is started for.
constexpr size_t fewest_for_a_thread = size_t{1} << 16;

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

// Calls use(p) with the numbers at `at` as a pointer to the engine's type for `kind`: every kind
// but bool and long double, which the engine does not read.
template <typename Use>
void as_typed(element kind, const char* at, Use use) {
  switch (kind) {
    case element::int8:
      return use(reinterpret_cast<const std::int8_t*>(at));
    case element::uint8:
      return use(reinterpret_cast<const std::uint8_t*>(at));
    case element::int16:
      return use(reinterpret_cast<const std::int16_t*>(at));
    case element::uint16:
      return use(reinterpret_cast<const std::uint16_t*>(at));
    case element::int32:
      return use(reinterpret_cast<const std::int32_t*>(at));
    case element::uint32:
      return use(reinterpret_cast<const std::uint32_t*>(at));
    case element::int64:
      return use(reinterpret_cast<const std::int64_t*>(at));
    case element::uint64:
      return use(reinterpret_cast<const std::uint64_t*>(at));
    case element::float16:
      return use(reinterpret_cast<const histogram::half_bits*>(at));
    case element::float32:
      return use(reinterpret_cast<const float*>(at));
    case element::float64:
      return use(reinterpret_cast<const double*>(at));
    case element::boolean:
    case element::long_double:
      break;
  }
  throw std::logic_error("not an element type that the engine reads");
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

// The numbers of an array, as doubles in C order: in place, or a block at a time; and, where
// they fill one block of memory, as they lie there.
class number_array {
 public:
  // `what` names the numbers in a refusal of their dtype: "numbers", or "weights".
  explicit number_array(const py::array& array, const char* what = "numbers") : array_(array) {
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
      if (itemsize != 1 && itemsize != 2 && itemsize != 4 && itemsize != 8) refuse(type, what);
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
      refuse(type, what);
    }
    size_ = static_cast<size_t>(array.size());
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
      shape_.push_back(static_cast<size_t>(array.shape(axis)));
      strides_.push_back(array.strides(axis));
    }
    data_ = static_cast<const char*>(array.data());
    c_order_ = (array.flags() & py::array::c_style) != 0;
    if (kind_ != element::boolean && kind_ != element::long_double && !swapped_ &&
        reinterpret_cast<std::uintptr_t>(data_) % itemsize == 0 && fills_a_block(itemsize)) {
      memory_ = data_;
    }
    if (kind_ == element::float64 && memory_ != nullptr && c_order_) {
      in_place_ = reinterpret_cast<const double*>(data_);
    }
  }

  [[nodiscard]] size_t size() const { return size_; }
  // Whether the numbers fill one block of memory, and are read as they lie there; and whether
  // that is their C order.
  [[nodiscard]] bool in_memory_order() const { return memory_ != nullptr; }
  [[nodiscard]] bool in_c_order() const { return memory_ != nullptr && c_order_; }

  // Calls use(p, n) with the n numbers from the first'th in memory, as a pointer of the engine's
  // type: where they fill one block of memory.
  template <typename Use>
  void in_memory(size_t first, size_t n, Use use) const {
    as_typed(kind_, memory_ + first * item_size(), [&](const auto* p) { use(p, n); });
  }

  // Converts the `n` numbers from number `first` on, in C order, into `out`.
  void read(size_t first, size_t n, double* out) const {
    each_run(first, n, [&](const char* at, py::ssize_t stride, size_t run) {
      convert_run(at, stride, run, out);
      out += run;
    });
  }

  // Calls `run(at, stride, count)` for the runs of numbers, each along the last axis, that make
  // up the `n` numbers from number `first` on, in C order.
  template <typename Run>
  void each_run(size_t first, size_t n, Run run) const {
    if (n == 0) return;
    if (shape_.empty()) {  // a 0-d array: one number
      run(data_, 0, 1);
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
      const size_t count = std::min(n, shape_[last_axis] - index[last_axis]);
      run(at, strides_[last_axis], count);
      n -= count;
      // On to the start of the next row.
      index[last_axis] = shape_[last_axis] - 1;
      for (size_t axis = shape_.size(); axis-- > 0;) {
        if (++index[axis] < shape_[axis]) break;
        index[axis] = 0;
      }
    }
  }

  // Calls `use(p, n)` with the `size` numbers from `first` on, in C order, as weights: a pointer
  // of the engine's type where they lie so in memory; else a block at a time in a buffer of
  // doubles, or of 64-bit integers where they are, which doubles would round.
  template <typename Use>
  void each_weight_block(size_t first, size_t size, Use use) const {
    if (in_c_order()) {
      in_memory(first, size, [&](const auto* p, size_t n) { use(p, n); });
      return;
    }
    const auto in_blocks = [&](auto type) {
      using T = decltype(type);
      T buffer[block_size];
      for (size_t done = 0; done < size;) {
        const size_t n = std::min(block_size, size - done);
        if constexpr (std::is_same_v<T, double>) {
          read(first + done, n, buffer);
        } else {
          T* out = buffer;
          each_run(first + done, n, [&](const char* at, py::ssize_t stride, size_t run) {
            for (size_t i = 0; i < run; ++i, at += stride) *out++ = element_at<T>(at, swapped_);
          });
        }
        use(static_cast<const T*>(buffer), n);
        done += n;
      }
    };
    if (kind_ == element::int64) {
      in_blocks(std::int64_t{});
    } else if (kind_ == element::uint64) {
      in_blocks(std::uint64_t{});
    } else {
      in_blocks(double{});
    }
  }

  // Whether this array and `other`, of the same shape, lie in memory in the same order, so that
  // the n'th number of each in memory is the same element.
  [[nodiscard]] bool same_memory_order(const number_array& other) const {
    if (!in_memory_order() || !other.in_memory_order() || shape_ != other.shape_) return false;
    const size_t mine = item_size();
    const size_t theirs = other.item_size();
    for (size_t axis = 0; axis < shape_.size(); ++axis) {
      if (shape_[axis] > 1 && strides_[axis] / static_cast<py::ssize_t>(mine) !=
                                  other.strides_[axis] / static_cast<py::ssize_t>(theirs)) {
        return false;
      }
    }
    return true;
  }

  // Calls `use(first, numbers, n)` for the numbers from `first` to `first + size`, in C order, in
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
  [[noreturn]] static void refuse(const py::dtype& type, const char* what) {
    throw py::type_error(std::string("the ") + what + " must be real, not of dtype " +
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

  [[nodiscard]] size_t item_size() const { return static_cast<size_t>(array_.dtype().itemsize()); }

  // Whether the elements fill the memory from the data on without a gap, in some order of the
  // axes: each axis's stride, from the least up, is the size of the block the axes below it make
  // (axes of one element, whose stride nothing reads, set aside).
  [[nodiscard]] bool fills_a_block(size_t itemsize) const {
    std::vector<std::pair<py::ssize_t, size_t>> axes;  // stride, length
    for (size_t axis = 0; axis < shape_.size(); ++axis) {
      if (shape_[axis] == 0) return true;
      if (shape_[axis] > 1) axes.emplace_back(strides_[axis], shape_[axis]);
    }
    std::sort(axes.begin(), axes.end());
    auto block = static_cast<py::ssize_t>(itemsize);
    for (const auto& [stride, length] : axes) {
      if (stride != block) return false;
      block *= static_cast<py::ssize_t>(length);
    }
    return true;
  }

  void convert_run(const char* at, py::ssize_t stride, size_t n, double* out) const {
    // Each element converted as static_cast converts it, which is what numpy's astype does:
    // exactly where the double holds it, else to the nearest double. Where the bytes are in the
    // machine's order and aligned, the engine's own conversion, a step of elements at a time.
    const auto size = static_cast<py::ssize_t>(item_size());
    if (!swapped_ && kind_ != element::boolean && kind_ != element::long_double &&
        stride % size == 0 && reinterpret_cast<std::uintptr_t>(at) % item_size() == 0) {
      const py::ssize_t step = stride / size;
      as_typed(kind_, at, [&](const auto* p) {
        if (step == 1) {
          for (size_t i = 0; i < n; ++i) out[i] = histogram::to_double(p[i]);
        } else {
          for (size_t i = 0; i < n; ++i, p += step) out[i] = histogram::to_double(*p);
        }
      });
      return;
    }
    const auto each = [&](auto convert) {
      for (size_t i = 0; i < n; ++i, at += stride) out[i] = convert(at);
    };
    const auto as = [swapped = swapped_](auto type) {
      using T = decltype(type);
      return [swapped](const char* p) { return histogram::to_double(element_at<T>(p, swapped)); };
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
          return histogram::to_double(histogram::half_bits{element_at<std::uint16_t>(p, swapped)});
        });
        break;
      case element::float32:
        each(as(float{}));
        break;
      case element::float64:
        each(as(double{}));
        break;
      case element::long_double:
        each([swapped = swapped_](const char* p) {
          return static_cast<double>(element_at<long double>(p, swapped));
        });
        break;
    }
  }

  py::array array_;  // kept alive while its numbers are read
  element kind_ = element::float64;
  bool swapped_ = false;
  bool c_order_ = false;
  size_t size_ = 0;
  std::vector<size_t> shape_;
  std::vector<py::ssize_t> strides_;
  const char* data_ = nullptr;
  const char* memory_ = nullptr;      // where the numbers fill one block, its start
  const double* in_place_ = nullptr;  // where that is C-ordered float64, the numbers
};

// Thrown where a signal has stopped a call; Python's handler has set the exception to raise.
struct stopped {};

// Whether a signal that Python's handler takes (Ctrl-C) asks the call to stop: looked at, with
// the interpreter's lock taken for it, by the thread that called, which alone gets signals; the
// others end at their next look at the flag.
class stop_flag {
 public:
  [[nodiscard]] bool set() const { return set_.load(std::memory_order_relaxed); }
  // On the calling thread: whether a signal has come, with KeyboardInterrupt (or whatever the
  // handler raised) then set to be raised.
  bool look() {
    if (set()) return true;
    const py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() != 0) set_ = true;
    return set();
  }

 private:
  std::atomic<bool> set_{false};
};

// Runs `work(part, first, size, calling)` on as many threads as there are parts (this one among
// them), each for one of that many parts of the numbers from 0 to `size`, in order; `calling` is
// true for the part of the calling thread, which looks at the signals, and while the others
// finish keeps looking. An exception is passed on, once all have ended: that of the earliest part
// that threw, so that what a caller sees does not depend on the threads.
template <typename Work>
void in_parts(size_t size, size_t parts, stop_flag& stop, Work work) {
  std::vector<std::exception_ptr> failures(parts);
  // How many of the other threads have ended, which each says as it ends: the calling thread
  // wakes at once when the last has, and looks at the signals every 5 ms until then.
  std::mutex ending;
  std::condition_variable ended;
  size_t others_done = 0;
  const auto run = [&](size_t part) {
    try {
      const size_t first = size / parts * part + std::min(part, size % parts);
      const size_t n = size / parts + (part < size % parts ? 1 : 0);
      work(part, first, n, part == 0);
    } catch (...) {
      failures[part] = std::current_exception();
    }
    if (part == 0) return;
    {
      const std::lock_guard<std::mutex> lock(ending);
      ++others_done;
    }
    ended.notify_one();
  };
  std::vector<std::thread> others;
  try {
    for (size_t part = 1; part < parts; ++part) others.emplace_back(run, part);
  } catch (...) {
    for (std::thread& other : others) other.join();
    throw;
  }
  run(0);
  {
    std::unique_lock<std::mutex> lock(ending);
    while (!ended.wait_for(lock, std::chrono::milliseconds(5),
                           [&] { return others_done == parts - 1; })) {
      lock.unlock();
      stop.look();
      lock.lock();
    }
  }
  for (std::thread& other : others) other.join();
  if (stop.set()) throw stopped{};
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// How many parts `threads` threads take of `size` numbers: no more than there are numbers for,
// at least one.
size_t parts_for(size_t size, size_t threads) {
  return std::max<size_t>(1, std::min(threads, size / fewest_for_a_thread));
}

// Calls use(first, n) for the numbers from `first` to `first + size`, a slice at a time, looking
// at the signals between slices (where `calling`; else at the flag), and stopping where a
// signal has come.
template <typename Use>
void in_slices(size_t first, size_t size, stop_flag& stop, bool calling, Use use) {
  for (size_t done = 0; done < size;) {
    if (calling ? stop.look() : stop.set()) throw stopped{};
    const size_t n = std::min(numbers_between_looks, size - done);
    use(first + done, n);
    done += n;
  }
}

// The range of the numbers on `threads` threads: read as they lie in memory where they fill a
// block, with the first NaN and the first zero, where the range ends at one, found in C order.
histogram::number_range range_of(const number_array& numbers, size_t threads, stop_flag& stop) {
  const size_t parts = parts_for(numbers.size(), threads);
  std::vector<histogram::range_finder> found(parts);
  in_parts(numbers.size(), parts, stop, [&](size_t part, size_t first, size_t n, bool calling) {
    std::vector<double> buffer;
    in_slices(first, n, stop, calling, [&](size_t from, size_t count) {
      if (numbers.in_memory_order()) {
        numbers.in_memory(from, count, [&](const auto* p, size_t k) { found[part].add(p, k); });
      } else {
        numbers.each_block(from, count, buffer, [&](size_t, const double* block, size_t k) {
          found[part].add(block, k);
        });
      }
    });
  });
  histogram::range_finder whole;
  for (const histogram::range_finder& part : found) whole.add(part);
  histogram::number_range range = whole.range();
  if (!numbers.in_memory_order() || numbers.in_c_order()) return range;
  // Out of C order, the first number is still the first in memory, the one at the data; but the
  // first zero is found in C order, where the range ends at zero.
  if (range.minimum == 0 || range.maximum == 0) {
    std::vector<double> buffer;
    bool seen = false;
    numbers.each_block(0, numbers.size(), buffer, [&](size_t, const double* block, size_t k) {
      if (seen) return;
      const double* const zero = std::find(block, block + k, 0.0);
      if (zero == block + k) return;
      seen = true;
      const double signed_zero = std::signbit(*zero) ? -0.0 : 0.0;
      if (range.minimum == 0) range.minimum = signed_zero;
      if (range.maximum == 0) range.maximum = signed_zero;
    });
  }
  return range;
}

// Counts the numbers by `plan` on `threads` threads, adding to `counts` (plan.bin_count() of
// them): as they lie in memory where they fill a block. A number refused there is looked for in
// C order, so that the refusal names the first, by its index in C order, as it does in C order.
void count_numbers(const number_array& numbers, const histogram::bin_plan& plan, size_t threads,
                   size_t* counts, stop_flag& stop) {
  const size_t parts = parts_for(numbers.size(), threads);
  std::vector<std::vector<size_t>> own(parts - 1);
  try {
    in_parts(numbers.size(), parts, stop, [&](size_t part, size_t first, size_t n, bool calling) {
      if (part > 0) own[part - 1].assign(plan.bin_count(), 0);
      histogram::bin_counter counter(plan, part == 0 ? counts : own[part - 1].data(), n);
      std::vector<double> buffer;
      in_slices(first, n, stop, calling, [&](size_t from, size_t count) {
        if (numbers.in_memory_order()) {
          numbers.in_memory(from, count, [&](const auto* p, size_t k) { counter.add(p, k, from); });
        } else {
          numbers.each_block(from, count, buffer, [&](size_t at, const double* block, size_t k) {
            counter.add(block, k, at);
          });
        }
      });
      counter.finish();
    });
  } catch (const std::invalid_argument&) {
    if (!numbers.in_memory_order() || numbers.in_c_order()) throw;
    std::vector<double> buffer;
    numbers.each_block(0, numbers.size(), buffer, [&](size_t at, const double* block, size_t k) {
      for (size_t i = 0; i < k; ++i) (void)plan.bin_index(block[i], at + i);
    });
    throw;
  }
  for (const std::vector<size_t>& part : own) {
    for (size_t j = 0; j < part.size(); ++j) counts[j] += part[j];
  }
}

// Adds the weights of the numbers by `plan` to `sums` on `threads` threads, each thread a part
// of the numbers with sums of its own, added in order at the end (the order does not matter: the
// sums are exact). Where the numbers and the weights lie in memory in the same order they are
// read so; else in C order. A number refused out of C order is looked for in C order, as
// count_numbers looks for it.
void sum_weights(const number_array& numbers, const number_array& weights,
                 const histogram::bin_plan& plan, size_t threads, histogram::exact_sums& sums,
                 stop_flag& stop) {
  const size_t parts = parts_for(numbers.size(), threads);
  std::vector<std::unique_ptr<histogram::exact_sums>> own(parts - 1);
  const bool memory_order = numbers.same_memory_order(weights);
  try {
    in_parts(numbers.size(), parts, stop, [&](size_t part, size_t first, size_t n, bool calling) {
      if (part > 0) own[part - 1] = std::make_unique<histogram::exact_sums>(plan.bin_count());
      histogram::exact_sums& mine = part == 0 ? sums : *own[part - 1];
      std::vector<double> buffer;
      in_slices(first, n, stop, calling, [&](size_t from, size_t count) {
        if (memory_order) {
          numbers.in_memory(from, count, [&](const auto* p, size_t k) {
            weights.in_memory(from, k, [&](const auto* q, size_t) {
              histogram::add_weights(plan, p, q, k, mine, from);
            });
          });
          return;
        }
        numbers.each_block(from, count, buffer, [&](size_t at, const double* block, size_t k) {
          for (size_t done = 0; done < k; done += block_size) {
            const size_t m = std::min(block_size, k - done);
            weights.each_weight_block(at + done, m, [&](const auto* q, size_t) {
              histogram::add_weights(plan, block + done, q, m, mine, at + done);
            });
          }
        });
      });
    });
  } catch (const std::invalid_argument&) {
    if (!memory_order || numbers.in_c_order()) throw;
    std::vector<double> buffer;
    numbers.each_block(0, numbers.size(), buffer, [&](size_t at, const double* block, size_t k) {
      for (size_t i = 0; i < k; ++i) (void)plan.bin_index(block[i], at + i);
    });
    throw;
  }
  for (const auto& part : own) sums.add(*part);
}

// Raises MemoryError for the counts of `bin_count` bins.
[[noreturn]] void no_room(size_t bin_count) {
  PyErr_SetString(PyExc_MemoryError,
                  (std::to_string(bin_count) + " bins do not fit in memory").c_str());
  throw py::error_already_set();
}

// Runs `work` with the interpreter's lock released. Counts that do not fit in memory raise
// MemoryError, which says how many bins do not fit; a signal raises what its handler raised.
template <typename Work>
auto unlocked(size_t bin_count, Work work) {
  try {
    const py::gil_scoped_release released;
    return work();
  } catch (const stopped&) {
    throw py::error_already_set();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  no_room(bin_count);
}

histogram::outside_range outside_of(const std::string& outside) {
  if (outside == "refused") return histogram::outside_range::refused;
  if (outside == "left out") return histogram::outside_range::left_out;
  throw py::value_error("outside must be 'refused' or 'left out'");
}

// A zeroed int64 array of n counts, as numpy.zeros makes it: its pages are the system's zeros
// until written, so that many bins cost only those that numbers reach.
py::array_t<std::int64_t> zero_counts(size_t n) {
  if (n > static_cast<size_t>(PTRDIFF_MAX) / sizeof(std::int64_t)) no_room(n);
  try {
    return py::module_::import("numpy").attr("zeros")(n, py::dtype::of<std::int64_t>());
  } catch (const py::error_already_set& e) {
    if (!e.matches(PyExc_MemoryError) && !e.matches(PyExc_ValueError)) throw;
  }
  no_room(n);
}

// The counts as size_t, for the engine: the int64 array itself where size_t is its unsigned
// twin, which may alias it; else a vector of their own, copied back by done().
class counts_of_array {
 public:
  explicit counts_of_array(py::array_t<std::int64_t>& out) : out_(out.mutable_data()) {
    if constexpr (!twins) own_.assign(static_cast<size_t>(out.size()), 0);
  }
  size_t* data() {
    if constexpr (twins) {
      return reinterpret_cast<size_t*>(out_);
    } else {
      return own_.data();
    }
  }
  void done() {
    if constexpr (!twins) {
      for (size_t j = 0; j < own_.size(); ++j) out_[j] = static_cast<std::int64_t>(own_[j]);
    }
  }

 private:
  static constexpr bool twins = std::is_same_v<std::make_signed_t<size_t>, std::int64_t>;
  std::int64_t* out_;
  std::vector<size_t> own_;
};

py::array_t<std::int64_t> bin_counts(const py::array& array, size_t bin_count,
                                     std::optional<std::pair<double, double>> minmax,
                                     const std::string& outside, size_t threads) {
  const number_array numbers(array);
  const histogram::outside_range where = outside_of(outside);
  py::array_t<std::int64_t> out = zero_counts(bin_count);
  counts_of_array counts(out);
  stop_flag stop;
  unlocked(bin_count, [&] {
    // The range given, or the numbers' own, within which none lies outside.
    const histogram::bin_plan plan =
        minmax ? histogram::bin_plan(minmax->first, minmax->second, bin_count, where,
                                     histogram::fastest_path(), numbers.size())
               : [&] {
                   const histogram::number_range range = range_of(numbers, threads, stop);
                   return histogram::bin_plan(range.minimum, range.maximum, bin_count,
                                              histogram::outside_range::none,
                                              histogram::fastest_path(), numbers.size());
                 }();
    count_numbers(numbers, plan, threads, counts.data(), stop);
    return 0;
  });
  counts.done();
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
  stop_flag stop;
  unlocked(bin_count, [&] {
    const histogram::bin_plan plan(minmax.first, minmax.second, bin_count, where,
                                   histogram::fastest_path(), numbers);
    if (sparse) {
      std::vector<std::uint64_t> each;
      each.reserve(numbers);
      std::vector<double> buffer;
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
      for (const number_array& part : parts) count_numbers(part, plan, 1, all.data(), stop);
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

// A float64 array of n sums, or MemoryError.
py::array_t<double> sums_array(size_t n) {
  if (n > static_cast<size_t>(PTRDIFF_MAX) / sizeof(double)) no_room(n);
  try {
    return py::array_t<double>(static_cast<py::ssize_t>(n));
  } catch (const std::bad_alloc&) {
    no_room(n);
  }
}

// The plan for counts or sums: between `minmax` where it is given, numbers outside it as
// `where` says; else between the numbers' own range, within which none lies outside.
histogram::bin_plan plan_for(const number_array& numbers, size_t bin_count,
                             const std::optional<std::pair<double, double>>& minmax,
                             histogram::outside_range where, size_t threads, stop_flag& stop) {
  if (minmax) {
    return histogram::bin_plan(minmax->first, minmax->second, bin_count, where,
                               histogram::fastest_path(), numbers.size());
  }
  const histogram::number_range range = range_of(numbers, threads, stop);
  return histogram::bin_plan(range.minimum, range.maximum, bin_count,
                             histogram::outside_range::none, histogram::fastest_path(),
                             numbers.size());
}

// The weights of a real array of as many elements as the numbers.
number_array weights_of(const py::array& weights, const number_array& numbers) {
  number_array read(weights, "weights");
  if (read.size() != numbers.size()) {
    throw py::value_error(
        "the weights must be as many as the numbers: " + std::to_string(read.size()) +
        " weights for " + std::to_string(numbers.size()) + " numbers");
  }
  return read;
}

py::array_t<double> bin_sums(const py::array& numbers_array, const py::array& weights_array,
                             size_t bin_count, std::optional<std::pair<double, double>> minmax,
                             const std::string& outside, size_t threads) {
  const number_array numbers(numbers_array);
  const number_array weights = weights_of(weights_array, numbers);
  const histogram::outside_range where = outside_of(outside);
  py::array_t<double> out = sums_array(bin_count);
  double* const sums_out = out.mutable_data();
  stop_flag stop;
  unlocked(bin_count, [&] {
    const histogram::bin_plan plan = plan_for(numbers, bin_count, minmax, where, threads, stop);
    histogram::exact_sums sums(bin_count);
    sum_weights(numbers, weights, plan, threads, sums, stop);
    sums.write_sums(sums_out);
    return 0;
  });
  return out;
}

// Exact sums as Python holds them between processes: (base, cells, bins, digits, specials), as
// exact_sums::state has them, digits a 2-d int64 array of a row of cells for each bin, specials
// a uint8 array; bins None where every bin has its row, else an int64 array of the bins that
// have rows, in order (the others' sums are 0).
py::tuple state_tuple(const histogram::exact_sums& sums, const std::vector<size_t>* bins) {
  const histogram::exact_sums::state state = sums.saved();
  py::array_t<std::int64_t> digits(
      {static_cast<py::ssize_t>(state.specials.size()), static_cast<py::ssize_t>(state.cells)});
  std::copy(state.digits.begin(), state.digits.end(), digits.mutable_data());
  py::array_t<std::uint8_t> specials(static_cast<py::ssize_t>(state.specials.size()));
  std::copy(state.specials.begin(), state.specials.end(), specials.mutable_data());
  py::object rows = py::none();
  if (bins != nullptr) {
    py::array_t<std::int64_t> which(static_cast<py::ssize_t>(bins->size()));
    std::copy(bins->begin(), bins->end(), which.mutable_data());
    rows = which;
  }
  return py::make_tuple(state.base, state.cells, rows, digits, specials);
}

// The sums of a state tuple, and the bins of their rows (empty where every bin has its row),
// refused with ValueError where it is not one that state_tuple makes for bin_count bins.
std::pair<histogram::exact_sums, std::vector<size_t>> sums_of_tuple(const py::tuple& tuple,
                                                                    size_t bin_count) {
  if (tuple.size() != 5) throw py::value_error("a state of sums is a tuple of five");
  histogram::exact_sums::state state;
  state.base = tuple[0].cast<std::int64_t>();
  state.cells = tuple[1].cast<size_t>();
  const auto digits = tuple[3].cast<py::array_t<std::int64_t, py::array::c_style>>();
  const auto specials = tuple[4].cast<py::array_t<std::uint8_t, py::array::c_style>>();
  state.digits.assign(digits.data(), digits.data() + digits.size());
  state.specials.assign(specials.data(), specials.data() + specials.size());
  std::vector<size_t> bins;
  if (!tuple[2].is_none()) {
    const auto rows = tuple[2].cast<py::array_t<std::int64_t, py::array::c_style>>();
    for (py::ssize_t i = 0; i < rows.size(); ++i) {
      const std::int64_t bin = rows.data()[i];
      if (bin < 0 || static_cast<std::uint64_t>(bin) >= bin_count ||
          (i > 0 && bin <= rows.data()[i - 1])) {
        throw py::value_error("a state of sums whose bins are not bins in order");
      }
      bins.push_back(static_cast<size_t>(bin));
    }
    if (bins.size() != state.specials.size()) {
      throw py::value_error("a state of sums whose bins are not its rows");
    }
  } else if (state.specials.size() != bin_count) {
    throw py::value_error("a state of sums of " + std::to_string(state.specials.size()) +
                          " bins, not " + std::to_string(bin_count));
  }
  try {
    return {histogram::exact_sums(state), std::move(bins)};
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  }
}

// The sums of several arrays of numbers and their weights together, as a state tuple: of only
// the bins that hold numbers where the numbers are far fewer than the bins, so that a group of
// small chunks costs what its numbers cost however many bins there are.
py::tuple group_sums(const py::list& numbers_arrays, const py::list& weights_arrays,
                     size_t bin_count, std::pair<double, double> minmax,
                     const std::string& outside) {
  if (numbers_arrays.size() != weights_arrays.size()) {
    throw py::value_error("as many arrays of weights as of numbers");
  }
  std::vector<number_array> numbers;
  std::vector<number_array> weights;
  size_t total = 0;
  for (size_t k = 0; k < numbers_arrays.size(); ++k) {
    numbers.emplace_back(py::reinterpret_borrow<py::array>(numbers_arrays[k]));
    weights.push_back(
        weights_of(py::reinterpret_borrow<py::array>(weights_arrays[k]), numbers.back()));
    total += numbers.back().size();
  }
  const histogram::outside_range where = outside_of(outside);
  const bool sparse = total < bin_count / 2;
  std::vector<size_t> present;
  std::unique_ptr<histogram::exact_sums> sums;
  stop_flag stop;
  unlocked(bin_count, [&] {
    const histogram::bin_plan plan(minmax.first, minmax.second, bin_count, where,
                                   histogram::fastest_path(), total);
    if (!sparse) {
      sums = std::make_unique<histogram::exact_sums>(bin_count);
      for (size_t k = 0; k < numbers.size(); ++k)
        sum_weights(numbers[k], weights[k], plan, 1, *sums, stop);
      return 0;
    }
    // Each number's bin, the bins that hold any, and the weights summed into rows of those.
    std::vector<size_t> bins_of;
    bins_of.reserve(total);
    std::vector<double> buffer;
    for (const number_array& part : numbers) {
      part.each_block(0, part.size(), buffer, [&](size_t at, const double* block, size_t size) {
        for (size_t i = 0; i < size; ++i) bins_of.push_back(plan.bin_index(block[i], at + i));
      });
    }
    present = bins_of;
    std::sort(present.begin(), present.end());
    present.erase(std::unique(present.begin(), present.end()), present.end());
    if (!present.empty() && present.back() == bin_count) present.pop_back();  // left out
    for (size_t& bin : bins_of) {
      bin = static_cast<size_t>(std::lower_bound(present.begin(), present.end(), bin) -
                                present.begin());
    }
    sums = std::make_unique<histogram::exact_sums>(present.size());
    size_t at = 0;
    for (const number_array& part : weights) {
      for (size_t done = 0; done < part.size(); done += block_size) {
        const size_t n = std::min(block_size, part.size() - done);
        part.each_weight_block(
            done, n, [&](const auto* q, size_t) { sums->add(&bins_of[at + done], q, n); });
      }
      at += part.size();
    }
    return 0;
  });
  return state_tuple(*sums, sparse ? &present : nullptr);
}

// The sums of several state tuples together, as one: of the bins that any holds where every one
// holds only some and they are far fewer than bin_count, else of every bin.
py::tuple add_sums(const py::list& states, size_t bin_count) {
  std::vector<std::pair<histogram::exact_sums, std::vector<size_t>>> parts;
  const auto dense = [&](const std::pair<histogram::exact_sums, std::vector<size_t>>& part) {
    return part.second.empty() && part.first.bin_count() == bin_count;
  };
  bool every_sparse = true;
  for (const py::handle state : states) {
    parts.push_back(sums_of_tuple(py::reinterpret_borrow<py::tuple>(state), bin_count));
    every_sparse = every_sparse && !dense(parts.back());
  }
  std::vector<size_t> present;
  if (every_sparse) {
    for (const auto& part : parts) {
      present.insert(present.end(), part.second.begin(), part.second.end());
    }
    std::sort(present.begin(), present.end());
    present.erase(std::unique(present.begin(), present.end()), present.end());
  }
  const bool sparse = every_sparse && present.size() < bin_count / 2;
  std::unique_ptr<histogram::exact_sums> sums;
  unlocked(bin_count, [&] {
    sums = std::make_unique<histogram::exact_sums>(sparse ? present.size() : bin_count);
    std::vector<size_t> rows;
    for (const auto& part : parts) {
      if (dense(part)) {
        sums->add(part.first);
        continue;
      }
      rows = part.second;
      if (sparse) {
        for (size_t& row : rows) {
          row = static_cast<size_t>(std::lower_bound(present.begin(), present.end(), row) -
                                    present.begin());
        }
      }
      sums->add(part.first, rows.data());
    }
    return 0;
  });
  return state_tuple(*sums, sparse ? &present : nullptr);
}

// The sums of a state tuple, each rounded once, as a float64 array of bin_count.
py::array_t<double> state_sums(const py::tuple& state, size_t bin_count) {
  // Named, not bound as a structured pair: a lambda of C++17 cannot capture a binding.
  auto parsed = sums_of_tuple(state, bin_count);
  const histogram::exact_sums& sums = parsed.first;
  const std::vector<size_t>& bins = parsed.second;
  py::array_t<double> out = sums_array(bin_count);
  double* const to = out.mutable_data();
  unlocked(bin_count, [&] {
    if (bins.empty() && sums.bin_count() == bin_count) {
      sums.write_sums(to);
    } else {
      std::fill(to, to + bin_count, 0.0);
      for (size_t i = 0; i < bins.size(); ++i) to[bins[i]] = sums.sum(i);
    }
    return 0;
  });
  return out;
}

py::tuple minmax(const py::array& array, size_t threads) {
  const number_array numbers(array);
  stop_flag stop;
  const histogram::number_range range =
      unlocked(0, [&] { return range_of(numbers, threads, stop); });
  return py::make_tuple(range.minimum, range.maximum);
}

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
  if (bin_count >= static_cast<size_t>(PTRDIFF_MAX) / sizeof(double)) no_room(bin_count);
  py::array_t<double> out = [&] {
    try {
      return py::array_t<double>(static_cast<py::ssize_t>(bin_count + 1));
    } catch (const std::bad_alloc&) {
      no_room(bin_count);
    }
  }();
  double* const edges = out.mutable_data();
  stop_flag stop;
  unlocked(bin_count, [&] {
    const histogram::bin_plan plan(minimum, maximum, bin_count, histogram::outside_range::none,
                                   histogram::fastest_path(), 0);
    in_slices(0, bin_count + 1, stop, true,
              [&](size_t from, size_t n) { plan.write_bounds(edges, from, from + n); });
    return 0;
  });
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
  module.def("bin_sums", &bin_sums, py::arg("numbers"), py::arg("weights"), py::arg("bin_count"),
             py::arg("minmax"), py::arg("outside"), py::arg("threads"),
             "The exact sums of the weights in bin_count bins of the numbers, each rounded once, "
             "as float64, the range and what lies outside it as for bin_counts.");
  module.def("group_sums", &group_sums, py::arg("numbers"), py::arg("weights"),
             py::arg("bin_count"), py::arg("minmax"), py::arg("outside"),
             "The exact sums of the weights of several arrays of numbers together, as a state "
             "(base, cells, bins or None, digits, specials), of only the bins that hold numbers "
             "where they are far fewer than the bins.");
  module.def("add_sums", &add_sums, py::arg("states"), py::arg("bin_count"),
             "Several states of sums added exactly, as one state.");
  module.def("state_sums", &state_sums, py::arg("state"), py::arg("bin_count"),
             "The sums of a state, each rounded once, as float64.");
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
