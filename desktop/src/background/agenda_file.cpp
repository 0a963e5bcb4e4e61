#include "background/agenda_file.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "link/service.h"
#include "base/log.h"
#include "base/private_dir.h"
#include "state/state.h"

namespace lib {

namespace {

// A1: the whole text goes to the temporary sibling first, 0600: the
// sibling applications that read it run as the same user.
bool replace_file(const std::filesystem::path& target, const std::string& text) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  return replace_private_file(target, temporary, text).has_value();
}

}  // namespace

void write_agenda_file(AppState& st, const AnnounceAgenda& announce) {
  const auto log = zlog::module("zentcal::agenda_file");
  const std::filesystem::path target = st.data_dir / "agenda.ics";
  {
    // A2: held for the build and the write on purpose. The lock guards no
    // data in memory and no callback runs under it; it only orders the
    // writers of one file, and the text must be built inside it too, or a
    // slower writer could put an older agenda over a newer one.
    std::scoped_lock serial(st.agenda_refresh);
    if (state::setting_bool(st, "dockShare", true)) {
      auto text = st.engine->agenda_ics(14);
      if (!text)
        log->warn("agenda.ics: {}", text.error().full_text());
      else if (!replace_file(target, *text))
        log->warn("no se pudo escribir {}", target.string());
    } else {
      std::error_code ignored;  // a file already gone is what was asked for
      std::filesystem::remove(target, ignored);
    }
  }
  if (announce) announce();
}

void write_agenda_file(AppState& st) { write_agenda_file(st, suite::link::notify_agenda_changed); }

}  // namespace lib
