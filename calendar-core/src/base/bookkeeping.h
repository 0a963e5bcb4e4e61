// base/bookkeeping.h: the remote ids of bookkeeping records. A provider
// whose service keeps a series' master itself stores, under such an id, a
// record that stands for the whole series (what a change or deletion of the
// series is pushed as), never an event to list. The store leaves these rows
// out of its listings; the providers that keep them build their ids here.
#pragma once

#include <string_view>

#include "base/text.h"

inline constexpr std::string_view kBookkeepingPrefix = "series:";

// Whether the remote id is a bookkeeping record's, ASCII case ignored (as
// SQL's LIKE on the prefix tells them).
inline bool is_bookkeeping_id(std::string_view remote_id) {
  return remote_id.size() >= kBookkeepingPrefix.size() &&
         text::iequals(remote_id.substr(0, kBookkeepingPrefix.size()), kBookkeepingPrefix);
}
