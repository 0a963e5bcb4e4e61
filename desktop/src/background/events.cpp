#include "background/events.h"

namespace background {

void EventCell::set(EmitEvent emit) {
  std::scoped_lock lock(mutex_);
  if (!emit_) emit_ = std::move(emit);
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

}  // namespace background
