// error.h: the one error value of the suite link library.
//
// Every refusal the link can give a peer is one of thirteen kinds, each
// with a wire code (what travels in a reply's error body) and a Spanish
// display text, some with a detail filled into that text. Peers decide on
// the code; people read the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace suite::link {

// Declared order is part of the contract: it matches the table every suite
// application shares.
enum class ErrorKind : std::uint8_t {
  too_big,
  bad_json,
  unsupported_version,
  bad_id,
  unknown_app,
  unknown_action,
  not_served,
  bad_payload,
  denied,
  not_installed,
  disabled,
  transport,
  io,
};

class Error {
 public:
  static Error too_big(std::uint64_t bytes);
  static Error bad_json(std::string detail);
  static Error unsupported_version(std::uint32_t version);
  static Error bad_id();
  static Error unknown_app(std::string app);
  static Error unknown_action(std::string action);
  static Error not_served(std::string action);
  static Error bad_payload(std::string detail);
  static Error denied(std::string detail);
  static Error not_installed(std::string detail);
  static Error disabled();
  static Error transport(std::string detail);
  static Error io(std::string detail);
  // `io` with the system's description of the failure, as
  // "Permission denied (os error 13)".
  static Error from_io(const std::error_code& code);
  static Error from_errno(int code);

  ErrorKind kind() const { return kind_; }
  // The wire code, as "bad_payload".
  std::string_view code() const;
  // The display text with the detail filled in, numbers in plain decimal.
  std::string fmt() const;
  // The detail alone (numbers as decimal text; empty for kinds without one).
  const std::string& detail() const { return detail_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  ErrorKind kind_;
  std::string detail_;
};

// The wire code of a kind.
std::string_view code_of(ErrorKind kind);

template <class T>
using Result = tl::expected<T, Error>;

}  // namespace suite::link
