// message.h: the request and the reply every suite exchange is made of.
//
// A `Message` asks one application for one action; a `Reply` answers it.
// Both travel as compact JSON texts (the argument and result of the bus
// method, or a hand-off file) of at most 262,144 bytes. This module builds,
// checks, writes and reads them; it touches no file, bus or clock, only the
// system's random source for fresh ids.
//
// Checking a message has two stages: `validate` (version, id, sender,
// action, payload) wherever a message is handled, and `check_target` (the
// target exists and serves the action) where the target is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.h"

namespace suite::link {

struct SiblingApp;

// The only version of the contract there is.
inline constexpr std::uint32_t kContractVersion = 1;

// The most bytes a message or reply text may hold; longer texts are refused
// before any parsing.
inline constexpr std::size_t kMaxTextBytes = 262'144;

// The id rule of messages (and of other link objects): 8 to 64 bytes, each
// an ASCII letter, an ASCII digit or "-".
bool id_ok(std::string_view id);

struct Message {
  std::uint32_t v = kContractVersion;
  std::string id;
  std::string from;  // after `parse`, always a short application id
  std::string action;
  nlohmann::json payload = nlohmann::json::object();

  // A request with a fresh random id (a version-4 UUID in its 36-character
  // text form).
  static Message create(std::string from, std::string action, nlohmann::json payload);

  // Reads a received text: size, JSON, version first (so a newer contract is
  // always answered as such), the fields, then `validate`. `from` comes out
  // as the sender's short id even when it was sent as a reverse-DNS id.
  static Result<Message> parse(std::string_view text);

  // The checks every handler of a message runs, in order, up to the
  // action's payload check.
  Result<void> validate() const;

  // `validate`, then: `target` is a short application id that serves `action`.
  Result<void> check_target(std::string_view target) const;

  // The compact JSON text, all five keys in declared order.
  std::string to_json() const;

  friend bool operator==(const Message&, const Message&) = default;
};

// The failure part of a reply: a wire code and the display text (may be empty).
struct ErrorBody {
  std::string code;
  std::string msg;

  friend bool operator==(const ErrorBody&, const ErrorBody&) = default;
};

// Invariant R1: `ok` is true exactly when `error` is absent. `result` is not
// tied to `ok`; a success may carry none.
struct Reply {
  std::uint32_t v = kContractVersion;
  std::string re;  // the answered request's id; empty when it was not known
  bool ok = false;
  std::optional<nlohmann::json> result;
  std::optional<ErrorBody> error;

  // A success carrying `result`.
  static Reply success(std::string re, nlohmann::json result);

  // A failure carrying the error's wire code and display text.
  static Reply failure(std::string re, const Error& error);

  // Reads a received answer: size, JSON form (no repeated keys, no unknown
  // ones), version, and R1. Neither the code nor `re` is judged.
  static Result<Reply> parse(std::string_view text);

  // The compact JSON text; `result` and `error` only when present, and the
  // error body's `msg` only when not empty.
  std::string to_json() const;

  friend bool operator==(const Reply&, const Reply&) = default;
};

// The application's well-known name on the session bus:
// "com.ostrelsystems." + the row's id with an ASCII lower-case first letter
// raised + "1", as "com.ostrelsystems.Calendar1".
std::string bus_name(const SiblingApp& app);

}  // namespace suite::link
