// vault_events.h: what the desktop does when the vault's lock state
// changes: tells the front end, and on unlocking wakes the synchronisation
// loop, whose runs were failing with a locked vault.
#pragma once

#include <functional>

#include "background/events.h"

namespace lib {

// The vault's lock-state listener, run on the thread that changed the
// state: `vault` {"locked": locked} through `events` (nothing while the
// window does not exist yet), then, when unlocked, `wake_sync`. Never fails.
void vault_changed(bool locked, const background::EventCell& events, const std::function<void()>& wake_sync);

}  // namespace lib
