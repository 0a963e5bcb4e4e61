// sign_in/browser_sign_in.h: the sign-in of Google and Microsoft accounts as the
// account commands reach it: the engine's loopback sign-in, with the
// authorization page opened in the user's browser by the desktop.
//
// Folder sign_in/: the browser sign-in the start-up hands to the account commands
// (commands/sign_in.h is the interface they see) and this build's clients.
#pragma once

#include <memory>

#include "commands/sign_in.h"
#include "state/engine_handle.h"
#include "engine/oauth_sign_in.h"

namespace front {

// The sign-in over `engine`; `open_browser` hands the authorization
// address to the browser (it is never logged).
std::shared_ptr<commands::SignIn> browser_sign_in(EngineHandle engine, oauth::BrowserOpener open_browser);

// The desktop's default handler reached from any thread: the address is
// handed to the main thread and its answer awaited for a few seconds.
oauth::BrowserOpener desktop_browser();

}  // namespace front
