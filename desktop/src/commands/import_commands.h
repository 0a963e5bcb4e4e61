// import_commands.h: the commands that move events in and out and shape
// calendars: classifying iCalendar text or a file for import
// (`import_ics_text`, `import_ics_file`), creating what the preview offered
// (`import_add`), writing one event to the download folder (`export_event`),
// changing a calendar's ink, visibility or name (`calendar_update`) and
// adding a local calendar (`add_local_calendar`).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "commands/args.h"
#include "commands/context.h"

namespace commands::transfer {

// `text`, `source`: the ImportPreview; `changed` "import" (only the event).
Answer import_ics_text(const Context& ctx, const Args& args);
// `path`: as import_ics_text with the source "file", the file read whole as
// UTF-8 (invalid sequences as U+FFFD); "too_big" over kMaxImportBytes.
Answer import_ics_file(const Context& ctx, const Args& args);
// `drafts`, `calendarId`: the number created. Each draft's `source` key
// names the object it came from (records.h); the first failure is the
// answer, with what was created before it kept and nothing announced.
Answer import_add(const Context& ctx, const Args& args);
// `objectId`: the path of the written file.
Answer export_event(const Context& ctx, const Args& args);
// `id`, `patch` {ink, enabled, name}: null. An ink outside the palette is
// refused and nothing is stored.
Answer calendar_update(const Context& ctx, const Args& args);
// `name`: the new calendar's id.
Answer add_local_calendar(const Context& ctx, const Args& args);

inline constexpr std::uintmax_t kMaxImportBytes = 20'971'520;

// The exported file's name: the UID's "-", ASCII letters and digits, at most
// 40 of them ("evento" when none), then ".ics".
std::string export_file_name(std::string_view uid);

}  // namespace commands::transfer
