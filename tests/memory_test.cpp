// The tool's operator new and delete, linked into this program as into the tool, every form of
// them checked for every property: memory aligned as asked, of small blocks and large ones; a
// large block's pages faulted in when it is allocated, and only as far as faulted_up_to says;
// running out of memory throwing std::bad_alloc, or giving null where nothing may be thrown,
// after the new handler has had its say; every form of delete giving the block back. And the
// room that the tool reserves for the numbers it reads.

#include "memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if HISTOGRAM_PREFAULTED_BLOCKS
#include <sys/mman.h>
#include <unistd.h>
#endif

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

// Every form of operator new, by the alignment it is asked for (the plain forms' is
// max_align_t's), with the form of operator delete that gives its block back.
struct allocation_form {
  const char* label;
  bool nothrow;
  bool explicit_alignment;
  void* (*allocate)(size_t size, size_t alignment);
  void (*free)(void* p, size_t alignment);
};
void free_plain(void* p, size_t) { ::operator delete(p); }
void free_array(void* p, size_t) { ::operator delete[](p); }
void free_aligned(void* p, size_t a) { ::operator delete (p, std::align_val_t{a}); }
void free_aligned_array(void* p, size_t a) { ::operator delete[](p, std::align_val_t{a}); }
const allocation_form allocations[] = {
    {"new", false, false, [](size_t n, size_t) { return ::operator new(n); }, free_plain},
    {"new[]", false, false, [](size_t n, size_t) { return ::operator new[](n); }, free_array},
    {"new nothrow", true, false, [](size_t n, size_t) { return ::operator new(n, std::nothrow); },
     free_plain},
    {"new[] nothrow", true, false,
     [](size_t n, size_t) { return ::operator new[](n, std::nothrow); }, free_array},
    {"aligned new", false, true,
     [](size_t n, size_t a) { return ::operator new (n, std::align_val_t{a}); }, free_aligned},
    {"aligned new[]", false, true,
     [](size_t n, size_t a) { return ::operator new[](n, std::align_val_t{a}); },
     free_aligned_array},
    {"aligned new nothrow", true, true,
     [](size_t n, size_t a) { return ::operator new (n, std::align_val_t{a}, std::nothrow); },
     free_aligned},
    {"aligned new[] nothrow", true, true,
     [](size_t n, size_t a) { return ::operator new[](n, std::align_val_t{a}, std::nothrow); },
     free_aligned_array},
};

// Every form of operator delete, for a block of `size` bytes that the matching form of new gave:
// of an array or not, aligned or not.
struct deallocation_form {
  const char* label;
  bool array;
  bool aligned_block;
  void (*free)(void* p, size_t size, size_t alignment);
};
const deallocation_form deallocations[] = {
    {"delete", false, false, [](void* p, size_t, size_t) { ::operator delete(p); }},
    {"delete[]", true, false, [](void* p, size_t, size_t) { ::operator delete[](p); }},
    {"delete nothrow", false, false,
     [](void* p, size_t, size_t) { ::operator delete(p, std::nothrow); }},
    {"delete[] nothrow", true, false,
     [](void* p, size_t, size_t) { ::operator delete[](p, std::nothrow); }},
    {"sized delete", false, false, [](void* p, size_t n, size_t) { ::operator delete(p, n); }},
    {"sized delete[]", true, false, [](void* p, size_t n, size_t) { ::operator delete[](p, n); }},
    {"aligned delete", false, true,
     [](void* p, size_t, size_t a) { ::operator delete (p, std::align_val_t{a}); }},
    {"aligned delete[]", true, true,
     [](void* p, size_t, size_t a) { ::operator delete[](p, std::align_val_t{a}); }},
    {"aligned delete nothrow", false, true,
     [](void* p, size_t, size_t a) { ::operator delete (p, std::align_val_t{a}, std::nothrow); }},
    {"aligned delete[] nothrow", true, true,
     [](void* p, size_t, size_t a) { ::operator delete[](p, std::align_val_t{a}, std::nothrow); }},
    {"sized aligned delete", false, true,
     [](void* p, size_t n, size_t a) { ::operator delete (p, n, std::align_val_t{a}); }},
    {"sized aligned delete[]", true, true,
     [](void* p, size_t n, size_t a) { ::operator delete[](p, n, std::align_val_t{a}); }},
};

constexpr size_t plain = alignof(std::max_align_t);

// The alignments each form is tried with.
std::vector<size_t> alignments_of(const allocation_form& form) {
  if (!form.explicit_alignment) return {plain};
  return {32, 64, 4096, size_t{2} << 20};
}

const size_t sizes[] = {0,
                        1,
                        48,
                        100,
                        4096,
                        histogram::large_block - 1,
                        histogram::large_block,
                        histogram::large_block + 1,
                        size_t{80} << 20};

