// The tool's operator new and delete, linked into this program as into the tool: every form
// gives memory aligned as asked, of small blocks and large ones; a large block's pages are
// faulted in when it is allocated; running out of memory throws std::bad_alloc, or gives null
// where nothing may be thrown.

#include "memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

#if HISTOGRAM_PREFAULTED_BLOCKS
#include <sys/mman.h>
#include <unistd.h>
#endif
#include <string>
#include <vector>

namespace {

bool aligned(const void* p, size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

// Writes the first and the last byte of the block, which must be there.
void touch(void* p, size_t size) {
  auto* bytes = static_cast<unsigned char*>(p);
  bytes[0] = 1;
  if (size > 0) bytes[size - 1] = 2;
}

const size_t sizes[] = {0,
                        1,
                        100,
                        4096,
                        histogram::large_block - 1,
                        histogram::large_block,
                        histogram::large_block + 1,
                        size_t{80} << 20};

TEST(Memory, EveryFormAlignsAsAsked) {
  const size_t plain = alignof(std::max_align_t);
  for (const size_t size : sizes) {
    const std::string where = std::to_string(size) + " bytes";
    void* p = ::operator new(size);
    EXPECT_TRUE(aligned(p, plain)) << where;
    touch(p, size);
    ::operator delete(p);
    p = ::operator new[](size);
    EXPECT_TRUE(aligned(p, plain)) << where;
    touch(p, size);
    ::operator delete[](p, size);
    p = ::operator new(size, std::nothrow);
    ASSERT_NE(p, nullptr) << where;
    touch(p, size);
    ::operator delete(p, std::nothrow);
    for (const size_t alignment : {size_t{32}, size_t{64}, size_t{4096}, size_t{2} << 20}) {
      const std::string here = where + ", aligned to " + std::to_string(alignment);
      const auto a = static_cast<std::align_val_t>(alignment);
      p = ::operator new(size, a);
      EXPECT_TRUE(aligned(p, alignment)) << here;
      touch(p, size);
      ::operator delete(p, size, a);
      p = ::operator new[](size, a, std::nothrow);
      ASSERT_NE(p, nullptr) << here;
      EXPECT_TRUE(aligned(p, alignment)) << here;
      touch(p, size);
      ::operator delete[](p, a);
    }
  }
  // As the language's new expressions use them.
  struct alignas(256) wide {
    char bytes[256];
  };
  auto* one = new wide;
  EXPECT_TRUE(aligned(one, 256));
  delete one;
  std::vector<wide> many(100000);  // 25 MB, a large block
  EXPECT_TRUE(aligned(many.data(), 256));
  std::memset(many.data(), 7, many.size() * sizeof(wide));
}

#if HISTOGRAM_PREFAULTED_BLOCKS
// How many of the whole pages within [p, p + size) are in memory, and how many there are.
size_t pages_in_memory(const void* p, size_t size, size_t& pages) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (first + page - 1) / page * page;
  const std::uintptr_t end = (first + size) / page * page;
  pages = end > start ? (end - start) / page : 0;
  std::vector<unsigned char> resident(pages);
  if (pages == 0 || mincore(reinterpret_cast<void*>(start), end - start, resident.data()) != 0) {
    return 0;
  }
  size_t in = 0;
  for (const unsigned char r : resident) in += r & 1;
  return in;
}

// Whether the system faults in a mapping's pages when asked to: an emulator such as qemu-user
// takes the advice and does nothing.
bool system_faults_in_at_once() {
  constexpr size_t size = size_t{1} << 20;
  void* const mapping =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return false;
  size_t pages = 0;
  const bool done = madvise(mapping, size, MADV_POPULATE_WRITE) == 0 &&
                    pages_in_memory(mapping, size, pages) == pages;
  munmap(mapping, size);
  return done;
}

// A large block's pages are there before anything is written to it.
TEST(Memory, LargeBlocksAreFaultedInAtOnce) {
  if (!system_faults_in_at_once()) GTEST_SKIP() << "this system does not fault pages in when asked";
  for (const size_t size : {histogram::large_block, size_t{80} << 20}) {
    void* const block = ::operator new(size);
    size_t pages = 0;
    const size_t in_memory = pages_in_memory(block, size, pages);
    EXPECT_EQ(in_memory, pages) << size << " bytes";
    EXPECT_GT(pages, size / 8192) << size << " bytes";
    ::operator delete(block);
  }
}
#else
TEST(Memory, LargeBlocksAreFaultedInAtOnce) {
  GTEST_SKIP() << "the system's allocator serves every block here";
}
#endif

int handler_calls = 0;

TEST(Memory, RunningOutThrowsOrGivesNull) {
#ifdef HISTOGRAM_OWN_SANITIZER
  GTEST_SKIP() << "AddressSanitizer's operator new ends the process where memory runs out";
#endif
  // Beyond any address space, and kept from the compiler, which would warn of the size.
  volatile size_t margin = size_t{4} << 20;
  const size_t too_much = SIZE_MAX - margin;
  EXPECT_THROW((void)::operator new(too_much), std::bad_alloc);
  EXPECT_THROW((void)::operator new[](too_much, std::align_val_t{64}), std::bad_alloc);
  EXPECT_EQ(::operator new(too_much, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](too_much, std::align_val_t{64}, std::nothrow), nullptr);
  EXPECT_THROW((void)::operator new(SIZE_MAX), std::bad_alloc);  // no room for its header
  // The new handler is called until it gives up.
  handler_calls = 0;
  std::set_new_handler([] {
    if (++handler_calls == 3) std::set_new_handler(nullptr);
  });
  EXPECT_THROW((void)::operator new(too_much), std::bad_alloc);
  EXPECT_EQ(handler_calls, 3);
}

}  // namespace
