// provider/graph.h: the Microsoft provider: Microsoft 365 and Outlook
// calendars through the Microsoft Graph v1.0 calendar endpoints. Its one
// request routine (MicrosoftProvider::send: bearer token, one retry of a
// 401 with a refreshed token, the mapping of Graph answers to SyncError)
// and the operations on it: calendar listing, the windowed calendar-view
// delta, writes, deletions and answers to invitations. The event mapping
// is provider/graph_mapping.h.
//
// A pull lists the calendar view of a window around today: single events,
// occurrences and exceptions, each an object of its own; series masters are
// skipped. Remote ids that are not Graph ids: "pending:" + UUID (created
// here, never pushed) and "series:" + a series-master id (a change or
// deletion of a whole series).
//
// Invariants:
//   GR1. The bearer token goes only to the origin (scheme, host, port) of the
//       base URL: an @odata.nextLink or @odata.deltaLink, or a stored delta
//       link, that names another origin is refused without a request.
//   GR2. Rate limits (429) and server errors (5xx) are Offline: transient, so
//       a queued change never counts a failed attempt for an outage.
//   GR3. The window a delta link follows is renewed before its end comes
//       near: once the delta is kRenewWindowAfter old, a pass first follows
//       the delta to its end (so no deletion is missed) and then lists a new
//       window around today. That pass names no `present` ids, so nothing
//       stored is removed for having left the window.
//
// GraphSyncState (stored by the engine, handed back unchanged):
//   deltaLink         the last pass's @odata.deltaLink, or null;
//   windowStart       Unix seconds of the last pass's now - 180 days;
//   deltaWindowStart  Unix seconds of the start of the window the delta
//                     link follows (its first pass's now - 180 days).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "provider/oauth.h"
#include "provider/http.h"
#include "provider/mod.h"
#include "provider/traits.h"
#include "provider/url.h"
#include "ical/tz.h"

namespace graph {

// The Graph v1.0 service root the application uses.
inline constexpr const char* kServiceRoot = "https://graph.microsoft.com/v1.0";

// Gives an access token of the account; its failures are the OAuth client's.
using TokenRefresh = provider::TokenRefresh;
using TokenSource = provider::BearerTokens;
// Builds the token source of one provider object from the account's settings.
using TokenSourceFor = std::function<TokenSource(const ProviderSettings&)>;

// The window of a fresh pass: now - 180 days to now + 545 days.
inline constexpr std::chrono::seconds kWindowBefore{15'552'000};
inline constexpr std::chrono::seconds kWindowAfter{47'088'000};
// A state whose last pass is this old (31 days past the window's start)
// starts over with a fresh window.
inline constexpr std::chrono::seconds kStaleAfter{18'230'400};
// GR3: a delta window is renewed once its start is this far back (the delta
// began 180 days ago), while a year of it still lies ahead.
inline constexpr std::chrono::seconds kRenewWindowAfter{31'104'000};

struct Settings {
  std::string base_url = kServiceRoot;
  // The current time; the system clock when empty. Tests move it.
  std::function<std::chrono::system_clock::time_point()> now;
  // The zone floating times and dates are read in; tz::local_zone() when none.
  std::optional<tz::Zone> zone;
};

// An OAuth failure as a sync failure: Reauth is Auth with its detail,
// Offline is Offline("oauth"), every other kind Other with its text.
SyncError from_oauth(const oauth::OAuthError& error);

// A factory for the registry's "microsoft" kind.
ProviderFactory provider_factory(TokenSourceFor tokens, Settings settings = {});

// The kind "microsoft"'s traits (provider/traits.h).
ProviderTraits traits();

}  // namespace graph

class MicrosoftProvider : public Provider {
 public:
  // Fails with "cliente HTTP" when the client cannot be built, or with the
  // parser's message when the base URL is not an absolute URL.
  [[nodiscard]] static Result<std::unique_ptr<MicrosoftProvider>> create(graph::TokenSource tokens, std::string email,
                                                                         graph::Settings settings = {});

  std::string kind() const override { return std::string(provider::text_of(AccountKind::microsoft)); }
  OAuthService oauth_service() const override { return OAuthService::Microsoft; }
  SyncResult<std::vector<RemoteCalendar>> list_calendars() override;
  SyncResult<SyncChanges> sync(const std::string& calendar_remote_id, const nlohmann::json& state,
                               const KnownEtags& known) override;
  SyncResult<PutResult> put(const std::string& calendar_remote_id, const std::string& remote_id,
                            const std::optional<std::string>& etag, const std::string& ics, IsNew is_new) override;
  SyncResult<void> delete_object(const std::string& calendar_remote_id, const std::string& remote_id,
                                 const std::optional<std::string>& etag) override;
  std::optional<std::string> new_remote_id(const std::string& calendar_remote_id, const std::string& uid) override;
  std::optional<std::string> instance_remote_id(const std::string& series_remote_id,
                                                const When& recurrence_id) override;
  SyncResult<bool> respond(const std::string& calendar_remote_id, const std::string& remote_id, PartStat answer,
                           const std::string& comment) override;

  // One authorised request (GR1, GR2) and its parsed answer: null for an empty
  // or unreadable body.
  SyncResult<nlohmann::json> send(const std::string& method, const std::string& url,
                                  const std::vector<std::pair<std::string, std::string>>& headers = {},
                                  const std::optional<nlohmann::ordered_json>& body = std::nullopt);

  const std::string& base_url() const { return base_text_; }

 private:
  struct Window;
  MicrosoftProvider(url::Url base, graph::TokenSource tokens, std::string email, graph::Settings settings,
                    http::Client client);
  std::chrono::system_clock::time_point now() const;
  SyncResult<SyncChanges> pull_window(const std::string& calendar, const Window& window, const KnownEtags& known);
  SyncResult<SyncChanges> renew_window(const std::string& calendar, const Window& delta, const KnownEtags& known,
                                       tz::Instant now);

  url::Url base_;
  std::string base_text_;  // without trailing "/"
  graph::TokenSource tokens_;
  std::string email_;
  graph::Settings settings_;
  tz::Zone zone_;
  http::Client client_;  // one per provider object, reused for every request
};
