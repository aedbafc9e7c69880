// The tool's allocation of memory: the global operator new and operator delete, replaced in the
// executable alone (never in the library, whose callers keep their own allocator), so that the
// tool's large blocks fault in a huge page at a time.
//
// The numbers the tool reads, and the two copies of them that the binning makes, are large
// blocks, written once from start to end. From the system's allocator such a block faults in
// 4 KiB at a time, and at ten million numbers those faults cost more than half of the time the
// tool takes beyond parsing its input. So a block of at least `large_block` bytes is mapped on
// its own, starting on a huge-page boundary and advised as huge (madvise(MADV_HUGEPAGE) on
// Linux), where the kernel then faults it in 2 MiB at a time, and the part beyond its last
// whole huge page 4 KiB at a time. Only the pages written are ever faulted in, as from malloc,
// which matters for the room reserved for a count of numbers that the input does not hold: the
// block is not filled in advance. Every other block comes from malloc, as it would. Where the
// system has no such advice, or refuses it, or cannot map the block so, it comes from malloc.
//
// The replacement is left out of builds with AddressSanitizer, which replaces these operators
// itself.

#ifndef HISTOGRAM_MEMORY_H
#define HISTOGRAM_MEMORY_H

#include <cstddef>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Whether memory.cpp replaces the operators here: on Linux, where the advice exists, unless
// AddressSanitizer brings operators of its own.
#if defined(__SANITIZE_ADDRESS__)
#define HISTOGRAM_OWN_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HISTOGRAM_OWN_SANITIZER 1
#endif
#endif
#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(HISTOGRAM_OWN_SANITIZER)
#define HISTOGRAM_HUGE_BLOCKS 1
#else
#define HISTOGRAM_HUGE_BLOCKS 0
#endif

namespace histogram {

// The size from which a block is mapped on its own and advised as huge.
constexpr size_t large_block = size_t{4} << 20;

// The huge-page size that large blocks are aligned to and rounded up to.
constexpr size_t huge_page = size_t{2} << 20;

}  // namespace histogram

#endif
