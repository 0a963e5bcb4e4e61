// app_commands.h: the commands about the application as a whole: what the
// page learns at start (`app_info`), the user-interface settings
// (`settings_get`, `settings_set`) and opening an outside address
// (`open_url`).
#pragma once

#include "commands/args.h"
#include "commands/context.h"

namespace commands::app {

// {customTitlebar, dataDir, fakeNow, oauth {google, microsoft}, platform,
// systemLangs, tz, vaultLocked, version}.
Answer app_info(const Context& ctx, const Args& args);
// The whole settings object.
Answer settings_get(const Context& ctx, const Args& args);
// `patch`: each key of an object replaces its setting; the whole settings
// come back and go out with the `settings` event, after the agenda refresh.
Answer settings_set(const Context& ctx, const Args& args);
// `url`: only an address beginning with "https://", "zenttalk:" or
// "mailto:" (exactly, case included) reaches the opener; anything else is
// refused with "url no permitida".
Answer open_url(const Context& ctx, const Args& args);

// The language tags of LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that
// order: each value split at ":", cut before ".", "_" made "-"; "C",
// "POSIX", empty and repeated tags skipped.
std::vector<std::string> system_langs();

}  // namespace commands::app
