// provider/caldav_sync.cpp: the CalDAV provider's synchronisation of one
// calendar collection (sync), the fetch of objects (multiget) and the
// conditional writes (put, delete_object).
//
// sync works in one of two modes, chosen by the calendar's stored state:
//   incremental  a sync token is stored: sync-collection reports from it,
//                one after the other while the server says it truncated
//                its answer (507), at most 50 per call;
//   full         no token, or the server refused it: the collection's own
//                token and ctag, then (unless the ctag says nothing changed
//                on a server without tokens) the entity tags of every
//                object, listed by calendar-query (PROPFIND where refused).
// In both modes only hrefs whose entity tag is new or differs are fetched,
// with calendar-multiget reports of 50 hrefs.
//
// Invariants:
//   CS1. The state returned names a token (or ctag) only when every change
//        up to it is in the result. An href the fetch brought neither as an
//        object nor as gone keeps the stored token (incremental) or clears
//        both (full), so the next call reports it again; what was fetched
//        meanwhile is not fetched twice, its tag is known by then.
//   CS2. The members of several truncated reports are merged per href, the
//        later report's word standing: an href changed and then removed is
//        only removed, one removed and then made anew is only changed.
//   CS3. A write is always conditional: If-None-Match "*" to create,
//        If-Match with the stored tag to replace or remove.
#include "provider/caldav/caldav.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"

namespace {

std::string without_trailing_slashes(std::string path) {
  while (path.ends_with("/")) path.pop_back();
  return path;
}

bool names(const std::optional<std::string>& status, std::string_view code) {
  return status && status->find(code) != std::string::npos;
}

}  // namespace

namespace caldav {

std::string href_list(const std::vector<std::string>& hrefs) {
  std::string out;
  for (const auto& href : hrefs) out += fmt::format("<d:href>{}</d:href>", xml::escape(href));
  return out;
}

ProviderFactory provider_factory(http::ClientSettings client) {
  return [client](const ProviderSettings& s) -> Result<std::unique_ptr<Provider>> {
    auto p = CalDavProvider::create(account_url(s.kind, s.url), s.user, s.password, client);
    if (!p) return forward_error(p);
    return std::unique_ptr<Provider>(std::move(*p));
  };
}

void ChangeSet::change(Entry e) {
  Item& item = at(e.href);  // before the move below empties e.href
  item = Item{std::move(e), false};
}

void ChangeSet::remove(const std::string& href) { at(href) = Item{{href, std::nullopt}, true}; }

std::vector<Entry> ChangeSet::changed() const {
  std::vector<Entry> out;
  for (const Item& i : items_)
    if (!i.removed) out.push_back(i.entry);
  return out;
}

std::vector<std::string> ChangeSet::removed() const {
  std::vector<std::string> out;
  for (const Item& i : items_)
    if (i.removed) out.push_back(i.entry.href);
  return out;
}

ChangeSet::Item& ChangeSet::at(const std::string& href) {
  auto [it, fresh] = index_.try_emplace(href, items_.size());
  if (fresh) items_.push_back({});
  return items_[it->second];
}

SyncAnswer read_sync_answer(const xml::XmlElement& root, std::string_view collection_path, ChangeSet& changes) {
  SyncAnswer out;
  const std::string collection = without_trailing_slashes(std::string(collection_path));
  for (const DavResponse& r : parse_multistatus(root)) {
    const bool itself = without_trailing_slashes(r.href) == collection;
    if (names(r.status, " 404")) {
      if (!itself) changes.remove(r.href);  // removed since the token
    } else if (names(r.status, " 507")) {
      out.truncated = true;  // the rest comes from this answer's token
    } else if (!itself) {
      changes.change({r.href, xml::text(r.props, xml::kDav, "getetag")});  // new or changed since the token
    }
  }
  for (const auto& child : root.children) {
    if (!xml::matches(child, xml::kDav, "sync-token")) continue;
    std::string token(text::trim(child.text));
    if (!token.empty()) out.token = std::move(token);
  }
  return out;
}

}  // namespace caldav

namespace {

constexpr std::size_t kMultigetChunk = 50;
constexpr int kMaxReports = 50;

constexpr const char* kCollectionStateProps = "<d:sync-token/><cs:getctag/>";
constexpr const char* kListingFallbackProps = "<d:getetag/><d:resourcetype/>";
constexpr const char* kCalendarQuery =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><c:calendar-query xmlns:d=\"DAV:\" "
    "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop><d:getetag/></d:prop><c:filter><c:comp-filter "
    "name=\"VCALENDAR\"><c:comp-filter name=\"VEVENT\"/></c:comp-filter></c:filter></c:calendar-query>";

std::shared_ptr<spdlog::logger> log() { return zlog::module("zentcal_core::provider::caldav"); }

std::string sync_collection_body(const std::string& token) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>{}</d:sync-token>"
      "<d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>",
      xml::escape(token));
}

