// provider/ics.cpp: the subscription provider.
#include "provider/ics/ics.h"

#include <fmt/format.h>

#include "base/content_hash.h"
#include "ical/document.h"
#include "provider/url.h"
#include "base/text.h"

namespace ics {

// The 9 and 10 are the lengths of the two prefixes. A second pass changes nothing, since the
// result then contains "://"; this matters because both the factory and IcsProvider::create call
// it on the same address.
std::string normalize_subscription_url(const std::string& address) {
  std::string text(text::trim(address));
  if (text.starts_with("webcal://")) return "https://" + text.substr(9);
  if (text.starts_with("webcals://")) return "https://" + text.substr(10);
  if (text.find("://") != std::string::npos) return text;
  return "https://" + text;
}

// States are looked up by the normalised address because list_calendars reports that same text as
// the calendar's remote id; the raw address could miss the entry. The settings are captured by
// value, as the factory outlives this call.
ProviderFactory provider_factory(http::ClientSettings client) {
  return [client](const ProviderSettings& s) -> Result<std::unique_ptr<Provider>> {
    const std::string address = normalize_subscription_url(s.url);
    auto state = s.calendar_states.find(address);
    auto p = IcsProvider::create(address, client,
                                 state == s.calendar_states.end() ? nlohmann::json(nullptr) : state->second);
    if (!p) return forward_error(p);
    return std::unique_ptr<Provider>(std::move(*p));
  };
}

}  // namespace ics