TEST(Memory, EveryFormAlignsAsAsked) {
  for (const allocation_form& form : allocations) {
    for (const size_t alignment : alignments_of(form)) {
      for (const size_t size : sizes) {
        const std::string where = std::string(form.label) + ", " + std::to_string(size) +
                                  " bytes aligned to " + std::to_string(alignment);
        void* const p = form.allocate(size, alignment);
        ASSERT_NE(p, nullptr) << where;
        EXPECT_TRUE(aligned(p, alignment)) << where;
        touch(p, size);
        form.free(p, alignment);
      }
    }
  }
  // As the language's new expressions use them, for an object and an array of them.
  struct alignas(64) wide {
    char bytes[16];
  };
  auto* one = new wide;
  EXPECT_TRUE(aligned(one, 64));
  delete one;
  auto* three = new wide[3];
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(aligned(&three[i], 64)) << i;
  delete[] three;
  std::vector<wide> many(500000);  // 32 MB, a large block
  EXPECT_TRUE(aligned(many.data(), 64));
  std::memset(many.data(), 7, many.size() * sizeof(wide));
}

// The next block of 256 KiB or more comes from a mapping of its own, or from free memory whose
// pages are not in memory either, until they are written or faulted in, whatever ran before:
// glibc's threshold for mappings, which moves as blocks are freed, is fixed here, and the free
// memory it holds is given back to the system.
#if HISTOGRAM_PREFAULTED_BLOCKS || defined(__GLIBC__)
void fresh_mappings() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  malloc_trim(0);
#endif
}
#endif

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

// A large block's pages are there before anything is written to it, from every form; a block
// one byte smaller is left to fault in as it is written, but for what malloc writes of its own.
// Large is 4 MiB and up, written out here rather than taken from memory.h, so that moving the
// threshold (which the benchmarks measured at this size) fails here.
TEST(Memory, LargeBlocksAreFaultedInAtOnce) {
  constexpr size_t four_mib = size_t{4} << 20;
  if (!system_faults_in_at_once()) GTEST_SKIP() << "this system does not fault pages in when asked";
  fresh_mappings();
  for (const allocation_form& form : allocations) {
    for (const size_t alignment : alignments_of(form)) {
      for (const size_t size : {four_mib - 1, four_mib, size_t{80} << 20}) {
        const std::string where = std::string(form.label) + ", " + std::to_string(size) +
                                  " bytes aligned to " + std::to_string(alignment);
        fresh_mappings();
        void* const block = form.allocate(size, alignment);
        size_t pages = 0;
        const size_t in_memory = pages_in_memory(block, size, pages);
        EXPECT_GT(pages, size / 8192) << where;
        if (size >= four_mib) {
          EXPECT_EQ(in_memory, pages) << where;
        } else {
          EXPECT_LE(in_memory, 1u) << where;
        }
        form.free(block, alignment);
      }
    }
  }
}

// While a faulted_up_to lives, a large block has only its start faulted in, and fault_in()
// faults in what it is asked for.
TEST(Memory, FaultedUpToAndFaultIn) {
  if (!system_faults_in_at_once()) GTEST_SKIP() << "this system does not fault pages in when asked";
  fresh_mappings();
  constexpr size_t size = size_t{32} << 20;
  constexpr size_t start = size_t{1} << 20;
  void* block = nullptr;
  {
    const histogram::faulted_up_to only(start);
    block = ::operator new(size);
  }
  auto* const bytes = static_cast<char*>(block);
  size_t pages = 0;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The start, and not the rest.
  size_t in_memory = pages_in_memory(bytes, start, pages);
  EXPECT_EQ(in_memory, pages);
  in_memory = pages_in_memory(bytes + start + page, size - start - page, pages);
  EXPECT_LE(in_memory, 1u);
  histogram::fault_in(bytes + (size_t{8} << 20), size_t{4} << 20);
  in_memory = pages_in_memory(bytes + (size_t{8} << 20), size_t{4} << 20, pages);
  EXPECT_EQ(in_memory, pages);
  in_memory = pages_in_memory(bytes + (size_t{16} << 20), size_t{8} << 20, pages);
  EXPECT_LE(in_memory, 1u);
  ::operator delete(block);
  // Once it is gone, large blocks are faulted in whole again.
  block = ::operator new(size);
  in_memory = pages_in_memory(block, size, pages);
  EXPECT_EQ(in_memory, pages);
  ::operator delete(block);
}
#else
TEST(Memory, LargeBlocksAreFaultedInAtOnce) {
  GTEST_SKIP() << "the system's allocator serves every block here";
}
#endif

// Beyond any address space, and kept from the compiler, which would warn of the size.
size_t too_much() {
  volatile size_t margin = size_t{4} << 20;
  return SIZE_MAX - margin;
}

int handler_calls = 0;

// Where a death test runs the call in a process of its own: not under wine, where the test
// program would start again for it.
#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
constexpr bool death_tests = true;
#else
constexpr bool death_tests = false;
#endif

