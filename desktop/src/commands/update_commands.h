// update_commands.h: the commands of the updater: a check against the feed
// (`update_check`), the overview the settings page opens with
// (`update_state`) and the installation of the offered package
// (`update_install`).
#pragma once

#include "commands/args.h"
#include "commands/context.h"

namespace commands::updates {

// `lang`: the release notes' language. Runs the updater's check, then
// stores `lastUpdateCheck` (now, in ms) and `uiLang` (= lang) whatever the
// outcome, a failed save ignored and not announced; answers the state the
// check ended in. A failed check is the state "failed", not an error.
Answer update_check(const Context& ctx, const Args& args);

// {kind, lastCheck, state}: the installation kind or null, the stored
// `lastUpdateCheck` or null, and the current state.
Answer update_state(const Context& ctx, const Args& args);

// Downloads, checks and installs the package of the last check, then
// relaunches and ends the application (update/install_update.h); null, or
// the error's full text ("primero buscar", "cancelled", ...). Blocks its
// task for the whole installation, the user's authorisation included.
Answer update_install(const Context& ctx, const Args& args);

}  // namespace commands::updates
