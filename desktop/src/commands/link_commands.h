// link_commands.h: the bodies of the front end's suite-link commands:
// `link_apps` (the installed suite applications, in the user interface's
// order), `link_pending` (every request of a sibling application waiting
// for the user) and `link_take` (one of them by `id`, removed from the
// queue, or null). They answer JSON and, past their arguments, cannot fail.
#pragma once

#include "commands/args.h"
#include "commands/context.h"

namespace commands::link {

Answer apps(const Context& ctx, const Args& args);
Answer pending(const Context& ctx, const Args& args);
Answer take(const Context& ctx, const Args& args);

}  // namespace commands::link
