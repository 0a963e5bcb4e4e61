// memory_policy.h: how the program's allocator keeps the memory it frees.
//
// A window listing builds and drops some ten megabytes of records each
// time a view is drawn. glibc by default hands blocks that large back to the
// system when they are freed (its thresholds move with what it has seen), so
// the next listing takes fresh pages and faults each one in; on some
// virtual machines a fault costs more than building the record written into
// it. The program asks once, at start and before any other thread runs, for
// blocks up to 32 MiB to come from the heap and for up to 64 MiB of free heap
// to be kept for reuse, and for all threads to share two arenas, so that
// what one thread frees is there for the others.
#pragma once

#include <cstddef>
#include <vector>

namespace memory_policy {

// Sets the process's allocator thresholds; false when the allocator refused
// one (the program runs on with the defaults).
bool keep_freed_memory();

// Asks for the whole 2 MiB pages inside a large block not yet written to be
// backed by transparent huge pages, so that writing it faults a few times
// instead of once per 4 KiB: for the tens of megabytes of records the first
// listing writes. Advice only: a kernel without them, or that refuses,
// leaves the block as it is.
void prefer_huge_pages(const void* data, std::size_t bytes);
template <typename T>
void prefer_huge_pages(const std::vector<T>& reserved) {
  prefer_huge_pages(reserved.data(), reserved.capacity() * sizeof(T));
}

}  // namespace memory_policy
