// The tool's allocation of memory: the global operator new and operator delete, replaced in the
// executable alone (never in the library, whose callers keep their own allocator), so that the
// tool's large blocks are faulted in with one call instead of a page fault for every 4 KiB.
//
// The numbers the tool reads, and the two copies of them that the binning makes, are large
// blocks, written once from start to end right after they are allocated. Faulted in 4 KiB at a
// time as they are written, such blocks cost, at ten million numbers, most of the time the tool
// takes beyond parsing its input. So every block comes from malloc, as it would,
// and a block of at least `large_block` bytes then has its pages faulted in at once
// (madvise(MADV_POPULATE_WRITE), Linux 5.14), which costs the kernel a fraction of the faults it
// saves. Huge pages were measured too (madvise(MADV_HUGEPAGE)): they come cheap only while the
// memory is warm, and on a virtual machine that hands free memory back to its host they came
// dearer than small pages to a tool run once (bench/README.md).
//
// A block faulted in at once costs its memory whether or not it is written: the tool asks for
// a large block only for numbers that are there or arriving (main.cpp). Where the system has
// no such call, or refuses it, the pages fault in as they are written, as they always did.
//
// The replacement is left out of builds with AddressSanitizer, which replaces these operators
// itself, and of systems without the call.

#ifndef HISTOGRAM_MEMORY_H
#define HISTOGRAM_MEMORY_H

#include <cstddef>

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

}  // namespace histogram

#endif
