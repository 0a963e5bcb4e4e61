// strict_json.h: reads a JSON text of the link into a generic value, with the
// two limits every link record shares: only whitespace after the value, and
// at most kMaxDepth levels of nesting. Records whose meaning depends on each
// key occurring once (manifests, replies) also refuse repeated keys; others
// (messages) keep the last occurrence, as a general reader does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace suite::link::strict_json {

// Arrays and objects counted, the outermost one included.
inline constexpr std::size_t kMaxDepth = 127;

enum class Repeats { refuse, keep_last };

// The value, or the reader's description of the first problem: invalid JSON
// or UTF-8, trailing text, nesting past kMaxDepth, or (with Repeats::refuse)
// a key its object already holds.
tl::expected<nlohmann::json, std::string> parse(std::string_view text, Repeats repeats);

}  // namespace suite::link::strict_json
