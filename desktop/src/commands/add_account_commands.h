// add_account_commands.h: the commands that add a remote account: a CalDAV
// server (`add_caldav`, also iCloud and Fastmail), a subscription to an
// iCalendar link (`add_ics`) and the browser sign-in of Google and
// Microsoft (`oauth_start`, with `oauth_cancel` and `admin_consent_url`).
//
// Each adding command stores the account only once its service listed at
// least one calendar, announces it (`changed` "account"), runs its first
// synchronisation, announces that (`changed` "local") and answers
// {account, report}. Failures are "{kind}|{message}" (errors.h). A password
// entered here goes only to the provider and the vault: no error text, log
// line or answer carries it.
#pragma once

#include <string>

#include "commands/args.h"
#include "commands/context.h"

namespace commands::account {

// `kind` ("caldav", "icloud", "fastmail"), `url`, `user`, `password`, `name`.
Answer add_caldav(const Context& ctx, const Args& args);
// `url`, `name`: a read-only subscription named after the feed when `name`
// is blank.
Answer add_ics(const Context& ctx, const Args& args);
// `kind`, `texts` (exactly two), `loginHint` (optional).
Answer oauth_start(const Context& ctx, const Args& args);
// Cancels the sign-in waiting for the browser, if any; always null.
Answer oauth_cancel(const Context& ctx, const Args& args);
// `email` (optional): the administrator-consent URL, or null.
Answer admin_consent_url(const Context& ctx, const Args& args);

}  // namespace commands::account
