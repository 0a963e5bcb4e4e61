/*
 * Hashes UID and start text into an invitation's key, written without padding, so lengths vary.
 */
#include "engine/invites.h"

#include <fmt/format.h>

#include "base/content_hash.h"

namespace invites {

std::string invite_id(std::string_view uid, std::string_view dtstart_value) {
  return fmt::format("{:x}", content_hash::of(fmt::format("{}|{}", uid, dtstart_value)));
}

}  // namespace invites
