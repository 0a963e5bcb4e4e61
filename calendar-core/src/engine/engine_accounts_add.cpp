// engine_accounts_add.cpp: saving a new remote account (Engine::add_account).
//
// An account is saved only once its provider has listed calendars, so an
// address or a password that does not work leaves nothing behind. Writes go
// in the order secret, account row, calendar rows: a locked vault refuses
// the secret before any row exists; an account row that cannot be written
// takes its secret out again (no row would ever name it); a failure later
// leaves the earlier writes in place (the caller reports it; nothing
// half-written is hidden).
#include "engine/engine.h"

#include <fmt/format.h>

#include "base/log.h"
#include "engine/engine_internal.h"
#include "vault/secrets.h"

namespace {

std::shared_ptr<spdlog::logger> log() { return zlog::module("zentcal_core::engine"); }

}  // namespace

Result<Account> Engine::add_account(std::unique_ptr<Provider> provider, const std::string& kind,
                                    const std::string& name, const std::string& email, const nlohmann::json& config,
                                    const std::optional<AccountSecret>& secret) {
  auto listed = provider->list_calendars();
  if (!listed) return tl::unexpected(CoreError::from(std::move(listed.error())));
  if (listed->empty()) return tl::unexpected(CoreError::message("no_calendars"));

  Account account;
  account.id = fmt::format("{}-{}", kind, engine_detail::random_hex(10));
  account.kind = kind;
  account.name = name;
  account.email = email;
  account.config = config;
  auto existing = store_->accounts();
  if (!existing) return forward_error(existing);
  account.position = static_cast<std::int64_t>(existing->size());  // after every account stored

  if (secret) {
    if (auto stored = vault_->set(secrets::account_key(account.id, secret->item), secret->value); !stored)
      return forward_error(stored);
  }
  if (auto put = store_->put_account(account); !put) {
    // No row names the secret now: it goes again rather than stay in the
    // vault under an id nothing will ever remove.
    if (secret) {
      if (auto removed = vault_->remove(fmt::format("acc/{}/", account.id)); !removed)
        log()->warn("cuenta {}: el secreto no se retira: {}", account.id, removed.error().full_text());
    }
    return forward_error(put);
  }

  for (std::size_t i = 0; i < listed->size(); ++i) {
    const RemoteCalendar& remote = (*listed)[i];
    Calendar c;
    c.id = fmt::format("{}:{}", account.id, i);
    c.account_id = account.id;
    c.remote_id = remote.remote_id;
    c.name = remote.name;
    c.color = remote.color;
    auto ink = next_ink();  // asked anew: each calendar sees the ones written before it
    if (!ink) return forward_error(ink);
    c.ink = std::move(*ink);
    c.readonly = remote.readonly;
    c.enabled = true;
    c.is_default = remote.is_default;
    c.sync_state = nlohmann::json::object();
    c.position = static_cast<std::int64_t>(i);
    if (auto put = store_->put_calendar(c); !put) return forward_error(put);
  }
  return account;
}
