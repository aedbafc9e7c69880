#include "memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if HISTOGRAM_HUGE_BLOCKS
#include <unistd.h>
#endif

#if HISTOGRAM_HUGE_BLOCKS

namespace {

using histogram::huge_page;
using histogram::large_block;

// Every block starts with this record, just before the address handed out: where the memory
// that holds the block starts, and how long its mapping is, or 0 for memory from malloc.
struct block_header {
  void* start;
  size_t mapped;
};

size_t round_up(size_t n, size_t step) { return (n + step - 1) / step * step; }

// How far above p the next multiple of `step` (a power of two) lies: 0 where p is one.
size_t distance_to_boundary(const void* p, size_t step) {
  return (step - reinterpret_cast<std::uintptr_t>(p) % step) % step;
}

// The block of `size` bytes aligned to `alignment` in memory that starts at `start`, which holds
// `size` + sizeof(block_header) + `alignment` - 1 bytes, with its header written.
void* place(void* start, size_t mapped, size_t alignment) {
  char* const first = static_cast<char*>(start) + sizeof(block_header);
  char* const block = first + distance_to_boundary(first, alignment);
  const block_header header{start, mapped};
  std::memcpy(block - sizeof header, &header, sizeof header);
  return block;
}

// A mapping of `length` bytes, a whole number of pages, that starts on a huge-page boundary and
// is advised as huge; null where the system does not give it or refuses the advice. The kernel
// then faults in each whole huge page of it at once, and the rest, beyond the last huge-page
// boundary, a page at a time, so the mapping takes no more memory than a block from malloc. It
// is asked for a huge page longer than it needs to be, and the ends beyond the aligned stretch
// are given back.
void* huge_mapping(size_t length) {
  if (length > SIZE_MAX - huge_page) return nullptr;
  const size_t asked = length + huge_page;
  void* const mapping =
      mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  const size_t lead = distance_to_boundary(mapping, huge_page);
  char* const start = static_cast<char*>(mapping) + lead;
  if (lead > 0) munmap(mapping, lead);
  const size_t tail = asked - lead - length;
  if (tail > 0) munmap(start + length, tail);
  if (madvise(start, length, MADV_HUGEPAGE) != 0) {
    munmap(start, length);
    return nullptr;
  }
  return start;
}

// A block of `size` bytes aligned to `alignment` (a power of two), or null.
void* allocate(size_t size, size_t alignment) noexcept {
  alignment = std::max(alignment, alignof(std::max_align_t));
  if (size > SIZE_MAX - sizeof(block_header) - alignment) return nullptr;
  const size_t needed = size + sizeof(block_header) + alignment - 1;
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (size >= large_block && needed <= SIZE_MAX - huge_page) {
    const size_t length = round_up(needed, page);
    if (void* const start = huge_mapping(length)) return place(start, length, alignment);
  }
  void* const start = std::malloc(needed);
  return start == nullptr ? nullptr : place(start, 0, alignment);
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  block_header header{};
  std::memcpy(&header, static_cast<char*>(block) - sizeof header, sizeof header);
  if (header.mapped != 0) {
    munmap(header.start, header.mapped);
  } else {
    std::free(header.start);
  }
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

// Every form of the global operators, so that each pair agrees on where a block came from.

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

void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept { release(block); }
void operator delete(void* block, size_t /*size*/) noexcept { release(block); }
void operator delete[](void* block, size_t /*size*/) noexcept { release(block); }
void operator delete(void* block, std::align_val_t /*alignment*/) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t /*alignment*/) noexcept { release(block); }
void operator delete(void* block, std::align_val_t /*alignment*/,
                     const std::nothrow_t& /*tag*/) noexcept {
  release(block);
}
void operator delete[](void* block, std::align_val_t /*alignment*/,
                       const std::nothrow_t& /*tag*/) noexcept {
  release(block);
}
void operator delete(void* block, size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  release(block);
}
void operator delete[](void* block, size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  release(block);
}

#endif
