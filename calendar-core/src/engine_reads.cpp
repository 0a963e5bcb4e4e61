// engine_reads.cpp: the engine's read views, over its store, zone and the
// user's identities, with the clock read here.
#include "engine.h"
#include "reads.h"

namespace {

tz::Instant now_utc() { return date::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

}  // namespace

Result<std::vector<InstanceView>> Engine::instances(tz::Instant from, tz::Instant to) {
  const auto ids = my_identities();
  return reads::instances(store(), ids, zone(), from, to);
}

Result<std::vector<InstanceView>> Engine::search(std::string_view query) {
  const auto ids = my_identities();
  return reads::search(store(), ids, zone(), query, now_utc());
}

Result<std::vector<DueReminder>> Engine::due_reminders(tz::Instant since, tz::Instant now) {
  const auto ids = my_identities();
  return reads::due_reminders(store(), ids, zone(), since, now);
}

Result<std::string> Engine::agenda_ics(int days) {
  const auto ids = my_identities();
  return reads::agenda_ics(store(), ids, zone(), days, now_utc());
}
