// provider/graph_internal.h: how the Graph transport and mapping read the
// service's JSON: a member that is missing or of another type is absent,
// never an error (the service's optional members are many).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace graph::json_read {

// The member of an object; nullptr when absent or when `object` is none.
inline const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

inline std::optional<std::string> string_at(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

inline bool bool_is(const nlohmann::json& object, std::string_view key, bool value) {
  const nlohmann::json* v = member(object, key);
  return v && v->is_boolean() && v->get<bool>() == value;
}

// A JSON integer within the signed 64-bit range, a negative one included;
// a number with a fraction, or an unsigned one beyond that range, is none.
inline std::optional<std::int64_t> integer_at(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = member(object, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    if (v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v->get<std::uint64_t>());
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace graph::json_read
