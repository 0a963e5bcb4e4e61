// account_commands.h: the account commands that need no provider of their
// own: the list of accounts and calendars (`accounts`), removing an account
// (`remove_account`), a new CalDAV password (`set_password`, which then
// synchronises the account), a synchronisation run now (`sync_now`) and
// another try at opening a locked vault (`vault_retry`). The last three run
// on the asynchronous runtime: they wait on the network or the keyring.
#pragma once

#include "commands/args.h"
#include "commands/context.h"

namespace commands::account {

// {accounts, calendars, defaultCalendar, myEmails}; each calendar without
// its synchronisation state and with `pending`, its queued pushes.
Answer accounts(const Context& ctx, const Args& args);
// `id`; "el calendario local no se borra" for the local account.
Answer remove_account(const Context& ctx, const Args& args);
// `id`, `password`: the account's SyncReport after the new password; a
// locked vault fails before any synchronisation.
Answer set_password(const Context& ctx, const Args& args);
// `accountId` (optional): one report, or one per account but `local`; then
// `changed` "sync" and the agenda refresh. The loop is not woken.
Answer sync_now(const Context& ctx, const Args& args);
// true while the vault is still locked.
Answer vault_retry(const Context& ctx, const Args& args);

}  // namespace commands::account
