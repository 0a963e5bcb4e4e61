// context.h: what every command body receives besides its JSON arguments,
// and what it gives back.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "commands/app_handle.h"
#include "state/state.h"

namespace update {
class Updater;  // update/updater.h
}

namespace commands {

class SignIn;  // commands/sign_in.h

// The implicit arguments: `st`, the shared application state, `app`, the
// application handle, and the parts of the folders above the state that
// only commands use. A task on the runtime copies the context and so holds
// its own reference to each.
struct Context {
  std::shared_ptr<AppState> st;
  AppHandle app;
  std::shared_ptr<update::Updater> updater;  // the window process's; empty in tests that need none
  // The browser sign-in of Google and Microsoft accounts; empty while this
  // build has none, and then the sign-in commands answer "unavailable".
  std::shared_ptr<SignIn> sign_in;
};

// A value already written as JSON text, for the long lists that are
// cheaper to write straight than to build as values (records/json_text.h).
struct WrittenJson {
  std::string text;
};

// A body's value as the page receives it. Most records are generic JSON
// values, whose objects reach the page with their keys in byte order; the
// few records whose form fixes the order of their keys are built as
// ordered JSON and keep that order to the page.
class Value {
 public:
  // Anything a generic JSON value is made from: null, a flag, a number, a text, a record.
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, Value> &&
             !std::same_as<std::remove_cvref_t<T>, nlohmann::ordered_json> &&
             std::constructible_from<nlohmann::json, T &&>)
  Value(T&& generic) : value_(std::in_place_type<nlohmann::json>, std::forward<T>(generic)) {}
  Value(nlohmann::ordered_json ordered) : value_(std::move(ordered)) {}
  Value(WrittenJson written) : value_(std::move(written)) {}

  // The generic value; none for an ordered record.
  const nlohmann::json* generic() const { return std::get_if<nlohmann::json>(&value_); }
  // The ordered record; none for a generic value.
  const nlohmann::ordered_json* ordered() const { return std::get_if<nlohmann::ordered_json>(&value_); }
  // The written text; none for a value still to be dumped.
  const WrittenJson* written() const { return std::get_if<WrittenJson>(&value_); }

 private:
  std::variant<nlohmann::json, nlohmann::ordered_json, WrittenJson> value_;
};

// A body's result: its value (null for none), or the error text (errors.h)
// that rejects the call.
using Answer = tl::expected<Value, std::string>;

}  // namespace commands
