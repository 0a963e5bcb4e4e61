// provider/graph.cpp: the Microsoft Graph transport and operations.
#include "provider/graph/graph.h"

#include <algorithm>
#include <map>
#include <set>

#include <date/date.h>
#include <fmt/format.h>

#include "base/bookkeeping.h"
#include "ical/document.h"
#include "provider/graph/graph_internal.h"
#include "provider/graph/graph_mapping.h"

namespace graph {

// The kinds are mapped by the two conversions this goes through, OAuthError to CoreError and then
// to SyncError; a change to the mapping belongs there.
SyncError from_oauth(const oauth::OAuthError& error) {
  return SyncError::from_error(CoreError::from(error));
}

ProviderFactory provider_factory(TokenSourceFor tokens, Settings settings) {
  // The factory keeps its own `tokens` and `settings` and may be called repeatedly: each call asks
  // for a token source for that account and passes on a copy of the settings.
  return [tokens = std::move(tokens), settings = std::move(settings)](
             const ProviderSettings& account) -> Result<std::unique_ptr<Provider>> {
    auto made = MicrosoftProvider::create(tokens(account), account.email, settings);
    if (!made) return forward_error(made);
    return std::unique_ptr<Provider>(std::move(*made));
  };
}

}  // namespace graph

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace json_read = graph::json_read;

// Sent with every request by `send`: times in the answers come in UTC, and pages are asked to hold
// at most 100 entries.
constexpr const char* kPrefer = "outlook.timezone=\"UTC\", odata.maxpagesize=100";

std::string utc_text(tz::Instant t) { return date::format("%Y-%m-%dT%H:%M:%SZ", t); }

// Returns a reference into `answer`, or to a shared empty array when there is no "value" array, so
// callers can loop without a check. The answer must outlive the loop.
const json& value_array(const json& answer) {
  static const json kNone = json::array();
  if (!answer.is_object()) return kNone;
  auto it = answer.find("value");
  return it != answer.end() && it->is_array() ? *it : kNone;
}

// Whether `since` lies at least `age` before `now`; a time so far back that
// the difference does not fit counts as old.
bool at_least(tz::Instant now, std::int64_t since, std::chrono::seconds age) {
  std::int64_t elapsed = 0;
  // On overflow `elapsed` is unusable, so the sign of `since` decides: a hugely negative time is
  // old, a hugely positive one is not.
  if (__builtin_sub_overflow(now.time_since_epoch().count(), since, &elapsed)) return since < 0;
  return elapsed >= age.count();
}

// Ids are put into URL paths, where a "/" or "?" left as it is would change which resource the
// request names.
std::string encode(const std::string& id) { return url::encode_unreserved(id); }

bool has_prefix(const std::string& id, std::string_view prefix) { return id.starts_with(prefix); }

// The name must match exactly, and the first property of that name wins.
std::optional<std::string> extra_property(const Event& e, std::string_view name) {
  for (const auto& p : e.extra_properties)
    if (p.name == name) return p.value;
  return std::nullopt;
}

std::string reason_text(int status) {
  std::string t = http::status_text(status);
  // A status without a standard phrase, written as the service's own texts write it.
  if (t == std::to_string(status)) t += " <unknown status code>";
  return t;
}

}  // namespace

// What one pass of `pull_window` follows. A fresh window has neither optional set; a delta pass
// has the link and, when the state knew it, the start. `now` dates the pass in both cases.
struct MicrosoftProvider::Window {
  std::optional<std::string> delta_link;    // none: a fresh window from `now`
  tz::Instant now;
  std::optional<std::int64_t> delta_start;  // the delta's window start, carried on
};