namespace {

// A null state, a missing key and a value that is not a string all read as none. That covers the
// nulls `sync` writes for a header the server did not send.
std::optional<std::string> state_text(const nlohmann::json& state, const char* key) {
  if (!state.is_object()) return std::nullopt;
  auto it = state.find(key);
  if (it == state.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The value will be sent back as a request header, so one with control characters or bytes outside
// ASCII is dropped; the next fetch then goes without that validator.
std::optional<std::string> kept_header(const http::Headers& headers, const char* name) {
  auto it = headers.find(name);
  if (it == headers.end() || !http::is_visible_ascii(it->second)) return std::nullopt;
  return it->second;
}

tl::expected<VCalendar, SyncError> parse_feed(const std::string& body) {
  auto document = ical::parse_calendar(body);
  if (!document) return tl::unexpected(SyncError::other(fmt::format("no es un calendario: {}", document.error().text())));
  return std::move(*document);
}

// The first X-WR-CALNAME wins, then the host, then a fixed word. With an empty VCalendar, as the
// listing passes after a 304, the search starts at the host.
std::string feed_name(const VCalendar& feed, const std::string& address) {
  for (const ical::Property& p : feed.properties)
    if (text::iequals(p.name, "X-WR-CALNAME")) return ical::unescape_text(p.value);
  auto parsed = url::parse(address);
  if (parsed && !parsed->host().empty()) return parsed->host();
  return "Calendar";
}

}  // namespace

Result<std::unique_ptr<IcsProvider>> IcsProvider::create(const std::string& address,
                                                         const http::ClientSettings& client,
                                                         nlohmann::json stored_state) {
  // A copy, so the redirect mode is replaced here whatever the caller's settings say.
  http::ClientSettings settings = client;
  // Feeds carry no credentials, and many are published on plain http.
  settings.redirects = http::Redirects::follow_feed;
  auto c = http::Client::create(settings);
  if (!c) return tl::unexpected(CoreError::message("cliente HTTP"));
  return std::unique_ptr<IcsProvider>(
      new IcsProvider(ics::normalize_subscription_url(address), std::move(*c), std::move(stored_state)));
}

SyncResult<std::optional<IcsProvider::Feed>> IcsProvider::fetch(const Validators& validators, bool map_auth) {
  http::Request req;
  req.url = url_;
  if (validators.etag) req.headers.emplace_back("If-None-Match", *validators.etag);
  if (validators.last_modified) req.headers.emplace_back("If-Modified-Since", *validators.last_modified);
  auto answer = client_.send(req);
  if (!answer) return tl::unexpected(http::from_http(answer.error()));
  // A 304 means "unchanged" only if validators were sent. One that answers an unconditional
  // request falls through to the status error below, as there is no stored feed it could refer to.
  if (answer->status == 304 && validators.any()) return std::optional<Feed>();
  // The listing asks for 401 and 403 as authentication errors; for `sync` the same 403 becomes the
  // plain error "GET 403 Forbidden".
  if (map_auth && (answer->status == 401 || answer->status == 403))
    return tl::unexpected(SyncError::auth(http::status_text(answer->status)));
  if (answer->status < 200 || answer->status > 299)
    return tl::unexpected(SyncError::other(fmt::format("GET {}", http::status_text(answer->status))));
  return std::optional<Feed>(Feed{std::move(answer->body), kept_header(answer->headers, "ETag"),
                                  kept_header(answer->headers, "Last-Modified")});
}

SyncResult<std::vector<RemoteCalendar>> IcsProvider::list_calendars() {
  // F1: the stored validators, when the account's calendar has some.
  const Validators validators{state_text(stored_state_, "etag"), state_text(stored_state_, "lastModified")};
  auto feed = fetch(validators, /*map_auth=*/true);
  if (!feed) return forward_error(feed);
  RemoteCalendar calendar;
  calendar.remote_id = url_;
  calendar.readonly = true;
  if (!*feed) {
    // Unchanged since the calendar was named: its stored name stands, this
    // one is only what a listing must carry.
    listed_unchanged_ = validators;
    calendar.name = feed_name(VCalendar{}, url_);
    return std::vector<RemoteCalendar>{calendar};
  }
  auto document = parse_feed((*feed)->body);
  if (!document) return forward_error(document);
  calendar.name = feed_name(*document, url_);
  // Stored after parsing has succeeded, so a body that is no calendar is not handed on to `sync`.
  // The raw text is kept, and `sync` parses it again.
  listed_ = std::move(**feed);  // F2
  return std::vector<RemoteCalendar>{calendar};
}

SyncResult<SyncChanges> IcsProvider::sync(const std::string&, const nlohmann::json& state, const KnownEtags& known) {
  // With no objects stored the feed is taken whole, whatever the state says.
  Validators validators;
  // Without validators the server has no ground for a 304, which would leave a calendar that has
  // no objects empty.
  if (!known.empty()) validators = {state_text(state, "etag"), state_text(state, "lastModified")};

  std::optional<Feed> feed = std::move(listed_);
  // Moving from an optional leaves it engaged, so without this reset the next `sync` would take an
  // emptied feed for the listing's answer.
  listed_.reset();
  // The listing's 304 holds for the validators it sent. If the state passed in carries others, or
  // nothing is stored yet, the feed is asked for again.
  const bool unchanged_at_listing = listed_unchanged_ && validators.any() && *listed_unchanged_ == validators;
  listed_unchanged_.reset();
  if (!feed && !unchanged_at_listing) {
    auto fetched = fetch(validators, /*map_auth=*/false);
    if (!fetched) return forward_error(fetched);
    feed = std::move(*fetched);
  }
  // No feed at this point means a 304, either from the listing or from the fetch just made.
  if (!feed) {
    SyncChanges unchanged;  // 304: nothing to do, the state stays
    unchanged.state = state;
    return unchanged;
  }

  auto document = parse_feed(feed->body);
  if (!document) return forward_error(document);
  SyncChanges out;
  std::vector<std::string> present;
  for (VCalendar& part : VCalendar::split_by_uid(std::move(*document))) {
    // A part without events, or whose first event lacks a UID, has nothing to serve as a remote id
    // and is passed over.
    if (part.events.empty() || part.events.front().uid.empty()) continue;
    std::string uid = part.events.front().uid;
    std::string text = ical::write_vcalendar(part);
    // The hash covers the writer's text, not the feed's bytes. A change in what write_vcalendar
    // produces therefore changes the tags, and stored events come back as changed once.
    std::string etag = content_hash::decimal(text);
    // Recorded before the comparison, so that unchanged events are listed as present too. The UID
    // is copied here because it is moved away below.
    present.push_back(uid);
    auto k = known.find(uid);
    if (k != known.end() && k->second == etag) continue;  // the same text as stored
    out.changed.push_back({std::move(uid), std::move(text), std::move(etag)});
  }
  out.present = std::move(present);
  out.state = nlohmann::json::object();
  // A header the server left out is stored as null, replacing the old validator, so a later fetch
  // does not send one that belongs to an earlier body.
  out.state["etag"] = feed->etag ? nlohmann::json(*feed->etag) : nlohmann::json(nullptr);
  out.state["lastModified"] = feed->last_modified ? nlohmann::json(*feed->last_modified) : nlohmann::json(nullptr);
  return out;
}

SyncResult<PutResult> IcsProvider::put(const std::string&, const std::string&, const std::optional<std::string>&,
                                       const std::string&, IsNew) {
  return tl::unexpected(SyncError::read_only());
}

SyncResult<void> IcsProvider::delete_object(const std::string&, const std::string&,
                                            const std::optional<std::string>&) {
  return tl::unexpected(SyncError::read_only());
}

// Must agree with `sync`, which also names its objects by their UID.
std::optional<std::string> IcsProvider::new_remote_id(const std::string&, const std::string& uid) { return uid; }

// Events that share a UID are kept in one object, so a single occurrence has the id of its series
// and the recurrence id plays no part.
std::optional<std::string> IcsProvider::instance_remote_id(const std::string& series_remote_id, const When&) {
  return series_remote_id;
}
