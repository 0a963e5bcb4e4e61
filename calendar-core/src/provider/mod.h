// provider/mod.h: the one interface every remote calendar service is reached
// through (Provider), the records that cross it, and the registry from which
// the engine builds an account's provider by the account's kind.
//
// The engine builds a provider for one use (a synchronisation run, an answer,
// a local edit that needs a remote id) and drops it afterwards; providers
// keep nothing between uses: what must survive is in the `state` they return.
// Providers know the model and the iCalendar text, never the store.
//
// The "asynchronous" operations (list_calendars, sync, put, delete_object,
// respond) block their caller until they complete, exactly once, with a
// result or a SyncError; the engine runs them on a worker of the
// asynchronous runtime, never on the main thread. The others answer at once
// and never fail. One provider object is used by one task at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "provider/account_kind.h"
#include "base/core_error.h"
#include "ical/model.h"
#include "provider/oauth.h"
#include "provider/sync_error.h"
#include "ical/when.h"

namespace secrets {
class Vault;
}

// The OAuth service an account's tokens belong to; the numbers are fixed.
enum class OAuthService { None = 0, Google = 1, Microsoft = 2 };

// One calendar of an account as the service lists it.
struct RemoteCalendar {
  std::string remote_id;  // the service's id of the calendar (CalDAV: the collection's absolute URL)
  std::string name;
  std::optional<std::string> color;
  bool readonly = false;
  bool is_default = false;  // the service's default or primary calendar

  bool operator==(const RemoteCalendar&) const = default;
};

// One object fetched from the service: the events of one UID.
struct RemoteObject {
  std::string remote_id;
  std::string ics;  // one whole VCALENDAR: the master and its overrides
  std::optional<std::string> etag;

  bool operator==(const RemoteObject&) const = default;
};

struct SyncChanges {
  std::vector<RemoteObject> changed;  // new or changed since the state passed in
  std::vector<std::string> deleted;   // remote ids removed on the service
  // Every remote id the service holds in the calendar; only after a full
  // listing, none after an incremental pass.
  std::optional<std::vector<std::string>> present;
  // The calendar's new synchronisation state: the provider's own, stored
  // unchanged by the engine and handed back on the next sync.
  nlohmann::json state = nlohmann::json::object();

  bool operator==(const SyncChanges&) const = default;
};

struct PutResult {
  std::string remote_id;            // where the object lives now; may differ from the id sent
  std::optional<std::string> etag;  // the new entity tag
  std::optional<std::string> ics;   // the service's own copy of the text, when it gives one
  bool dropped = false;             // the provider took the object out of local bookkeeping

  bool operator==(const PutResult&) const = default;
};

// Remote id to entity tag of every object the engine stores for a calendar.
using KnownEtags = std::map<std::string, std::optional<std::string>>;

template <class T>
using SyncResult = tl::expected<T, SyncError>;

// Whether a put creates the object (no entity tag yet, or a "pending:" id).
enum class IsNew : bool { no = false, yes = true };

class Provider {
 public:
  virtual ~Provider() = default;

  // "caldav", "ics", "google" or "microsoft"; constant per implementation.
  virtual std::string kind() const = 0;
  virtual OAuthService oauth_service() const = 0;
  virtual SyncResult<std::vector<RemoteCalendar>> list_calendars() = 0;
  // An empty object as `state` asks for a full listing.
  virtual SyncResult<SyncChanges> sync(const std::string& calendar_remote_id, const nlohmann::json& state,
                                       const KnownEtags& known) = 0;
  virtual SyncResult<PutResult> put(const std::string& calendar_remote_id, const std::string& remote_id,
                                    const std::optional<std::string>& etag, const std::string& ics, IsNew is_new) = 0;
  // The interface's `delete`. An object the service no longer has counts as
  // deleted, never as NotFound.
  virtual SyncResult<void> delete_object(const std::string& calendar_remote_id, const std::string& remote_id,
                                         const std::optional<std::string>& etag) = 0;
  // The remote id of an object created locally in that calendar before it is
  // ever pushed; none lets the engine choose its own.
  virtual std::optional<std::string> new_remote_id(const std::string& calendar_remote_id,
                                                   const std::string& uid) = 0;
  // The remote id of an override stored as an object of its own; none lets
  // the engine derive one from the series' id.
  virtual std::optional<std::string> instance_remote_id(const std::string& series_remote_id,
                                                        const When& recurrence_id) = 0;
  // Answers an invitation through the service: true when the service took
  // the answer, false when nothing was sent (the default: the engine then
  // writes an iTIP reply for mail).
  virtual SyncResult<bool> respond(const std::string& calendar_remote_id, const std::string& remote_id,
                                   PartStat answer, const std::string& comment);
};