// Members are initialised in the order the class declares them: `zone_` reads the member
// `settings_`, since the parameter has already been moved from by then.
MicrosoftProvider::MicrosoftProvider(url::Url base, graph::TokenSource tokens, std::string email,
                                     graph::Settings settings, http::Client client)
    : base_(std::move(base)),
      tokens_(std::move(tokens)),
      email_(std::move(email)),
      settings_(std::move(settings)),
      zone_(settings_.zone ? *settings_.zone : tz::local_zone()),
      client_(std::move(client)) {
  // Paths are appended as "/me/...", so a trailing slash kept here would give a double one.
  base_text_ = settings_.base_url;
  while (base_text_.ends_with('/')) base_text_.pop_back();
}

// Everything that can fail, parsing the base URL and building the client, is done here, so the
// constructor only receives finished parts.
Result<std::unique_ptr<MicrosoftProvider>> MicrosoftProvider::create(graph::TokenSource tokens, std::string email,
                                                                     graph::Settings settings) {
  std::string root = settings.base_url;
  while (root.ends_with('/')) root.pop_back();
  auto base = url::parse(root);
  if (!base) return tl::unexpected(CoreError::message(base.error()));
  http::ClientSettings client_settings;
  client_settings.total_timeout_ms = 60'000;
  client_settings.connect_timeout_ms = 0;  // none of its own
  client_settings.redirects = http::Redirects::follow_https;
  auto client = http::Client::create(client_settings);
  if (!client) return tl::unexpected(CoreError::message("cliente HTTP"));
  // The constructor is private, which `std::make_unique` could not reach.
  return std::unique_ptr<MicrosoftProvider>(new MicrosoftProvider(std::move(*base), std::move(tokens),
                                                                  std::move(email), std::move(settings),
                                                                  std::move(*client)));
}

std::chrono::system_clock::time_point MicrosoftProvider::now() const {
  return settings_.now ? settings_.now() : std::chrono::system_clock::now();
}

// Every operation goes through here. `target` is a full URL, either built from `base_text_` or a
// link Graph returned, and a failed request comes back as the SyncError kind that callers branch
// on.
SyncResult<json> MicrosoftProvider::send(const std::string& method, const std::string& target,
                                         const std::vector<std::pair<std::string, std::string>>& headers,
                                         const std::optional<ordered_json>& body) {
  // GR1: checked on every request, so no caller can forget it for a link.
  auto parsed = url::parse(target);
  if (!parsed || !parsed->same_origin(base_))
    return tl::unexpected(SyncError::other(fmt::format("enlace de Graph fuera de {}: {}", base_.host(), target)));

  // The request is built anew in each round, so the second one carries the refreshed token. Only a
  // 401 in the first round leads to a second; any other outcome returns.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto token = tokens_(attempt == 0 ? graph::TokenRefresh::if_expired : graph::TokenRefresh::force);
    if (!token) return tl::unexpected(graph::from_oauth(token.error()));

    http::Request request;
    request.method = method;
    request.url = target;
    request.credentials = {http::Credentials::Kind::bearer, {}, *token};
    request.headers.emplace_back("Prefer", kPrefer);
    for (const auto& h : headers) request.headers.push_back(h);
    if (body) {
      request.headers.emplace_back("Content-Type", "application/json");
      // A text that is not UTF-8 (the iCalendar reader keeps bytes as they
      // came) is sent with U+FFFD in place of the bad bytes: the strict
      // writer would throw out of the provider.
      request.body = body->dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    }
    auto answer = client_.send(request);
    if (!answer) return tl::unexpected(http::from_http(answer.error()));
    const int status = answer->status;
    if (status == 401 && attempt == 0) continue;  // once more, with a refreshed token

    // Parsing does not throw: an unreadable body, such as an HTML error page, becomes null and the
    // status alone decides below.
    json parsed_body = answer->body.empty() ? json() : json::parse(answer->body, nullptr, false);
    if (parsed_body.is_discarded()) parsed_body = json();
    std::string code;
    std::optional<std::string> message;
    if (parsed_body.is_object()) {
      // Graph reports failures as {"error": {"code", "message"}}; without such an object `code`
      // stays empty and `message` unset.
      auto error = parsed_body.find("error");
      if (error != parsed_body.end() && error->is_object()) {
        code = json_read::string_at(*error, "code").value_or("");
        message = json_read::string_at(*error, "message");
      }
    }

    // A 401 gets here only in the second round, after the forced refresh, so the account has to
    // sign in again.
    if (status == 401) return tl::unexpected(SyncError::auth(code));
    if (status == 410) return tl::unexpected(SyncError::state_expired());
    if (status == 412) return tl::unexpected(SyncError::conflict());
    // The code is looked at before the remaining statuses, so an expired delta is recognised
    // whatever status it came with. `sync` and `renew_window` answer this kind with a fresh
    // listing.
    if (code.find("SyncState") != std::string::npos || code == "resyncRequired")
      return tl::unexpected(SyncError::state_expired());
    // Only this code marks the target read-only; a 403 with another code ends as a general error
    // at the bottom.
    if (status == 403 && code == "ErrorAccessDenied") return tl::unexpected(SyncError::read_only());
    if (status == 404) return tl::unexpected(SyncError::not_found());
    // GR2.
    if (status == 429 || (status >= 500 && status <= 599)) {
      // When the helper finds no transient error in the answer, Offline is still returned, so GR2
      // holds for the whole range.
      auto transient = http::transient_status(*answer);
      return tl::unexpected(transient ? *transient : SyncError::offline(http::status_text(status)));
    }
    // An answer without a body succeeds with null, which is why callers read it through helpers
    // that accept missing fields.
    if (status >= 200 && status <= 299) return parsed_body;
    return tl::unexpected(
        SyncError::other(fmt::format("Graph {}: {} {}", reason_text(status), code, message.value_or(answer->body))));
  }
  return tl::unexpected(SyncError::auth(""));  // not reached: attempt 1 always answers
}

