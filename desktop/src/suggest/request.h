// suggest/request.h: a suggestion as the page sends it (SuggestReq), its
// check, and the record it becomes in the outbox (Pending), with the
// identifier, the clock and the operating-system text that go into it.
//
// Lengths follow the service's rules: texts count characters (Unicode
// scalar values), the e-mail address counts bytes; "trimmed" drops Unicode
// White_Space at both ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/core_error.h"

namespace suggest {

// The page's request. `kind` is "sugerencia" (an idea) or "fallo" (a fault).
struct SuggestReq {
  std::string kind;
  std::string text;
  std::optional<std::string> email;  // absent and null are both none
  std::string lang;                  // empty when absent
};

// One suggestion waiting in the outbox, in the field order of its file.
struct Pending {
  std::string id;       // 32 lower-case hexadecimal digits
  std::string tipo;     // the request's kind
  std::string version;  // the application's version, at most 32 characters
  std::string texto;    // trimmed
  std::optional<std::string> correo;  // trimmed; none when nothing is left
  std::string idioma;   // at most 12 characters, not trimmed
  std::string so;       // the operating-system text
  bool prueba = false;  // a test submission (ZENT_SUGGEST_TEST is "1")
  std::uint64_t at = 0;  // when it was built, ms since the Unix epoch
  bool operator==(const Pending&) const = default;
};

// The argument `req`: an object with the texts `kind` and `text`, `email`
// as a text or null, `lang` as a text; other keys are ignored.
Result<SuggestReq> read_request(const nlohmann::json& value);

// None when acceptable; else the first failure of: "bad_kind" (kind not
// exactly one of the two), "too_short" (under 3 characters once trimmed),
// "too_long" (over 4000), "bad_email" (a trimmed, non-empty address that
// breaks the address rules of request.cpp).
std::optional<std::string> validate(const SuggestReq& req);

// The outbox record of an accepted request, built now.
Pending make_pending(const SuggestReq& req, std::string_view version);

// A fresh identifier: two SipHash-1-3 digests of the clock and the process
// id under the thread's random key, as 32 hexadecimal digits.
std::string new_id();

// The system clock in ms since the Unix epoch; 0 before it.
std::uint64_t now_ms();

// "<PRETTY_NAME of /etc/os-release> (<architecture>)", at most 60
// characters; "Linux" stands for a name that cannot be read.
std::string os_text();
// The same from the file's bytes (none: unreadable).
std::string os_text_from(const std::optional<std::string>& os_release);

// The first `count` characters of a UTF-8 text.
std::string cut_chars(std::string_view text, std::size_t count);

}  // namespace suggest
