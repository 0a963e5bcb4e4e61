// apps_list.h: the suite applications installed on this computer, as the
// front end lists them (its switcher, the hand-off offers, the settings, the
// name of a request's sender).
//
// A `LinkApp` is a JSON object {"actions": [...], "app": id, "name": display
// name}: the actions of the application's installed manifest, in its order,
// and the name the sibling-application table gives the id (empty when the
// table does not know it).
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace suite::link {

struct Manifest;

// The calendar's own entry, for when no installed manifest gives one.
nlohmann::json own_app_entry();

// True when `a` sorts before `b` in the user interface's order of
// applications (mail, calendar, note, talk, docs, files, pass, desk, music,
// scan, photos, dock; every other id, and an entry without a text `app`,
// after them).
bool app_order(const nlohmann::json& a, const nlohmann::json& b);

// `apps` with the calendar's own entry appended when none has `app`
// "calendar", sorted stably by app_order: entries of equal rank keep the
// order they came in.
std::vector<nlohmann::json> order_apps(std::vector<nlohmann::json> apps);

// The entry of an installed manifest; none when its `exe` no longer names
// an existing regular file (symbolic links followed).
std::optional<nlohmann::json> manifest_to_app(const Manifest& manifest);

// The installed manifests' entries, in the user interface's order. Reads
// the link directory anew on every call.
std::vector<nlohmann::json> list_apps();

}  // namespace suite::link