SyncResult<std::vector<RemoteCalendar>> MicrosoftProvider::list_calendars() {
  std::vector<RemoteCalendar> out;
  // Only the first page's address is built here; later ones come from @odata.nextLink and pass the
  // origin check in `send` like any other.
  std::string next = base_text_ + "/me/calendars?$top=100";
  for (;;) {
    auto answer = send("GET", next);
    // A failing page discards the pages already read, so a partial list is never returned as the
    // complete one.
    if (!answer) return forward_error(answer);
    for (const json& c : value_array(*answer)) {
      RemoteCalendar rc;
      rc.remote_id = json_read::string_at(c, "id").value_or("");
      rc.name = json_read::string_at(c, "name").value_or("");
      // An empty colour is treated like a missing one and leaves the field at its default.
      if (auto color = json_read::string_at(c, "hexColor"); color && !color->empty()) rc.color = *color;
      rc.readonly = json_read::bool_is(c, "canEdit", false);
      rc.is_default = json_read::bool_is(c, "isDefaultCalendar", true);
      out.push_back(std::move(rc));
    }
    auto link = json_read::string_at(*answer, "@odata.nextLink");
    if (!link) return out;
    next = *link;
  }
}

// Chooses between three passes: a fresh window when the state is old or has no delta link, a
// renewal when the delta's window is ageing or its start unknown, and otherwise a plain delta
// pass.
SyncResult<SyncChanges> MicrosoftProvider::sync(const std::string& calendar, const json& state,
                                                const KnownEtags& known) {
  const tz::Instant now = date::floor<std::chrono::seconds>(this->now());
  // A last pass 31 days back or more, or none at all, starts a fresh window.
  bool fresh = true;
  // `windowStart` lies 180 days before the last pass, so the limit of 211 days is met 31 days
  // after it: a pass on day 0 stores day -180, and day 31 is 211 days later.
  if (auto last = json_read::integer_at(state, "windowStart")) fresh = at_least(now, *last, graph::kStaleAfter);
  std::optional<std::string> delta = fresh ? std::nullopt : json_read::string_at(state, "deltaLink");
  // A recent state still starts over if it holds no link, as after a pass whose last page gave
  // none.
  if (!delta) return pull_window(calendar, Window{std::nullopt, now, std::nullopt}, known);

  const Window window{delta, now, json_read::integer_at(state, "deltaWindowStart")};
  // GR3: a window whose start is unknown (a state written before the start was
  // kept) is renewed too; one pass too many costs nothing.
  if (!window.delta_start || at_least(now, *window.delta_start, graph::kRenewWindowAfter))
    return renew_window(calendar, window, known, now);

  auto pulled = pull_window(calendar, window, known);
  // Graph no longer accepts the link, so the window is listed afresh, once. Other errors go to the
  // caller as they are.
  if (!pulled && pulled.error().kind == SyncError::Kind::StateExpired)
    return pull_window(calendar, Window{std::nullopt, now, std::nullopt}, known);
  return pulled;
}

