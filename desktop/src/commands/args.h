// args.h: the decoding of one command's JSON arguments into typed values.
//
// Each accessor reads one key and gives the value or the error text that
// rejects the call: "command {} missing required key {}" for a required key
// that is absent; "command {} expected a value for key {} but the IPC call
// used a bytes payload" when the payload is raw bytes; "invalid args `{}`
// for command `{}`: {}" with the reader's own message for a value of the
// wrong form. Keys a command does not name are ignored. Decoding has no
// effects, so a body decodes its keys in table order first and stops at
// the first failure (decode_all) before it does anything.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/core_error.h"
#include "ical/draft.h"
#include "ical/model.h"
#include "suggest/request.h"
#include "ical/tz.h"
#include "ical/when.h"

namespace commands {

// A decoded value or the text that rejects the call.
template <class T>
using Decoded = tl::expected<T, std::string>;

class Args {
 public:
  // `payload` is the invocation's arguments: an object, or a binary value
  // when the call carried raw bytes. Both must outlive the Args.
  Args(std::string_view command, const nlohmann::json& payload) : command_(command), payload_(payload) {}

  std::string_view command() const { return command_; }

  Decoded<std::string> text(const char* key) const;
  // Absent and null both give none.
  Decoded<std::optional<std::string>> optional_text(const char* key) const;
  // A JSON integer within the signed 64-bit range.
  Decoded<std::int64_t> id(const char* key) const;
  Decoded<bool> flag(const char* key) const;
  // An RFC 3339 date-time with "Z" or an offset, converted to UTC.
  Decoded<tz::Instant> instant(const char* key) const;
  // The same to the nanosecond: a fraction of a second is kept.
  Decoded<std::chrono::sys_time<std::chrono::nanoseconds>> exact_instant(const char* key) const;
  // A `When` object; absent and null both give none (the whole event or series).
  Decoded<std::optional<When>> occurrence(const char* key) const;
  Decoded<PartStat> partstat(const char* key) const;
  Decoded<Scope> scope(const char* key) const;
  Decoded<EventDraft> draft(const char* key) const;
  Decoded<std::vector<EventDraft>> drafts(const char* key) const;
  // Any JSON value, passed on unchanged.
  Decoded<nlohmann::json> patch(const char* key) const;
  // An array of any JSON values.
  Decoded<std::vector<nlohmann::json>> values(const char* key) const;
  // An array of exactly two strings.
  Decoded<std::array<std::string, 2>> text_pair(const char* key) const;
  // A suggestion: {kind, text, email?, lang?} (suggest/request.h).
  Decoded<suggest::SuggestReq> suggestion(const char* key) const;

 private:
  // The value under `key`: nullptr when absent, or the bytes-payload refusal.
  Decoded<const nlohmann::json*> lookup(const char* key) const;
  Decoded<const nlohmann::json*> required(const char* key) const;
  std::string invalid(const char* key, std::string_view why) const;
  // The required value under `key` read by one of the record readers.
  template <class T>
  Decoded<T> through(const char* key, Result<T> (*reader)(const nlohmann::json&)) const {
    auto value = required(key);
    if (!value) return forward_error(value);
    auto read = reader(**value);
    if (!read) return tl::unexpected(invalid(key, read.error().full_text()));
    return std::move(*read);
  }

  std::string_view command_;
  const nlohmann::json& payload_;
};

// The decoded values as a tuple, or the first failure in argument order.
template <class... T>
Decoded<std::tuple<T...>> decode_all(Decoded<T>... values) {
  std::optional<std::string> first_error;
  ((!first_error && !values ? (void)(first_error = values.error()) : (void)0), ...);
  if (first_error) return tl::unexpected(std::move(*first_error));
  return std::tuple<T...>(std::move(*values)...);
}

}  // namespace commands
