#include "memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if HISTOGRAM_PREFAULTED_BLOCKS

#include <unistd.h>

namespace {

// How much of a large block allocated on this thread is faulted in at once: all of it, unless
// a faulted_up_to says less.
thread_local size_t faulted_at_once = static_cast<size_t>(-1);

}  // namespace

histogram::faulted_up_to::faulted_up_to(size_t bytes) : saved_(faulted_at_once) {
  faulted_at_once = bytes;
}

histogram::faulted_up_to::~faulted_up_to() { faulted_at_once = saved_; }

// The pages that lie within the block, from the first page boundary in it to the last, in one
// call. A kernel without the call refuses it, and the pages then fault in as they are written.
void histogram::fault_in(void* block, size_t bytes) noexcept {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t before = (page - reinterpret_cast<std::uintptr_t>(block) % page) % page;
  if (bytes < before + page) return;
  madvise(static_cast<char*>(block) + before, (bytes - before) / page * page, MADV_POPULATE_WRITE);
}

namespace {

using histogram::fault_in;
using histogram::large_block;

// A block of `size` bytes aligned to `alignment`, a power of two, or null.
void* allocate(size_t size, size_t alignment) noexcept {
  const size_t asked = size == 0 ? 1 : size;  // a block of its own even when empty
  void* block = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    block = std::malloc(asked);
  } else if (posix_memalign(&block, alignment, asked) != 0) {
    block = nullptr;
  }
  if (block != nullptr && size >= large_block) fault_in(block, std::min(size, faulted_at_once));
  return block;
}

// As the standard's operator new: the new handler is called while there is one and memory runs
// out, and std::bad_alloc is thrown when there is none.
void* allocate_or_throw(size_t size, size_t alignment) {
  for (;;) {
    if (void* const block = allocate(size, alignment)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate_or_null(size_t size, size_t alignment) noexcept {
  try {
    return allocate_or_throw(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

constexpr size_t plain = alignof(std::max_align_t);

}  // namespace

// Every form of the global operators, so that every block, whatever form made it, is freed as
// it was allocated: with free().

void* operator new(size_t size) { return allocate_or_throw(size, plain); }
void* operator new[](size_t size) { return allocate_or_throw(size, plain); }
void* operator new(size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate_or_null(size, plain);
}
void* operator new[](size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate_or_null(size, plain);
}
void* operator new(size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, std::align_val_t alignment,
                   const std::nothrow_t& /*tag*/) noexcept {
  return allocate_or_null(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment,
                     const std::nothrow_t& /*tag*/) noexcept {
  return allocate_or_null(size, static_cast<size_t>(alignment));
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept { std::free(block); }
void operator delete(void* block, size_t /*size*/) noexcept { std::free(block); }
void operator delete[](void* block, size_t /*size*/) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t /*alignment*/) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t /*alignment*/) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t /*alignment*/,
                     const std::nothrow_t& /*tag*/) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t /*alignment*/,
                       const std::nothrow_t& /*tag*/) noexcept {
  std::free(block);
}
void operator delete(void* block, size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  std::free(block);
}
void operator delete[](void* block, size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  std::free(block);
}

#else

histogram::faulted_up_to::faulted_up_to(size_t bytes) : saved_(bytes) {}

histogram::faulted_up_to::~faulted_up_to() = default;

void histogram::fault_in(void* /*block*/, size_t /*bytes*/) noexcept {}

#endif