// Two passes in a fixed order: the old delta is followed to its end, then a new window is listed.
// Their results are merged into one change set that carries the new window's state.
SyncResult<SyncChanges> MicrosoftProvider::renew_window(const std::string& calendar, const Window& delta,
                                                        const KnownEtags& known, tz::Instant now) {
  const Window fresh{std::nullopt, now, std::nullopt};
  auto caught_up = pull_window(calendar, delta, known);
  // Without the delta's last changes, only a full listing is safe.
  if (!caught_up && caught_up.error().kind == SyncError::Kind::StateExpired) return pull_window(calendar, fresh, known);
  // Any other failure stops before the new listing; going on would replace the old link while its
  // last changes were still unread.
  if (!caught_up) return caught_up;
  auto renewed = pull_window(calendar, fresh, known);
  if (!renewed) return renewed;

  SyncChanges merged;
  // `present` can be dereferenced because `pull_window` sets it on every fresh pass that succeeds.
  const std::set<std::string> listed(renewed->present->begin(), renewed->present->end());
  std::set<std::string> relisted;
  // The listing was made after the delta, so for an object in both its version is kept and the
  // delta's is left out.
  for (const RemoteObject& o : renewed->changed) relisted.insert(o.remote_id);
  for (RemoteObject& o : caught_up->changed)
    if (!relisted.contains(o.remote_id)) merged.changed.push_back(std::move(o));
  for (RemoteObject& o : renewed->changed) merged.changed.push_back(std::move(o));
  // An id the delta reported as removed but the later listing still shows is not a deletion.
  for (std::string& id : caught_up->deleted)
    if (!listed.contains(id)) merged.deleted.push_back(std::move(id));
  // No `present`: objects that left the window are still on the service.
  merged.state = std::move(renewed->state);
  return merged;
}

