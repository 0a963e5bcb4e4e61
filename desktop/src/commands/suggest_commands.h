// suggest_commands.h: the suggestion box: what the dialog shows about the
// application (`suggest_info`) and the sending of one suggestion
// (`suggest_send`), which may wait for the network, so it runs on the
// runtime.
#pragma once

#include "commands/args.h"
#include "commands/context.h"

namespace commands::suggestion {

// {version, os}.
Answer info(const Context& ctx, const Args& args);
// `req`: "sent" or "queued"; refused with "bad_kind", "too_short",
// "too_long", "bad_email", or the text of a failed outbox write.
Answer send(const Context& ctx, const Args& args);

}  // namespace commands::suggestion
