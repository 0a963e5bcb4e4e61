// records/records.h: the calendar records as commands hand them to the web front
// end, and the readers of the ones the front end sends back.
//
// Writers build generic JSON values (nlohmann::json), whose objects keep
// their members sorted by key, so the JSON text lists keys in byte order;
// every key is always written, absent values as null. The records whose
// form fixes the order of their keys are built as ordered JSON instead and
// keep it to the page: the draft, the event detail (with the front_json
// forms of When, Attendee and organizer inside, in their own order), the
// synchronisation report and the reminder payload (due_reminder_text).
// Inside the generic records the front_json forms are re-sorted. The model
// keeps whole seconds, so instants and wall-clock times never carry a
// fraction.
//
// Readers take already parsed JSON and fail with a text naming what was
// wrong; the argument decoder puts that text into the command's error.
//
// Folder records/: the JSON forms of the records that both the commands and the
// link send (these writers and readers, and front_json.h's), below both.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/core_error.h"
#include "engine/detail.h"
#include "ical/draft.h"
#include "engine/invitation_list.h"
#include "engine/invites.h"
#include "ical/model.h"
#include "engine/reads.h"
#include "store/store.h"
#include "engine/sync_run.h"
#include "ical/when.h"

namespace commands {

// ---- writers ----

nlohmann::json when_json(const When& when);
nlohmann::json attendee_json(const Attendee& attendee);
// {email, name}, or null without an organizer.
nlohmann::json organizer_json(const std::optional<Organizer>& organizer);
// The 12 keys in field order: calendarId, summary, location, description,
// allDay, start, end, tzid, rrule, alarms, attendees, free; `start` and
// `end` as wall-clock texts, `tzid` and `rrule` null when absent.
nlohmann::ordered_json draft_json(const EventDraft& draft);
// The 21 keys; `startDate` and `endDate` null for timed occurrences.
nlohmann::json instance_json(const InstanceView& instance);
nlohmann::json instances_json(const std::vector<InstanceView>& instances);
// The text of instances_json's value (as dump(-1, ' ', false, replace)
// writes it), written straight from the records: the listing commands
// answer with it, since a month of occurrences as generic values costs
// more than finding them.
std::string instances_text(const std::vector<InstanceView>& instances);
// The 17 keys of one event or occurrence opened in the popover or editor,
// in field order: objectId, calendarId, uid, recurrenceId, recurring,
// draft, organizer, attendees, myPartstat, organizerIsMe, joinLink,
// webLink, readonly, provider, seriesLimited, start, end.
nlohmann::ordered_json detail_json(const EventDetail& detail);
// {accountId, pushed, pulled, deleted, conflicts, error, errorKind}, in
// that order; the last two null after a run without failure.
nlohmann::ordered_json sync_reports_json(const SyncReport& report);
// The list of them, in run order.
nlohmann::ordered_json sync_reports_json(const std::vector<SyncReport>& reports);
// {calendarId, deletedAt, id, reason, summary, uid}.
nlohmann::json trash_item_json(const TrashItem& item);
nlohmann::json trash_json(const std::vector<TrashItem>& items);
// {count, damaged, events, inviteId, kind, setAside}; `inviteId` null
// unless kind is "invite". Each draft of `events` carries one key more,
// `source`: the key of the object it was made from (null when none), which
// import_add hands back to the engine. As the import commands answer it:
// the drafts in their field order, `source` last.
nlohmann::ordered_json import_preview_answer(const ImportPreview& preview);
// The same as a generic value, every object's keys sorted, for the
// payloads that carry it as one (the `import` event, the link's queued
// requests).
nlohmann::json import_preview_json(const ImportPreview& preview);
// The 14 keys of one entry of the invitations list.
nlohmann::json invitation_json(const InvitationView& view);
// {calendarId, end, start, summary}.
nlohmann::json conflict_json(const ConflictView& conflict);
// {organizer, replyIcs, summary, viaProvider}.
nlohmann::json respond_outcome_json(const RespondOutcome& outcome);
// The `reminder` payload, keys in field order: key, summary, start, allDay,
// location, join, at.
std::string due_reminder_text(const DueReminder& reminder);

// ---- readers ----

// The `When` object the front end received and hands back unchanged.
Result<When> read_when(const nlohmann::json& value);
// "this", "following" or "all".
Result<Scope> read_scope(const nlohmann::json& value);
// One of the five lower-case words.
Result<PartStat> read_partstat(const nlohmann::json& value);
// An object ("email" required) or an array of 1 to 5 values in the order
// email, name, partstat, role, rsvp.
Result<Attendee> read_attendee(const nlohmann::json& value);
// An object ("calendarId", "summary", "start", "end" required), or an array
// of 7 to 12 values in key order. `start` and `end` are wall-clock
// date-times only (a "T" or "t" separator, seconds, an optional fraction);
// an `end` before `start` reads as `start`; `alarms` are signed 64-bit integers.
Result<EventDraft> read_draft(const nlohmann::json& value);
// An RFC 3339 date-time with "Z" or an offset, as the UTC instant it names,
// to the nanosecond (read_exact_instant) or to the second below it.
using ExactInstant = std::chrono::sys_time<std::chrono::nanoseconds>;
Result<ExactInstant> read_exact_instant(std::string_view text);
Result<tz::Instant> read_instant(std::string_view text);

}  // namespace commands
