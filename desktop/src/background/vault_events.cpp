/*
 * Passes a change of the vault's lock state to the front end first and then, on unlocking, to the
 * synchronisation loop, whether or not the event got through.
 */
#include "background/vault_events.h"

#include "engine/sync_trigger.h"

namespace lib {

background::EventCell& app_handle_cell() {
  static background::EventCell cell;
  return cell;
}

void vault_changed(bool locked, const background::EventCell& events, const std::function<void()>& wake_sync) {
  if (events.is_set()) (void)events.emit("vault", {{"locked", locked}});
  if (!locked) wake_sync();
}

void vault_changed(bool locked) { vault_changed(locked, app_handle_cell(), sync_trigger::notify); }

}  // namespace lib
