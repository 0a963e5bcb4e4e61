// strict_json.h: a JSON reader that refuses what the general one lets pass.
//
// nlohmann's reader keeps the last value of a repeated object key; records
// whose meaning depends on each key occurring once must refuse such input
// instead. This is the shared reader (json_reader.h) set to fail on the first
// repeated key, naming it, with the core's texts.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/core_error.h"

namespace strict_json {

Result<nlohmann::json> parse(std::string_view text);

}  // namespace strict_json
