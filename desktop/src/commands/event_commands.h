// event_commands.h: the bodies of the event commands: the occurrences of a
// window, one event's detail, search, creation, change and deletion by
// series scope, undo, and the trash. Each decodes its keys, makes one engine
// or store call, turns a failure into its error text, and after a change
// that succeeded calls notify_changed. The reads announce nothing.
#pragma once

#include "commands/args.h"
#include "commands/context.h"

namespace commands::event {

Answer instances(const Context& ctx, const Args& args);
Answer detail(const Context& ctx, const Args& args);
Answer search(const Context& ctx, const Args& args);
Answer create(const Context& ctx, const Args& args);
Answer update(const Context& ctx, const Args& args);
Answer remove(const Context& ctx, const Args& args);
Answer undo(const Context& ctx, const Args& args);
Answer trash_list(const Context& ctx, const Args& args);
Answer trash_restore(const Context& ctx, const Args& args);

}  // namespace commands::event
