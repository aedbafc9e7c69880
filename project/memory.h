// The tool's allocation of memory: the global operator new and operator delete, replaced in the
// executable alone (never in the library, whose callers keep their own allocator), so that the
// tool's large blocks are faulted in with one call instead of a page fault for every 4 KiB.
//
// The numbers the tool reads, and the two copies of them that the binning makes, are large
// blocks, written once from start to end. Faulted in 4 KiB at a time as they are written, such
// blocks cost, at ten million numbers, most of the time the tool takes beyond parsing its input.
// So every block comes from malloc, as it would, and a block of at least `large_block` bytes
// then has its pages faulted in at once (madvise(MADV_POPULATE_WRITE), Linux 5.14), which costs
// the kernel a fraction of the faults it saves. Huge pages were measured too (madvise
// (MADV_HUGEPAGE)): they come cheap only while the memory is warm, and on a virtual machine that
// hands free memory back to its host they came dearer than small pages to a tool run once
// (bench/README.md).
//
// A block faulted in at once costs its memory whether or not it is written, so that is done only
// where the whole block is known to be written at once, as the copies are. The room reserved for
// numbers that have not come yet is allocated with `faulted_up_to` held, which leaves it to be
// faulted in as the numbers come (main.cpp): `fault_in` a stretch at a time, each no larger than
// the numbers that have come before it, so that what the room costs stays in proportion to the
// input. Where the system has no such call, or refuses it, the pages fault in as they are
// written, as they always did.
//
// The replacement is left out of builds with AddressSanitizer, which replaces these operators
// itself, and of systems without the call; there the functions below do nothing.

#ifndef HISTOGRAM_MEMORY_H
#define HISTOGRAM_MEMORY_H

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Whether memory.cpp replaces the operators here.
#if defined(__SANITIZE_ADDRESS__)
#define HISTOGRAM_OWN_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HISTOGRAM_OWN_SANITIZER 1
#endif
#endif
#if defined(__linux__) && defined(MADV_POPULATE_WRITE) && !defined(HISTOGRAM_OWN_SANITIZER)
#define HISTOGRAM_PREFAULTED_BLOCKS 1
#else
#define HISTOGRAM_PREFAULTED_BLOCKS 0
#endif

namespace histogram {

// The size from which a block's pages are faulted in when it is allocated.
constexpr size_t large_block = size_t{4} << 20;

// While an object of this type lives, a large block allocated on this thread has only its first
// `bytes` bytes faulted in at once, and the rest is faulted in as it is written (or by
// fault_in()): for a block whose start is written at once, as a vector's elements are copied in
// when it grows, and whose rest may never be.
class faulted_up_to {
 public:
  explicit faulted_up_to(size_t bytes);
  ~faulted_up_to();
  faulted_up_to(const faulted_up_to&) = delete;
  faulted_up_to& operator=(const faulted_up_to&) = delete;

 private:
  [[maybe_unused]] size_t saved_;  // where blocks are not faulted in at all, not read
};

// Faults in the whole pages within [block, block + bytes) at once, as writing them would.
void fault_in(void* block, size_t bytes) noexcept;

// `room` numbers, but at least 1024, and never more than the count.
constexpr size_t room_within(size_t count, std::uint64_t room) {
  const std::uint64_t at_least = room < 1024 ? 1024 : room;
  return count < at_least ? count : static_cast<size_t>(at_least);
}

// The room, in numbers, that the tool reserves for `count` numbers before the first arrives:
// as many as the input can hold, up to the count, so that filling it needs no copies. A file
// tells how much of it is left (`left`, in characters), and each number takes at least two
// characters; a pipe or a terminal cannot tell (`left` absent), and there the room is the count,
// up to 2^27 numbers (1 GiB) where addresses have 64 bits and 2^22 (32 MiB) where they have 32.
// The room is faulted in only as the numbers come, so until then it costs addresses, not memory.
// At least 1024, below the count.
constexpr size_t first_room(size_t count, bool left_known, std::uint64_t left) {
  constexpr std::uint64_t most_unseen = std::uint64_t{1} << (sizeof(void*) >= 8 ? 27 : 22);
  return room_within(count, left_known ? left / 2 : most_unseen);
}

// The room to grow to once `capacity` numbers fill it: four times as much, at least 1024, never
// beyond the count.
constexpr size_t next_room(size_t count, size_t capacity) {
  return room_within(
      count, capacity > (static_cast<size_t>(-1) >> 2) ? static_cast<size_t>(-1) : capacity * 4);
}

// How many numbers to read into the room, and to fault in first, once `read` have come: as many
// again, from 2^13 (64 KiB, which fault in as they are written) up to 2^19 (4 MiB) at a time.
constexpr size_t next_stretch(size_t read) {
  constexpr size_t least = size_t{1} << 13;
  constexpr size_t most = size_t{1} << 19;
  return read < least ? least : read > most ? most : read;
}

}  // namespace histogram

#endif
