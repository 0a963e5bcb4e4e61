// front_json.h: the JSON forms in which the calendar records reach the web
// front end, and the readers of the forms it sends back.
//
// Keys are camelCase, every key is always written, in a fixed order, and an
// absent optional value is written as null, never left out; the containing
// records (drafts, instances, the accounts result, ...) embed these forms
// unchanged. Date-times are ISO 8601 without an offset, UTC ones ending in
// "Z", always with seconds; the model keeps whole seconds, so no fractional
// part is ever written. Writing cannot fail; reading refuses what does not
// have the form, with a message naming what was wrong.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "base/core_error.h"
#include "ical/model.h"
#include "store/store.h"
#include "ical/when.h"

namespace front_json {

// {"kind":"date","date":...}, {"kind":"floating","local":...},
// {"kind":"utc","at":...Z}, {"kind":"zoned","local":...,"tzid":...} with the
// TZID exactly as held.
nlohmann::ordered_json when_json(const When& when);
// "needs-action", "accepted", "declined", "tentative" or "delegated".
nlohmann::ordered_json partstat_json(PartStat partstat);
// The same name as a text: "needs-action", "accepted", ...
std::string_view partstat_name(PartStat partstat);
// {email, name, partstat, role, rsvp}; the other parameters are not sent.
nlohmann::ordered_json attendee_json(const Attendee& attendee);
// {email, name}.
nlohmann::ordered_json organizer_json(const Organizer& organizer);
// {id, kind, name, email, config, lastSync, lastError, position}.
nlohmann::ordered_json account_json(const Account& account);
// {id, accountId, remoteId, name, color, ink, readonly, enabled, isDefault,
// syncState, position}.
nlohmann::ordered_json calendar_json(const Calendar& calendar);
// {id, calendarId, uid, summary, deletedAt, reason}; the iCalendar text is not sent.
nlohmann::ordered_json trash_item_json(const TrashItem& item);

// The texts the forms use, for the records that embed them: YYYY-MM-DD,
// YYYY-MM-DDTHH:MM:SS and YYYY-MM-DDTHH:MM:SSZ (years outside 0 to 9999 with
// their sign).
std::string date_text(const date::year_month_day& date);
std::string local_text(tz::WallTime local);
std::string instant_text(tz::Instant at);
// YYYY-MM-DDTHH:MM:SS with an optional fraction of 1 to 9 digits, dropped;
// none for any other text.
std::optional<tz::WallTime> parse_local(std::string_view text);

// The form selected by "kind" with its fields. A fractional part of the
// seconds (1 to 9 digits) is accepted and dropped, as the model keeps
// whole seconds; other keys are ignored.
Result<When> read_when(const nlohmann::json& value);
// One of the five names, exactly (case matters).
Result<PartStat> read_partstat(const nlohmann::json& value);
// "email" is required; "name" and "role" may be missing or null (empty),
// "partstat" missing or null (needs-action), "rsvp" missing or null
// (false); any other key is ignored.
Result<Attendee> read_attendee(const nlohmann::json& value);

}  // namespace front_json
