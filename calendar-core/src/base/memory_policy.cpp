#include "base/memory_policy.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace memory_policy {

namespace {
constexpr int kLargestHeapBlock = 32 << 20;  // glibc's own ceiling for its mmap threshold
}  // namespace

bool keep_freed_memory() {
  // Fixed thresholds also stop glibc from moving them on its own.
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

void release_unused_room(const void* data, std::size_t used, std::size_t bytes) {
  // A block from the heap goes back to the allocator when freed, and the
  // blocks made there after it would fault the pages handed back in again
  // (writing a calendar after reading one took 3% longer): only a block
  // mapped of its own, which goes back to the system whole, gives its room
  // back.
  if (bytes <= static_cast<std::size_t>(kLargestHeapBlock)) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t from = 0, end = 0;
  if (used > bytes || __builtin_add_overflow(begin, used, &from) || __builtin_add_overflow(begin, bytes, &end)) return;
  const std::uintptr_t first = (from + page - 1) & ~(page - 1);
  const std::uintptr_t last = end & ~(page - 1);
  if (last <= first) return;  // no whole page unused
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace memory_policy