// Follows one listing or delta through all its pages. On an error nothing collected so far is
// returned, so the caller gets no state that would skip unread changes.
SyncResult<SyncChanges> MicrosoftProvider::pull_window(const std::string& calendar, const Window& window,
                                                       const KnownEtags& known) {
  const bool fresh = !window.delta_link;
  const tz::Instant start = window.now - graph::kWindowBefore;
  const tz::Instant end = window.now + graph::kWindowAfter;
  // A delta link already holds its own window, so calendar and dates go only into the first
  // request of a fresh one.
  std::string next = fresh ? fmt::format("{}/me/calendars/{}/calendarView/delta?startDateTime={}&endDateTime={}",
                                         base_text_, encode(calendar), utc_text(start), utc_text(end))
                           : *window.delta_link;
  SyncChanges changes;
  std::vector<std::string> present;
  json last;
  for (;;) {
    auto answer = send("GET", next);
    if (!answer) return forward_error(answer);
    for (const json& element : value_array(*answer)) {
      std::string id = json_read::string_at(element, "id").value_or("");
      // Tested before the type and etag, since a removal entry stands for an object that is gone
      // and has no event to convert.
      if (element.is_object() && element.contains("@removed")) {
        changes.deleted.push_back(std::move(id));
        continue;
      }
      if (json_read::string_at(element, "type") == "seriesMaster") continue;
      // Recorded before the etag check and the conversion: an unchanged object, or one that cannot
      // be converted, is still on the service and must count as present.
      present.push_back(id);
      auto etag = json_read::string_at(element, "@odata.etag");
      // Only a full listing repeats objects already stored, so only there are etags compared with
      // the known ones. An object without an etag is taken as changed.
      if (fresh && etag) {
        auto k = known.find(id);
        if (k != known.end() && k->second && *k->second == *etag) continue;  // unchanged
      }
      if (auto ics = graph::graph_event_to_ical(element)) changes.changed.push_back({id, std::move(*ics), etag});
    }
    auto link = json_read::string_at(*answer, "@odata.nextLink");
    if (!link) {
      last = std::move(*answer);
      break;
    }
    next = *link;
  }
  json state = json::object();
  // The delta link is read from the last page, the one without a nextLink. If it is missing, null
  // is stored and the next `sync` starts a fresh window.
  auto delta = json_read::string_at(last, "@odata.deltaLink");
  state["deltaLink"] = delta ? json(*delta) : json();
  // Moves forward with every pass, whereas `deltaWindowStart` below stays where the fresh pass put
  // it; the first measures the time since the last pass, the second the age of the window.
  state["windowStart"] = start.time_since_epoch().count();
  if (fresh) state["deltaWindowStart"] = start.time_since_epoch().count();
  else if (window.delta_start) state["deltaWindowStart"] = *window.delta_start;
  changes.state = std::move(state);
  // A delta names only what changed; giving its ids as `present` would make every untouched object
  // look gone.
  if (fresh) changes.present = std::move(present);
  return changes;
}

// Takes one of three routes: a change to a whole series, the creation of an event, or a change to
// an existing one. Only the first event of the text is sent.
SyncResult<PutResult> MicrosoftProvider::put(const std::string& calendar, const std::string& remote_id,
                                             const std::optional<std::string>& etag, const std::string& ics,
                                             IsNew is_new) {
  auto document = ical::parse_calendar(ics);
  if (!document) return tl::unexpected(SyncError::other(document.error().text()));
  if (document->events.empty()) return tl::unexpected(SyncError::other("objeto vacío"));
  const Event& event = document->events.front();

  // The id is the prefix plus the series master's Graph id, so the prefix is cut off for the
  // request. The write is limited to `change_texts`, sends no If-Match, and returns neither etag
  // nor text.
  if (has_prefix(remote_id, kBookkeepingPrefix)) {
    auto body = graph::ical_to_graph_event(event, zone_, graph::EventWrite::change_texts);
    auto sent = send("PATCH", base_text_ + "/me/events/" + encode(remote_id.substr(kBookkeepingPrefix.size())), {}, body);
    if (!sent) return forward_error(sent);
    return PutResult{remote_id, std::nullopt, std::nullopt, true};
  }

  const std::optional<std::string> type = extra_property(event, graph::kTypeProperty);
  // An id still starting with "pending:" was made by `new_remote_id` and is unknown to Graph, so
  // the event is created even if the caller does not call it new.
  if (is_new == IsNew::yes || (remote_id.size() >= 8 && has_prefix(remote_id, "pending:"))) {
    // A rule that cannot be expressed fails here, before a request is made, so no event is left on
    // the service without it.
    auto body = graph::unsupported_recurrence_error(graph::ical_to_graph_event(event, zone_, graph::EventWrite::create));
    if (!body) return forward_error(body);
    auto answer = send("POST", base_text_ + "/me/calendars/" + encode(calendar) + "/events", {}, *body);
    if (!answer) return forward_error(answer);
    // The id Graph assigned takes the place of the "pending:" one.
    PutResult result{json_read::string_at(*answer, "id").value_or(""), json_read::string_at(*answer, "@odata.etag"), std::nullopt,
                     false};
    // A new series comes back with the next pull as its occurrences.
    if (event.recurrence_rule) result.dropped = true;
    else result.ics = graph::graph_event_to_ical(*answer);
    return result;
  }

  // An event without the type property is neither, and is written as a single event.
  const bool instance = type == "occurrence" || type == "exception";
  // An occurrence whose text holds a recurrence rule is written with `change_texts`, not as a full
  // change; an exception, or an occurrence without a rule, gets the full change.
  const auto write = type == "occurrence" && event.recurrence_rule ? graph::EventWrite::change_texts
                                                                   : graph::EventWrite::change;
  // A rule Graph has no form for is refused here too, as on a new event:
  // the edit is not sent as something the user did not write.
  auto body = graph::unsupported_recurrence_error(graph::ical_to_graph_event(event, zone_, write));
  if (!body) return forward_error(body);
  // An instance never carries the series' rule: Graph refuses one there.
  if (instance) body->erase("recurrence");
  std::vector<std::pair<std::string, std::string>> headers;
  // With If-Match Graph refuses the write if the event has changed since this etag, and `send`
  // turns that 412 into a conflict. Without an etag the write is unconditional.
  if (etag) headers.emplace_back("If-Match", *etag);
  auto answer = send("PATCH", base_text_ + "/me/events/" + encode(remote_id), headers, *body);
  if (!answer) return forward_error(answer);
  // Etag and text come from Graph's answer, so what is handed back is the event as the service now
  // holds it.
  return PutResult{remote_id, json_read::string_at(*answer, "@odata.etag"), graph::graph_event_to_ical(*answer), false};
}

