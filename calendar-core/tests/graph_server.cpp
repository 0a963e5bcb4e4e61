// graph_server.cpp: the fake Graph calendar service.
#include "graph_server.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include <date/date.h>
#include <fmt/format.h>

#include "ical/tz.h"

namespace graph_test {
namespace {

using nlohmann::json;

// Cuts the text at the first dot, so "2026-06-17T12:00:00.0000000" reads as 12:00:00. The stream
// is not checked for its end, so text after the seconds is ignored. Unreadable text gives nullopt.
std::optional<date::local_seconds> read_wall(const std::string& text) {
  std::istringstream in(text.substr(0, text.find('.')));
  date::local_seconds t;
  in >> date::parse("%Y-%m-%dT%H:%M:%S", t);
  if (in.fail()) return std::nullopt;
  return t;
}

// Adds the seven-digit fraction Graph writes. The time has whole seconds, so the zeros lose
// nothing.
std::string wall_text(date::local_seconds t) { return date::format("%Y-%m-%dT%H:%M:%S", t) + ".0000000"; }

// Falls back to UTC when timeZone is absent, is not a string or names no known zone.
tz::Zone zone_of(const json& dt) {
  if (dt.contains("timeZone") && dt["timeZone"].is_string())
    if (auto z = tz::resolve_tzid(dt["timeZone"].get<std::string>())) return *z;
  return tz::Zone::utc();
}

// The instant of a Graph date-time object, as the service reads it.
std::int64_t instant_of(const json& dt) {
  auto wall = read_wall(dt.value("dateTime", ""));
  // An absent or unreadable dateTime counts as the start of 1970 instead of failing the request.
  if (!wall) return 0;
  return tz::local_to_utc(*wall, zone_of(dt)).time_since_epoch().count();
}

json utc_form(const json& dt) {
  // Goes through the instant, so 14:00 in Madrid in June becomes 12:00 with timeZone UTC. The
  // count of seconds is then relabelled as a local time, because wall_text formats only those.
  const tz::Instant at{std::chrono::seconds(instant_of(dt))};
  return {{"dateTime", wall_text(date::local_seconds(at.time_since_epoch()))}, {"timeZone", "UTC"}};
}

// The pattern asks for a literal Z, so a window bound with an offset or without a zone gives
// nullopt, which delta answers with 400.
std::optional<std::int64_t> read_utc_param(const std::string& text) {
  std::istringstream in(text);
  date::sys_seconds t;
  in >> date::parse("%Y-%m-%dT%H:%M:%SZ", t);
  if (in.fail()) return std::nullopt;
  return t.time_since_epoch().count();
}

// A path segment as the service writes ids into its links.
std::string encoded(const std::string& id) {
  // Escapes everything outside the unreserved characters, so "AAMkcal/1+x=" becomes
  // "AAMkcal%2F1%2Bx%3D". A bare slash would split the id in two when the link comes back to
  // segments.
  std::string out;
  // The bytes are taken as unsigned because isalnum is undefined for negative values.
  for (unsigned char c : id) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Splits the path first and decodes each piece afterwards, so an id with an escaped slash stays
// one segment: "/v1.0/me/events/AAMk%2F1" ends in "AAMk/1". The query is cut off before that.
std::vector<std::string> segments(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  std::vector<std::string> out;
  std::size_t pos = 1;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    // The false keeps a plus sign as it is instead of turning it into a space, since ids contain
    // it.
    out.push_back(httplib::detail::decode_url(path.substr(pos, slash - pos), false));
    pos = slash + 1;
  }
  return out;
}

std::string header(const httplib::Request& req, const char* name) {
  return req.has_header(name) ? req.get_header_value(name) : std::string();
}

// The 18 is the length of "odata.maxpagesize=". The result is at least 1, because a page of no
// items would never move the offset forward.
std::size_t asked_page(const std::string& prefer, std::size_t fallback) {
  auto at = prefer.find("odata.maxpagesize=");
  if (at == std::string::npos) return fallback;
  return std::max<std::size_t>(1, std::strtoul(prefer.c_str() + at + 18, nullptr, 10));
}

// The occurrence dates of a pattern and range, from the start date.
std::vector<date::local_days> pattern_dates(const json& recurrence, date::local_days start) {
  static const char* kNames[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  const json& p = recurrence["pattern"];
  const json& r = recurrence["range"];
  const std::string type = p.value("type", "");
  // At least 1, since the interval is a divisor below.
  const int interval = std::max(1, p.value("interval", 1));
  std::size_t count = SIZE_MAX;
  // A range with no end stops 1464 days after the start. The same limit holds for a numbered
  // range, and for an endDate that cannot be read.
  date::local_days until = start + date::days(4 * 366);
  if (r.value("type", "") == "numbered") count = r.value("numberOfOccurrences", 0);
  if (r.value("type", "") == "endDate") {
    std::istringstream in(r.value("endDate", ""));
    date::local_days d;
    in >> date::parse("%Y-%m-%d", d);
    if (!in.fail()) until = d;
  }
  std::vector<date::local_days> out;
  // Weeks are counted from the Monday of the start's week. For a start on Wednesday 17 June 2026
  // that is the 15th, so an interval of 2 skips the 22nd to the 28th and goes on from the 29th.
  const date::local_days week0 = start - (date::weekday(start) - date::Monday);
  // Tests one day at a time. The end date is included, and only days that match use up the count.
  for (date::local_days d = start; d <= until && out.size() < count; d += date::days(1)) {
    bool hit = false;
    if (type == "daily") {
      hit = (d - start).count() % interval == 0;
    } else if (type == "weekly") {
      const auto weeks = (d - week0).count() / 7;
      const std::string name = kNames[date::weekday(d).c_encoding()];
      for (const auto& n : p.value("daysOfWeek", json::array()))
        if (n == name && weeks % interval == 0) hit = true;
    } else if (type == "absoluteMonthly") {
      // Compares calendar months, so a dayOfMonth of 31 skips the shorter months instead of moving
      // to their last day.
      const date::year_month_day ymd{d}, s{start};
      const int months = (int(ymd.year()) - int(s.year())) * 12 + (int(unsigned(ymd.month())) - int(unsigned(s.month())));
      hit = unsigned(ymd.day()) == unsigned(p.value("dayOfMonth", 1)) && months % interval == 0;
    }
    if (hit) out.push_back(d);
  }
  return out;
}

}  // namespace

// The four methods send every path to handle, which does the routing itself. Requests run on the
// server's threads while a test calls the public methods, so both sides take mutex_ before they
// touch the shared state.
FakeGraph::FakeGraph() {
  auto route = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  stand_in_.server().Get(".*", route);
  stand_in_.server().Post(".*", route);
  stand_in_.server().Patch(".*", route);
  stand_in_.server().Delete(".*", route);
}

// Ends in the segment that handle expects first in each path.
std::string FakeGraph::root() const { return stand_in_.base() + "/v1.0"; }

// Sets the clock from which touch stamps lastModifiedDateTime. It does not move by itself.
void FakeGraph::set_now(std::int64_t unix_seconds) {
  std::scoped_lock lock(mutex_);
  now_ = unix_seconds;
}
void FakeGraph::advance_days(std::int64_t days) {
  std::scoped_lock lock(mutex_);
  now_ += days * 86'400;
}
std::int64_t FakeGraph::now() const {
  std::scoped_lock lock(mutex_);
  return now_;
}
// From here on, handle answers 401 to a request whose Authorization is not "Bearer " and this
// token.
void FakeGraph::set_token(std::string token) {
  std::scoped_lock lock(mutex_);
  token_ = std::move(token);
}
// An upper limit: a client can ask for smaller pages through Prefer, but not for larger ones.
void FakeGraph::set_page_size(std::size_t n) {
  std::scoped_lock lock(mutex_);
  page_size_ = n;
}
// Applies to one request, the next to arrive whatever it asks for. A second call before then
// replaces the first.
void FakeGraph::fail_next(int status, json body, std::string retry_after) {
  std::scoped_lock lock(mutex_);
  fail_next_ = {status, {std::move(body), std::move(retry_after)}};
}
void FakeGraph::forget_delta_tokens() {
  std::scoped_lock lock(mutex_);
  // Marks the tokens issued so far, so delta answers them with 410 and the client has to read its
  // window anew. Tokens issued later work.
  for (auto& [name, token] : tokens_) token.forgotten = true;
}
// Changes only the host and port written into next and delta links. An empty text restores the
// server's own address.
void FakeGraph::set_link_authority(std::string authority) {
  std::scoped_lock lock(mutex_);
  link_authority_ = std::move(authority);
}

// The caller holds mutex_. The counter also numbers the skip and delta tokens. With ids_ at 4,
// new_id("cal") gives "AAMkcal/5+x=".
std::string FakeGraph::new_id(const std::string& hint) {
  // Graph ids are base64 texts: "/", "+" and "=" are common in them.
  return fmt::format("AAMk{}/{}+x=", hint, ++ids_);
}

// Has to follow each change to an event. The new seq is both its etag and its place in the order
// of changes, so without it a stale If-Match would pass and a delta would not report the change.
// The caller holds mutex_.
void FakeGraph::touch(Stored& s) {
  s.seq = ++seq_;
  s.event["lastModifiedDateTime"] =
      date::format("%Y-%m-%dT%H:%M:%SZ", date::sys_seconds(std::chrono::seconds(now_)));
}

std::string FakeGraph::etag_of(const Stored& s) const { return fmt::format("W/\"{}\"", s.seq); }

std::string FakeGraph::add_calendar(const std::string& name, bool can_edit, bool is_default) {
  std::scoped_lock lock(mutex_);
  std::string id = new_id("cal");
  calendars_.push_back(
      {{"id", id}, {"name", name}, {"hexColor", "#2266aa"}, {"canEdit", can_edit}, {"isDefaultCalendar", is_default}});
  return id;
}

// Keeps an id, type or iCalUId that the test supplies and fills in those left out. An id already
// in use replaces the stored event.
std::string FakeGraph::add_event(const std::string& calendar, json event) {
  std::scoped_lock lock(mutex_);
  std::string id = event.contains("id") ? event["id"].get<std::string>() : new_id("ev");
  event["id"] = id;
  if (!event.contains("type")) event["type"] = "singleInstance";
  if (!event.contains("iCalUId")) event["iCalUId"] = "uid-" + id;
  Stored s{std::move(event), calendar, 0, false};
  touch(s);
  events_[id] = std::move(s);
  return id;
}

// Stores the series as separate events: one per date, then the master. It takes no lock, because
// add_series and handle already hold mutex_. The master needs a start and an end that read_wall
// accepts.
std::string FakeGraph::store_series(const std::string& calendar, json master) {
  std::string id = new_id("series");
  master["id"] = id;
  master["type"] = "seriesMaster";
  if (!master.contains("iCalUId")) master["iCalUId"] = "uid-" + id;
  const auto start = read_wall(master["start"].value("dateTime", ""));
  const auto end = read_wall(master["end"].value("dateTime", ""));
  // Splits the start into day and time of day. From 14:00 to 15:00 on 17 June, the occurrence of
  // the 24th runs from 14:00 to 15:00 on the 24th. The sums use wall time, so the hour stays the
  // same when the clocks change.
  const date::local_days first = date::floor<date::days>(*start);
  const auto time_of_day = *start - first;
  const auto length = *end - *start;
  for (date::local_days d : pattern_dates(master["recurrence"], first)) {
    // A copy of the master keeps its texts and time zones. The rule is removed, and seriesMasterId
    // is what ties the occurrence to its series.
    json occ = master;
    occ.erase("recurrence");
    occ["id"] = id + "_" + date::format("%Y%m%d", d);
    occ["type"] = "occurrence";
    occ["seriesMasterId"] = id;
    occ["iCalUId"] = master["iCalUId"].get<std::string>() + date::format("-%Y%m%d", d);
    occ["start"]["dateTime"] = wall_text(d + time_of_day);
    occ["end"]["dateTime"] = wall_text(d + time_of_day + length);
    Stored s{std::move(occ), calendar, 0, false};
    touch(s);
    events_[s.event["id"].get<std::string>()] = std::move(s);
  }
  Stored s{std::move(master), calendar, 0, false};
  touch(s);
  events_[id] = std::move(s);
  return id;
}

std::string FakeGraph::add_series(const std::string& calendar, json master) {
  std::scoped_lock lock(mutex_);
  return store_series(calendar, std::move(master));
}

// Stands for a change made elsewhere. It patches this event alone, where a PATCH to a master also
// reaches its occurrences. An unknown id throws, and a null in the patch removes the key.
void FakeGraph::change_event(const std::string& id, const json& patch) {
  std::scoped_lock lock(mutex_);
  Stored& s = events_.at(id);
  s.event.merge_patch(patch);
  touch(s);
}

void FakeGraph::remove_event(const std::string& id) {
  std::scoped_lock lock(mutex_);
  Stored& s = events_.at(id);
  // The event stays in the map as removed, because a later delta has to report its id.
  s.removed = true;
  touch(s);
}

std::optional<json> FakeGraph::event(const std::string& id) const {
  std::scoped_lock lock(mutex_);
  auto it = events_.find(id);
  if (it == events_.end() || it->second.removed) return std::nullopt;
  json e = it->second.event;
  e["@odata.etag"] = etag_of(it->second);
  return e;
}

// Lists occurrences and exceptions by start instant, with the id deciding ties, so a moved
// instance appears at its new place.
std::vector<std::string> FakeGraph::instances(const std::string& master_id) const {
  std::scoped_lock lock(mutex_);
  std::vector<std::pair<std::int64_t, std::string>> found;
  for (const auto& [id, s] : events_)
    if (!s.removed && s.event.value("seriesMasterId", "") == master_id)
      found.emplace_back(instant_of(s.event["start"]), id);
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [at, id] : found) out.push_back(id);
  return out;
}

// Counts masters as well as their instances: a series of three occurrences is four events.
std::size_t FakeGraph::event_count() const {
  std::scoped_lock lock(mutex_);
  return std::count_if(events_.begin(), events_.end(), [](const auto& e) { return !e.second.removed; });
}

std::vector<FakeGraph::Seen> FakeGraph::requests() const {
  std::scoped_lock lock(mutex_);
  return seen_;
}
void FakeGraph::clear_requests() {
  std::scoped_lock lock(mutex_);
  seen_.clear();
}

// A null body sends the status alone, as the 202 and 204 answers need.
void FakeGraph::answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  if (!body.is_null()) res.set_content(body.dump(), "application/json");
}

