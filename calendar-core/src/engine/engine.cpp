// engine.cpp: opening the engine, the built-in local rows, and the account,
// calendar and object services the other engine operations build on.
#include "engine/engine.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <glib.h>

#include "engine/engine_internal.h"
#include "vault/keyring.h"
#include "engine/listing_cache.h"
#include "vault/secrets.h"
#include "base/text.h"

namespace {

CoreError error(std::string text) { return CoreError::message(std::move(text)); }

// Rows left pending by an earlier process are taken in this long after
// opening: the window's first reads come first.
constexpr std::chrono::milliseconds kIndexAfterOpening{2000};

// A configuration value as the providers take it: a missing key or a value
// that is not a text is the empty text.
std::string config_text(const nlohmann::json& config, const char* key) {
  if (!config.is_object()) return {};
  auto it = config.find(key);
  return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Full Unicode lower case; ASCII only for a text that is not UTF-8, which
// the Unicode tables cannot read.
std::string unicode_lower(std::string_view s) {
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return text::to_ascii_lower(s);
  std::unique_ptr<gchar, decltype(&g_free)> lower(g_utf8_strdown(s.data(), static_cast<gssize>(s.size())), g_free);
  return std::string(lower.get());
}

// The object's document through the parse cache; the reader's error when
// the text cannot be read (the cache keeps no failures).
Result<std::shared_ptr<const VCalendar>> document_of(Store& store, const StoredObject& object) {
  if (auto cached = store.parsed(object)) return cached;
  auto parsed = ical::parse_calendar(object.ics);
  if (!parsed) return tl::unexpected(CoreError::from(std::move(parsed.error())));
  return std::make_shared<const VCalendar>(std::move(*parsed));
}

bool has_at(std::string_view s) { return s.find('@') != std::string_view::npos; }

Account builtin_account() {
  Account a;
  a.id = std::string(kLocalAccountId);
  a.kind = std::string(provider::text_of(AccountKind::local));
  a.config = nlohmann::json::object();
  a.position = 1000;
  return a;
}

Calendar builtin_calendar() {
  Calendar c;
  c.id = std::string(kLocalCalendarId);
  c.account_id = std::string(kLocalAccountId);
  c.remote_id = "personal";
  c.ink = "verde";
  c.readonly = false;
  c.enabled = true;
  c.is_default = true;
  c.sync_state = nlohmann::json::object();
  c.position = 0;
  return c;
}

}  // namespace

OAuthService oauth_service(const Account& account) { return provider::traits_of(account.kind).oauth; }

Engine::Engine(std::optional<oauth::OAuthConfig> google, std::optional<oauth::OAuthConfig> microsoft,
               std::filesystem::path data_dir, std::shared_ptr<Store> store, std::shared_ptr<secrets::Vault> vault,
               ProviderRegistry providers)
    : google_(std::move(google)),
      microsoft_(std::move(microsoft)),
      data_dir_(std::move(data_dir)),
      store_(std::move(store)),
      vault_(std::move(vault)),
      providers_(std::move(providers)),
      listings_(std::make_shared<reads::ListingCache>()),
      text_indexer_(*store_) {
  // Every batch (an import, a pull) leaves what it wrote pending in the
  // word index.
  store_->set_batch_committed([this] { text_indexer_.wake(); });
}

Engine::~Engine() {
  // The store may outlive the engine (it is shared): it must not call back.
  store_->set_batch_committed({});
}

Result<std::shared_ptr<Engine>> Engine::open(const std::filesystem::path& data_dir,
                                             std::optional<oauth::OAuthConfig> google,
                                             std::optional<oauth::OAuthConfig> microsoft,
                                             ProviderRegistry providers) {
  const std::filesystem::path db_path = data_dir / "calendar.db";
  const tz::Zone zone = tz::local_zone();
  auto store = Store::open(db_path.string(), zone);
  if (!store) return forward_error(store);
  auto vault = secrets::Vault::open(data_dir, secrets::keyring_backend_from_env());
  if (!vault) return forward_error(vault);

  std::shared_ptr<Engine> engine(new Engine(std::move(google), std::move(microsoft), data_dir,
                                            std::make_shared<Store>(std::move(*store)), std::move(*vault),
                                            std::move(providers)));
  if (auto local = engine->ensure_local(); !local) return forward_error(local);
  // Rows an earlier process left pending (an import it ended before they
  // were taken in, edits since the last one, or an index or the briefs made
  // again on this opening).
  auto unindexed = engine->store_->unindexed_rows();
  if (!unindexed) return forward_error(unindexed);
  auto unbriefed = engine->store_->unbriefed_rows();
  if (!unbriefed) return forward_error(unbriefed);
  if (*unindexed > 0 || *unbriefed > 0) engine->text_indexer_.wake(kIndexAfterOpening);
  return engine;
}

const oauth::OAuthConfig* Engine::oauth_config(OAuthService service) const {
  if (service == OAuthService::Google && google_) return &*google_;
  if (service == OAuthService::Microsoft && microsoft_) return &*microsoft_;
  return nullptr;
}

// E1, and more than the rows' mere presence: an account `local` left without
// its calendar (an older run stopped between the two writes) gets the
// calendar, since every fallback names `local:personal`. Existing rows are
// never rewritten.
Result<void> Engine::ensure_local() {
  auto tx = store_->transaction();
  if (!tx) return forward_error(tx);
  auto account = store_->account(kLocalAccountId);
  if (!account) return forward_error(account);
  if (!*account) {
    if (auto put = store_->put_account(builtin_account()); !put) return put;
  }
  auto calendar = store_->calendar(kLocalCalendarId);
  if (!calendar) return forward_error(calendar);
  if (!*calendar) {
    if (auto put = store_->put_calendar(builtin_calendar()); !put) return put;
  }
  return tx->commit();
}

Result<Engine::CalendarWithAccount> Engine::calendar(std::string_view calendar_id) {
  auto calendar = store_->calendar(calendar_id);
  if (!calendar) return forward_error(calendar);
  if (!*calendar) return tl::unexpected(error(fmt::format("calendario {} no existe", calendar_id)));
  auto account = store_->account((*calendar)->account_id);
  if (!account) return forward_error(account);
  if (!*account) return tl::unexpected(error(fmt::format("cuenta {} no existe", (*calendar)->account_id)));
  return CalendarWithAccount{std::move(**calendar), std::move(**account)};
}

Result<std::string> Engine::default_calendar() {
  auto calendars = store_->calendars();
  if (!calendars) return forward_error(calendars);
  auto chosen = store_->setting("default_calendar");
  if (!chosen) return forward_error(chosen);
  // The user's choice stands while it is writable; enabled or not is the
  // user's business.
  if (*chosen) {
    for (const Calendar& c : *calendars)
      if (c.id == **chosen && !c.readonly) return c.id;
  }
  if (auto pick = choose_default_calendar(*calendars)) return pick->id;
  return std::string(kLocalCalendarId);
}

std::shared_ptr<std::mutex> Engine::account_lock(const std::string& account_id) {
  std::scoped_lock lock(locks_mutex_);
  auto it = account_locks_.find(account_id);
  if (it == account_locks_.end()) it = account_locks_.emplace(account_id, std::make_shared<std::mutex>()).first;
  return it->second;
}

Result<std::string> Engine::next_ink(std::size_t from) {
  auto calendars = store_->calendars();
  if (!calendars) return forward_error(calendars);
  constexpr std::size_t kInks = std::size(kInkPalette);
  for (std::size_t step = 0; step < kInks; ++step) {
    std::string_view ink = kInkPalette[(from + step) % kInks];
    bool used = std::any_of(calendars->begin(), calendars->end(), [&](const Calendar& c) { return c.ink == ink; });
    if (!used) return std::string(ink);
  }
  return std::string(kInkPalette[(from + calendars->size()) % kInks]);
}

Result<std::shared_ptr<oauth::OAuthClient>> Engine::oauth_client(const Account& account) {
  const oauth::OAuthConfig* config = oauth_config(oauth_service(account));
  if (!config) return tl::unexpected(error(fmt::format("esta compilación no tiene cliente OAuth para {}", account.kind)));
  std::string entry = secrets::account_key(account.id, "oauth");
  auto lock = token_lock(entry);
  return std::make_shared<oauth::OAuthClient>(*config, vault_, std::move(entry), std::move(lock));
}

Result<ProviderSettings::OAuth> Engine::oauth_inputs(const Account& account) {
  auto client = oauth_client(account);
  if (!client) return forward_error(client);
  return ProviderSettings::OAuth{(*client)->config(), vault_, (*client)->token_entry(), std::move(*client)};
}

Result<std::unique_ptr<Provider>> Engine::provider_for(const Account& account) {
  if (provider::account_kind(account.kind) == AccountKind::local) return std::unique_ptr<Provider>();
  if (!provider::is_known_kind(account.kind))
    return tl::unexpected(error(fmt::format("tipo de cuenta desconocido: {}", account.kind)));

  ProviderSettings settings;
  settings.account_id = account.id;
  settings.kind = account.kind;
  settings.url = config_text(account.config, "url");
  settings.user = config_text(account.config, "user");
  settings.email = account.email;
  auto calendars = store_->calendars();
  if (!calendars) return forward_error(calendars);
  for (const Calendar& c : *calendars)
    if (c.account_id == account.id) settings.calendar_states.emplace(c.remote_id, c.sync_state);
  if (provider::is_caldav_kind(account.kind)) {
    // An absent entry is the empty password, not an error: the server says
    // whether it is enough.
    if (auto password = vault_->get(secrets::account_key(account.id, "password"))) settings.password = *password;
  }
  if (oauth_service(account) != OAuthService::None) {
    auto inputs = oauth_inputs(account);
    if (!inputs) return forward_error(inputs);
    settings.oauth = std::move(*inputs);
  }
  const ProviderFactory* factory = providers_.find(account.kind);
  if (!factory) return tl::unexpected(error(fmt::format("esta compilación no tiene proveedor para {}", account.kind)));
  return (*factory)(settings);
}

Result<std::vector<std::string>> Engine::my_identities() {
  std::vector<std::string> found;
  auto accounts = store_->accounts();
  if (!accounts) return forward_error(accounts);
  for (const Account& a : *accounts) {
    if (has_at(a.email)) found.push_back(unicode_lower(a.email));
    if (std::string user = config_text(a.config, "user"); has_at(user)) found.push_back(unicode_lower(user));
  }
  auto listed = store_->setting("identities");
  if (!listed) return forward_error(listed);
  if (*listed) {
    std::string_view rest = **listed;
    while (!rest.empty()) {
      std::size_t cut = rest.find_first_of(", \n");
      std::string_view piece = rest.substr(0, cut);
      if (has_at(piece)) found.push_back(unicode_lower(text::trim(piece)));
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

Result<void> Engine::remove_account(std::string_view account_id) {
  if (account_id == kLocalAccountId) return tl::unexpected(error("el calendario local no se borra"));
  // The secrets go first: a vault that cannot remove them (locked, or its
  // file not written) stops the removal with the account still in place,
  // and the user may try again, instead of an account gone whose password
  // or tokens would stay in vault.bin with nothing left to remove them.
  if (auto secrets_gone = vault_->remove(fmt::format("acc/{}/", account_id)); !secrets_gone) return secrets_gone;
  return store_->delete_account(account_id);
}

Result<void> Engine::set_password(std::string_view account_id, const std::string& password) {
  if (auto stored = vault_->set(secrets::account_key(account_id, "password"), password); !stored) return stored;
  return store_->set_sync_result(account_id, std::nullopt, std::nullopt);
}

Result<std::vector<TrashItem>> Engine::trash_items() { return store_->trash_items(); }

Result<std::optional<std::string>> Engine::setting(std::string_view key) { return store_->setting(key); }

Result<void> Engine::change_setting(
    std::string_view key, const std::function<Result<SettingRows>(const std::optional<std::string>&)>& change) {
  auto tx = store_->transaction();
  if (!tx) return forward_error(tx);
  auto stored = store_->setting(key);
  if (!stored) return forward_error(stored);
  auto rows = change(*stored);
  if (!rows) return forward_error(rows);
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const auto& [row_key, text] = (*rows)[i];
    if (auto written = store_->set_setting(row_key, text); !written) {
      if (i > 0) (void)tx->commit();
      return written;
    }
  }
  return tx->commit();
}

Result<std::int64_t> Engine::data_version() { return store_->data_version(); }

Result<std::int64_t> Engine::outbox_count() { return store_->outbox_count(); }

Result<std::vector<OutboxEntry>> Engine::outbox() { return store_->outbox(); }

Result<std::vector<Account>> Engine::accounts() { return store_->accounts(); }

Result<std::vector<Calendar>> Engine::calendars() { return store_->calendars(); }

Result<std::optional<Account>> Engine::account(std::string_view account_id) { return store_->account(account_id); }

Result<std::optional<Calendar>> Engine::calendar_row(std::string_view calendar_id) {
  return store_->calendar(calendar_id);
}

Result<void> Engine::put_calendar(const Calendar& calendar) { return store_->put_calendar(calendar); }

Result<std::optional<StoredObject>> Engine::object_by_id(std::int64_t object_id) { return store_->object_by_id(object_id); }

Result<VCalendar> Engine::load_object(const StoredObject& object) {
  auto own = document_of(*store_, object);
  if (!own) return forward_error(own);
  auto where = calendar(object.calendar_id);
  if (!where) return forward_error(where);
  if (provider::traits_of(where->account.kind).series != ProviderTraits::Series::object_per_event) return **own;

  // A series stored as one object per event: the caller sees it whole, as
  // every other account's series.
  VCalendar whole = engine_detail::calendar_level(**own);
  auto siblings = store_->objects_by_uid(object.uid);
  if (!siblings) return forward_error(siblings);
  for (const StoredObject& sibling : *siblings) {
    if (sibling.calendar_id != object.calendar_id) continue;
    auto doc = document_of(*store_, sibling);
    if (!doc) return forward_error(doc);
    whole.events.insert(whole.events.end(), (*doc)->events.begin(), (*doc)->events.end());
  }
  return whole;
}

Result<std::vector<StoredObject>> Engine::series_objects(const StoredObject& object, const Account& account) {
  if (provider::traits_of(account.kind).series != ProviderTraits::Series::object_per_event)
    return std::vector<StoredObject>{object};
  auto same_uid = store_->objects_by_uid(object.uid);
  if (!same_uid) return forward_error(same_uid);
  std::vector<StoredObject> series;
  for (StoredObject& o : *same_uid)
    if (o.calendar_id == object.calendar_id) series.push_back(std::move(o));
  return series;
}
