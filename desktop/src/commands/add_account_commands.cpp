#include "commands/add_account_commands.h"

#include <utility>

#include <fmt/format.h>

#include "commands/body.h"
#include "commands/errors.h"
#include "records/records.h"
#include "commands/sign_in.h"
#include "engine/engine.h"
#include "records/front_json.h"
#include "provider/caldav/caldav.h"
#include "provider/ics/ics.h"
#include "base/text.h"

namespace commands::account {

using body::engine;

namespace {

using nlohmann::json;

// The kind-and-message rejection of a failed step.
template <class T>
tl::unexpected<std::string> refused(const Result<T>& result) {
  return tl::unexpected(account_error_text(result.error()));
}

// What every adding command does once the account is stored: announce it,
// synchronise it the first time (never a failure: that is in the report),
// announce the change, and answer with the account as it stands after the
// run (its last sync time or error) and the report.
Answer finish_added(const Context& ctx, const Account& added) {
  notify_account_changed(ctx.app);
  const SyncReport report = engine(ctx).sync_account(added.id);
  notify_changed(ctx.app);
  Account account = added;
  if (auto stored = engine(ctx).account(added.id); stored && *stored) account = std::move(**stored);
  // The account is a generic record (keys sorted); the report keeps its own order.
  return nlohmann::ordered_json{{"account", nlohmann::ordered_json(json(front_json::account_json(account)))},
                                {"report", sync_reports_json(report)}};
}

std::string trimmed(const std::string& s) { return std::string(text::trim(s)); }

}  // namespace

Answer add_caldav(const Context& ctx, const Args& args) {
  auto decoded = decode_all(args.text("kind"), args.text("url"), args.text("user"), args.text("password"),
                            args.text("name"));
  if (!decoded) return forward_error(decoded);
  const auto& [kind, entered_url, entered_user, password, entered_name] = *decoded;

  // The password goes on exactly as typed: white space may be part of it.
  auto provider = CalDavProvider::create(caldav::account_url(kind, entered_url), trimmed(entered_user), password);
  if (!provider) return refused(provider);
  // A user and password typed inside the address are the account's: the
  // stored address carries neither, the password goes to the vault.
  const std::string url = (*provider)->base().text();
  const std::string user = (*provider)->user();
  const std::string stored_password = (*provider)->password();

  std::string name = trimmed(entered_name);
  if (name.empty()) name = user;
  const std::string email = user.find('@') != std::string::npos ? text::to_ascii_lower(user) : std::string();
  const json config{{"url", url}, {"user", user}};
  auto added = engine(ctx).add_account(std::move(*provider), kind, name, email, config,
                                       AccountSecret{"password", stored_password});
  if (!added) return refused(added);
  return finish_added(ctx, *added);
}

Answer add_ics(const Context& ctx, const Args& args) {
  auto decoded = decode_all(args.text("url"), args.text("name"));
  if (!decoded) return forward_error(decoded);
  const auto& [entered_url, entered_name] = *decoded;

  // The subscription provider is built the way every run builds it, from
  // an account of its kind: nothing is stored until the feed answered.
  Account probe;
  probe.id = "tmp-ics";
  probe.kind = std::string(provider::text_of(AccountKind::ics));
  probe.config = json{{"url", ics::normalize_subscription_url(entered_url)}};
  auto provider = engine(ctx).provider_for(probe);
  if (!provider) return refused(provider);
  auto listed = (*provider)->list_calendars();
  if (!listed) return tl::unexpected(account_error_text(CoreError::from(std::move(listed.error()))));
  if (listed->empty()) return tl::unexpected(account_error_text(CoreError::message("no_calendars")));

  std::string name = trimmed(entered_name);
  if (name.empty()) name = listed->front().name;
  auto added = engine(ctx).add_account(std::move(*provider), probe.kind, name, "", probe.config, std::nullopt);
  if (!added) return refused(added);

  // The one calendar carries the name chosen here, not the feed's own.
  auto calendars = engine(ctx).calendars();
  if (!calendars) return refused(calendars);
  for (Calendar& c : *calendars) {
    if (c.account_id != added->id) continue;
    c.name = name;
    if (auto put = engine(ctx).put_calendar(c); !put) return refused(put);
    break;
  }
  return finish_added(ctx, *added);
}

Answer oauth_start(const Context& ctx, const Args& args) {
  auto decoded = decode_all(args.text("kind"), args.text_pair("texts"), args.optional_text("loginHint"));
  if (!decoded) return forward_error(decoded);
  const auto& [kind, texts, login_hint] = *decoded;
  const std::shared_ptr<SignIn> sign_in = ctx.sign_in;
  if (!sign_in) return tl::unexpected(std::string("unavailable|esta compilación no trae ese inicio de sesión"));
  auto account = sign_in->start(kind, texts, login_hint, ctx.st->oauth_pending);
  if (!account) return forward_error(account);
  return finish_added(ctx, *account);
}

Answer oauth_cancel(const Context& ctx, const Args&) {
  // Taken out under the slot's lock, called outside it: the sign-in's
  // cancel may wake its waiting task at once.
  if (auto cancel = ctx.st->oauth_pending.take()) (*cancel)();
  return nullptr;
}

Answer admin_consent_url(const Context& ctx, const Args& args) {
  auto email = args.optional_text("email");
  if (!email) return forward_error(email);
  const std::shared_ptr<SignIn> sign_in = ctx.sign_in;
  if (!sign_in) return nullptr;
  auto url = sign_in->admin_consent_url(*email);
  if (!url) return nullptr;
  return *url;
}

}  // namespace commands::account
