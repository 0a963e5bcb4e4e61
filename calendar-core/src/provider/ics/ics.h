// provider/ics.h: the subscription provider: one published iCalendar feed
// followed read-only over HTTP(S), account kind "ics".
//
// The feed is one calendar. Its objects are the feed's events cut by UID,
// each written anew by the iCalendar writer; an object's remote id is its
// UID and its entity tag the content hash of its text, so a feed rewritten
// with the same events changes nothing here. Every write is refused
// without a request.
//
// Invariants:
//   F1. A fetch of a feed the calendar already holds objects of sends the
//       validators (ETag, Last-Modified) last stored for it, whether it is
//       the listing's or the synchronisation's; a 304 changes nothing.
//   F2. One use downloads the feed at most once: the listing's whole
//       answer serves the synchronisation that follows it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "provider/http.h"
#include "provider/mod.h"
#include "provider/traits.h"

namespace ics {

// The address as fetched: trimmed; "webcal://" and "webcals://" (written in
// lower case) become "https://"; any other "://" address stays as typed; a
// bare address gets "https://" in front. Never fails: an address the
// client cannot use fails in the request.
std::string normalize_subscription_url(const std::string& address);

// The factory the registry serves the kind "ics" with: the account's
// address, and its calendar's stored state for F1.
ProviderFactory provider_factory(http::ClientSettings client = {});

// The kind "ics"'s traits (provider/traits.h).
ProviderTraits traits();

}  // namespace ics

class IcsProvider : public Provider {
 public:
  // `stored_state` is the feed calendar's synchronisation state, when the
  // account already has one (F1). Fails with "cliente HTTP".
  [[nodiscard]] static Result<std::unique_ptr<IcsProvider>> create(const std::string& address,
                                                                   const http::ClientSettings& client = {},
                                                                   nlohmann::json stored_state = nullptr);

  const std::string& url() const { return url_; }

  std::string kind() const override { return std::string(provider::text_of(AccountKind::ics)); }
  OAuthService oauth_service() const override { return OAuthService::None; }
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

 private:
  // A whole (2xx) answer, with the validators worth keeping.
  struct Feed {
    std::string body;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
  };
  struct Validators {
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    bool any() const { return etag || last_modified; }
    bool operator==(const Validators&) const = default;
  };
  // The feed, or none when the server answered 304 to `validators`.
  SyncResult<std::optional<Feed>> fetch(const Validators& validators, bool map_auth);

  IcsProvider(std::string url, http::Client client, nlohmann::json stored_state)
      : url_(std::move(url)), client_(std::move(client)), stored_state_(std::move(stored_state)) {}

  std::string url_;
  http::Client client_;
  nlohmann::json stored_state_;  // null: the listing fetches unconditionally
  std::optional<Feed> listed_;   // F2: the listing's answer, taken by the next sync
  std::optional<Validators> listed_unchanged_;  // the listing's 304, to the validators sent
};
