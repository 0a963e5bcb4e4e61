// agenda_file.h: the agenda file `agenda.ics` in the data folder, which the
// suite's dock and other sibling applications read: the occurrences from a
// day ago to 14 days ahead, kept while the `dockShare` setting is on.
//
// Invariants:
//  A1. agenda.ics is only ever replaced whole (written to agenda.ics.tmp,
//      then renamed over it), so a reader sees the old file or the new one.
//  A2. Refreshes of one AppState run one at a time (AppState::agenda_refresh),
//      so two writers never share agenda.ics.tmp and an older text never
//      replaces a newer one.
#pragma once

#include <functional>

struct AppState;

namespace lib {

// How a refresh tells the sibling applications to reload the agenda; by
// default the link's `Changed` signal on a short detached thread, from the
// link server (none when the server did not start).
using AnnounceAgenda = std::function<void()>;

// With `dockShare` on (the default), writes Engine::agenda_ics(14) to
// agenda.ics; with it off, deletes agenda.ics (a missing file is fine).
// Then announces, also when writing or deleting failed. Never fails: an
// agenda that cannot be built or written is logged ("agenda.ics: {}",
// "no se pudo escribir {}") and the previous file stays.
void write_agenda_file(AppState& st, const AnnounceAgenda& announce);
void write_agenda_file(AppState& st);

}  // namespace lib
