#include "strict_json.h"

#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace suite::link::strict_json {

tl::expected<nlohmann::json, std::string> parse(std::string_view text, Repeats repeats) {
  using nlohmann::json;
  // The keys seen so far in each open container, innermost last (an array's
  // set stays empty). The parser itself is iterative, so a deep text costs
  // no stack; the limit is judged here and the first breach remembered.
  std::vector<std::set<std::string>> open;
  std::optional<std::string> refusal;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (refusal) return false;
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        open.emplace_back();
        if (open.size() > kMaxDepth) refusal = fmt::format("anidado a más de {} niveles", kMaxDepth);
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        open.pop_back();
        break;
      case json::parse_event_t::key:
        if (repeats == Repeats::refuse && !open.back().insert(parsed.get<std::string>()).second)
          refusal = fmt::format("clave repetida: {}", parsed.get<std::string>());
        break;
      case json::parse_event_t::value:
        break;
    }
    return !refusal;
  };
  try {
    json value = json::parse(text.begin(), text.end(), watch);
    if (refusal) return tl::unexpected(std::move(*refusal));
    return value;
  } catch (const json::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

}  // namespace suite::link::strict_json
