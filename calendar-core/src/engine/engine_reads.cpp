// engine_reads.cpp: the engine's read views, over its store, zone and the
// user's identities, with the clock read here.
#include "engine/engine.h"

#include <algorithm>

#include "engine/engine_internal.h"
#include "engine/invitation_list.h"
#include "engine/reads.h"

using engine_detail::now_utc;

// The identities are read first, and a failure there fails the whole call instead of giving a view
// computed without them; the other reads below keep the same order.
Result<std::vector<InstanceView>> Engine::instances(tz::Instant from, tz::Instant to) {
  const auto ids = my_identities();
  if (!ids) return forward_error(ids);
  return reads::instances(store(), *ids, zone(), from, to, listings_.get());
}

Result<std::vector<InstanceView>> Engine::search(std::string_view query) {
  const auto ids = my_identities();
  if (!ids) return forward_error(ids);
  return reads::search(store(), *ids, zone(), query, now_utc());
}

// Both ends of the window come from the caller, so the clock is not read here, unlike in search
// and the agendas.
Result<std::vector<DueReminder>> Engine::due_reminders(tz::Instant since, tz::Instant now) {
  const auto ids = my_identities();
  if (!ids) return forward_error(ids);
  return reads::due_reminders(store(), *ids, zone(), since, now, listings_.get());
}

Result<std::string> Engine::agenda_ics(int days) {
  const auto ids = my_identities();
  if (!ids) return forward_error(ids);
  return reads::agenda_ics(store(), *ids, zone(), days, now_utc(), listings_.get());
}

Result<LinkAgenda> Engine::link_agenda(int days, std::size_t limit) {
  const auto ids = my_identities();
  if (!ids) return forward_error(ids);
  // One reading of the clock serves the items, the invitations and the returned value, so all
  // three refer to the same instant.
  const tz::Instant now = now_utc();
  auto items = reads::link_agenda_items(store(), *ids, zone(), days, limit, now, listings_.get());
  if (!items) return forward_error(items);
  auto waiting = invitation_list::list(store(), *ids, zone(), now, false);
  if (!waiting) return forward_error(waiting);
  // Only entries whose state is exactly "pending" count, whatever else the list returns. The limit
  // goes to the agenda items alone: with a limit of 5 and 8 pending invitations, the count is
  // still 8.
  const auto pending = std::count_if(waiting->begin(), waiting->end(),
                                     [](const InvitationView& v) { return v.state == "pending"; });
  return LinkAgenda{now, std::move(*items), static_cast<std::size_t>(pending)};
}
