/*
 * Fetches the coming agenda from the engine and rebuilds it as the JSON reply, sending each
 * instant through one UTC formatter and reducing an engine failure to its text.
 */
#include "link/agenda_reply.h"

#include <date/date.h>

#include "engine/engine.h"
#include "state/state.h"

namespace suite::link {

namespace {

constexpr int kEngineDays = 8;
constexpr std::uint32_t kAnsweredDays = 7;
constexpr std::size_t kMaxItems = 40;

nlohmann::json item_json(const ::AgendaItem& item) {
  nlohmann::json out{
      {"title", item.title},
      {"start", rfc3339_utc(item.start)},
      {"end", rfc3339_utc(item.end)},
      {"all_day", item.all_day},
      {"calendar", item.calendar},
      {"ink", item.ink},
      {"location", item.location},
      {"link", item.link},
      {"needs_response", item.needs_response},
  };
  // The key is left out, not set to null, when there is no value.
  if (item.join) out["join"] = *item.join;
  return out;
}

}  // namespace

// The offset is literal text, not computed, so it holds only because `at` is already in UTC.
std::string rfc3339_utc(tz::Instant at) { return date::format("%Y-%m-%dT%H:%M:%S+00:00", at); }

nlohmann::json link_agenda_json(const ::LinkAgenda& agenda) {
  // Starting from an explicit array makes an empty agenda serialise as []; a default JSON value
  // would come out as null.
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : agenda.items) items.push_back(item_json(item));
  return {
      {"generated", rfc3339_utc(agenda.generated)},
      {"days", kAnsweredDays},
      {"items", std::move(items)},
      {"pending_invites", static_cast<std::uint32_t>(agenda.pending_invites)},
  };
}

tl::expected<nlohmann::json, std::string> agenda_reply(AppState& st) {
  auto agenda = st.engine->link_agenda(kEngineDays, kMaxItems);
  if (!agenda) return tl::unexpected(agenda.error().full_text());
  return link_agenda_json(*agenda);
}

}  // namespace suite::link
