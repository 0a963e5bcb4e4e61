/*
 * Answers which applications and actions exist by scanning two constant tables from the top. A
 * SiblingApp row holds a span onto one of the action arrays declared before it, so rows can share
 * a list, and `serves` searches just that span. The action table is separate: it gives an action's
 * owner and kind, and neither lookup consults the other. A new action therefore needs an entry in
 * both places. Nothing is built or changed at run time, so no lookup depends on an earlier call.
 */
#include "apps.h"

#include <algorithm>
#include <array>

namespace suite::link {

namespace {

using namespace std::string_view_literals;
using std::nullopt;

// The action lists, in the order each application declares them.
constexpr std::array kMailActions = {"mail.unread"sv, "mail.compose"sv, "app.open"sv};
// The sv suffix matters: with plain literals the deduced element type would be const char*, and
// the array would no longer convert to the span a SiblingApp row stores.
constexpr std::array kCalendarActions = {"calendar.import_ics"sv, "calendar.create"sv,
                                         "calendar.respond"sv, "calendar.agenda"sv, "app.open"sv};
// The order here differs from the action table's, where note.search precedes note.export; `serves`
// tests membership alone, so its answer is unaffected.
constexpr std::array kNoteActions = {"note.create"sv,      "note.pinned"sv,     "note.export"sv,
                                     "note.search"sv,      "note.sticky.list"sv, "note.sticky.put"sv,
                                     "note.sticky.delete"sv, "app.open"sv};
constexpr std::array kTalkActions = {"talk.share"sv, "app.open"sv};
// Shared by the pass, docs, desk and music rows, so an action added here is declared by all four.
constexpr std::array kOpenOnly = {"app.open"sv};
// An empty span makes `serves` return false even for app.open.
constexpr std::span<const std::string_view> kNone{};

// Rows without actions are known as senders and by name; nothing can be
// addressed to them.
constexpr std::array<SiblingApp, 17> kApps = {{
    {"mail", "Zumbrel Mail", "azul", "mail", kMailActions, "com.ostrelsystems.app.mail",
     "zumbrelmail.desktop", "com.ostrelsystems.Mail", "zentmail"},
    {"calendar", "Zumbrel Calendar", "indigo", "calendar", kCalendarActions,
     "com.ostrelsystems.app.calendar", "com.ostrelsystems.calendar.desktop", nullopt, "zentcal"},
    {"note", "Zumbrel Note", "jade", "note", kNoteActions, "com.ostrelsystems.note",
     "zumbrelnote.desktop", nullopt, "zumbrelnote"},
    {"talk", "Zumbrel Talk", "magenta", "chat", kTalkActions, "com.ostrelsystems.app.talk",
     "com.ostrelsystems.talk.desktop", nullopt, "zenttalk"},
    {"pass", "Zumbrel Pass", "petroleo", "shield", kOpenOnly, "com.ostrelsystems.app.pass",
     "com.ostrelsystems.pass.desktop", nullopt, nullopt},
    {"docs", "Zumbrel Docs", "cielo", "page", kOpenOnly, "com.ostrelsystems.app.docs",
     "com.ostrelsystems.docs.desktop", nullopt, nullopt},
    {"files", "Zumbrel Files", "ambar", "folder", kNone, "com.ostrelsystems.app.files", nullopt,
     nullopt, nullopt},
    {"desk", "Zumbrel Desk", "cielo", "monitor", kOpenOnly, "com.ostrelsystems.app.desk",
     "com.ostrelsystems.desk.desktop", nullopt, "zumbreldesk"},
    {"dock", "Zumbrel Dock", "azul", "dock", kNone, nullopt, "com.ostrelsystems.dock.desktop",
     nullopt, nullopt},
    {"music", "Zumbrel Music", "coral", "wave", kOpenOnly, "com.ostrelsystems.app.music",
     "com.ostrelsystems.music.desktop", nullopt, nullopt},
    {"terminal", "Zumbrel Terminal", "jade", "terminal", kNone, "com.ostrelsystems.app.terminal",
     nullopt, nullopt, nullopt},
    {"scan", "Zumbrel Scan", "petroleo", "scan", kNone, "com.ostrelsystems.scan", nullopt, nullopt,
     nullopt},
    {"photos", "Zumbrel Photos", "magenta", "image", kNone, "com.ostrelsystems.photos", nullopt,
     nullopt, nullopt},
    {"recorder", "Zumbrel Recorder", "coral", "mic", kNone, "com.ostrelsystems.recorder", nullopt,
     nullopt, "zentrec"},
    {"weather", "Zumbrel Weather", "cielo", "sun", kNone, "com.ostrelsystems.app.weather", nullopt,
     nullopt, nullopt},
    {"sleep", "Zumbrel Sleep", "indigo", "moon", kNone, "com.ostrelsystems.sleep", nullopt, nullopt,
     nullopt},
    {"meditate", "Zumbrel Meditate", "jade", "lotus", kNone, "com.ostrelsystems.app.meditate",
     nullopt, nullopt, nullopt},
}};

// The size is written out by hand: a sixteenth row does not compile until it is raised, and a
// removed row leaves a blank one at the end unless it is lowered. The owner "*" of app.open is no
// sibling's id, so passing it to `app_by_id` gives null.
constexpr std::array<LinkAction, 15> kActions = {{
    {"note.create", "note", ActionKind::handoff},
    {"note.pinned", "note", ActionKind::read},
    {"note.search", "note", ActionKind::read},
    {"note.export", "note", ActionKind::read},
    {"note.sticky.list", "note", ActionKind::read},
    {"note.sticky.put", "note", ActionKind::update},
    {"note.sticky.delete", "note", ActionKind::update},
    {"calendar.import_ics", "calendar", ActionKind::handoff},
    {"calendar.create", "calendar", ActionKind::handoff},
    {"calendar.respond", "calendar", ActionKind::update},
    {"calendar.agenda", "calendar", ActionKind::read},
    {"mail.unread", "mail", ActionKind::read},
    {"mail.compose", "mail", ActionKind::handoff},
    {"talk.share", "talk", ActionKind::handoff},
    {"app.open", "*", ActionKind::handoff},
}};

}  // namespace

bool SiblingApp::serves(std::string_view action) const {
  return std::find(actions.begin(), actions.end(), action) != actions.end();
}

std::span<const SiblingApp> sibling_apps() { return kApps; }

std::span<const LinkAction> link_actions() { return kActions; }

const SiblingApp* app_by_id(std::string_view id) {
  const auto row = std::find_if(kApps.begin(), kApps.end(), [&](const SiblingApp& a) { return a.id == id; });
  return row == kApps.end() ? nullptr : &*row;
}

// An unset app_id equals no name, so the dock row can be found here only by its id.
const SiblingApp* app_by_id_or_app_id(std::string_view name) {
  // Row by row, both names at once: an app_id of an earlier row wins over
  // an id of a later one.
  const auto row = std::find_if(kApps.begin(), kApps.end(),
                                [&](const SiblingApp& a) { return a.id == name || a.app_id == name; });
  return row == kApps.end() ? nullptr : &*row;
}

const LinkAction* action_by_name(std::string_view action) {
  const auto row =
      std::find_if(kActions.begin(), kActions.end(), [&](const LinkAction& a) { return a.action == action; });
  return row == kActions.end() ? nullptr : &*row;
}

std::size_t app_position(std::string_view id) {
  const SiblingApp* row = app_by_id(id);
  // The subtraction is valid because `app_by_id` points into kApps itself: "talk" matches the
  // fourth row, giving 3. Inserting a row shifts the positions of those after it, so a position
  // identifies an application only for one state of the table.
  return row == nullptr ? kApps.size() : static_cast<std::size_t>(row - kApps.data());
}

}  // namespace suite::link
