// events.h: how the background work of the desktop process pushes events
// to the front end, without knowing the window shell.
//
// An EmitEvent is the shell's `Emitter::emit` seen as a function; tests
// hand in a recorder. Every background caller ignores a failed emission:
// an event nobody receives changes nothing the backend keeps.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/core_error.h"

namespace background {

using EmitEvent = std::function<Result<void>(std::string_view name, const nlohmann::json& payload)>;
// The same with the payload already written as JSON text, for payloads
// whose keys go out in their own order (a generic JSON value sorts them).
using EmitText = std::function<Result<void>(std::string_view name, std::string payload_json)>;

// A slot for the EmitEvent of the application, filled once the shell has
// built it and never changed afterwards; until then emitting does nothing
// and says so. It lets listeners registered before the window exists (the
// vault's) start to talk to the front end as soon as there is one. Safe
// from any thread; the emission itself runs outside the lock.
class EventCell {
 public:
  // Keeps the first pair set; later ones are ignored.
  void set(EmitEvent emit, EmitText emit_text = {});
  bool is_set() const;
  // The event through the stored EmitEvent; "sin ventana" while empty.
  Result<void> emit(std::string_view name, const nlohmann::json& payload) const;
  // The same through the stored EmitText, for payloads in their own key order.
  Result<void> emit_text(std::string_view name, std::string payload_json) const;

 private:
  mutable std::mutex mutex_;
  EmitEvent emit_;       // empty until set
  EmitText emit_text_;   // empty until set, or when set without one
};

}  // namespace background
