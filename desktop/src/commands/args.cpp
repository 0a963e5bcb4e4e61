/*
 * Turns the JSON payload of a command call into typed values, or into an error text that names the
 * command and the key. Readers start from lookup, which tells a bytes payload (an error) from an
 * absent key (a null pointer), or from required, which makes absence an error too. They then check
 * the JSON type before converting, because nlohmann's get throws on a mismatch. Domain values such
 * as dates and drafts are left to the record readers, whose errors are wrapped with the key.
 */
#include "commands/args.h"

#include <limits>

#include <fmt/format.h>

#include "records/records.h"

namespace commands {

namespace {

using nlohmann::json;

// Invalid UTF-8 is replaced instead of throwing, so building an error text cannot itself fail on a
// bad string.
std::string shown(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string_view type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a floating-point number";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "a value";
  }
}

// The number 5 where text is wanted gives "invalid type: an integer 5, expected a string".
std::string wrong_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {} {}, expected {}", type_name(value), shown(value), expected);
}

}  // namespace

Decoded<const json*> Args::lookup(const char* key) const {
  // Checked before the object test: a bytes payload is no object either, and would otherwise be
  // reported as a missing key.
  if (payload_.is_binary())
    return tl::unexpected(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
  // A payload that is not an object has no keys, so optional arguments read as absent and required
  // ones as missing.
  if (!payload_.is_object()) return static_cast<const json*>(nullptr);
  const auto it = payload_.find(key);
  return it == payload_.end() ? nullptr : &*it;
}

// Only absence is an error here. A key holding null counts as present, so callers get a valid
// pointer and their own type check refuses the null.
Decoded<const json*> Args::required(const char* key) const {
  auto value = lookup(key);
  if (value && !*value) return tl::unexpected(fmt::format("command {} missing required key {}", command_, key));
  return value;
}

std::string Args::invalid(const char* key, std::string_view why) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why);
}

Decoded<std::string> Args::text(const char* key) const {
  auto value = required(key);
  if (!value) return forward_error(value);
  if (!(*value)->is_string()) return tl::unexpected(invalid(key, wrong_type(**value, "a string")));
  return (*value)->get<std::string>();
}

Decoded<std::optional<std::string>> Args::optional_text(const char* key) const {
  auto value = lookup(key);
  if (!value) return forward_error(value);
  // The pointer test has to come first: an absent key has no value to ask is_null of.
  if (!*value || (*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string()) return tl::unexpected(invalid(key, wrong_type(**value, "a string or null")));
  return std::optional<std::string>((*value)->get<std::string>());
}

Decoded<std::int64_t> Args::id(const char* key) const {
  auto value = required(key);
  if (!value) return forward_error(value);
  const json& v = **value;
  // is_number_integer also holds for unsigned values, so those above the signed maximum are
  // refused separately: 9223372036854775807 passes, while 9223372036854775808 would turn negative
  // in the conversion. A float such as 5.0 is refused as well.
  const bool fits = v.is_number_integer() &&
                    !(v.is_number_unsigned() &&
                      v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!fits) return tl::unexpected(invalid(key, wrong_type(v, "a 64-bit signed integer")));
  return v.get<std::int64_t>();
}

Decoded<bool> Args::flag(const char* key) const {
  auto value = required(key);
  if (!value) return forward_error(value);
  if (!(*value)->is_boolean()) return tl::unexpected(invalid(key, wrong_type(**value, "a boolean")));
  return (*value)->get<bool>();
}

Decoded<tz::Instant> Args::instant(const char* key) const {
  auto exact = exact_instant(key);
  if (!exact) return forward_error(exact);
  // Floor, not a cast, which would round towards zero: half a second before 1970 is -0.5 s and
  // must become -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(*exact);
}

Decoded<ExactInstant> Args::exact_instant(const char* key) const {
  auto value = required(key);
  if (!value) return forward_error(value);
  if (!(*value)->is_string()) return tl::unexpected(invalid(key, wrong_type(**value, "an RFC 3339 date-time")));
  auto at = read_exact_instant((*value)->get<std::string>());
  if (!at) return tl::unexpected(invalid(key, at.error().full_text()));
  return *at;
}

// Missing and null both mean that no occurrence was given. Other values go to read_when whatever
// their JSON type, so a wrong type is reported in that reader's words.
Decoded<std::optional<When>> Args::occurrence(const char* key) const {
  auto value = lookup(key);
  if (!value) return forward_error(value);
  if (!*value || (*value)->is_null()) return std::optional<When>();
  auto when = read_when(**value);
  if (!when) return tl::unexpected(invalid(key, when.error().full_text()));
  return std::optional<When>(std::move(*when));
}

Decoded<PartStat> Args::partstat(const char* key) const { return through(key, read_partstat); }

Decoded<Scope> Args::scope(const char* key) const { return through(key, read_scope); }

Decoded<EventDraft> Args::draft(const char* key) const { return through(key, read_draft); }

// All or nothing: the first unreadable entry refuses the whole list, and the error names the key
// but not the position. An empty array gives an empty list.
Decoded<std::vector<EventDraft>> Args::drafts(const char* key) const {
  auto value = required(key);
  if (!value) return forward_error(value);
  if (!(*value)->is_array()) return tl::unexpected(invalid(key, wrong_type(**value, "an array of drafts")));
  std::vector<EventDraft> drafts;
  for (const auto& entry : **value) {
    auto draft = read_draft(entry);
    if (!draft) return tl::unexpected(invalid(key, draft.error().full_text()));
    drafts.push_back(std::move(*draft));
  }
  return drafts;
}

// Checks only that the key is there; the value is copied out whatever its type, null included, so
// the receiver must cope with something that is not an object.
Decoded<json> Args::patch(const char* key) const {
  auto value = required(key);
  if (!value) return forward_error(value);
  return **value;
}

// Checks the array but not its elements, which the caller has to validate.
Decoded<std::vector<json>> Args::values(const char* key) const {
  auto value = required(key);
  if (!value) return forward_error(value);
  if (!(*value)->is_array()) return tl::unexpected(invalid(key, wrong_type(**value, "an array")));
  return std::vector<json>((*value)->begin(), (*value)->end());
}

Decoded<suggest::SuggestReq> Args::suggestion(const char* key) const { return through(key, suggest::read_request); }

Decoded<std::array<std::string, 2>> Args::text_pair(const char* key) const {
  auto value = required(key);
  if (!value) return forward_error(value);
  const json& v = **value;
  // The order of the tests matters: indexing a const array past its end is undefined in nlohmann,
  // so the size is settled before v[0] and v[1] are touched. ["a"] and ["a", 1] are both refused.
  if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string())
    return tl::unexpected(invalid(key, wrong_type(v, "an array of exactly two strings")));
  return std::array<std::string, 2>{v[0].get<std::string>(), v[1].get<std::string>()};
}

}  // namespace commands
