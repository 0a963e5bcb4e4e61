// invites.h: what an imported iCalendar text and an answer to an invitation
// hand back (ImportPreview, RespondOutcome), and the key under which a
// stored invitation is kept. The engine fills them (Engine::import_ics,
// Engine::respond); the command layer gives them their JSON form.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ical/draft.h"

struct ImportPreview {
  std::string kind;                     // "events", "invite", "cancel" or "reply"
  std::optional<std::string> inviteId;  // the stored invitation (kind "invite" only)
  std::vector<EventDraft> events;       // the drafts to offer (kind "events" only)
  // "events": the drafts; "invite": 1; "cancel" and "reply": the VEVENTs read.
  std::size_t count = 0;
  // VEVENTs set aside because another with the same UID (and the same
  // RECURRENCE-ID, or none) won: higher SEQUENCE, then later LAST-MODIFIED
  // or DTSTAMP.
  std::size_t setAside = 0;
  // One short Spanish text per thing skipped from a damaged file (the
  // component and line where it broke); empty when the file was sound.
  std::vector<std::string> damaged;
  // The key of each draft's source object (ImportSources), in the order of
  // `events`; the import creates that object, not just the draft.
  std::vector<std::string> sources;

  bool operator==(const ImportPreview&) const = default;
};

struct RespondOutcome {
  bool viaProvider = false;              // the answer travels through the account's provider
  std::optional<std::string> replyIcs;   // a METHOD:REPLY for the user to send by mail
  std::optional<std::string> organizer;  // the address to send it to
  std::string summary;                   // the event's, for the confirmation

  bool operator==(const RespondOutcome&) const = default;
};

namespace invites {

// The id of a stored invitation: the content hash of "{uid}|{dtstart}" (the
// master's DTSTART value text) in lower-case hexadecimal, so the same event
// received twice is kept once. Stored data: the form must never change.
std::string invite_id(std::string_view uid, std::string_view dtstart_value);

}  // namespace invites
