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

#include <map>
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

// The factory the registry serves the CalDAV kinds with: the account's URL
// (or its kind's preset), user and password, over a client with `client`'s
// settings.
ProviderFactory provider_factory(http::ClientSettings client = {});

// One member of a collection listing or sync report: its href and entity tag.
struct Entry {
  std::string href;
  std::optional<std::string> etag;
};

// The members of consecutive sync-collection answers, one state per href
// with the later answer's word standing (an href changed and then removed
// is only removed, one removed and then made anew only changed), in the
// order the hrefs first appeared.
class ChangeSet {
 public:
  void change(Entry e);
  void remove(const std::string& href);
  std::vector<Entry> changed() const;
  std::vector<std::string> removed() const;

 private:
  struct Item {
    Entry entry;
    bool removed = false;
  };
  Item& at(const std::string& href);
  std::vector<Item> items_;
  std::map<std::string, std::size_t> index_;
};

// What one sync-collection answer said beyond its members, which go into
// `changes`: whether it was truncated (507) and its token (none when
// missing or blank). The collection's own response is never a member.
struct SyncAnswer {
  bool truncated = false;
  std::optional<std::string> token;
};
SyncAnswer read_sync_answer(const xml::XmlElement& root, std::string_view collection_path, ChangeSet& changes);

// "<d:href>{}</d:href>" for each href, escaped, joined with nothing between.
std::string href_list(const std::vector<std::string>& hrefs);

// The account URL as the provider keeps it: trimmed, "webcal://" and
// "caldav://" made "https://", "https://" put in front of a bare address,
// a "/" after a path that ends neither in "/" nor in ".ics", and without
// a user name or password written inside it.
[[nodiscard]] tl::expected<url::Url, std::string> normalise_url(const std::string& entered);

// The credentials an account uses: those typed into their own fields, or,
// where a field was left empty, those written inside the address
// ("https://ana:secret@dav.example.org/"); the address's password only
// goes with the address's user (or with no user named in it).
struct Login {
  std::string user;
  std::string password;
};
Login login_for(const std::string& entered_url, const std::string& user, const std::string& password);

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

  std::string kind() const override { return std::string(provider::text_of(AccountKind::caldav)); }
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

  // The account URL without user info, and the credentials in use
  // (`caldav::login_for`): what an added account stores.
  const url::Url& base() const { return base_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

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

  // The objects of `hrefs` in the collection, fetched with calendar-multiget
  // reports of 50 hrefs (one GET per href where the report is refused).
  // Hrefs the server has no object for are left out.
  SyncResult<std::vector<RemoteObject>> multiget(const url::Url& collection, const std::vector<std::string>& hrefs);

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
  // What a fetch brought: the objects, and the hrefs the server said it no
  // longer has (404 or 410), apart from those it just did not return.
  struct Fetched {
    std::vector<RemoteObject> objects;
    std::vector<std::string> gone;
  };
  SyncResult<Fetched> fetch(const url::Url& collection, const std::vector<std::string>& hrefs);
  SyncResult<Fetched> fetch_one_by_one(const std::vector<std::string>& hrefs);
  // Whether the server still has an object at `target` (not 404 or 410).
  SyncResult<bool> object_exists(const url::Url& target);

  CalDavProvider(url::Url base, std::string user, std::string password, http::Client client)
      : base_(std::move(base)), user_(std::move(user)), password_(std::move(password)), client_(std::move(client)) {}

  url::Url base_;
  std::string user_;
  std::string password_;
  http::Client client_;
};
