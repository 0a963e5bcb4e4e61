/*
 * Converts calendar records to JSON for the front end and reads back the drafts, attendees, scopes
 * and instants it sends. Most writers build generic values, some build ordered ones, and
 * instances_text bypasses both by streaming through JsonText; its output has to match that of
 * instances_json, so write_instance and instance_json change together. Readers first bring the
 * array form of a draft or attendee to its object form, then read field by field. A failure
 * travels as the error of a Result whose text says what was wrong, and no partly read record is
 * returned.
 */
#include "records/records.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "records/front_json.h"
#include "records/json_text.h"

namespace commands {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

CoreError fail(std::string text) { return CoreError::message(std::move(text)); }

// A JSON value as a short text for error messages; never throws on bad UTF-8.
std::string shown(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Absent becomes an explicit null, so the key that holds the result is still written.
template <class T>
json optional_json(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

template <class T>
ordered_json optional_ordered(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

json optional_when(const std::optional<When>& value) { return value ? when_json(*value) : json(nullptr); }

json optional_date(const std::optional<date::year_month_day>& value) {
  return value ? json(front_json::date_text(*value)) : json(nullptr);
}

json optional_partstat(const std::optional<PartStat>& value) {
  return value ? json(front_json::partstat_json(*value)) : json(nullptr);
}

// The draft's keys in their field order: the order of the array form too.
constexpr std::array<const char*, 12> kDraftKeys = {"calendarId", "summary", "location", "description",
                                                    "allDay",     "start",   "end",      "tzid",
                                                    "rrule",      "alarms",  "attendees", "free"};
// The array form has to reach index 6, so location, description and allDay need a value there
// although the object form may leave them out. Inserting a key before `end` in kDraftKeys moves
// this number too.
constexpr std::size_t kDraftRequiredValues = 7;  // up to `end`

constexpr std::array<const char*, 5> kAttendeeKeys = {"email", "name", "partstat", "role", "rsvp"};

// The array form of a record as its object form: value i under key i.
template <std::size_t N>
Result<json> array_as_object(const json& values, const std::array<const char*, N>& keys, std::size_t required,
                             std::string_view what) {
  // The upper bound also protects the loop below, which indexes keys with the position of each
  // value.
  if (values.size() < required || values.size() > N)
    return tl::unexpected(fail(fmt::format("{}: se esperaban de {} a {} valores, no {}", what, required, N,
                                           values.size())));
  json object = json::object();
  // Keys past the last value stay missing rather than null, so the field readers apply their
  // defaults: a draft of 7 values has no "alarms" key and gets an empty list, where a null would
  // be refused.
  for (std::size_t i = 0; i < values.size(); ++i) object[keys[i]] = values[i];
  return object;
}

// A missing key and a wrong type get different messages. Null counts as a wrong type, and an empty
// text is accepted.
Result<std::string> required_text(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return tl::unexpected(fail(fmt::format("borrador sin \"{}\"", key)));
  if (!it->is_string()) return tl::unexpected(fail(fmt::format("borrador: \"{}\" no es un texto: {}", key, shown(*it))));
  return it->get<std::string>();
}

// Only a missing key reads as empty. A key present with null goes on to required_text and is
// refused, unlike in text_or_null.
Result<std::string> text_or_empty(const json& object, const char* key) {
  if (!object.contains(key)) return std::string();
  return required_text(object, key);
}

// Missing and null both mean absent, while an empty text stays a present value.
Result<std::optional<std::string>> text_or_null(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return tl::unexpected(fail(fmt::format("borrador: \"{}\" no es un texto ni null: {}", key, shown(*it))));
  return std::optional<std::string>(it->get<std::string>());
}

// Missing means false, but null, 0 or "false" are refused rather than converted.
Result<bool> flag_or_false(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return false;
  if (!it->is_boolean())
    return tl::unexpected(fail(fmt::format("borrador: \"{}\" no es un booleano: {}", key, shown(*it))));
  return it->get<bool>();
}

// YYYY-MM-DDTHH:MM:SS, the separator also lower case, with an optional fraction.
Result<tz::WallTime> wall_time(const json& object, const char* key) {
  auto text = required_text(object, key);
  if (!text) return forward_error(text);
  std::string normalised = *text;
  // Index 10 is the separator, just after the ten characters of YYYY-MM-DD; the length test keeps
  // a short text from being read past its end. The error message below shows the text as it was
  // received, not this copy.
  if (normalised.size() > 10 && normalised[10] == 't') normalised[10] = 'T';
  auto local = front_json::parse_local(normalised);
  if (!local)
    return tl::unexpected(
        fail(fmt::format("borrador: \"{}\" no es una fecha y hora local (AAAA-MM-DDTHH:MM:SS): {}", key, *text)));
  return *local;
}

// A missing list is an empty one, null is refused, and one bad entry refuses the whole list.
// Negative numbers pass.
Result<std::vector<std::int64_t>> alarms(const json& object) {
  std::vector<std::int64_t> minutes;
  const auto it = object.find("alarms");
  if (it == object.end()) return minutes;
  if (!it->is_array()) return tl::unexpected(fail(fmt::format("borrador: \"alarms\" no es una lista: {}", shown(*it))));
  for (const auto& entry : *it) {
    // A float such as 1.5 (or 10.0) is not a count of minutes; an unsigned
    // number above the signed range would wrap.
    const bool fits = entry.is_number_integer() &&
                      !(entry.is_number_unsigned() &&
                        entry.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!fits)
      return tl::unexpected(fail(fmt::format("borrador: aviso no válido (minutos enteros): {}", shown(entry))));
    // The check above makes this conversion exact. 9223372036854775807 still passes, while
    // 9223372036854775808 is held as unsigned, exceeds the limit and is refused.
    minutes.push_back(entry.get<std::int64_t>());
  }
  return minutes;
}

Result<std::vector<Attendee>> attendees(const json& object) {
  std::vector<Attendee> list;
  const auto it = object.find("attendees");
  if (it == object.end()) return list;
  if (!it->is_array())
    return tl::unexpected(fail(fmt::format("borrador: \"attendees\" no es una lista: {}", shown(*it))));
  for (const auto& entry : *it) {
    // This is the reader of this namespace, so each entry may be an object or an array, and the
    // two forms may be mixed in one list. The first bad entry ends the reading with its own
    // message.
    auto attendee = read_attendee(entry);
    if (!attendee) return forward_error(attendee);
    list.push_back(std::move(*attendee));
  }
  return list;
}

// Two digits at `at`, or -1.
int two_digits(std::string_view s, std::size_t at) {
  // The length test comes first, so neither index is read beyond the end of the text.
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

}  // namespace

// ---- writers ----

json when_json(const When& when) { return json(front_json::when_json(when)); }

json attendee_json(const Attendee& attendee) { return json(front_json::attendee_json(attendee)); }

// The conversion to generic JSON sorts the keys, so this form suits the generic records;
// detail_json calls the front_json writer directly instead.
json organizer_json(const std::optional<Organizer>& organizer) {
  return organizer ? json(front_json::organizer_json(*organizer)) : json(nullptr);
}

ordered_json draft_json(const EventDraft& draft) {
  ordered_json attendees = ordered_json::array();
  for (const auto& a : draft.attendees) attendees.push_back(front_json::attendee_json(a));
  // The order of this list is the order of the text, and it has to stay that of kDraftKeys.
  // import_preview_answer adds its own key after these.
  return ordered_json{{"calendarId", draft.calendarId},
                      {"summary", draft.summary},
                      {"location", draft.location},
                      {"description", draft.description},
                      {"allDay", draft.allDay},
                      {"start", front_json::local_text(draft.start)},
                      {"end", front_json::local_text(draft.end)},
                      {"tzid", optional_ordered(draft.tzid)},
                      {"rrule", optional_ordered(draft.rrule)},
                      {"alarms", draft.alarms},
                      {"attendees", std::move(attendees)},
                      {"free", draft.free}};
}

// The generic object sorts its keys, so the order of this list does not matter to the output. A
// key added or changed here needs the same change in write_instance, at its place in byte order.
json instance_json(const InstanceView& i) {
  return json{{"objectId", i.objectId},
              {"calendarId", i.calendarId},
              {"uid", i.uid},
              {"recurrenceId", optional_when(i.recurrenceId)},
              {"recurring", i.recurring},
              {"start", front_json::instant_text(i.start)},
              {"end", front_json::instant_text(i.end)},
              {"allDay", i.allDay},
              {"startDate", optional_date(i.startDate)},
              {"endDate", optional_date(i.endDate)},
              {"summary", i.summary},
              {"location", i.location},
              {"status", optional_json(i.status)},
              {"free", i.free},
              {"hasAlarm", i.hasAlarm},
              {"joinLink", optional_json(i.joinLink)},
              {"myPartstat", optional_partstat(i.myPartstat)},
              {"organizerIsMe", i.organizerIsMe},
              {"attendees", i.attendees},
              {"accepted", i.accepted},
              {"readonly", i.readonly}};
}

// Builds the whole tree of values, for callers that need a JSON value; instances_text gives the
// same content as text without it.
json instances_json(const std::vector<InstanceView>& instances) {
  json list = json::array();
  for (const auto& i : instances) list.push_back(instance_json(i));
  return list;
}

namespace {

void write_when(records::JsonText& out, const When& when) {
  // A generic value's keys, so in byte order.
  out.begin_object();
  // Each branch places "kind" by byte order, so it comes after "date" and "at" but before "local"
  // and "tzid". A zoned time reads
  // {"kind":"zoned","local":"2024-05-01T09:30:00","tzid":"Europe/Madrid"}.
  if (const auto* d = when.as<When::Date>()) {
    out.key("date");
    out.text(front_json::date_text(d->date));
    out.key("kind");
    out.text("date");
  } else if (const auto* f = when.as<When::Floating>()) {
    out.key("kind");
    out.text("floating");
    out.key("local");
    out.text(front_json::local_text(f->local));
  } else if (const auto* u = when.as<When::Utc>()) {
    out.key("at");
    out.text(front_json::instant_text(u->at));
    out.key("kind");
    out.text("utc");
  } else if (const auto* z = when.as<When::Zoned>()) {
    out.key("kind");
    out.text("zoned");
    out.key("local");
    out.text(front_json::local_text(z->local));
    out.key("tzid");
    out.text(z->tzid);
  }
  out.end_object();
}

// The caller has just written a key, so exactly one value must follow: `write` has to produce one
// value, and null stands in when there is nothing to pass to it.
template <class T, class Write>
void optional_value(records::JsonText& out, const std::optional<T>& value, Write write) {
  if (value) write(*value);
  else out.null();
}

// instance_json's keys, in the byte order its generic object writes them.
void write_instance(records::JsonText& out, const InstanceView& i) {
  out.begin_object();
  out.key("accepted");
  // JsonText::number has a signed and an unsigned overload; the cast names one, since another
  // integer type could match both equally and not compile.
  out.number(static_cast<std::uint64_t>(i.accepted));
  out.key("allDay");
  out.boolean(i.allDay);
  out.key("attendees");
  out.number(static_cast<std::uint64_t>(i.attendees));
  out.key("calendarId");
  out.text(i.calendarId.view());
  out.key("end");
  out.text(front_json::instant_text(i.end));
  // A key that is the beginning of another sorts before it, so "end" precedes "endDate" and,
  // further down, "start" precedes "startDate".
  out.key("endDate");
  optional_value(out, i.endDate, [&](const auto& d) { out.text(front_json::date_text(d)); });
  out.key("free");
  out.boolean(i.free);
  out.key("hasAlarm");
  out.boolean(i.hasAlarm);
  out.key("joinLink");
  optional_value(out, i.joinLink, [&](const SharedText& t) { out.text(t.view()); });
  out.key("location");
  out.text(i.location.view());
  out.key("myPartstat");
  // partstat_name gives the same word that instance_json obtains through partstat_json, without
  // building a JSON value for it.
  optional_value(out, i.myPartstat, [&](PartStat p) { out.text(front_json::partstat_name(p)); });
  out.key("objectId");
  out.number(static_cast<std::int64_t>(i.objectId));
  out.key("organizerIsMe");
  out.boolean(i.organizerIsMe);
  out.key("readonly");
  out.boolean(i.readonly);
  // "recurrenceId" goes before "recurring" because they first differ at the eighth letter, 'e'
  // against 'i'. New keys need the same comparison, as JsonText writes them in call order and does
  // not sort.
  out.key("recurrenceId");
  optional_value(out, i.recurrenceId, [&](const When& w) { write_when(out, w); });
  out.key("recurring");
  out.boolean(i.recurring);
  out.key("start");
  out.text(front_json::instant_text(i.start));
  out.key("startDate");
  optional_value(out, i.startDate, [&](const auto& d) { out.text(front_json::date_text(d)); });
  out.key("status");
  optional_value(out, i.status, [&](const SharedText& t) { out.text(t.view()); });
  out.key("summary");
  out.text(i.summary.view());
  out.key("uid");
  out.text(i.uid.view());
  out.end_object();
}

}  // namespace

// A list of 1000 occurrences reserves 512002 bytes up front, the 2 being the brackets. Records
// with longer texts only make the buffer grow, so the estimate affects cost and not content. An
// empty list gives [].
std::string instances_text(const std::vector<InstanceView>& instances) {
  records::JsonText out;
  // A record is some 450 bytes with its keys: one allocation for most lists.
  out.reserve(2 + instances.size() * 512);
  out.begin_array();
  for (const auto& i : instances) write_instance(out, i);
  out.end_array();
  return out.take();
}

ordered_json detail_json(const EventDetail& d) {
  ordered_json attendees = ordered_json::array();
  for (const auto& a : d.attendees) attendees.push_back(front_json::attendee_json(a));
  // The nested forms come from front_json by qualified name, because the when_json of this
  // namespace returns a generic value with its keys sorted. The times appear twice in different
  // forms: inside the draft as wall-clock texts, and as the last two keys as UTC instants ending
  // in "Z".
  return ordered_json{{"objectId", d.objectId},
                      {"calendarId", d.calendarId},
                      {"uid", d.uid},
                      {"recurrenceId", d.recurrenceId ? front_json::when_json(*d.recurrenceId) : ordered_json(nullptr)},
                      {"recurring", d.recurring},
                      {"draft", draft_json(d.draft)},
                      {"organizer", d.organizer ? front_json::organizer_json(*d.organizer) : ordered_json(nullptr)},
                      {"attendees", std::move(attendees)},
                      {"myPartstat", d.myPartstat ? front_json::partstat_json(*d.myPartstat) : ordered_json(nullptr)},
                      {"organizerIsMe", d.organizerIsMe},
                      {"joinLink", optional_ordered(d.joinLink)},
                      {"webLink", optional_ordered(d.webLink)},
                      {"readonly", d.readonly},
                      {"provider", d.provider},
                      {"seriesLimited", d.seriesLimited},
                      {"start", front_json::instant_text(d.start)},
                      {"end", front_json::instant_text(d.end)}};
}

// One report gives a bare object, while the overload for a vector gives an array even when it
// holds a single report.
ordered_json sync_reports_json(const SyncReport& report) { return sync_report_json(report); }

ordered_json sync_reports_json(const std::vector<SyncReport>& reports) {
  ordered_json list = ordered_json::array();
  for (const SyncReport& report : reports) list.push_back(sync_report_json(report));
  return list;
}

json trash_item_json(const TrashItem& item) { return json(front_json::trash_item_json(item)); }

// Keeps the order of the items it is given, and an empty list is [] rather than null.
json trash_json(const std::vector<TrashItem>& items) {
  json list = json::array();
  for (const auto& item : items) list.push_back(trash_item_json(item));
  return list;
}

// The ordered object writes its keys in the order of these assignments, so moving a line changes
// the payload's text.
std::string due_reminder_text(const DueReminder& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["key"] = r.key;
  out["summary"] = r.summary;
  out["start"] = front_json::instant_text(r.start);
  out["allDay"] = r.allDay;
  out["location"] = r.location;
  out["join"] = r.join ? nlohmann::ordered_json(*r.join) : nlohmann::ordered_json(nullptr);
  out["at"] = front_json::instant_text(r.at);
  // With the replace handler, invalid UTF-8 in a summary or location becomes the replacement
  // character; the default handler would throw instead.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- readers ----

Result<When> read_when(const json& value) { return front_json::read_when(value); }

Result<Scope> read_scope(const json& value) {
  // A value that is not a text and a text with an unknown name both fall through to the same
  // refusal, which shows the value received.
  if (value.is_string()) {
    if (auto scope = scope_from_name(value.get<std::string>())) return *scope;
  }
  return tl::unexpected(
      fail(fmt::format("alcance desconocido: {}; se esperaba this, following o all", shown(value))));
}

Result<PartStat> read_partstat(const json& value) { return front_json::read_partstat(value); }

Result<Attendee> read_attendee(const json& value) {
  // Whatever is not an array goes on unchanged, and front_json decides whether to accept it. An
  // array needs only its first value: with two, email and name are filled, and partstat, role and
  // rsvp are missing keys that take their defaults.
  if (!value.is_array()) return front_json::read_attendee(value);
  auto object = array_as_object(value, kAttendeeKeys, 1, "participante");
  if (!object) return forward_error(object);
  return front_json::read_attendee(*object);
}

// Both accepted forms end up in `object`, so the field rules are written once. Keys outside the
// twelve are not looked at in the object form, while an array with more than twelve values is
// refused.
Result<EventDraft> read_draft(const json& value) {
  json object;
  if (value.is_array()) {
    auto converted = array_as_object(value, kDraftKeys, kDraftRequiredValues, "borrador");
    if (!converted) return forward_error(converted);
    object = std::move(*converted);
  } else if (value.is_object()) {
    object = value;
  } else {
    return tl::unexpected(fail(fmt::format("borrador no válido: se esperaba un objeto: {}", shown(value))));
  }

  // Every field is read in key order; the first failure is the answer.
  EventDraft draft;
  std::optional<CoreError> error;
  // The argument of each call is evaluated before this runs, so all the field readers run even
  // after a failure; what stops is the storing. If both "summary" and "start" are wrong, the error
  // kept is that of "summary", because its call comes first.
  const auto take = [&error](auto result, auto& field) {
    if (error) return;
    if (!result) {
      error = std::move(result.error());
    } else {
      field = std::move(*result);
    }
  };
  take(required_text(object, "calendarId"), draft.calendarId);
  take(required_text(object, "summary"), draft.summary);
  take(text_or_empty(object, "location"), draft.location);
  take(text_or_empty(object, "description"), draft.description);
  take(flag_or_false(object, "allDay"), draft.allDay);
  take(wall_time(object, "start"), draft.start);
  take(wall_time(object, "end"), draft.end);
  take(text_or_null(object, "tzid"), draft.tzid);
  take(text_or_null(object, "rrule"), draft.rrule);
  take(alarms(object), draft.alarms);
  take(attendees(object), draft.attendees);
  take(flag_or_false(object, "free"), draft.free);
  // Fields after a failure have not been stored, so this test has to come before the draft is
  // adjusted or returned.
  if (error) return tl::unexpected(std::move(*error));
  // An end before the start reads as the start: a zero-length event rather
  // than one the expander would have to skip.
  draft.end = std::max(draft.end, draft.start);
  return draft;
}

// Rounds down to the earlier second also before 1970: 1969-12-31T23:59:59.5Z gives 23:59:59, where
// a cast that truncates towards zero would give 1970-01-01T00:00:00.
Result<tz::Instant> read_instant(std::string_view text) {
  auto exact = read_exact_instant(text);
  if (!exact) return forward_error(exact);
  return std::chrono::floor<std::chrono::seconds>(*exact);
}

// Reads the text in three pieces: 19 characters of local time, an optional fraction, and a zone
// that must take up the rest exactly. They are combined only at the end, once each has been
// accepted.
Result<ExactInstant> read_exact_instant(std::string_view text) {
  const auto refuse = [&] {
    return tl::unexpected(fail(fmt::format("no es una fecha y hora RFC 3339 con zona: {}", text)));
  };
  // Date and time take 19 characters and the shortest zone one more, so a local time without a
  // zone is refused here and text[19] below is within the text.
  if (text.size() < 20 || (text[10] != 'T' && text[10] != 't')) return refuse();
  // The cut leaves the fraction out because parse_local would accept it and drop it; it is read
  // separately below to keep the nanoseconds.
  std::string local_part(text.substr(0, 19));
  local_part[10] = 'T';
  auto local = front_json::parse_local(local_part);
  if (!local) return refuse();

  std::size_t at = 19;
  std::chrono::nanoseconds fraction{0};
  if (text[at] == '.') {
    const std::size_t digits_from = ++at;
    // The first digit is worth 100 million nanoseconds and each next one a tenth of that: ".25"
    // gives 200000000 + 50000000 = 250000000. After the ninth digit the integer division leaves 0,
    // so further digits are consumed without adding anything.
    std::int64_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += std::chrono::nanoseconds((text[at] - '0') * scale);  // digits past the ninth count for nothing
      scale /= 10;
      ++at;
    }
    // A point needs at least one digit after it, so "09:30:00.Z" is refused.
    if (at == digits_from) return refuse();
  }
  // May be empty when the text ends after the fraction; an empty zone matches neither form below
  // and is refused, as is anything trailing a valid zone.
  const std::string_view offset = text.substr(at);
  std::chrono::minutes east{0};
  if (offset == "Z" || offset == "z") {
    // UTC itself.
  } else if (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && offset[3] == ':') {
    // In "+05:30" the hours start at index 1 and the minutes at index 4. A pair that is not two
    // digits comes back as -1 and fails the range test below.
    const int hours = two_digits(offset, 1), minutes = two_digits(offset, 4);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return refuse();
    east = std::chrono::minutes(hours * 60 + minutes);
    // The sign applies to the total and not to the hours alone, so "-00:30" gives -30 minutes
    // although its hours are zero.
    if (offset[0] == '-') east = -east;
  } else {
    return refuse();
  }
  // The wall clock is first counted as if it were UTC, then the offset east of UTC is taken away:
  // 09:30:00+02:00 becomes 07:30:00Z, and 09:30:00-05:00 becomes 14:30:00Z.
  return ExactInstant(local->time_since_epoch()) - east + fraction;
}

ordered_json import_preview_answer(const ImportPreview& preview) {
  ordered_json events = ordered_json::array();
  for (std::size_t i = 0; i < preview.events.size(); ++i) {
    ordered_json draft = draft_json(preview.events[i]);
    // Sources are matched to drafts by position, and a list of sources shorter than the drafts
    // gives null for the rest. Being a new key of an ordered object, "source" lands after the
    // draft's own keys.
    draft["source"] = i < preview.sources.size() ? ordered_json(preview.sources[i]) : ordered_json(nullptr);
    events.push_back(std::move(draft));
  }
  // The preview itself is a generic record: its keys in byte order.
  return ordered_json{{"count", preview.count},      {"damaged", preview.damaged},
                      {"events", std::move(events)}, {"inviteId", optional_ordered(preview.inviteId)},
                      {"kind", preview.kind},        {"setAside", preview.setAside}};
}

// The conversion goes through all levels, so the drafts inside "events" lose their field order too
// and "source" moves to its sorted place.
json import_preview_json(const ImportPreview& preview) { return json(import_preview_answer(preview)); }

// Also gives the entries of "conflicts" in invitation_json, so a change of keys here reaches both.
json conflict_json(const ConflictView& c) {
  return json{{"summary", c.summary},
              {"start", front_json::instant_text(c.start)},
              {"end", front_json::instant_text(c.end)},
              {"calendarId", c.calendarId}};
}

json invitation_json(const InvitationView& v) {
  // Stays an empty array when nothing overlaps, so the key does not become null.
  json conflicts = json::array();
  for (const ConflictView& c : v.conflicts) conflicts.push_back(conflict_json(c));
  return json{{"id", v.id},
              {"summary", v.summary},
              {"start", front_json::instant_text(v.start)},
              {"end", front_json::instant_text(v.end)},
              {"allDay", v.allDay},
              {"location", v.location},
              {"organizer", organizer_json(v.organizer)},
              {"attendees", v.attendees},
              {"source", v.source},
              {"calendarId", optional_json(v.calendarId)},
              {"state", v.state},
              // Never null for the page: an unknown answer is still to give.
              {"myPartstat", json(front_json::partstat_json(v.myPartstat.value_or(PartStat::NeedsAction)))},
              {"conflicts", std::move(conflicts)},
              {"cancelled", v.cancelled}};
}

// "organizer" is written here by optional_json from the outcome's own member, not by
// organizer_json as in invitation_json, so a change to that writer does not reach this record.
json respond_outcome_json(const RespondOutcome& o) {
  return json{{"viaProvider", o.viaProvider},
              {"replyIcs", optional_json(o.replyIcs)},
              {"organizer", optional_json(o.organizer)},
              {"summary", o.summary}};
}

}  // namespace commands
