// The allocator policy's helpers for large blocks.
#include "base/memory_policy.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A list keeps every element it holds when its unused room is handed back,
// whether its block is one the heap keeps or one mapped of its own, and
// takes new elements there afterwards.
TEST(MemoryPolicy, ReleasingUnusedRoomKeepsTheList) {
  for (std::size_t room : {std::size_t{4096}, std::size_t{6} << 20}) {  // 32 KiB, 48 MiB
    SCOPED_TRACE(room);
    std::vector<std::uint64_t> list;
    list.reserve(room);
    for (std::uint64_t i = 0; i < room / 3; ++i) list.push_back(i * 7 + 1);
    memory_policy::release_unused_room(list);
    for (std::uint64_t i = 0; i < 1000; ++i) list.push_back(i * 7 + 1 + room / 3 * 7);
    ASSERT_EQ(list.size(), room / 3 + 1000);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < list.size(); ++i) wrong += list[i] != i * 7 + 1;
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
