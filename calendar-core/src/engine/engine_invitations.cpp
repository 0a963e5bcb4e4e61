// engine_invitations.cpp: the invitations list over the engine's store,
// zone and the user's identities, with the clock read here.
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/invitation_list.h"
#include "base/log.h"

Result<std::vector<InvitationView>> Engine::invitations(bool include_answered) {
  const auto ids = my_identities();
  if (!ids) return forward_error(ids);
  const tz::Instant now = engine_detail::now_utc();
  return invitation_list::list(store(), *ids, zone(), now, include_answered);
}

std::vector<ConflictView> Engine::conflicts(tz::Instant start, tz::Instant end, std::string_view uid) {
  const auto ids = my_identities();
  if (!ids) {
    // The clashes only inform an answer: the answer itself is still offered.
    zlog::module("zentcal_core::engine")->warn("choques sin identidades: {}", ids.error().full_text());
    return {};
  }
  return invitation_list::conflicts(store(), *ids, zone(), start, end, uid);
}

Result<void> Engine::dismiss_invite(std::string_view id) { return invitation_list::dismiss(store(), id); }
