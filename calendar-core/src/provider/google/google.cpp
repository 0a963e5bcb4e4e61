// provider/google.cpp: Google Calendar API v3 transport and operations.
#include "provider/google/google.h"

#include <algorithm>

#include <fmt/format.h>

#include "ical/document.h"
#include "provider/google/google_map.h"
#include "provider/url.h"
#include "base/text.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Nothing is returned for a missing key, a value of another type or an `object` that is not a JSON
// object, so callers can pass a null answer body or a null sync state without checking first.
std::optional<std::string> text_at(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An explicit JSON null counts the same as a missing key. The other reader, text_at, would also
// report a present object as nothing, so a start time, which is an object, has to be tested here
// instead.
bool is_absent(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null();
}

// Google's error answer: {"error": {"message", "errors": [{"reason"}, ...]}}.
// Only the first reason counts, as the service lists the decisive one first.
struct ErrorAnswer {
  std::optional<std::string> message;
  std::optional<std::string> reason;
};

// Each level is checked before it is entered, since an error page may be HTML, an empty body or
// JSON of another shape. Such an answer gives both fields empty, and status_error then decides by
// the status alone.
ErrorAnswer read_error(const json& body) {
  ErrorAnswer out;
  if (!body.is_object()) return out;
  auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return out;
  out.message = text_at(*error, "message");
  auto errors = error->find("errors");
  if (errors != error->end() && errors->is_array() && !errors->empty()) out.reason = text_at(errors->front(), "reason");
  return out;
}

// What a non-2xx answer means. Each status is decided once, here.
SyncError status_error(int status, const std::string& raw_body, const json& body, const std::string& request_url) {
  const ErrorAnswer e = read_error(body);
  // An empty reason equals none of the names compared below, so a 403 or 409 without a readable
  // reason falls through to the general error at the end.
  const std::string reason = e.reason.value_or("");
  const std::string described =
      fmt::format("Google {}: {}", http::status_text(status), e.message ? *e.message : raw_body);
  // A second 401: the refreshed token was refused too.
  if (status == 401) return SyncError::auth(e.message.value_or("401"));
  // These two reasons mean the account may not change this event, which retrying cannot cure. They
  // are picked out by reason because rate limits arrive as 403 too.
  if (status == 403 && (reason == "forbiddenForNonOrganizer" || reason == "requiredAccessLevel"))
    return SyncError::read_only();
  // GO2: the quota comes back; the change must wait, not fail.
  if (status == 403 && (reason == "rateLimitExceeded" || reason == "userRateLimitExceeded"))
    return SyncError::offline(described);
  if (status == 404) return SyncError::not_found();
  // insert_event relies on this exact kind to start its search by UID. A 409 with any other reason
  // is reported as a general error and starts no search.
  if (status == 409 && reason == "duplicate") return SyncError::duplicate();
  // Only a sync token expires; a 410 anywhere else is an event already gone.
  if (status == 410)
    return request_url.find("syncToken=") != std::string::npos ? SyncError::state_expired() : SyncError::not_found();
  // This is the answer to a failed If-Match: the entity tag sent no longer matches the event on
  // the server.
  if (status == 412) return SyncError::conflict();
  if (status == 429 || (status >= 500 && status <= 599)) return SyncError::offline(described);
  // What remains includes a 403 with an unlisted reason and a plain 400. The description carries
  // Google's message, or the raw body when there was none.
  return SyncError::other(described);
}

// Calendar ids hold characters such as "@" and "#", and a raw "#" would cut the URL short as a
// fragment. Page tokens, sync tokens and UIDs pass through here too, so that "&" or "=" inside
// them cannot alter the query.
std::string enc(std::string_view id) { return url::encode_unreserved(id); }

// "abc123_20240105T090000Z" gives "abc123". An id without "_" comes back whole, because find then
// returns npos and substr takes everything.
std::string series_of(const std::string& event_id) { return event_id.substr(0, event_id.find('_')); }

}  // namespace

