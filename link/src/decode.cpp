/*
 * Turns parsed JSON into C++ values and words the refusals. The `record` template in the header
 * drives it: for an object it looks each name up with `member_index` and reads the member at once,
 * while any other value goes through `members_of`, which lines up array elements with the declared
 * members or rejects the shape. Each member then reaches the `read_value` overload for its output
 * type. Failures travel back as plain text in the unexpected side of the result, built from
 * `describe` and the small wording functions here.
 */
#include "decode.h"

#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "json_text.h"

namespace suite::link::decode {

namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_members(std::span<const MemberSpec> members) {
  if (members.empty()) return "no fields";
  if (members.size() == 1) return fmt::format("`{}`", members[0].name);
  if (members.size() == 2) return fmt::format("`{}` or `{}`", members[0].name, members[1].name);
  std::string out = "one of ";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", members[i].name);
  }
  return out;
}

std::string struct_name(const RecordSpec& spec) { return fmt::format("struct {}", spec.name); }

tl::unexpected<std::string> invalid_length(std::size_t length, std::string_view expected) {
  return tl::unexpected(fmt::format("invalid length {}, expected {}", length, expected));
}

template <class Int>
Outcome read_integer(const json& value, Int& out, std::string_view expected) {
  // nlohmann's is_number_integer is also true for unsigned values, so this test comes first; read
  // as signed, a number above the int64 maximum would wrap.
  if (value.is_number_unsigned()) {
    const auto n = value.get<json::number_unsigned_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      return tl::unexpected(invalid_value(value, expected));
    out = static_cast<Int>(n);
    return {};
  }
  // The reader keeps non-negative integers unsigned, but a value built in
  // code may hold any integer as signed.
  if (value.is_number_integer()) {
    const auto n = value.get<json::number_integer_t>();
    // A negative is refused just for unsigned targets: -1 fails for u32 and passes for i64.
    // Non-negative numbers are compared as uint64, which avoids mixing signs: 4294967296 exceeds
    // u32's maximum of 4294967295 and is refused.
    if (n < 0 ? std::is_unsigned_v<Int>
              : static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      return tl::unexpected(invalid_value(value, expected));
    out = static_cast<Int>(n);
    return {};
  }
  // Floats end here even when whole, so 5.0 is a wrong type for an integer, not a wrong value.
  return tl::unexpected(invalid_type(value, expected));
}

}  // namespace

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_unsigned:
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", json_text::write(value));
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", json_text::write(value));
    case json::value_t::string:
      // Strings come from the input and can be long, so the quoted text is limited; numbers are
      // written in full.
      return fmt::format("string {}", json_text::shortened(json_text::write(value), json_text::kMaxQuotedBytes));
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  return "value";
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string unknown_field(std::string_view name, std::span<const MemberSpec> members) {
  return fmt::format("unknown field `{}`, expected {}", json_text::shortened(name, json_text::kMaxQuotedBytes),
                     expected_members(members));
}

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

Outcome read_value(const json& value, std::string& out) {
  if (!value.is_string()) return tl::unexpected(invalid_type(value, "a string"));
  out = value.get<std::string>();
  return {};
}

Outcome read_value(const json& value, bool& out) {
  if (!value.is_boolean()) return tl::unexpected(invalid_type(value, "a boolean"));
  out = value.get<bool>();
  return {};
}

Outcome read_value(const json& value, std::uint32_t& out) { return read_integer(value, out, "u32"); }
Outcome read_value(const json& value, std::uint64_t& out) { return read_integer(value, out, "u64"); }
Outcome read_value(const json& value, std::int64_t& out) { return read_integer(value, out, "i64"); }

// There is no check here, so a JSON null is accepted, unlike in the string, bool and integer
// overloads.
Outcome read_value(const json& value, json& out) {
  out = value;
  return {};
}

std::size_t member_index(const RecordSpec& spec, std::string_view name) {
  std::size_t i = 0;
  while (i < spec.members.size() && spec.members[i].name != name) ++i;
  return i;
}

// The pointers refer into `value`, which must outlive them. A member present as JSON null gets a
// pointer to that null; nullptr means absent.
tl::expected<std::vector<const json*>, std::string> members_of(const json& value, const RecordSpec& spec) {
  std::vector<const json*> members(spec.members.size(), nullptr);

  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      const std::size_t i = member_index(spec, name);
      if (i == spec.members.size()) return tl::unexpected(unknown_field(name, spec.members));
      members[i] = &member;
    }
    for (std::size_t i = 0; i < spec.members.size(); ++i) {
      if (members[i] == nullptr && spec.members[i].presence == Presence::required)
        return tl::unexpected(missing_field(spec.members[i].name));
    }
    return members;
  }

  if (value.is_array() && spec.array_form) {
    if (value.size() > spec.members.size()) return invalid_length(value.size(), "fewer elements in array");
    for (std::size_t i = 0; i < value.size(); ++i) members[i] = &value[i];
    // No member past the array's end may be required: with three declared and the third required,
    // two elements give "invalid length 2, expected struct Person with 3 elements".
    for (std::size_t i = value.size(); i < spec.members.size(); ++i) {
      if (spec.members[i].presence == Presence::required)
        return invalid_length(value.size(), fmt::format("{} with {} elements", struct_name(spec), spec.members.size()));
    }
    return members;
  }

  // Also reached by an array when the record has no array form, which is then described as
  // "sequence".
  return tl::unexpected(invalid_type(value, struct_name(spec)));
}

}  // namespace suite::link::decode
