#include "base/memory_policy.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace memory_policy {

bool keep_freed_memory() {
  // Fixed thresholds also stop glibc from moving them on its own.
  constexpr int kLargestHeapBlock = 32 << 20;  // glibc's own ceiling for this threshold
  constexpr int kKeptFreeHeap = 64 << 20;
  // Every thread that allocates while another does gets an arena of its
  // own, up to eight per core, and what one arena frees serves only its
  // threads: after start-up some 18 MB sat in a dozen arenas of the command
  // pool, the background threads and the first listing's parsers, much of
  // it free. Two arenas hold the same work in 5 to 6 MB less, with no slower
  // cold listing; each thread's own small-block cache spares most calls the
  // shared arena's lock.
  constexpr int kArenas = 2;
  const bool heap = ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) == 1;
  const bool kept = ::mallopt(M_TRIM_THRESHOLD, kKeptFreeHeap) == 1;
  const bool arenas = ::mallopt(M_ARENA_MAX, kArenas) == 1;
  return heap && kept && arenas;
}

void prefer_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t end = 0;
  if (__builtin_add_overflow(begin, bytes, &end)) return;
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = end & ~(kHugePage - 1);
  if (last <= first) return;  // no whole huge page inside
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace memory_policy