namespace google {

// The returned function keeps its own copies of the token maker and the API base and copies the
// base on each call, so one factory can build many providers. A token source that cannot be made
// ends the build before any HTTP client is created.
ProviderFactory factory(std::function<Result<TokenSource>(const ProviderSettings&)> tokens, std::string api_base) {
  return [tokens = std::move(tokens), api_base = std::move(api_base)](
             const ProviderSettings& settings) -> Result<std::unique_ptr<Provider>> {
    auto source = tokens(settings);
    if (!source) return forward_error(source);
    auto made = GoogleProvider::create(api_base, std::move(*source), settings.email);
    if (!made) return forward_error(made);
    return std::unique_ptr<Provider>(std::move(*made));
  };
}

}  // namespace google

Result<std::unique_ptr<GoogleProvider>> GoogleProvider::create(std::string api_base, google::TokenSource tokens,
                                                               std::string email) {
  http::ClientSettings settings;
  settings.total_timeout_ms = 60'000;
  settings.connect_timeout_ms = 0;  // none of its own
  settings.redirects = http::Redirects::follow_https;
  auto client = http::Client::create(settings);
  if (!client) return tl::unexpected(CoreError::message("cliente HTTP"));
  while (api_base.ends_with('/')) api_base.pop_back();
  // The constructor is private, so make_unique cannot reach it. The base has lost its trailing
  // slashes by now, which lets every URL be built by appending "/users" or "/calendars" without
  // doubling the slash.
  return std::unique_ptr<GoogleProvider>(
      new GoogleProvider(std::move(api_base), std::move(tokens), std::move(email), std::move(*client)));
}