void FakeGraph::error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  answer(res, status, {{"error", {{"code", code}, {"message", message}}}});
}

std::string FakeGraph::link(const std::string& path_and_query) const {
  const std::string authority = link_authority_.empty() ? stand_in_.base() : "http://" + link_authority_;
  return authority + "/v1.0" + path_and_query;
}

// Works on a copy, so the stored event keeps the zone it was written with when the client asks for
// UTC.
json FakeGraph::shown(const Stored& s, bool utc) const {
  json e = s.event;
  e["@odata.etag"] = etag_of(s);
  if (utc) {
    e["start"] = utc_form(e["start"]);
    e["end"] = utc_form(e["end"]);
  }
  return e;
}

// A master is in the window when one of its remaining instances is. The recursion goes one level
// down, since instances are not masters.
bool FakeGraph::in_window(const Stored& s, std::int64_t start, std::int64_t end) const {
  if (s.event.value("type", "") == "seriesMaster") {
    const std::string id = s.event["id"];
    return std::any_of(events_.begin(), events_.end(), [&](const auto& e) {
      return !e.second.removed && e.second.event.value("seriesMasterId", "") == id && in_window(e.second, start, end);
    });
  }
  // Both comparisons are strict: with a window from 10:00 to 12:00, an event from 09:00 to 10:00
  // is outside, and so is one that starts at 12:00.
  return instant_of(s.event["start"]) < end && instant_of(s.event["end"]) > start;
}

