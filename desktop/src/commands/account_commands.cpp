/*
 * Answers the page's account requests by calling the engine and shaping its results as JSON.
 * Arguments are decoded first where a command takes any, so a malformed call returns before the
 * engine is asked to do anything. Removing an account, changing a password and synchronising
 * announce the change only after the engine call has returned, so a page that reloads on the event
 * finds the outcome in place. No state is kept here between calls.
 */
#include "commands/account_commands.h"

#include <map>

#include "commands/body.h"
#include "commands/errors.h"
#include "records/records.h"
#include "engine/engine.h"
#include "records/front_json.h"
#include "vault/secrets.h"

namespace commands::account {

using body::engine;
using body::failed;

namespace {

using nlohmann::json;

}  // namespace

// All five reads finish before any JSON is built, and the first one that fails rejects the whole
// command, so the page never gets a partial answer.
Answer accounts(const Context& ctx, const Args&) {
  auto accounts = engine(ctx).accounts();
  if (!accounts) return failed(accounts);
  auto calendars = engine(ctx).calendars();
  if (!calendars) return failed(calendars);
  auto outbox = engine(ctx).outbox();
  if (!outbox) return failed(outbox);
  auto default_calendar = engine(ctx).default_calendar();
  if (!default_calendar) return failed(default_calendar);
  auto my_emails = engine(ctx).my_identities();
  if (!my_emails) return failed(my_emails);

  // Queued pushes counted per calendar: outbox entries for A, A and B give A 2 and B 1. A calendar
  // with no entry is missing from the map and gets 0 below.
  std::map<std::string, std::size_t, std::less<>> pending;
  for (const OutboxEntry& entry : *outbox) ++pending[entry.calendar_id];

  json account_list = json::array();
  for (const Account& a : *accounts) account_list.push_back(json(front_json::account_json(a)));
  json calendar_list = json::array();
  for (const Calendar& c : *calendars) {
    json object(front_json::calendar_json(c));
    object.erase("syncState");
    const auto it = pending.find(c.id);
    object["pending"] = it == pending.end() ? 0 : it->second;
    calendar_list.push_back(std::move(object));
  }
  return json{{"accounts", std::move(account_list)},
              {"calendars", std::move(calendar_list)},
              {"defaultCalendar", *default_calendar},
              {"myEmails", std::move(*my_emails)}};
}

Answer remove_account(const Context& ctx, const Args& args) {
  auto id = args.text("id");
  if (!id) return forward_error(id);
  if (auto removed = engine(ctx).remove_account(*id); !removed) return failed(removed);
  notify_changed(ctx.app);
  return nullptr;
}

Answer set_password(const Context& ctx, const Args& args) {
  auto decoded = decode_all(args.text("id"), args.text("password"));
  if (!decoded) return forward_error(decoded);
  const auto& [id, password] = *decoded;
  if (auto stored = engine(ctx).set_password(id, password); !stored) return failed(stored);
  // The run gives a plain report, not a Result, so a failed synchronisation cannot reject the
  // command; nothing here takes the new password back.
  SyncReport report = engine(ctx).sync_account(id);
  notify_changed(ctx.app);
  return sync_reports_json(report);
}

Answer sync_now(const Context& ctx, const Args& args) {
  auto account_id = args.optional_text("accountId");
  if (!account_id) return forward_error(account_id);
  std::vector<SyncReport> reports;
  // Tests whether an id was given, not whether it has text: missing or null runs every account,
  // while "" still goes to sync_account.
  if (*account_id) {
    reports.push_back(engine(ctx).sync_account(**account_id));
  } else {
    reports = engine(ctx).sync_all();
  }
  // The `sync` event is the background loop's; this run only says that
  // the data may have changed.
  if (ctx.app.emit) (void)ctx.app.emit("changed", json{{"why", "sync"}});
  if (ctx.app.refresh_agenda) ctx.app.refresh_agenda();
  return sync_reports_json(reports);
}

Answer vault_retry(const Context& ctx, const Args&) {
  // Already on a runtime thread: resolving the key may wait on the keyring
  // without holding up anything but this task. The vault's own listener
  // announces an opening.
  const auto& vault = engine(ctx).vault();
  if (!vault) return true;
  return vault->retry();
}

}  // namespace commands::account
