// payload.h: the arguments of each link action and their checks.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "error.h"

namespace suite::link::payload {

// The per-action check of a message's payload object: success, or
// bad_payload with the first problem found.
Result<void> validate(std::string_view action, const nlohmann::json& payload);

}  // namespace suite::link::payload
