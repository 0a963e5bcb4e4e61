/*
 * Keeps the application's two emission functions behind one mutex and calls a copy taken under it,
 * so an emission that comes back to the cell cannot deadlock.
 */
#include "background/events.h"

namespace background {

void EventCell::set(EmitEvent emit, EmitText emit_text) {
  std::scoped_lock lock(mutex_);
  // Looks at emit_ alone: a set with an empty `emit` leaves the slot open for a later one.
  if (emit_) return;
  emit_ = std::move(emit);
  emit_text_ = std::move(emit_text);
}

bool EventCell::is_set() const {
  std::scoped_lock lock(mutex_);
  return static_cast<bool>(emit_);
}

Result<void> EventCell::emit(std::string_view name, const nlohmann::json& payload) const {
  EmitEvent emit;
  {
    std::scoped_lock lock(mutex_);
    emit = emit_;
  }
  if (!emit) return tl::unexpected(CoreError::message("sin ventana"));
  return emit(name, payload);
}

Result<void> EventCell::emit_text(std::string_view name, std::string payload_json) const {
  EmitText emit;
  {
    std::scoped_lock lock(mutex_);
    emit = emit_text_;
  }
  // Also reached when is_set() is true but the pair came without an EmitText.
  if (!emit) return tl::unexpected(CoreError::message("sin ventana"));
  return emit(name, std::move(payload_json));
}

}  // namespace background