void FakeGraph::page_out(httplib::Response& res, Paging paging, std::size_t max_page, const std::string& base_path) {
  json page = json::object();
  json value = json::array();
  // With five items and pages of two, the offsets are 0, 2 and 4. The first two pages carry a
  // nextLink, and only the last carries the deltaLink, if there is a delta token.
  std::size_t end = std::min(paging.items.size(), paging.offset + max_page);
  for (std::size_t i = paging.offset; i < end; ++i) value.push_back(paging.items[i]);
  page["value"] = std::move(value);
  if (end < paging.items.size()) {
    paging.offset = end;
    std::string skip = fmt::format("skip{}", ++ids_);
    page["@odata.nextLink"] = link(base_path + "?$skiptoken=" + skip);
    pagings_[skip] = std::move(paging);
  } else if (!paging.delta_token.empty()) {
    page["@odata.deltaLink"] = link(base_path + "?$deltatoken=" + paging.delta_token);
  }
  answer(res, 200, page);
}

void FakeGraph::delta(httplib::Response& res, const std::string& calendar, const httplib::Request& req, bool utc,
                      std::size_t page) {
  const std::string base_path = "/me/calendars/" + encoded(calendar) + "/calendarView/delta";
  if (req.has_param("$skiptoken")) {
    auto it = pagings_.find(req.get_param_value("$skiptoken"));
    if (it == pagings_.end()) return error(res, 400, "ErrorInvalidRequest", "unknown skip token");
    // A skip token works once: its entry is moved out and erased, and page_out stores the rest
    // under a new one. The pages come from the list made by the first request, so later changes
    // wait for the next delta.
    Paging p = std::move(it->second);
    pagings_.erase(it);
    return page_out(res, std::move(p), page, base_path);
  }
  Paging paging;
  DeltaToken token;
  if (req.has_param("$deltatoken")) {
    auto it = tokens_.find(req.get_param_value("$deltatoken"));
    if (it == tokens_.end() || it->second.forgotten)
      return error(res, 410, "SyncStateNotFound", "The sync state generation is not found.");
    token = it->second;
    for (const auto& [id, s] : events_) {
      // Changes up to the token's seq were covered by the round that issued it.
      if (s.calendar != calendar || s.seq <= token.seq) continue;
      // An event that moved out of the window is reported as removed, just like a deleted one,
      // since the client should no longer show it.
      if (s.removed || !in_window(s, token.start, token.end))
        paging.items.push_back({{"id", id}, {"@removed", {{"reason", "deleted"}}}});
      else
        paging.items.push_back(shown(s, utc));
    }
  } else {
    auto start = read_utc_param(req.get_param_value("startDateTime"));
    auto end = read_utc_param(req.get_param_value("endDateTime"));
    if (!start || !end) return error(res, 400, "ErrorInvalidParameter", "startDateTime and endDateTime are required");
    // The window is kept in the token, because the later requests with a delta token do not repeat
    // it.
    token = {calendar, *start, *end, 0, false};
    for (const auto& [id, s] : events_)
      if (s.calendar == calendar && !s.removed && in_window(s, *start, *end)) paging.items.push_back(shown(s, utc));
  }
  // Taken when the list is made and not when the last page is sent, so a change that arrives
  // between pages has a higher seq and is in the next delta.
  token.seq = seq_;
  paging.delta_token = fmt::format("delta{}", ++ids_);
  tokens_[paging.delta_token] = token;
  page_out(res, std::move(paging), page, base_path);
}