std::string multiget_body(const std::vector<std::string>& hrefs) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><c:calendar-multiget xmlns:d=\"DAV:\" "
      "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop><d:getetag/><c:calendar-data/></d:prop>{}"
      "</c:calendar-multiget>",
      caldav::href_list(hrefs));
}

// Only string values count; anything else is as absent.
std::optional<std::string> state_text(const nlohmann::json& state, const char* key) {
  if (!state.is_object()) return std::nullopt;
  auto it = state.find(key);
  if (it == state.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

nlohmann::json state_json(const std::optional<std::string>& token, const std::optional<std::string>& ctag) {
  nlohmann::json j = nlohmann::json::object();
  j["syncToken"] = token ? nlohmann::json(*token) : nlohmann::json(nullptr);
  j["ctag"] = ctag ? nlohmann::json(*ctag) : nlohmann::json(nullptr);
  return j;
}

std::optional<std::string> etag_header(const http::Headers& headers) {
  auto it = headers.find("ETag");
  if (it == headers.end() || !http::is_visible_ascii(it->second)) return std::nullopt;
  return it->second;
}

// The first `count` characters of a UTF-8 text, never cutting one in two.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

std::optional<std::string> etag_of(const DavResponse& r) { return xml::text(r.props, xml::kDav, "getetag"); }

// The hrefs whose object is new or another version than the one stored;
// tags compare byte for byte, so only an identical tag spares the fetch.
std::vector<std::string> to_fetch(const std::vector<caldav::Entry>& entries, const KnownEtags& known) {
  std::vector<std::string> out;
  for (const caldav::Entry& e : entries) {
    auto k = known.find(e.href);
    if (!e.etag || k == known.end() || !k->second || *k->second != *e.etag) out.push_back(e.href);
  }
  return out;
}

struct Increment {
  std::vector<caldav::Entry> changed;
  std::vector<std::string> removed;
  std::string token;  // the newest the server gave
};

// The incremental pass: StateExpired when the server no longer takes the
// token, so the caller can fall back to a full pass.
SyncResult<Increment> incremental(CalDavProvider& p, const url::Url& collection, const std::string& collection_path,
                                  std::string token) {
  caldav::ChangeSet changes;
  for (int report = 1;; ++report) {
    auto answer = p.request(collection, "REPORT", "0", {}, sync_collection_body(token));
    if (!answer) return forward_error(answer);
    const int status = answer->status;
    if (status == 403 || status == 409) return tl::unexpected(SyncError::state_expired());
    if (status >= 400 && status <= 499 && answer->body.find("valid-sync-token") != std::string::npos)
      return tl::unexpected(SyncError::state_expired());
    if (status != 207) return tl::unexpected(SyncError::other(fmt::format("sync-collection {}", http::status_text(status))));
    auto root = xml::parse(answer->body);
    if (!root) return tl::unexpected(SyncError::other(root.error()));

    caldav::SyncAnswer read = caldav::read_sync_answer(*root, collection_path, changes);
    if (!read.token) return tl::unexpected(SyncError::other("sync-collection sin sync-token"));
    token = std::move(*read.token);
    const bool more = read.truncated;
    // Past the cap the call ends with what it has; its token is the point
    // the server reported up to, so the next call goes on from there.
    if (!more || report >= kMaxReports) return Increment{changes.changed(), changes.removed(), std::move(token)};
  }
}

struct CollectionState {
  std::optional<std::string> token;
  std::optional<std::string> ctag;
};

SyncResult<CollectionState> collection_state(CalDavProvider& p, const url::Url& collection) {
  auto found = p.propfind(collection, "0", kCollectionStateProps);
  if (!found) return forward_error(found);
  auto responses = parse_multistatus(found->first);
  if (responses.empty()) return CollectionState{};
  return CollectionState{xml::text(responses.front().props, xml::kDav, "sync-token"),
                         xml::text(responses.front().props, xml::kCalendarServer, "getctag")};
}

// Every object of the collection with its entity tag.
SyncResult<std::vector<caldav::Entry>> listing(CalDavProvider& p, const url::Url& collection,
                                       const std::string& collection_path) {
  auto answer = p.request(collection, "REPORT", "1", {}, std::string(kCalendarQuery));
  if (!answer) return forward_error(answer);
  std::vector<DavResponse> responses;
  if (answer->status == 207) {
    auto root = xml::parse(answer->body);
    if (!root) return tl::unexpected(SyncError::other(root.error()));
    responses = parse_multistatus(*root);
  } else {
    // A server without calendar-query still lists its members.
    auto found = p.propfind(collection, "1", kListingFallbackProps);
    if (!found) return forward_error(found);
    responses = parse_multistatus(found->first);
  }
  std::vector<caldav::Entry> out;
  for (const DavResponse& r : responses) {
    if (without_trailing_slashes(r.href) == collection_path) continue;
    if (xml::find(r.props, xml::kDav, "collection")) continue;
    out.push_back({r.href, etag_of(r)});
  }
  return out;
}

// Whether every href asked for came back, as an object or as gone (CS1).
bool all_brought(const std::vector<std::string>& asked, const std::vector<RemoteObject>& objects,
                 const std::vector<std::string>& gone) {
  std::set<std::string, std::less<>> brought(gone.begin(), gone.end());
  for (const RemoteObject& o : objects) brought.insert(o.remote_id);
  return std::all_of(asked.begin(), asked.end(), [&](const std::string& h) { return brought.contains(h); });
}

}  // namespace

SyncResult<CalDavProvider::Fetched> CalDavProvider::fetch_one_by_one(const std::vector<std::string>& hrefs) {
  Fetched out;
  for (const std::string& href : hrefs) {
    auto target = href_url(href);
    if (!target) return forward_error(target);
    auto answer = request(*target, "GET", std::nullopt, {}, std::nullopt, http::kObjectLimitBytes);
    if (!answer) return forward_error(answer);
    if (answer->status >= 200 && answer->status <= 299)
      out.objects.push_back({href, std::move(answer->body), etag_header(answer->headers)});
    else if (answer->status == 404 || answer->status == 410)
      out.gone.push_back(href);
    // Any other answer leaves the href out; CS1 keeps it for the next call.
  }
  return out;
}

SyncResult<CalDavProvider::Fetched> CalDavProvider::fetch(const url::Url& collection,
                                                          const std::vector<std::string>& hrefs) {
  Fetched out;
  for (std::size_t at = 0; at < hrefs.size(); at += kMultigetChunk) {
    const std::vector<std::string> chunk(hrefs.begin() + static_cast<std::ptrdiff_t>(at),
                                         hrefs.begin() + static_cast<std::ptrdiff_t>(std::min(at + kMultigetChunk, hrefs.size())));
    auto answer = request(collection, "REPORT", "1", {}, multiget_body(chunk));
    if (!answer) return forward_error(answer);
    if (answer->status != 207) {
      auto single = fetch_one_by_one(chunk);
      if (!single) return single;
      std::move(single->objects.begin(), single->objects.end(), std::back_inserter(out.objects));
      std::move(single->gone.begin(), single->gone.end(), std::back_inserter(out.gone));
      continue;
    }
    auto root = xml::parse(answer->body);
    if (!root) return tl::unexpected(SyncError::other(root.error()));
    for (DavResponse& r : parse_multistatus(*root)) {
      const xml::XmlElement* data = xml::find(r.props, xml::kCalDav, "calendar-data");
      if (data && !text::trim(data->text).empty())
        out.objects.push_back({r.href, data->text, etag_of(r)});
      else if (names(r.status, " 404") || names(r.status, " 410"))
        out.gone.push_back(r.href);
    }
  }
  return out;
}

SyncResult<std::vector<RemoteObject>> CalDavProvider::multiget(const url::Url& collection,
                                                               const std::vector<std::string>& hrefs) {
  auto fetched = fetch(collection, hrefs);
  if (!fetched) return forward_error(fetched);
  return std::move(fetched->objects);
}

SyncResult<SyncChanges> CalDavProvider::sync(const std::string& calendar_remote_id, const nlohmann::json& state,
                                             const KnownEtags& known) {
  auto collection = url::parse(calendar_remote_id);
  if (!collection) return tl::unexpected(SyncError::other(collection.error()));
  const std::string collection_path = without_trailing_slashes(collection->path());
  const std::optional<std::string> stored_token = state_text(state, "syncToken");
  const std::optional<std::string> stored_ctag = state_text(state, "ctag");

  if (stored_token) {
    auto increment = incremental(*this, *collection, collection_path, *stored_token);
    if (increment) {
      const std::vector<std::string> asked = to_fetch(increment->changed, known);
      auto fetched = fetch(*collection, asked);
      if (!fetched) return forward_error(fetched);
      SyncChanges out;
      const bool complete = all_brought(asked, fetched->objects, fetched->gone);
      out.changed = std::move(fetched->objects);
      out.deleted = std::move(increment->removed);
      for (std::string& href : fetched->gone)
        if (std::find(out.deleted.begin(), out.deleted.end(), href) == out.deleted.end())
          out.deleted.push_back(std::move(href));
      out.state = state_json(complete ? increment->token : *stored_token, stored_ctag);  // CS1
      return out;
    }
    if (increment.error().kind != SyncError::Kind::StateExpired) return forward_error(increment);
    log()->warn("sync-token caducado en {}: sincronización completa", calendar_remote_id);
  }

  auto server = collection_state(*this, *collection);
  if (!server) return forward_error(server);
  // A server without tokens whose ctag did not move holds what we hold.
  if (!stored_token && server->ctag && server->ctag == stored_ctag && !server->token) {
    SyncChanges unchanged;
    unchanged.state = state;
    return unchanged;
  }
  auto entries = listing(*this, *collection, collection_path);
  if (!entries) return forward_error(entries);
  const std::vector<std::string> asked = to_fetch(*entries, known);
  auto fetched = fetch(*collection, asked);
  if (!fetched) return forward_error(fetched);

  SyncChanges out;
  const bool complete = all_brought(asked, fetched->objects, fetched->gone);
  const std::set<std::string, std::less<>> gone(fetched->gone.begin(), fetched->gone.end());
  std::vector<std::string> present;
  present.reserve(entries->size());
  // An object removed between the listing and the fetch is no longer there.
  for (caldav::Entry& e : *entries)
    if (!gone.contains(e.href)) present.push_back(std::move(e.href));
  out.changed = std::move(fetched->objects);
  out.present = std::move(present);
  out.state = complete ? state_json(server->token, server->ctag) : state_json(std::nullopt, std::nullopt);  // CS1
  return out;
}

SyncResult<PutResult> CalDavProvider::put(const std::string&, const std::string& remote_id,
                                          const std::optional<std::string>& etag, const std::string& ics,
                                          IsNew is_new) {
  auto target = href_url(remote_id);
  if (!target) return forward_error(target);
  std::vector<std::pair<std::string, std::string>> headers;  // CS3
  if (is_new == IsNew::yes)
    headers.emplace_back("If-None-Match", "*");
  else if (etag)
    headers.emplace_back("If-Match", *etag);
  auto answer = request(*target, "PUT", std::nullopt, headers, ics, http::kObjectLimitBytes);
  if (!answer) {
    // Replacing an object the server no longer has fails its If-Match as
    // well: gone, not a conflict, so the edit is kept as such.
    if (answer.error().kind == SyncError::Kind::Conflict && is_new == IsNew::no) {
      auto still = object_exists(*target);
      if (!still) return forward_error(still);
      if (!*still) return tl::unexpected(SyncError::not_found());
    }
    return forward_error(answer);
  }
  // Only the statuses that say the text was stored count: a 207 (or any
  // other 2xx) may carry a failure inside, or nothing at all, and an entry
  // dropped on it would never reach the server.
  if (answer->status == 200 || answer->status == 201 || answer->status == 204)
    return PutResult{remote_id, etag_header(answer->headers), {}, false};
  if (answer->status == 403) return tl::unexpected(write_refusal(*answer));
  return tl::unexpected(SyncError::other(
      fmt::format("PUT {}: {}", http::status_text(answer->status), first_characters(answer->body, 200))));
}

SyncResult<void> CalDavProvider::delete_object(const std::string&, const std::string& remote_id,
                                               const std::optional<std::string>& etag) {
  auto target = href_url(remote_id);
  if (!target) return forward_error(target);
  std::vector<std::pair<std::string, std::string>> headers;  // CS3
  if (etag) headers.emplace_back("If-Match", *etag);
  auto answer = request(*target, "DELETE", std::nullopt, headers, std::nullopt, http::kObjectLimitBytes);
  if (!answer) {
    // An If-Match on an object already gone fails too: it is deleted all the same.
    if (answer.error().kind == SyncError::Kind::Conflict) {
      auto still = object_exists(*target);
      if (!still) return forward_error(still);
      if (!*still) return {};
    }
    return forward_error(answer);
  }
  const int status = answer->status;
  // Removed (200, 204) or gone already (404, 410); any other 2xx does not
  // say the object went.
  if (status == 200 || status == 204 || status == 404 || status == 410) return {};
  if (status == 403) return tl::unexpected(write_refusal(*answer));
  return tl::unexpected(SyncError::other(fmt::format("DELETE {}", http::status_text(status))));
}

SyncResult<bool> CalDavProvider::object_exists(const url::Url& target) {
  auto answer = request(target, "GET", std::nullopt, {}, std::nullopt, http::kObjectLimitBytes);
  if (!answer) return forward_error(answer);
  return answer->status != 404 && answer->status != 410;
}