// Where memory runs out, every form calls the new handler while there is one, then throws
// std::bad_alloc or, where it may not throw, gives null. A form that may not throw and throws
// ends the process, which the death test sees.
TEST(Memory, RunningOutThrowsOrGivesNull) {
#ifdef HISTOGRAM_OWN_SANITIZER
  GTEST_SKIP() << "AddressSanitizer's operator new ends the process where memory runs out";
#endif
  for (const allocation_form& form : allocations) {
    for (const bool with_handler : {false, true}) {
      const std::string where = std::string(form.label) + (with_handler ? ", with a handler" : "");
      handler_calls = 0;
      if (with_handler) {
        std::set_new_handler([] {
          if (++handler_calls == 3) std::set_new_handler(nullptr);
        });
      }
      const int calls = with_handler ? 3 : 0;
      if (form.nothrow && death_tests) {
        // In a process of its own, which ends with status 0 where the form gave null after the
        // handler's calls, and otherwise with 1, or with the signal of std::terminate.
        EXPECT_EXIT(
            std::_Exit(form.allocate(too_much(), 64) == nullptr && handler_calls == calls ? 0 : 1),
            testing::ExitedWithCode(0), "")
            << where;
      } else if (form.nothrow) {
        EXPECT_EQ(form.allocate(too_much(), 64), nullptr) << where;
        EXPECT_EQ(handler_calls, calls) << where;
      } else {
        EXPECT_THROW((void)form.allocate(too_much(), 64), std::bad_alloc) << where;
        EXPECT_EQ(handler_calls, calls) << where;
      }
      std::set_new_handler(nullptr);
    }
  }
  EXPECT_THROW((void)::operator new(SIZE_MAX), std::bad_alloc);  // no room for its header
}

#if defined(__GLIBC__)
// Every form of delete gives the block back: the memory that malloc has mapped is what it was.
TEST(Memory, EveryFormOfDeleteGivesTheBlockBack) {
  fresh_mappings();
  constexpr size_t size = size_t{64} << 20;
  for (const deallocation_form& form : deallocations) {
    const size_t alignment = form.aligned_block ? 4096 : plain;
    const size_t before = mallinfo2().hblkhd;
    for (int i = 0; i < 4; ++i) {
      void* block = nullptr;
      if (form.aligned_block) {
        block = form.array ? ::operator new[](size, std::align_val_t{alignment})
                           : ::operator new (size, std::align_val_t{alignment});
      } else {
        block = form.array ? ::operator new[](size) : ::operator new(size);
      }
      form.free(block, size, alignment);
    }
    EXPECT_EQ(mallinfo2().hblkhd, before) << form.label;
  }
}
#endif

// The room reserved for the numbers: what the input can hold, at most the count, at least 1024
// below it; from a pipe or a terminal 2^27 at most (2^22 with 32-bit addresses); growing
// fourfold, never past the count; and
// read a stretch at a time, each stretch as large as what has come, between 2^13 and 2^19.
TEST(Memory, TheRoomForTheNumbers) {
  using histogram::first_room;
  using histogram::next_room;
  using histogram::next_stretch;
  struct first_case {
    size_t count;
    bool left_known;
    std::uint64_t left;
    size_t room;
  };
  const first_case firsts[] = {
      {100000000, true, 8000000, 4000000},  // a file: two characters a number at least
      {3, true, 0, 3},                      // at least 1024, never more than the count
      {5000, true, 10, 1024},
      {1000000000, false, 0, size_t{1} << (sizeof(void*) >= 8 ? 27 : 22)},  // a pipe
      {10000000, false, 0, sizeof(void*) >= 8 ? 10000000 : size_t{1} << 22},
      {100, false, 0, 100},
      {SIZE_MAX, true, UINT64_MAX, SIZE_MAX < UINT64_MAX / 2 ? SIZE_MAX : UINT64_MAX / 2},
  };
  for (const first_case& c : firsts) {
    EXPECT_EQ(first_room(c.count, c.left_known, c.left), c.room)
        << c.count << " numbers, " << c.left << " characters left";
  }
  EXPECT_EQ(next_room(100000000, size_t{1} << 22), size_t{1} << 24);
  EXPECT_EQ(next_room(4194305, size_t{1} << 22), 4194305u);  // not past the count
  EXPECT_EQ(next_room(3, 0), 3u);
  EXPECT_EQ(next_room(5000, 0), 1024u);
  EXPECT_EQ(next_room(SIZE_MAX, SIZE_MAX / 2), SIZE_MAX);
  EXPECT_EQ(next_stretch(0), size_t{1} << 13);
  EXPECT_EQ(next_stretch(100000), 100000u);
  EXPECT_EQ(next_stretch(10000000), size_t{1} << 19);
}

}  // namespace
