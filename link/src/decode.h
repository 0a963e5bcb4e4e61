// decode.h: typed decoding of the link's JSON records, with the contract's
// descriptions of what went wrong.
//
// A record is decoded from its object form (members by name, in any order)
// or, where the record allows it, from its array form (member values in
// declared order, trailing default and optional members left out). A failure
// is the description of the first problem met, in the wording every suite
// application shares ("missing field `title`", "invalid type: string \"x\",
// expected a boolean", ...); the caller wraps it into the error kind of its
// layer (bad_json for messages and replies, bad_payload for payloads).
//
// Members are read into C++ values by `read_value` overloads: std::string,
// bool, std::uint32_t, std::uint64_t, std::int64_t, nlohmann::json (any value
// as it is), std::optional<T> (null or absent is none), std::vector<T>, and
// every record type that offers a `read_value(const json&, Record&)` found
// by argument-dependent lookup.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace suite::link::decode {

using nlohmann::json;

// A decode failure's description.
using Outcome = tl::expected<void, std::string>;

enum class Presence : std::uint8_t {
  required,      // must be there and not null
  with_default,  // may be absent (keeps its default); null is refused
  optional,      // may be absent or null: none
};

struct MemberSpec {
  std::string_view name;
  Presence presence;
};

// What a record is called in descriptions and which forms it takes.
struct RecordSpec {
  std::string_view name;                // "Person": met as "struct Person"
  std::span<const MemberSpec> members;  // in declared order
  bool array_form;
};

// The descriptions, for checks made outside `record` as well.
std::string describe(const json& value);  // "integer `5`", "string \"x\"", "null", "map", ...
std::string missing_field(std::string_view name);
std::string unknown_field(std::string_view name, std::span<const MemberSpec> members);
std::string invalid_type(const json& value, std::string_view expected);
std::string invalid_value(const json& value, std::string_view expected);

Outcome read_value(const json& value, std::string& out);
Outcome read_value(const json& value, bool& out);
Outcome read_value(const json& value, std::uint32_t& out);
Outcome read_value(const json& value, std::uint64_t& out);
Outcome read_value(const json& value, std::int64_t& out);
Outcome read_value(const json& value, json& out);

template <class T>
Outcome read_value(const json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T item{};
  if (auto done = read_value(value, item); !done) return done;
  out = std::move(item);
  return {};
}

template <class T>
Outcome read_value(const json& value, std::vector<T>& out) {
  if (!value.is_array()) return tl::unexpected(invalid_type(value, "a sequence"));
  out.clear();
  out.reserve(value.size());
  for (const json& element : value) {
    T item{};
    if (auto done = read_value(element, item); !done) return done;
    out.push_back(std::move(item));
  }
  return {};
}

// The value of each member in declared order, null where the member is
// absent; or the description of a wrong shape (not an object nor an allowed
// array, an unknown member, a missing required member, too long an array).
tl::expected<std::vector<const json*>, std::string> members_of(const json& value, const RecordSpec& spec);

// The index of the member named `name` in `spec.members`, or its size.
std::size_t member_index(const RecordSpec& spec, std::string_view name);

// Decodes `value` into the given members, one output per entry of
// `spec.members` in the same order. Absent members keep their outputs'
// present values, which are the defaults. The first problem met is the
// one described: an object's members are read one after the other as they
// stand in the value, each checked (unknown name, wrong type) before the
// next is looked at, and only then is a missing required member named.
template <class... Out>
Outcome record(const json& value, const RecordSpec& spec, Out&... out) {
  // Reads the member at `index` into its output.
  const auto read_member = [&](std::size_t index, const json& member) {
    Outcome result;
    std::size_t i = 0;
    ((i++ == index ? (void)(result = read_value(member, out)) : (void)0), ...);
    return result;
  };
  if (value.is_object()) {
    std::vector<bool> present(spec.members.size(), false);
    for (const auto& [name, member] : value.items()) {
      const std::size_t index = member_index(spec, name);
      if (index == spec.members.size()) return tl::unexpected(unknown_field(name, spec.members));
      present[index] = true;
      if (auto done = read_member(index, member); !done) return done;
    }
    for (std::size_t i = 0; i < spec.members.size(); ++i) {
      if (!present[i] && spec.members[i].presence == Presence::required)
        return tl::unexpected(missing_field(spec.members[i].name));
    }
    return {};
  }
  auto members = members_of(value, spec);
  if (!members) return tl::unexpected(std::move(members.error()));
  for (std::size_t i = 0; i < members->size(); ++i) {
    if (const json* member = (*members)[i]) {
      if (auto done = read_member(i, *member); !done) return done;
    }
  }
  return {};
}

}  // namespace suite::link::decode