SyncResult<void> MicrosoftProvider::delete_object(const std::string&, const std::string& remote_id,
                                                  const std::optional<std::string>& etag) {
  const bool series = has_prefix(remote_id, kBookkeepingPrefix);
  const std::string id = series ? remote_id.substr(kBookkeepingPrefix.size()) : remote_id;
  std::vector<std::pair<std::string, std::string>> headers;
  // A series deletion goes to the master event and is sent without the etag check.
  if (etag && !series) headers.emplace_back("If-Match", *etag);
  auto done = send("DELETE", base_text_ + "/me/events/" + encode(id), headers);
  // Gone already is what a deletion wants.
  if (!done && done.error().kind != SyncError::Kind::NotFound) return forward_error(done);
  return {};
}

std::optional<std::string> MicrosoftProvider::new_remote_id(const std::string&, const std::string&) {
  // `put` recognises this prefix and creates the event; the UUID keeps several unsent events
  // apart.
  return "pending:" + model::new_uuid();
}

std::optional<std::string> MicrosoftProvider::instance_remote_id(const std::string& series_remote_id, const When&) {
  // The recurrence id is ignored: no separate id is derived for an instance.
  return series_remote_id;
}

// Returns false, without a request, for an answer Graph has no action for, and true once the
// answer was sent.
SyncResult<bool> MicrosoftProvider::respond(const std::string&, const std::string& remote_id, PartStat answer,
                                            const std::string& comment) {
  const char* action = nullptr;
  switch (answer) {
    case PartStat::Accepted: action = "accept"; break;
    case PartStat::Declined: action = "decline"; break;
    case PartStat::Tentative: action = "tentativelyAccept"; break;
    case PartStat::NeedsAction:
    // Returning here also guarantees that `action` is set when the URL is built below.
    case PartStat::Delegated: return false;
  }
  // `sendResponse` asks Graph to send the answer to the organiser; an empty comment is sent as an
  // empty string.
  ordered_json body = {{"comment", comment}, {"sendResponse", true}};
  auto sent = send("POST", base_text_ + "/me/events/" + encode(remote_id) + "/" + action, {}, body);
  if (!sent) return forward_error(sent);
  return true;
}