// What the engine reads for an account before building its provider: the
// account's row and configuration and, by kind, its password or the inputs
// of its OAuth token session. Missing configuration keys are empty texts.
struct ProviderSettings {
  std::string account_id;
  std::string kind;      // the account's kind ("caldav", "fastmail", "google", ...)
  std::string url;       // config key `url`
  std::string user;      // config key `user`
  std::string password;  // CalDAV kinds: the vault's "acc/{id}/password", empty when absent
  std::string email;     // the account's e-mail
  // The stored synchronisation state of each of the account's calendars,
  // by remote id: what a provider that must fetch to list (a feed) sends
  // as its validators.
  std::map<std::string, nlohmann::json> calendar_states;
  // Google and Microsoft kinds: the account's OAuth token session, built
  // for this provider alone (`client`; oauth::OAuthClient::source gives the
  // token source the provider asks before each request), and what it was
  // built from (a copy of the service's configuration, the vault, and the
  // entry "acc/{id}/oauth").
  struct OAuth {
    oauth::OAuthConfig config;
    std::shared_ptr<secrets::Vault> vault;
    std::string token_entry;
    std::shared_ptr<oauth::OAuthClient> client;
  };
  std::optional<OAuth> oauth;
};

// Builds the provider of one account; its error is the constructor's.
using ProviderFactory = std::function<Result<std::unique_ptr<Provider>>(const ProviderSettings&)>;

// Provider factories by account kind. A value, handed to the engine when it
// opens, so a test can serve a kind with a scripted fake; nothing global.
class ProviderRegistry {
 public:
  // Serves `kind` with the factory, replacing any earlier one.
  void add(std::string kind, ProviderFactory factory);
  // The factory of that kind; nullptr when no provider serves it yet.
  const ProviderFactory* find(const std::string& kind) const;

 private:
  std::map<std::string, ProviderFactory> factories_;
};

namespace provider {

// The account kinds the engine knows, whether or not a provider serves them
// in this build: "local" (served by none), "caldav", "fastmail", "icloud"
// (the CalDAV provider), "ics", "google", "microsoft".
bool is_known_kind(const std::string& kind);
// The kinds that read a CalDAV password from the vault.
bool is_caldav_kind(const std::string& kind);

// Whether a bearer-token source may hand out its stored token while it has
// not expired, or must refresh it first (the service refused the last one).
enum class TokenRefresh { if_expired, force };
// An OAuth account's access token, as the Google and Microsoft providers
// ask for it before each request; its failures are the OAuth client's.
using BearerTokens = std::function<tl::expected<std::string, oauth::OAuthError>(TokenRefresh)>;

// The account's token session (`settings.oauth->client`) as such a source:
// the session's own failure when it has one, else (no session, a stored
// text that cannot be read, a vault that cannot be written) a new sign-in.
BearerTokens bearer_tokens(const ProviderSettings& settings);

// The registry of the providers built into this program. Each provider adds
// its kinds here as it arrives; a known kind without one answers with an
// error when an account of it is used.
ProviderRegistry builtin_registry();

}  // namespace provider
