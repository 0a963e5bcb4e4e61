/*
 * Turns the model's dates, attendees, organizers, accounts, calendars and trash entries into JSON,
 * and reads dates and attendees back. The writers build ordered_json, so keys come out in the
 * order they are assigned. The readers check the shape of the value before they use it and return
 * the first problem as a Spanish message. Dates are tagged objects whose `kind` decides which
 * other keys count; read_when accepts what when_json writes for years 0 to 9999. The participation
 * names are one table shared by both directions.
 */
#include "records/front_json.h"

#include <array>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>
#include <fmt/format.h>

namespace front_json {

namespace {

using nlohmann::ordered_json;

// In the model's order, NeedsAction first.
constexpr std::array<std::string_view, 5> kPartStatNames = {"needs-action", "accepted", "declined", "tentative",
                                                            "delegated"};

CoreError fail(std::string text) { return CoreError::message(std::move(text)); }

// Years 0 to 9999 take four digits; others keep their sign, as ISO 8601's
// expanded form does.
std::string year_text(int year) {
  if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
  // The width of 5 includes the sign: -1 gives "-0001" and 12345 gives "+12345". parse_date wants
  // exactly ten characters for a date, so it does not read these forms back.
  return fmt::format("{:+05}", year);
}

template <class Clock>
std::string date_time_text(std::chrono::time_point<Clock, std::chrono::seconds> t) {
  // Floor rather than truncation keeps times before 1970 right: one second before the epoch falls
  // on day -1 with 86399 seconds left, 1969-12-31T23:59:59. Truncating would give day 0 and a
  // negative time.
  const auto day = date::floor<date::days>(t);
  const date::hh_mm_ss<std::chrono::seconds> time(t - day);
  return fmt::format("{}T{:02}:{:02}:{:02}", date_text(date::year_month_day(day)), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

// A non-negative decimal number made of digits alone. The loop is needed because from_chars would
// accept a leading minus; from_chars in turn catches values too large for an int. Leading zeros
// are fine: "08" gives 8.
std::optional<int> digits(std::string_view s) {
  int value = 0;
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// YYYY-MM-DD.
std::optional<date::year_month_day> parse_date(std::string_view s) {
  // The length test comes first because it makes the fixed positions below valid to index.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto y = digits(s.substr(0, 4)), m = digits(s.substr(5, 2)), d = digits(s.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  const date::year_month_day ymd{date::year(*y), date::month(static_cast<unsigned>(*m)),
                                 date::day(static_cast<unsigned>(*d))};
  // The fields can be numbers and still name no real day: 2023-02-29 and month 13 are both stopped
  // here.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

}  // namespace

std::string date_text(const date::year_month_day& ymd) {
  return fmt::format("{}-{:02}-{:02}", year_text(static_cast<int>(ymd.year())), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string local_text(tz::WallTime local) { return date_time_text(local); }
// The final "Z" is what read_when demands of the kind `utc`; the epoch itself gives
// "1970-01-01T00:00:00Z".
std::string instant_text(tz::Instant at) { return date_time_text(at) + "Z"; }

// Reads YYYY-MM-DDTHH:MM:SS with an optional fraction and no zone suffix, so a "Z" or an offset
// makes it fail. A leap second written as 60 is refused.
std::optional<tz::WallTime> parse_local(std::string_view s) {
  if (s.size() < 19 || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  auto ymd = parse_date(s.substr(0, 10));
  auto h = digits(s.substr(11, 2)), min = digits(s.substr(14, 2)), sec = digits(s.substr(17, 2));
  if (!ymd || !h || !min || !sec || *h > 23 || *min > 59 || *sec > 59) return std::nullopt;
  if (s.size() > 19) {
    // The fraction is checked and then dropped: "12:30:15.999" reads as 12:30:15. Nine digits at
    // most always fit the int in digits(), and a lone trailing dot fails because the fraction is
    // empty.
    const std::string_view fraction = s.substr(20);
    if (s[19] != '.' || fraction.size() > 9 || !digits(fraction)) return std::nullopt;
  }
  return tz::WallTime(date::local_days(*ymd)) + std::chrono::hours(*h) + std::chrono::minutes(*min) +
         std::chrono::seconds(*sec);
}

namespace {

// The text under `key` of a When of kind `kind`.
Result<std::string> when_field(const nlohmann::json& value, std::string_view kind, const char* key) {
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string())
    return tl::unexpected(fail(fmt::format("fecha de tipo {} sin el texto \"{}\"", kind, key)));
  return it->get<std::string>();
}

CoreError bad_value(std::string_view kind, std::string_view text) {
  return fail(fmt::format("fecha de tipo {} no válida: {}", kind, text));
}

// An optional text member: missing or null is empty.
Result<std::string> optional_text(const nlohmann::json& value, const char* key) {
  const auto it = value.find(key);
  if (it == value.end() || it->is_null()) return std::string();
  if (!it->is_string()) return tl::unexpected(fail(fmt::format("participante: \"{}\" no es un texto", key)));
  return it->get<std::string>();
}

template <class T>
ordered_json optional_json(const std::optional<T>& value) {
  // An empty value becomes null instead of leaving its key out. Both branches are spelled as
  // ordered_json so that the conditional has one type.
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

// The inverse of read_when. A zoned date keeps its wall time and zone name side by side, for
// example local "2024-03-10T09:00:00" with tzid "Europe/Madrid", and is not resolved to an
// instant.
ordered_json when_json(const When& when) {
  ordered_json out = ordered_json::object();
  if (const auto* d = when.as<When::Date>()) {
    out["kind"] = "date";
    out["date"] = date_text(d->date);
  } else if (const auto* f = when.as<When::Floating>()) {
    out["kind"] = "floating";
    out["local"] = local_text(f->local);
  } else if (const auto* u = when.as<When::Utc>()) {
    out["kind"] = "utc";
    out["at"] = instant_text(u->at);
  } else if (const auto* z = when.as<When::Zoned>()) {
    out["kind"] = "zoned";
    out["local"] = local_text(z->local);
    out["tzid"] = z->tzid;
  }
  return out;
}

// The enum value is the index, unchecked, so kPartStatNames must keep the order of PartStat; a new
// value needs its name at the same position, and read_partstat relies on the same match.
std::string_view partstat_name(PartStat partstat) { return kPartStatNames[static_cast<std::size_t>(partstat)]; }

ordered_json partstat_json(PartStat partstat) { return std::string(partstat_name(partstat)); }

ordered_json attendee_json(const Attendee& attendee) {
  ordered_json out = ordered_json::object();
  out["email"] = attendee.email;
  out["name"] = attendee.name;
  out["partstat"] = partstat_json(attendee.partstat);
  out["role"] = attendee.role;
  out["rsvp"] = attendee.rsvp;
  return out;
}

ordered_json organizer_json(const Organizer& organizer) {
  ordered_json out = ordered_json::object();
  out["email"] = organizer.email;
  out["name"] = organizer.name;
  return out;
}

ordered_json account_json(const Account& account) {
  ordered_json out = ordered_json::object();
  out["id"] = account.id;
  out["kind"] = account.kind;
  out["name"] = account.name;
  out["email"] = account.email;
  out["config"] = ordered_json(account.config);
  out["lastSync"] = optional_json(account.last_sync);
  out["lastError"] = optional_json(account.last_error);
  out["position"] = account.position;
  return out;
}

ordered_json calendar_json(const Calendar& calendar) {
  ordered_json out = ordered_json::object();
  out["id"] = calendar.id;
  out["accountId"] = calendar.account_id;
  out["remoteId"] = calendar.remote_id;
  out["name"] = calendar.name;
  out["color"] = optional_json(calendar.color);
  out["ink"] = calendar.ink;
  out["readonly"] = calendar.readonly;
  out["enabled"] = calendar.enabled;
  out["isDefault"] = calendar.is_default;
  out["syncState"] = ordered_json(calendar.sync_state);
  out["position"] = calendar.position;
  return out;
}

// `deletedAt` goes out as the model holds it, without passing through the date functions above.
ordered_json trash_item_json(const TrashItem& item) {
  ordered_json out = ordered_json::object();
  out["id"] = item.id;
  out["calendarId"] = item.calendar_id;
  out["uid"] = item.uid;
  out["summary"] = item.summary;
  out["deletedAt"] = item.deleted_at;
  out["reason"] = item.reason;
  return out;
}

// Only the keys that belong to the given `kind` are looked at; others are ignored. A missing key
// and an unreadable text give different messages, both naming the kind.
Result<When> read_when(const nlohmann::json& value) {
  if (!value.is_object()) return tl::unexpected(fail("fecha no válida: se esperaba un objeto"));
  const auto kind_it = value.find("kind");
  if (kind_it == value.end() || !kind_it->is_string()) return tl::unexpected(fail("fecha sin \"kind\""));
  const std::string kind = kind_it->get<std::string>();

  if (kind == "date") {
    auto text = when_field(value, kind, "date");
    if (!text) return forward_error(text);
    auto ymd = parse_date(*text);
    if (!ymd) return tl::unexpected(bad_value(kind, *text));
    return When::on(*ymd);
  }
  if (kind == "floating" || kind == "zoned") {
    auto text = when_field(value, kind, "local");
    if (!text) return forward_error(text);
    auto local = parse_local(*text);
    if (!local) return tl::unexpected(bad_value(kind, *text));
    if (kind == "floating") return When::floating(*local);
    // The zone name only has to be a text at this point; it is not looked up here.
    auto tzid = when_field(value, kind, "tzid");
    if (!tzid) return forward_error(tzid);
    return When::zoned(std::move(*tzid), *local);
  }
  if (kind == "utc") {
    auto text = when_field(value, kind, "at");
    if (!text) return forward_error(text);
    // An offset such as "+02:00" is refused, not converted. The empty test must come first, as
    // back() on an empty string is undefined.
    if (text->empty() || text->back() != 'Z') return tl::unexpected(bad_value(kind, *text));
    auto local = parse_local(std::string_view(*text).substr(0, text->size() - 1));
    if (!local) return tl::unexpected(bad_value(kind, *text));
    // With the "Z" removed the text was read as a wall time; its count since the epoch is taken
    // over unchanged as UTC. "1970-01-01T01:00:00Z" gives 3600 seconds.
    return When::utc(tz::Instant(local->time_since_epoch()));
  }
  return tl::unexpected(
      fail(fmt::format("tipo de fecha desconocido: {}; se esperaba date, floating, utc o zoned", kind)));
}

Result<PartStat> read_partstat(const nlohmann::json& value) {
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    for (std::size_t i = 0; i < kPartStatNames.size(); ++i) {
      // The match is exact, so "ACCEPTED" is unknown; "declined" is found at index 2 and becomes
      // the enum value 2.
      if (text == kPartStatNames[i]) return static_cast<PartStat>(i);
    }
  }
  // The value is quoted as JSON whatever its type. The `replace` handler matters: by default
  // dump() throws on invalid UTF-8, which would turn this error into an exception.
  return tl::unexpected(fail(fmt::format(
      "estado de participación desconocido: {}; se esperaba needs-action, accepted, declined, tentative o delegated",
      value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))));
}

// `email` is the one required member, though an empty text passes. When `partstat` or `rsvp` is
// missing or null, the value of a newly built Attendee stays.
Result<Attendee> read_attendee(const nlohmann::json& value) {
  if (!value.is_object()) return tl::unexpected(fail("participante no válido: se esperaba un objeto"));
  Attendee attendee;
  const auto email = value.find("email");
  if (email == value.end() || !email->is_string()) return tl::unexpected(fail("participante sin \"email\""));
  attendee.email = email->get<std::string>();
  auto name = optional_text(value, "name");
  if (!name) return forward_error(name);
  attendee.name = std::move(*name);
  auto role = optional_text(value, "role");
  if (!role) return forward_error(role);
  attendee.role = std::move(*role);
  if (const auto it = value.find("partstat"); it != value.end() && !it->is_null()) {
    auto partstat = read_partstat(*it);
    if (!partstat) return forward_error(partstat);
    attendee.partstat = *partstat;
  }
  if (const auto it = value.find("rsvp"); it != value.end() && !it->is_null()) {
    // No conversion is made: 1 or "true" is an error.
    if (!it->is_boolean()) return tl::unexpected(fail("participante: \"rsvp\" no es un booleano"));
    attendee.rsvp = it->get<bool>();
  }
  return attendee;
}

}  // namespace front_json
