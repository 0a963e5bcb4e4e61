// agenda_reply.h: the answer to `calendar.agenda`, the coming days as the
// suite's dock shows them.
//
// A `LinkAgenda` is a JSON object {"days": 7, "generated": RFC 3339,
// "items": [...], "pending_invites": n}; each item {"all_day", "calendar",
// "end", "ink", "join" (only when the occurrence has one), "link",
// "location", "needs_response", "start", "title"}. Times are UTC with the
// offset written "+00:00".
#pragma once

#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "engine/reads.h"
#include "ical/tz.h"

struct AppState;

namespace suite::link {

// `at` as "2024-05-01T09:30:00+00:00" (instants hold whole seconds).
std::string rfc3339_utc(tz::Instant at);

// The reply form of the engine's agenda. `days` says 7 although the engine
// was asked for 8: today is counted apart, as the dock shows it.
nlohmann::json link_agenda_json(const ::LinkAgenda& agenda);

// Engine::link_agenda for 8 days and at most 40 items, in reply form; the
// engine's full error text (message and causes) when it fails.
tl::expected<nlohmann::json, std::string> agenda_reply(AppState& st);

}  // namespace suite::link
