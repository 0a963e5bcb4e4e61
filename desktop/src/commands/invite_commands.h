// invite_commands.h: the invitation commands: the list of what waits for
// the user's answer (`invitations`), answering an entry of it (`respond`)
// or any event (`respond_event`), and hiding a kept invitation
// (`dismiss_invite`). The two answers run on the asynchronous runtime: a
// Microsoft account takes the answer over the network.
#pragma once

#include "commands/args.h"
#include "commands/context.h"

namespace commands::invite {

// `includeAnswered`: the list of InvitationView.
Answer invitations(const Context& ctx, const Args& args);
// `inviteId`, `partstat`, `comment`, `addTo`: {outcome, mailInstalled}.
Answer respond(const Context& ctx, const Args& args);
// `objectId`, `rid`, `partstat`: the RespondOutcome.
Answer respond_event(const Context& ctx, const Args& args);
// `inviteId`: null, also when it names nothing kept.
Answer dismiss_invite(const Context& ctx, const Args& args);

}  // namespace commands::invite
