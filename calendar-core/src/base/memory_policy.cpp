#include "base/memory_policy.h"

#include <malloc.h>

namespace memory_policy {

bool keep_freed_memory() {
  // Fixed thresholds also stop glibc from moving them on its own.
  constexpr int kLargestHeapBlock = 32 << 20;  // glibc's own ceiling for this threshold
  constexpr int kKeptFreeHeap = 64 << 20;
  const bool heap = ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) == 1;
  const bool kept = ::mallopt(M_TRIM_THRESHOLD, kKeptFreeHeap) == 1;
  return heap && kept;
}

}  // namespace memory_policy