// The loop has no condition because its body bounds it: only a 401 on attempt 1 reaches
// `continue`, and attempt 2 returns whatever comes. Callers get either a 2xx answer or a
// SyncError, so they never look at error statuses themselves.
SyncResult<google::Answer> GoogleProvider::send(const google::Request& request) {
  for (int attempt = 1;; ++attempt) {
    // The first pass takes the current token unless it has expired; the second forces a refresh,
    // because the service has just refused a token that looked valid.
    auto token = tokens_(attempt == 1 ? google::TokenRefresh::if_expired : google::TokenRefresh::force);
    if (!token) return tl::unexpected(SyncError::from_error(CoreError::from(token.error())));

    // The request is built afresh on each attempt from the untouched `request`. Reusing it would
    // send the refused token again and add a second Content-Type header.
    http::Request r;
    r.method = request.method;
    r.url = request.url;
    r.headers = request.headers;
    r.credentials = {http::Credentials::Kind::bearer, {}, std::move(*token)};
    if (request.body) {
      r.headers.emplace_back("Content-Type", "application/json");
      // A text that is not UTF-8 (the iCalendar reader keeps bytes as they
      // came) is sent with U+FFFD in place of the bad bytes: dump() would
      // otherwise throw out of the provider.
      r.body = request.body->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    auto answer = client_.send(r);
    // A transport failure is returned at once. The second attempt is for a refused token, not for
    // a broken connection.
    if (!answer) return tl::unexpected(http::from_http(answer.error()));
    // GO1: one more attempt, with a refreshed token, after the first 401 only.
    if (answer->status == 401 && attempt == 1) continue;

    google::Answer out;
    out.status = answer->status;
    // The tag is later sent back in an If-Match header, so a value with control or non-ASCII
    // characters is dropped here rather than carried into a request.
    if (auto etag = answer->headers.find("etag"); etag != answer->headers.end() && http::is_visible_ascii(etag->second))
      out.etag = etag->second;
    // With exceptions off, a bad text yields a discarded value instead of a throw. It is turned
    // into null below, which the callers' is_object checks handle like any other unexpected body.
    out.body = json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
    if (out.body.is_discarded()) out.body = nullptr;
    if (answer->status >= 200 && answer->status <= 299) return out;
    return tl::unexpected(status_error(answer->status, answer->body, out.body, request.url));
  }
}

// Pages are followed until an answer has no nextPageToken. A failure on any page fails the whole
// call, so a partial list is never taken for the complete one.
SyncResult<std::vector<RemoteCalendar>> GoogleProvider::list_calendars() {
  std::vector<RemoteCalendar> calendars;
  std::optional<std::string> page;
  do {
    std::string target = api_base_ + "/users/me/calendarList?maxResults=250";
    if (page) target += "&pageToken=" + enc(*page);
    auto answer = send({"GET", target, {}, std::nullopt});
    if (!answer) return tl::unexpected(answer.error());
    const json& body = answer->body;
    if (body.is_object() && body.contains("items") && body["items"].is_array()) {
      for (const json& item : body["items"]) {
        if (!item.is_object()) continue;
        // A missing role is read as the weakest one that still shows events, so the calendar is
        // listed but marked read-only.
        const std::string role = text_at(item, "accessRole").value_or("reader");
        // Such access shows only when the owner is busy, not the events, so there would be nothing
        // to synchronise.
        if (role == "freeBusyReader") continue;
        if (auto d = item.find("deleted"); d != item.end() && d->is_boolean() && d->get<bool>()) continue;
        RemoteCalendar c;
        c.remote_id = text_at(item, "id").value_or("");
        // The user's own name for the calendar wins over the one its owner gave it.
        c.name = text_at(item, "summaryOverride").value_or(text_at(item, "summary").value_or(""));
        c.color = text_at(item, "backgroundColor");
        c.readonly = role != "writer" && role != "owner";
        auto primary = item.find("primary");
        c.is_default = primary != item.end() && primary->is_boolean() && primary->get<bool>();
        calendars.push_back(std::move(c));
      }
    }
    page = text_at(body, "nextPageToken");
  } while (page);
  return calendars;
}

// A state without a text under "syncToken", as on the first sync, gives a complete listing;
// otherwise the pull is incremental. The fallback runs without a token, so it cannot expire again
// and needs no loop.
SyncResult<SyncChanges> GoogleProvider::sync(const std::string& calendar_remote_id, const nlohmann::json& state,
                                             const KnownEtags& known) {
  auto changes = pull_events(calendar_remote_id, text_at(state, "syncToken"), known);
  // An expired token: one complete listing instead, whose `present` lets
  // the engine drop what vanished while the token was valid.
  if (!changes && changes.error().kind == SyncError::Kind::StateExpired)
    return pull_events(calendar_remote_id, std::nullopt, known);
  return changes;
}

std::string GoogleProvider::events_url(const std::string& calendar_id) const {
  return api_base_ + "/calendars/" + enc(calendar_id) + "/events";
}

std::string GoogleProvider::event_url(const std::string& calendar_id, const std::string& event_id) const {
  return events_url(calendar_id) + "/" + enc(event_id);
}

// Everything is collected across the pages and handed over only after the last one. An error
// midway returns no changes and no new token, so the next sync starts again from the old state.
SyncResult<SyncChanges> GoogleProvider::pull_events(const std::string& calendar_id,
                                                    const std::optional<std::string>& sync_token,
                                                    const KnownEtags& known) {
  SyncChanges out;
  std::vector<std::string> present;
  std::map<std::string, std::string> uid_of;  // Google event id -> iCalUID, across this pull's pages
  std::optional<std::string> page;
  for (;;) {
    std::string target = events_url(calendar_id) + "?maxResults=250&showDeleted=true&singleEvents=false";
    // The token is repeated on each page along with the page token. Its presence in the URL is
    // also what makes status_error read a 410 as an expired state.
    if (sync_token) target += "&syncToken=" + enc(*sync_token);
    if (page) target += "&pageToken=" + enc(*page);
    auto answer = send({"GET", target, {}, std::nullopt});
    if (!answer) return tl::unexpected(answer.error());
    const json& body = answer->body;

    if (body.is_object() && body.contains("items") && body["items"].is_array()) {
      // The item is copied, not referenced, because the UID and the start and end may be filled in
      // below while the answer itself is const.
      for (json item : body["items"]) {
        if (!item.is_object()) continue;
        const std::string id = text_at(item, "id").value_or("");
        const bool cancelled = text_at(item, "status") == "cancelled";
        const auto series = text_at(item, "recurringEventId");
        // A whole event deleted; a cancelled occurrence of a series that
        // still says which occurrence it was is kept as an exception.
        if (cancelled && (!series || (is_absent(item, "start") && is_absent(item, "originalStartTime")))) {
          out.deleted.push_back(id);
          continue;
        }
        // A cancelled occurrence may arrive without its UID. It is then taken from its series if
        // that came earlier in this pull. The series is recorded before the unchanged check below,
        // so one that is skipped there still serves its occurrences.
        if (auto uid = text_at(item, "iCalUID")) {
          uid_of[id] = *uid;
        } else if (series) {
          if (auto master = uid_of.find(*series); master != uid_of.end()) item["iCalUID"] = master->second;
        }
        // The mapping needs a start. Here originalStartTime is sure to be present, since the test
        // above has already turned away cancelled items with neither value. The occurrence gets
        // its original time as both start and end.
        if (cancelled && is_absent(item, "start")) {
          item["start"] = item["originalStartTime"];
          item["end"] = item["originalStartTime"];
        }
        // The id is noted before the two skips below. Otherwise an unchanged event, or one the
        // mapping cannot read, would be missing from `present` and look as if it had vanished.
        present.push_back(id);
        const auto etag = text_at(item, "etag");
        // A complete listing skips what the engine already holds as it is.
        if (!sync_token) {
          auto k = known.find(id);
          if (k != known.end() && k->second && etag == k->second) continue;
        }
        auto text = google::google_event_to_ical(item);
        if (!text) continue;
        out.changed.push_back({id, std::move(*text), etag});
      }
    }
    page = text_at(body, "nextPageToken");
    if (page) continue;
    // An incremental pull leaves `present` unset: it lists only what changed, so absence from it
    // says nothing about the other events.
    if (!sync_token) out.present = std::move(present);
    auto next = text_at(body, "nextSyncToken");
    // The next token comes with the last page. Without one, null is stored, which sync reads as no
    // token, so the next run is a complete listing.
    out.state = json{{"syncToken", next ? json(*next) : json(nullptr)}};
    return out;
  }
}

// An empty optional means the search worked but found no event, which callers must tell apart from
// a failed request.
SyncResult<std::optional<std::string>> GoogleProvider::find_by_uid(const std::string& calendar_id,
                                                                   const std::string& uid, bool show_deleted) {
  std::string target = events_url(calendar_id) + "?iCalUID=" + enc(uid) +
                       "&showDeleted=" + (show_deleted ? "true" : "false") + "&maxResults=50";
  auto answer = send({"GET", target, {}, std::nullopt});
  if (!answer) return tl::unexpected(answer.error());
  const json& body = answer->body;
  if (!body.is_object() || !body.contains("items") || !body["items"].is_array()) return std::nullopt;
  for (const json& item : body["items"]) {
    // Occurrences changed on their own share the UID of their series. They are passed over so that
    // the id returned is that of the series or single event.
    if (!item.is_object() || !is_absent(item, "recurringEventId")) continue;
    return text_at(item, "id");
  }
  return std::nullopt;
}

// The first event of the text is sent, and the answer is mapped back to iCalendar, so the caller
// stores the server's version with its id and tag. The returned id can differ from `remote_id`,
// because an insert receives Google's own.
SyncResult<PutResult> GoogleProvider::put(const std::string& calendar_remote_id, const std::string& remote_id,
                                          const std::optional<std::string>& etag, const std::string& ics,
                                          IsNew is_new) {
  auto document = ical::parse_calendar(ics);
  if (!document) return tl::unexpected(SyncError::other(document.error().text()));
  if (document->events.empty()) return tl::unexpected(SyncError::other("objeto vacío"));
  const Event& event = document->events.front();
  const tz::Zone zone = tz::local_zone();
  ordered_json body = google::ical_to_google_event(event, zone);

  // Only the organizer's copy tells the attendees; an attendee's edit of
  // someone else's event stays with that attendee.
  const bool others = event.organizer && !text::iequals(event.organizer->email, email_);
  const std::string updates = !others && !event.attendees.empty() ? "all" : "none";
  const std::string series = series_of(remote_id);
  // An occurrence already exists under its instance id: a new override is an update.
  auto answer = is_new == IsNew::yes && remote_id.find('_') == std::string::npos
                    ? insert_event(calendar_remote_id, event.uid, std::move(body), updates)
                    : update_event(calendar_remote_id, remote_id, etag, is_new, event, std::move(body), updates);
  if (!answer) return tl::unexpected(answer.error());

  // The answer is completed before it is mapped back. A missing UID would make the mapping use
  // Google's id as UID, and a missing recurringEventId would turn an override into a separate
  // event.
  json copy = answer->body.is_object() ? answer->body : json::object();
  if (!event.recurrence_id) {
    if (!text_at(copy, "iCalUID")) copy["iCalUID"] = event.uid;
  } else if (!text_at(copy, "recurringEventId")) {
    copy["recurringEventId"] = series;
    copy["originalStartTime"] = json(google::google_date_time_json(*event.recurrence_id, zone));
    copy["iCalUID"] = event.uid;
  }
  PutResult result;
  result.remote_id = text_at(copy, "id").value_or(remote_id);
  result.etag = text_at(copy, "etag");
  if (!result.etag) result.etag = answer->etag;
  result.ics = google::google_event_to_ical(copy);
  return result;
}

// The body is copied into the first request, not moved, because the PATCH after a duplicate needs
// it again.
SyncResult<google::Answer> GoogleProvider::insert_event(const std::string& calendar_id, const std::string& uid,
                                                       nlohmann::ordered_json body, const std::string& updates) {
  auto answer =
      send({"POST", events_url(calendar_id) + "?sendUpdates=" + updates + "&conferenceDataVersion=1", {}, body});
  if (answer || answer.error().kind != SyncError::Kind::Duplicate) return answer;
  // Google keeps a deleted event's UID: the insert revives that event.
  auto found = find_by_uid(calendar_id, uid, true);
  if (!found) return tl::unexpected(found.error());
  if (!*found) return tl::unexpected(SyncError::duplicate());
  // The event found may be a deleted one, whose status is cancelled, and a PATCH leaves unsent
  // fields as they are. Without an explicit status it would stay deleted.
  if (!body.contains("status")) body["status"] = "confirmed";
  body.erase("iCalUID");
  return send({"PATCH", event_url(calendar_id, **found) + "?sendUpdates=" + updates, {}, body});
}

SyncResult<google::Answer> GoogleProvider::update_event(const std::string& calendar_id, const std::string& event_id,
                                                       const std::optional<std::string>& etag, IsNew is_new,
                                                       const Event& event, nlohmann::ordered_json body,
                                                       const std::string& updates) {
  if (event.recurrence_id) body.erase("iCalUID");
  std::vector<std::pair<std::string, std::string>> headers;
  // A new override has no entity tag of its own to match, so the condition is sent for known
  // objects only.
  if (etag && is_new == IsNew::no) headers.emplace_back("If-Match", *etag);  // GO3
  auto answer = send({"PATCH", event_url(calendar_id, event_id) + "?sendUpdates=" + updates, headers, body});
  // The second try needs all three: the event was not found, the text is an override, and the
  // override is new. A known event that is gone stays NotFound for the caller.
  if (answer || answer.error().kind != SyncError::Kind::NotFound || !event.recurrence_id || is_new == IsNew::no)
    return answer;
  // The series was created here and took Google's id on its insert: the
  // override's id, made from the placeholder, names no event there.
  auto found = find_by_uid(calendar_id, event.uid, false);
  if (!found) return tl::unexpected(found.error());
  if (!*found) return tl::unexpected(SyncError::not_found());
  // For example, a placeholder id "ab12_20240105T090000Z" becomes "xyz_20240105T090000Z" once the
  // UID search shows that the series is stored as "xyz".
  const std::string instance = google::google_instance_id(**found, *event.recurrence_id);
  return send({"PATCH", event_url(calendar_id, instance) + "?sendUpdates=" + updates, {}, body});
}

// With a known tag, a deletion of something changed elsewhere comes back as Conflict; with none,
// it is sent without a condition.
SyncResult<void> GoogleProvider::delete_object(const std::string& calendar_remote_id, const std::string& remote_id,
                                               const std::optional<std::string>& etag) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (etag) headers.emplace_back("If-Match", *etag);
  auto answer =
      send({"DELETE", event_url(calendar_remote_id, remote_id) + "?sendUpdates=all", headers, std::nullopt});
  // Already gone there (404, or 410 for a deleted event): deleted all the same.
  if (!answer && answer.error().kind != SyncError::Kind::NotFound) return tl::unexpected(answer.error());
  return {};
}

// Removing the dashes leaves 32 hexadecimal digits. The id must not contain "_", which put reads
// as the sign of an occurrence and would send to the update path instead of the insert.
std::optional<std::string> GoogleProvider::new_remote_id(const std::string&, const std::string&) {
  std::string id = model::new_uuid();
  std::erase(id, '-');
  return id;
}

std::optional<std::string> GoogleProvider::instance_remote_id(const std::string& series_remote_id,
                                                              const When& recurrence_id) {
  return google::google_instance_id(series_remote_id, recurrence_id);
}
