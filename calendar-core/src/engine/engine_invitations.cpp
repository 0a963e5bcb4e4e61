// engine_invitations.cpp: the invitations list over the engine's store,
// zone and the user's identities, with the clock read here.
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/invitation_list.h"

Result<std::vector<InvitationView>> Engine::invitations(bool include_answered) {
  const auto ids = my_identities();
  const tz::Instant now = engine_detail::now_utc();
  return invitation_list::list(store(), ids, zone(), now, include_answered);
}

std::vector<ConflictView> Engine::conflicts(tz::Instant start, tz::Instant end, std::string_view uid) {
  const auto ids = my_identities();
  return invitation_list::conflicts(store(), ids, zone(), start, end, uid);
}

Result<void> Engine::dismiss_invite(std::string_view id) { return invitation_list::dismiss(store(), id); }