void FakeGraph::handle(const httplib::Request& req, httplib::Response& res) {
  // Held for the whole request, so the helpers called from here must not lock mutex_ again.
  std::scoped_lock lock(mutex_);
  // With false, a malformed body gives a discarded value instead of an exception, and the
  // is_object checks below turn it into a 400.
  json body = req.body.empty() ? json() : json::parse(req.body, nullptr, false);
  const std::string prefer = header(req, "Prefer");
  // Recorded before any check, so a test also sees the requests that were made to fail or refused.
  seen_.push_back({req.method, req.target, header(req, "Authorization"), prefer, header(req, "If-Match"), body});

  if (fail_next_) {
    auto [status, rest] = std::move(*fail_next_);
    // Cleared before answering, so a retry reaches the normal path. This comes ahead of the token
    // check, so the planned failure wins over a 401.
    fail_next_.reset();
    if (!rest.second.empty()) res.set_header("Retry-After", rest.second);
    return answer(res, status, rest.first);
  }
  if (header(req, "Authorization") != "Bearer " + token_)
    return error(res, 401, "InvalidAuthenticationToken", "Access token has expired or is not yet valid.");

  const bool utc = prefer.find("outlook.timezone=\"UTC\"") != std::string::npos;
  const std::size_t page = std::min(page_size_, asked_page(prefer, page_size_));
  const auto seg = segments(req.target);
  // Matches the path segment by segment, with "*" for an id. The sizes are compared first, so the
  // index stays in range.
  auto is = [&](std::initializer_list<const char*> want) {
    if (seg.size() != want.size()) return false;
    std::size_t i = 0;
    for (const char* w : want) {
      if (std::string(w) != "*" && seg[i] != w) return false;
      ++i;
    }
    return true;
  };

  if (req.method == "GET" && is({"v1.0", "me", "calendars"})) {
    if (req.has_param("$skiptoken")) {
      auto it = pagings_.find(req.get_param_value("$skiptoken"));
      if (it == pagings_.end()) return error(res, 400, "ErrorInvalidRequest", "unknown skip token");
      Paging p = std::move(it->second);
      pagings_.erase(it);
      return page_out(res, std::move(p), page, "/me/calendars");
    }
    // Ten calendars per page unless $top says otherwise, and no more than the page size.
    const std::size_t top = req.has_param("$top") ? std::stoul(req.get_param_value("$top")) : 10;
    return page_out(res, Paging{calendars_, 0, 0, ""}, std::min(page, top), "/me/calendars");
  }
  if (req.method == "GET" && is({"v1.0", "me", "calendars", "*", "calendarView", "delta"}))
    return delta(res, seg[3], req, utc, page);

  if (req.method == "POST" && is({"v1.0", "me", "calendars", "*", "events"})) {
    if (!body.is_object()) return error(res, 400, "ErrorInvalidRequestBody", "not JSON");
    if (!body.contains("start") || !body.contains("end")) return error(res, 400, "ErrorInvalidRequest", "no times");
    std::string id;
    if (body.contains("recurrence")) {
      id = store_series(seg[3], body);
    } else {
      // The id, type, uid and organiser flag are the service's to give, so they overwrite what the
      // client sent.
      id = new_id("ev");
      body["id"] = id;
      body["type"] = "singleInstance";
      body["iCalUId"] = "uid-" + id;
      body["isOrganizer"] = true;
      Stored s{body, seg[3], 0, false};
      touch(s);
      events_[id] = std::move(s);
    }
    return answer(res, 201, shown(events_.at(id), utc));
  }

  if (seg.size() >= 4 && seg[0] == "v1.0" && seg[1] == "me" && seg[2] == "events") {
    auto it = events_.find(seg[3]);
    if (it == events_.end() || it->second.removed)
      return error(res, 404, "ErrorItemNotFound", "The specified object was not found in the store.");
    Stored& s = it->second;
    const std::string if_match = header(req, "If-Match");
    // If-Match is optional. A stale one is refused before any change, so the event keeps its seq
    // and etag.
    if (!if_match.empty() && if_match != etag_of(s))
      return error(res, 412, "ErrorIrresolvableConflict", "The change key passed in the request does not match.");

    if (seg.size() == 5 && req.method == "POST") {
      static const std::map<std::string, std::string> kAnswers = {
          {"accept", "accepted"}, {"decline", "declined"}, {"tentativelyAccept", "tentativelyAccepted"}};
      auto a = kAnswers.find(seg[4]);
      if (a == kAnswers.end()) return error(res, 400, "ErrorInvalidRequest", "unknown action");
      s.event["responseStatus"] = {{"response", a->second}, {"time", "2026-06-17T10:00:00Z"}};
      // Kept on the event so that a test can read back the comment sent with the answer.
      s.event["lastComment"] = body.value("comment", "");
      touch(s);
      return answer(res, 202, nullptr);
    }
    if (seg.size() != 4) return error(res, 400, "ErrorInvalidRequest", "unknown path");
    if (req.method == "DELETE") {
      s.removed = true;
      touch(s);
      // Deleting a master removes its occurrences and exceptions too. Each one is touched, so a
      // delta reports them one by one.
      if (s.event.value("type", "") == "seriesMaster")
        for (auto& [id, other] : events_)
          if (!other.removed && other.event.value("seriesMasterId", "") == seg[3]) {
            other.removed = true;
            touch(other);
          }
      return answer(res, 204, nullptr);
    }
    if (req.method == "PATCH") {
      if (!body.is_object()) return error(res, 400, "ErrorInvalidRequestBody", "not JSON");
      const std::string type = s.event.value("type", "");
      if ((type == "occurrence" || type == "exception") && body.contains("recurrence"))
        return error(res, 400, "ErrorInvalidRequest", "an instance has no recurrence of its own");
      s.event.merge_patch(body);
      // An edited occurrence becomes an exception, which keeps later changes to the master from
      // overwriting it.
      if (type == "occurrence") s.event["type"] = "exception";
      touch(s);
      if (type == "seriesMaster") {
        // Only these five keys pass from a master to its occurrences, and only those the patch
        // names.
        json texts = json::object();
        for (const char* key : {"subject", "body", "location", "isReminderOn", "reminderMinutesBeforeStart"})
          if (body.contains(key)) texts[key] = body[key];
        for (auto& [id, other] : events_)
          if (!other.removed && other.event.value("seriesMasterId", "") == seg[3] &&
              other.event.value("type", "") == "occurrence") {
            other.event.merge_patch(texts);
            touch(other);
          }
      }
      return answer(res, 200, shown(s, utc));
    }
  }
  // Reached also for a known event with another method, such as GET. The message repeats the
  // request, so a failing test shows what was asked.
  error(res, 400, "ErrorInvalidRequest", "unknown request " + req.method + " " + req.target);
}

}  // namespace graph_test
