// core_error.h: the general error value of the calendar core.
//
// A CoreError is a chain of messages from the outermost context to the first
// failure. The innermost error may carry a typed payload (a SyncError, an
// OAuthError, a ParseError, ...) that a receiver can recognise and take out,
// so decisions are made on kinds, never on texts.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <utility>

#include <tl/expected.hpp>

class CoreError {
 public:
  // A failure known only by its message.
  static CoreError message(std::string text);

  // A typed failure: its text is the message and the value itself stays
  // reachable through innermost<Leaf>(). Leaf must offer `std::string text() const`.
  template <class Leaf>
  static CoreError from(Leaf leaf) {
    CoreError e(leaf.text());
    e.leaf_ = std::move(leaf);
    return e;
  }

  // A context message around an underlying error.
  static CoreError context(std::string text, CoreError cause);

  // The outermost message alone.
  const std::string& short_text() const { return message_; }
  // Every message of the chain, outermost first, joined with ": ".
  std::string full_text() const;

  const CoreError* cause() const { return cause_.get(); }
  const CoreError& innermost_error() const;

  // The innermost error's payload when it is of type Leaf, else nullptr.
  template <class Leaf>
  const Leaf* innermost() const {
    return std::any_cast<Leaf>(&innermost_error().leaf_);
  }

 private:
  explicit CoreError(std::string text) : message_(std::move(text)) {}

  std::string message_;
  // The chain is immutable once built, so copies may share their causes.
  std::shared_ptr<const CoreError> cause_;
  std::any leaf_;
};

// The outcome of anything that can fail. A caller cannot drop one unread:
// the type is [[nodiscard]] and the build treats a discarded value as an
// error, so a failure is handled, passed on or logged where it happens.
template <class T>
class [[nodiscard]] Result : public tl::expected<T, CoreError> {
  using Base = tl::expected<T, CoreError>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

// The failure of `result` as the failure of any other Result, for passing
// an error on: `if (!row) return forward_error(row);`. The error is moved
// out: the caller is done with `result`.
template <class R>
auto forward_error(R&& result) {
  return tl::unexpected(std::move(result.error()));
}
