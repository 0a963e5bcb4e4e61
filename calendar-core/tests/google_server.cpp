// google_server.cpp: the fake Google Calendar API v3.
#include "google_server.h"

#include <algorithm>
#include <sstream>

#include <date/date.h>
#include <fmt/format.h>

namespace google_test {
namespace {

using nlohmann::json;

// Answers calendar requests over HTTP from state held in memory. Each route passes through admit,
// which logs the request, checks its token and spends a queued fault; when it lets the request
// through, a handler works on the stored calendars. Changes to an event end in touch, which raises
// one shared counter that gives the tag, the updated time and the position sync tokens are
// compared with. Tests alter the same state directly through the public methods. The mutex is not
// recursive, so code holding it must not call a method that locks it again.
json error_body(int status, const std::string& reason, const std::string& message) {
  return {{"error",
           {{"errors", json::array({{{"domain", "global"}, {"reason", reason}, {"message", message}}})},
            {"code", status},
            {"message", message}}}};
}

void answer_error(httplib::Response& res, int status, const std::string& reason, const std::string& message) {
  res.status = status;
  res.set_content(error_body(status, reason, message).dump(), "application/json");
}

void answer_json(httplib::Response& res, const json& body, int status = 200) {
  res.status = status;
  if (body.contains("etag") && body["etag"].is_string()) res.set_header("ETag", body["etag"].get<std::string>());
  res.set_content(body.dump(), "application/json");
}

std::string text_of(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_cancelled(const json& j) { return text_of(j, "status") == "cancelled"; }

bool is_recurring(const json& j) {
  auto r = j.find("recurrence");
  return r != j.end() && r->is_array() && !r->empty();
}

std::string stamp(std::uint64_t counter) {
  // A distinct, increasing time per change: 2026-01-01 plus `counter` seconds.
  return date::format("%Y-%m-%dT%H:%M:%S.000Z",
                      date::sys_days(date::year(2026) / 1 / 1) + std::chrono::seconds(counter));
}

// The original start of "{series}_{suffix}": "YYYYMMDD" or "YYYYMMDDTHHMMSSZ".
std::optional<json> original_start(const std::string& suffix, const json& series_start) {
  std::istringstream in(suffix);
  // Eight characters mean an all-day series, whose occurrences are named by date alone: "20260112"
  // becomes {"date": "2026-01-12"}. Other lengths must parse as a UTC time.
  if (suffix.size() == 8) {
    date::year_month_day d;
    in >> date::parse("%Y%m%d", d);
    if (in.fail()) return std::nullopt;
    return json{{"date", date::format("%Y-%m-%d", d)}};
  }
  date::sys_seconds at;
  in >> date::parse("%Y%m%dT%H%M%SZ", at);
  if (in.fail()) return std::nullopt;
  json out{{"dateTime", date::format("%Y-%m-%dT%H:%M:%SZ", at)}};
  // The instant stays in UTC; the series' zone is only copied beside it, so "20260112T093000Z"
  // keeps 09:30Z even with Europe/Madrid as timeZone.
  if (series_start.contains("timeZone")) out["timeZone"] = series_start["timeZone"];
  return out;
}

// Paging: the token is "pg+/{offset}", with the characters a client must
// percent-encode.
std::size_t page_offset(const httplib::Request& req) {
  // No token means the first page. A token with another prefix gives npos, which the listings turn
  // into a 400; "pg+/250" gives 250.
  if (!req.has_param("pageToken")) return 0;
  std::string t = req.get_param_value("pageToken");
  if (!t.starts_with("pg+/")) return std::string::npos;
  return std::stoul(t.substr(4));
}

// Returns the items from offset on, at most size of them, and writes nextPageToken into out only
// when more remain. With 3 items and size 2, offset 0 gives two items and "pg+/2"; offset 2 gives
// the last one and no token. An offset past the end gives an empty page.
template <class T>
json page_of(const std::vector<T>& items, std::size_t offset, std::size_t size, json& out) {
  auto page = json::array();
  for (std::size_t i = offset; i < items.size() && i < offset + size; ++i) page.push_back(items[i]);
  if (offset + size < items.size()) out["nextPageToken"] = fmt::format("pg+/{}", offset + size);
  return page;
}

}  // namespace

FakeGoogle::FakeGoogle(std::string account_email) : email_(std::move(account_email)) { install_routes(); }

void FakeGoogle::accept_token(const std::string& token) {
  std::scoped_lock lock(mutex_);
  tokens_.insert(token);
}

void FakeGoogle::revoke_token(const std::string& token) {
  std::scoped_lock lock(mutex_);
  tokens_.erase(token);
}

void FakeGoogle::add_calendar(json entry) {
  std::scoped_lock lock(mutex_);
  // Indexing creates the calendar's empty event store; without it list_events and insert would
  // answer 404 for a calendar that the list shows.
  calendars_[text_of(entry, "id")];
  calendar_list_.push_back(std::move(entry));
}

void FakeGoogle::set_page_size(std::size_t n) {
  std::scoped_lock lock(mutex_);
  page_size_ = n;
}

// Must run after a change while the mutex is held: the raised counter is what incremental listings
// compare, and the tag is what If-Match compares. The first change gives changed 1, the tag "3001"
// in quotes and an updated time of 2026-01-01T00:00:01.000Z.
void FakeGoogle::touch(Stored& s) {
  s.changed = ++counter_;
  s.resource["etag"] = fmt::format("\"{}\"", 3000 + counter_);
  s.resource["updated"] = stamp(counter_);
}

json FakeGoogle::add_event(const std::string& calendar, json resource) {
  std::scoped_lock lock(mutex_);
  Stored s;
  if (!resource.contains("id")) resource["id"] = fmt::format("ev{}", ++next_id_);
  const std::string id = resource["id"];
  if (!resource.contains("iCalUID")) resource["iCalUID"] = id + "@google.com";
  if (!resource.contains("status")) resource["status"] = "confirmed";
  resource["kind"] = "calendar#event";
  resource["htmlLink"] = "https://www.google.com/calendar/event?eid=" + id;
  // touch below raises the counter by one, so taking counter_ + 1 here makes created equal to
  // updated for a new event.
  resource["created"] = stamp(counter_ + 1);
  if (!resource.contains("organizer")) resource["organizer"] = {{"email", email_}, {"self", true}};
  if (!resource.contains("sequence")) resource["sequence"] = 0;
  s.resource = std::move(resource);
  touch(s);
  calendars_[calendar].events.push_back(s);
  return s.resource;
}

json FakeGoogle::add_timed(const std::string& calendar, const std::string& id, const std::string& summary,
                           const json& extra) {
  json r = {{"id", id},
            {"summary", summary},
            {"start", {{"dateTime", "2026-01-05T09:30:00Z"}, {"timeZone", "Europe/Madrid"}}},
            {"end", {{"dateTime", "2026-01-05T10:30:00Z"}, {"timeZone", "Europe/Madrid"}}}};
  for (const auto& [k, v] : extra.items()) r[k] = v;
  return add_event(calendar, std::move(r));
}

json FakeGoogle::edit_event(const std::string& calendar, const std::string& id, const json& patch) {
  std::scoped_lock lock(mutex_);
  Stored* s = find(calendar, id);
  if (!s) return nullptr;
  for (const auto& [key, value] : patch.items()) s->resource[key] = value;
  touch(*s);
  return s->resource;
}

void FakeGoogle::delete_event(const std::string& calendar, const std::string& id) {
  std::scoped_lock lock(mutex_);
  Stored* s = find(calendar, id);
  if (!s) s = occurrence(calendar, id);
  if (!s) return;
  s->resource["status"] = "cancelled";
  touch(*s);
}

json FakeGoogle::event(const std::string& calendar, const std::string& id) const {
  std::scoped_lock lock(mutex_);
  const Stored* s = find(calendar, id);
  return s ? s->resource : json(nullptr);
}

std::vector<json> FakeGoogle::events(const std::string& calendar) const {
  std::scoped_lock lock(mutex_);
  std::vector<json> out;
  if (auto c = calendars_.find(calendar); c != calendars_.end())
    for (const Stored& s : c->second.events) out.push_back(s.resource);
  return out;
}

void FakeGoogle::expire_sync_tokens() {
  std::scoped_lock lock(mutex_);
  // Tokens carry the counter value, and list_events refuses those below valid_from_. With the
  // counter at 2, valid_from_ becomes 3: "sync-2" is refused, and a listing after the next change
  // hands out "sync-3", which is accepted.
  valid_from_ = counter_ + 1;
}

void FakeGoogle::fail_next(int status, std::string reason, std::string message, std::optional<std::string> raw) {
  std::scoped_lock lock(mutex_);
  faults_.push_back({status, std::move(reason), std::move(message), std::move(raw)});
}

std::vector<LoggedRequest> FakeGoogle::requests() const {
  std::scoped_lock lock(mutex_);
  return log_;
}

void FakeGoogle::clear_requests() {
  std::scoped_lock lock(mutex_);
  log_.clear();
}

// The pointer goes into the events vector, so it holds only until the next push_back and must be
// used under the same lock.
FakeGoogle::Stored* FakeGoogle::find(const std::string& calendar, const std::string& id) {
  auto c = calendars_.find(calendar);
  if (c == calendars_.end()) return nullptr;
  auto it = std::find_if(c->second.events.begin(), c->second.events.end(),
                         [&](const Stored& s) { return text_of(s.resource, "id") == id; });
  return it == c->second.events.end() ? nullptr : &*it;
}

const FakeGoogle::Stored* FakeGoogle::find(const std::string& calendar, const std::string& id) const {
  return const_cast<FakeGoogle*>(this)->find(calendar, id);
}

FakeGoogle::Stored* FakeGoogle::occurrence(const std::string& calendar, const std::string& id) {
  // The first underscore splits the id, so a series whose own id has one cannot be found this way.
  // "s_20260112T093000Z" gives series "s" and the rest as the original start.
  const auto cut = id.find('_');
  if (cut == std::string::npos) return nullptr;
  const Stored* series = find(calendar, id.substr(0, cut));
  if (!series || !is_recurring(series->resource) || is_cancelled(series->resource)) return nullptr;
  const json& master = series->resource;
  auto original = original_start(id.substr(cut + 1), master.value("start", json::object()));
  if (!original) return nullptr;
  // The exception starts as a copy of the series, including its UID and its etag: until touch
  // runs, an If-Match is compared with the series' tag. Dropping recurrence keeps the exception
  // from being taken for a series itself.
  json r = master;
  r.erase("recurrence");
  r["id"] = id;
  r["recurringEventId"] = master["id"];
  r["originalStartTime"] = *original;
  r["start"] = *original;
  r["end"] = *original;  // the test patches the times it means; the length is not derived here
  Stored s;
  s.resource = std::move(r);
  // push_back may move the vector's storage, which would leave series and master dangling; neither
  // is used after this, and the result is taken afresh from the back.
  calendars_[calendar].events.push_back(s);
  return &calendars_[calendar].events.back();
}

// What a listing shows of an event. A deleted event is only its id and
// status; a cancelled occurrence keeps which occurrence it was.
json FakeGoogle::listed(const Stored& s) const {
  const json& r = s.resource;
  if (!is_cancelled(r) || r.contains("recurringEventId")) return r;
  return {{"kind", "calendar#event"}, {"etag", r["etag"]}, {"id", r["id"]}, {"status", "cancelled"}};
}

bool FakeGoogle::admit(const httplib::Request& req, httplib::Response& res) {
  std::scoped_lock lock(mutex_);
  LoggedRequest logged;
  logged.method = req.method;
  logged.target = req.target;
  logged.path = req.path;
  for (const auto& [k, v] : req.params) logged.query.emplace(k, v);
  if (req.has_header("If-Match")) logged.if_match = req.get_header_value("If-Match");
  const std::string auth = req.get_header_value("Authorization");
  if (auth.starts_with("Bearer ")) logged.token = auth.substr(7);
  // The last argument turns exceptions off: a body that is not JSON is logged as a discarded value
  // instead of throwing in the server thread.
  if (!req.body.empty()) logged.body = json::parse(req.body, nullptr, false);
  // Logged before any check, so a test also sees the requests that were refused.
  log_.push_back(logged);

  if (!tokens_.contains(logged.token)) {
    answer_error(res, 401, "authError", "Invalid Credentials");
    return false;
  }
  // Faults are taken in queue order, one per request, and only by requests with an accepted token;
  // a 401 leaves the queue as it was.
  if (!faults_.empty()) {
    Fault f = faults_.front();
    faults_.erase(faults_.begin());
    if (f.raw) {
      res.status = f.status;
      res.set_content(*f.raw, "text/plain");
    } else {
      answer_error(res, f.status, f.reason, f.message);
    }
    return false;
  }
  return true;
}

// Each path segment in parentheses is a capture, so matches[1] is the calendar and matches[2] the
// event. admit releases the mutex before the handler locks it again; when it returns false the
// answer is already written and the handler must not run.
void FakeGoogle::install_routes() {
  httplib::Server& s = stand_in_.server();
  s.Get("/calendar/v3/users/me/calendarList", [this](const httplib::Request& req, httplib::Response& res) {
    if (admit(req, res)) list_calendars(req, res);
  });
  s.Get(R"(/calendar/v3/calendars/([^/]+)/events)", [this](const httplib::Request& req, httplib::Response& res) {
    if (admit(req, res)) list_events(req.matches[1], req, res);
  });
  s.Post(R"(/calendar/v3/calendars/([^/]+)/events)", [this](const httplib::Request& req, httplib::Response& res) {
    if (admit(req, res)) insert(req.matches[1], req, res);
  });
  s.Patch(R"(/calendar/v3/calendars/([^/]+)/events/([^/]+))",
          [this](const httplib::Request& req, httplib::Response& res) {
            if (admit(req, res)) patch(req.matches[1], req.matches[2], req, res);
          });
  s.Delete(R"(/calendar/v3/calendars/([^/]+)/events/([^/]+))",
           [this](const httplib::Request& req, httplib::Response& res) {
             if (admit(req, res)) remove(req.matches[1], req.matches[2], req, res);
           });
}

void FakeGoogle::list_calendars(const httplib::Request& req, httplib::Response& res) {
  std::scoped_lock lock(mutex_);
  const std::size_t offset = page_offset(req);
  if (offset == std::string::npos) return answer_error(res, 400, "invalid", "Invalid page token value.");
  json out{{"kind", "calendar#calendarList"}, {"etag", "\"list\""}};
  out["items"] = page_of(calendar_list_, offset, page_size_, out);
  answer_json(res, out);
}

void FakeGoogle::list_events(const std::string& calendar, const httplib::Request& req, httplib::Response& res) {
  std::scoped_lock lock(mutex_);
  auto c = calendars_.find(calendar);
  if (c == calendars_.end()) return answer_error(res, 404, "notFound", "Not Found");
  const bool show_deleted = req.get_param_value("showDeleted") == "true";

  std::vector<json> selected;
  // A UID look-up ignores paging and sync tokens and returns whole resources, not the short form
  // of listed. Exceptions copy the UID of their series, so they come back with it.
  if (req.has_param("iCalUID")) {
    const std::string uid = req.get_param_value("iCalUID");
    for (const Stored& s : c->second.events)
      if (text_of(s.resource, "iCalUID") == uid && (show_deleted || !is_cancelled(s.resource)))
        selected.push_back(s.resource);
    json out{{"kind", "calendar#events"}};
    out["items"] = page_of(selected, 0, selected.size() + 1, out);
    return answer_json(res, out);
  }

  std::optional<std::uint64_t> since;
  if (req.has_param("syncToken")) {
    const std::string token = req.get_param_value("syncToken");
    if (!token.starts_with("sync-")) return answer_error(res, 400, "invalid", "Invalid sync token value.");
    since = std::stoull(token.substr(5));
    if (*since < valid_from_)
      return answer_error(res, 410, "fullSyncRequired", "Sync token is no longer valid, a full sync is required.");
  }
  // With "sync-4", events changed at 5 or later are selected and one changed at 4 is not.
  // showDeleted matters only without a token.
  for (const Stored& s : c->second.events) {
    // An incremental listing has every change, deletions included.
    if (since ? s.changed > *since : (show_deleted || !is_cancelled(s.resource))) selected.push_back(listed(s));
  }
  const std::size_t offset = page_offset(req);
  if (offset == std::string::npos) return answer_error(res, 400, "invalid", "Invalid page token value.");
  json out{{"kind", "calendar#events"}, {"summary", calendar}, {"timeZone", "Europe/Madrid"}};
  out["items"] = page_of(selected, offset, page_size_, out);
  // Only the last page carries the sync token, so a client that stops early has none to continue
  // from.
  if (!out.contains("nextPageToken")) out["nextSyncToken"] = fmt::format("sync-{}", counter_);
  answer_json(res, out);
}

void FakeGoogle::insert(const std::string& calendar, const httplib::Request& req, httplib::Response& res) {
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("start") || !body.contains("end"))
    return answer_error(res, 400, "required", "Missing end time.");
  {
    // The lock ends with this block because add_event takes the same mutex; holding it across that
    // call would deadlock.
    std::scoped_lock lock(mutex_);
    if (!calendars_.contains(calendar)) return answer_error(res, 404, "notFound", "Not Found");
    // Google keeps the UIDs of deleted events too.
    const std::string uid = text_of(body, "iCalUID");
    // A request without a UID clashes with nothing. Exceptions are skipped because they repeat the
    // UID of their series.
    for (const Stored& s : calendars_[calendar].events)
      if (!uid.empty() && text_of(s.resource, "iCalUID") == uid && !s.resource.contains("recurringEventId"))
        return answer_error(res, 409, "duplicate", "The requested identifier already exists.");
  }
  body.erase("id");
  answer_json(res, add_event(calendar, std::move(body)));
}

void FakeGoogle::patch(const std::string& calendar, const std::string& id, const httplib::Request& req,
                       httplib::Response& res) {
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) return answer_error(res, 400, "parseError", "Parse Error");
  std::scoped_lock lock(mutex_);
  Stored* s = find(calendar, id);
  if (!s) s = occurrence(calendar, id);
  if (!s) return answer_error(res, 404, "notFound", "Not Found");
  if (req.has_header("If-Match") && req.get_header_value("If-Match") != text_of(s->resource, "etag"))
    return answer_error(res, 412, "conditionNotMet", "Precondition Failed");
  // The UID and the ids are the service's; a patch replaces whole fields.
  for (const char* fixed : {"id", "iCalUID", "recurringEventId", "originalStartTime", "etag", "kind", "htmlLink"})
    body.erase(fixed);
  // A null removes the field and other values replace it whole, nested objects and arrays
  // included. Fields the client may not set were dropped from the body above, so they are ignored
  // rather than refused.
  for (const auto& [key, value] : body.items()) {
    if (value.is_null()) s->resource.erase(key);
    else s->resource[key] = value;
  }
  touch(*s);
  answer_json(res, s->resource);
}

void FakeGoogle::remove(const std::string& calendar, const std::string& id, const httplib::Request& req,
                        httplib::Response& res) {
  std::scoped_lock lock(mutex_);
  Stored* s = find(calendar, id);
  if (!s) s = occurrence(calendar, id);
  if (!s) return answer_error(res, 404, "notFound", "Not Found");
  // Tested before If-Match, so deleting twice gives 410 even with an old tag.
  if (is_cancelled(s->resource)) return answer_error(res, 410, "deleted", "Resource has been deleted");
  if (req.has_header("If-Match") && req.get_header_value("If-Match") != text_of(s->resource, "etag"))
    return answer_error(res, 412, "conditionNotMet", "Precondition Failed");
  // The event stays stored as cancelled: later incremental listings can report it, and its UID
  // still blocks an insert.
  s->resource["status"] = "cancelled";
  touch(*s);
  res.status = 204;
}

}  // namespace google_test
