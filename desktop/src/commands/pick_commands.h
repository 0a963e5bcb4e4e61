// pick_commands.h: the command that lets the user choose files or a folder.
#pragma once

#include "commands/context.h"
#include "shell/shell.h"

namespace commands {

// `pick_paths` {req}: decodes the PickReq (pickers.h), shows its dialog over
// the calling window through AppHandle::pick and answers the chosen paths
// as texts, an empty list when the user cancelled. Without a pick hook (no
// display) it answers the empty list at once.
void pick_paths(const Context& ctx, shell::Invocation& call);

}  // namespace commands
