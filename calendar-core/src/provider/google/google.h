// provider/google.h: the Google Calendar API v3 provider: its one authorised
// sender (bearer token, one retry after a refreshed token on 401, Google's
// error answers as SyncError), the calendar list, the incremental pull with
// sync tokens and its full restart on 410, and insert, update and delete of
// one event. The event JSON itself is google_map.h's.
//
// Invariants of the sender:
//   GO1. At most two attempts per request: the second only after a 401 on
//       the first, with a token the source was asked to refresh.
//   GO2. Rate limits (429, 403 rateLimitExceeded or userRateLimitExceeded)
//       and 5xx answers are Offline: transient, so a queued change never
//       counts a failed attempt, let alone goes to the trash, for them.
//   GO3. A write to an existing event carries its known entity tag in
//       If-Match, so a change made elsewhere comes back as Conflict.
#pragma once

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

namespace google {

// The built-in API base: Google Calendar API v3.
inline constexpr const char* kApiBase = "https://www.googleapis.com/calendar/v3";

// The account's access token, from its OAuth client.
using TokenRefresh = provider::TokenRefresh;
using TokenSource = provider::BearerTokens;

// A factory for the registry: builds each provider with the token source
// `tokens` makes for the account and the API base (the built-in one unless
// a test or an override names another).
ProviderFactory factory(std::function<Result<TokenSource>(const ProviderSettings&)> tokens,
                        std::string api_base = kApiBase);

// The kind "google"'s traits (provider/traits.h).
ProviderTraits traits();

// A request of the sender.
struct Request {
  std::string method;
  std::string url;  // whole
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<nlohmann::ordered_json> body;
};

// A 2xx answer.
struct Answer {
  int status = 0;
  nlohmann::json body;              // null when empty or not JSON
  std::optional<std::string> etag;  // the "etag" header, when printable
};

}  // namespace google

class GoogleProvider : public Provider {
 public:
  // Fails with "cliente HTTP" when the HTTP client cannot be built.
  [[nodiscard]] static Result<std::unique_ptr<GoogleProvider>> create(std::string api_base, google::TokenSource tokens,
                                                                      std::string email);

  std::string kind() const override { return std::string(provider::text_of(AccountKind::google)); }
  OAuthService oauth_service() const override { return OAuthService::Google; }
  SyncResult<std::vector<RemoteCalendar>> list_calendars() override;
  SyncResult<SyncChanges> sync(const std::string& calendar_remote_id, const nlohmann::json& state,
                               const KnownEtags& known) override;
  SyncResult<PutResult> put(const std::string& calendar_remote_id, const std::string& remote_id,
                            const std::optional<std::string>& etag, const std::string& ics, IsNew is_new) override;
  SyncResult<void> delete_object(const std::string& calendar_remote_id, const std::string& remote_id,
                                 const std::optional<std::string>& etag) override;
  // A random id; both arguments are ignored (the insert gets Google's own).
  std::optional<std::string> new_remote_id(const std::string& calendar_remote_id, const std::string& uid) override;
  std::optional<std::string> instance_remote_id(const std::string& series_remote_id,
                                                const When& recurrence_id) override;

  // One authorised request (GO1, GO2): the answer of a 2xx status, else the
  // status as a SyncError.
  [[nodiscard]] SyncResult<google::Answer> send(const google::Request& request);

  const std::string& api_base() const { return api_base_; }

 private:
  GoogleProvider(std::string api_base, google::TokenSource tokens, std::string email, http::Client client)
      : api_base_(std::move(api_base)), tokens_(std::move(tokens)), email_(std::move(email)), client_(std::move(client)) {}

  SyncResult<SyncChanges> pull_events(const std::string& calendar_id, const std::optional<std::string>& sync_token,
                                      const KnownEtags& known);
  SyncResult<std::optional<std::string>> find_by_uid(const std::string& calendar_id, const std::string& uid,
                                                     bool show_deleted);
  // The insert, and on a duplicate UID the revival of the event holding it.
  SyncResult<google::Answer> insert_event(const std::string& calendar_id, const std::string& uid,
                                          nlohmann::ordered_json body, const std::string& updates);
  // The update, and for a new override whose series id was a placeholder,
  // the update of the occurrence found through the UID.
  SyncResult<google::Answer> update_event(const std::string& calendar_id, const std::string& event_id,
                                          const std::optional<std::string>& etag, IsNew is_new, const Event& event,
                                          nlohmann::ordered_json body, const std::string& updates);
  std::string events_url(const std::string& calendar_id) const;
  std::string event_url(const std::string& calendar_id, const std::string& event_id) const;

  std::string api_base_;  // without a trailing "/"
  google::TokenSource tokens_;
  std::string email_;
  http::Client client_;
};
