// The tool's operator new and delete, linked into this program as into the tool: every form
// gives memory aligned as asked, of small blocks and large ones; large blocks are mapped on
// their own and advised as huge; running out of memory throws std::bad_alloc, or gives null
// where nothing may be thrown.

#include "memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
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
    for (const size_t alignment : {size_t{32}, size_t{64}, size_t{4096}, histogram::huge_page}) {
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

#if HISTOGRAM_HUGE_BLOCKS
// The flags of the mapping that holds p, as /proc/self/smaps shows them ("VmFlags: rd wr ..."),
// and where it starts.
std::string mapping_flags(const void* p, std::uintptr_t& start) {
  std::ifstream smaps("/proc/self/smaps");
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> from >> dash >> to && dash == '-' && line.find(' ') != line.npos &&
        line.find(':') > line.find(' ')) {
      inside = from <= address && address < to;
      if (inside) start = from;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line + " ";
    }
  }
  return "";
}

TEST(Memory, LargeBlocksAreAdvisedAsHuge) {
  const std::vector<double> large(histogram::large_block / sizeof(double));
  const std::vector<double> small(1000);
  std::uintptr_t start = 0;
  const std::string large_flags = mapping_flags(large.data(), start);
  ASSERT_NE(large_flags, "") << "no mapping holds the large block";
  EXPECT_NE(large_flags.find(" hg "), std::string::npos) << large_flags;
  EXPECT_EQ(start % histogram::huge_page, 0u) << "the mapping starts at " << start;
  const std::string small_flags = mapping_flags(small.data(), start);
  EXPECT_EQ(small_flags.find(" hg "), std::string::npos) << small_flags;
}
#else
TEST(Memory, LargeBlocksAreAdvisedAsHuge) {
  GTEST_SKIP() << "the system's allocator serves every block here";
}
#endif

int handler_calls = 0;

TEST(Memory, RunningOutThrowsOrGivesNull) {
  // Beyond any address space, and kept from the compiler, which would warn of the size.
  volatile size_t margin = 2 * histogram::huge_page;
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
