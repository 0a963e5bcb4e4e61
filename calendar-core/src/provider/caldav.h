// provider/caldav.h: the CalDAV provider's transport and discovery: the
// account URL, the one request routine every CalDAV request goes through
// (credentials, headers, redirects followed by hand, status mapping),
// PROPFIND, the discovery of the calendar home and the calendar listing.
// The kinds "caldav", "fastmail" and "icloud" all use it.
//
// Invariants of the request routine:
//   C1. Basic credentials go to the first target of a call only when it is
//       the origin the user entered or an https origin; a redirect hop
//       keeps them only on that same origin (scheme, host and port). A hop
//       to another host, or from https to http, goes without them and, if
//       the server wants them, ends as Auth.
//   C2. At most 6 requests per call: the first and 5 redirects.
//   C3. 429, 502, 503 and 504 end the call as Offline: transient, so a
//       queued change never counts a failed attempt for an outage.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "provider/http.h"
#include "provider/mod.h"
#include "provider/url.h"
#include "provider/xml.h"

namespace caldav {

// The service roots the account kinds "fastmail" and "icloud" use in place
// of an entered URL.
inline constexpr const char* kFastmailUrl = "https://caldav.fastmail.com/dav/";
inline constexpr const char* kIcloudUrl = "https://caldav.icloud.com/";
// The URL an account of that kind uses: the preset, or the entered one.
std::string account_url(const std::string& kind, const std::string& entered);

// The account URL as the provider keeps it: trimmed, "webcal://" and
// "caldav://" made "https://", "https://" put in front of a bare address,
// and a "/" after a path that ends neither in "/" nor in ".ics".
[[nodiscard]] tl::expected<url::Url, std::string> normalise_url(const std::string& entered);

}  // namespace caldav

struct CalDavAnswer {
  int status = 0;
  http::Headers headers;
  std::string body;
  url::Url url;  // the address that finally answered; hrefs resolve against it
};

class CalDavProvider : public Provider {
 public:
  // Fails with the URL parser's message or the client's own.
  [[nodiscard]] static Result<std::unique_ptr<CalDavProvider>> create(const std::string& account_url,
                                                                      const std::string& user,
                                                                      const std::string& password,
                                                                      const http::ClientSettings& client = {});

  std::string kind() const override { return "caldav"; }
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

  const url::Url& base() const { return base_; }

  // One request with redirects followed by hand (C1, C2). 401 is Auth with
  // the status, 412 Conflict, C3's statuses Offline; any other answer is
  // returned for the caller to judge. The body is read up to `max_body_bytes`.
  SyncResult<CalDavAnswer> request(const url::Url& target, const std::string& method,
                                   const std::optional<std::string>& depth,
                                   const std::vector<std::pair<std::string, std::string>>& headers,
                                   const std::optional<std::string>& body,
                                   std::size_t max_body_bytes = http::kMultistatusLimitBytes);

  // PROPFIND of `props` (empty property elements, prefixes d, c, cs, ic):
  // the parsed multistatus and the URL that answered.
  SyncResult<std::pair<xml::XmlElement, url::Url>> propfind(const url::Url& target, const std::string& depth,
                                                            const std::string& props);

  // An href (or absolute URL) resolved against the account URL.
  SyncResult<url::Url> href_url(const std::string& href) const;

  // The calendar home found from the account URL (first half of the
  // listing).
  SyncResult<url::Url> discover_home();

  // What a 403 on a write means: a named CalDAV precondition (unsupported
  // data, size, UID conflict, ...) is a failed attempt whose text names it;
  // only a plain 403 says the calendar refuses writes.
  static SyncError write_refusal(const CalDavAnswer& answer);

 private:
  CalDavProvider(url::Url base, std::string user, std::string password, http::Client client)
      : base_(std::move(base)), user_(std::move(user)), password_(std::move(password)), client_(std::move(client)) {}

  url::Url base_;
  std::string user_;
  std::string password_;
  http::Client client_;
};
