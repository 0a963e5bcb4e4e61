// memory_policy.h: how the program's allocator keeps the memory it frees.
//
// A window listing builds and drops some ten megabytes of records each
// time a view is drawn. glibc by default hands blocks that large back to the
// system when they are freed (its thresholds move with what it has seen), so
// the next listing takes fresh pages and faults each one in; on some
// virtual machines a fault costs more than building the record written into
// it. The program asks once, at start and before any other thread runs, for
// blocks up to 32 MiB to come from the heap and for up to 64 MiB of free heap
// to be kept for reuse.
#pragma once

namespace memory_policy {

// Sets the process's allocator thresholds; false when the allocator refused
// one (the program runs on with the defaults).
bool keep_freed_memory();

}  // namespace memory_policy
