#include "background/vault_events.h"

namespace lib {

void vault_changed(bool locked, const background::EventCell& events, const std::function<void()>& wake_sync) {
  if (events.is_set()) (void)events.emit("vault", {{"locked", locked}});
  if (!locked) wake_sync();
}

}  // namespace lib
