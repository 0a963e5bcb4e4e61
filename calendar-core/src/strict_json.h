// strict_json.h: a JSON reader that refuses what the general one lets pass.
//
// nlohmann's reader keeps the last value of a repeated object key; records
// whose meaning depends on each key occurring once must refuse such input
// instead. This reader builds the same document through the SAX interface and
// fails on the first repeated key, naming it.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core_error.h"

namespace strict_json {

Result<nlohmann::json> parse(std::string_view text);

}  // namespace strict_json
