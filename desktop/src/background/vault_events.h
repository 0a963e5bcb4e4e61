// vault_events.h: what the desktop does when the vault's lock state
// changes: tells the front end, and on unlocking wakes the synchronisation
// loop, whose runs were failing with a locked vault.
#pragma once

#include <functional>

#include "background/events.h"

namespace lib {

// The process-wide application-handle cell: empty at start, set once by the
// setup step to the shell's event emission and never changed; read by the
// vault listener, which runs before the window exists and on any thread.
// Created on first use, lives until the process ends.
background::EventCell& app_handle_cell();

// The vault's lock-state listener, run on the thread that changed the
// state: `vault` {"locked": locked} through `events` (nothing while the
// window does not exist yet), then, when unlocked, `wake_sync`. Never fails.
void vault_changed(bool locked, const background::EventCell& events, const std::function<void()>& wake_sync);

// vault_changed with app_handle_cell() and sync_trigger::notify: the
// listener the start-up registers with the vault.
void vault_changed(bool locked);

}  // namespace lib
