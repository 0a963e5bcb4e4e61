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
// UTF-8 (invalid sequences as U+FFFD); "too_big" over ics_file::kMaxBytes.
Answer import_ics_file(const Context& ctx, const Args& args);
// `drafts`, `calendarId`: the number created. Each draft's `source` key
// names the object it came from (records.h). The first failure stops it and
// is the answer. Nothing created before it: the failure's text alone. Some
// created: those (always the first drafts, in order) stay, are announced
// as a local change, and the answer is partly_added_text, so the preview
// can keep them from being offered again.
Answer import_add(const Context& ctx, const Args& args);
// "{created}|{error text}": the first `created` drafts of the list were
// created before the failure stopped the import.
std::string partly_added_text(std::size_t created, std::string_view error);
// `objectId`: the path of the written file.
Answer export_event(const Context& ctx, const Args& args);
// `id`, `patch` {ink, enabled, name}: null. An ink outside the palette is
// refused and nothing is stored.
Answer calendar_update(const Context& ctx, const Args& args);
// `name`: the new calendar's id.
Answer add_local_calendar(const Context& ctx, const Args& args);

// The exported file's name: the UID's "-", ASCII letters and digits, at most
// 40 of them ("evento" when none), then ".ics".
std::string export_file_name(std::string_view uid);

}  // namespace commands::transfer
