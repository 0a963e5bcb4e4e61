// errors.h: how a command failure becomes the one string the front end
// receives, and how command bodies announce a change.
//
// Three forms reach the page: the chain text (every message of the error,
// outermost first, joined by ": "); a kind word, "|" and the chain text
// (account-adding commands); and bare tokens such as "readonly", which are
// errors whose whole chain is that one word.
#pragma once

#include <string>

#include "commands/app_handle.h"
#include "base/core_error.h"

namespace commands {

// The chain text.
std::string error_text(const CoreError& error);

// "{kind}|{chain text}". A provider failure decides by its kind (not found,
// offline, authentication); any other error, and the remaining provider
// kinds, by the first of these substrings of the chain text (case matters):
// "no_calendars"; "no es un calendario"; "no se encontró el servidor" or
// "PROPFIND 4"; "dns", "connect" or "error sending request"; else "other".
std::string account_error_text(const CoreError& error);

// After a local change: `changed` with why "local" (a failed emit is
// ignored), then the agenda refresh, then the wake-up of the
// synchronisation loop, in that order.
void notify_changed(const AppHandle& app);

// After an account was stored, before its first synchronisation: `changed`
// with why "account" and nothing else.
void notify_account_changed(const AppHandle& app);

}  // namespace commands
