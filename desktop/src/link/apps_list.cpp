/*
 * Turns installed manifests into JSON entries and puts them in a fixed order. list_apps converts
 * or skips each manifest, then order_apps adds the calendar if it is absent and sorts the result.
 * Ranking reads the JSON itself, so an entry of unexpected shape goes last instead of raising an
 * error.
 */
#include "link/apps_list.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "apps.h"
#include "manifest.h"

namespace suite::link {

namespace {

// The user interface's order; it differs from the sibling-application
// table's (there pass comes before docs, and dock before music).
constexpr std::array<std::string_view, 12> kUiOrder = {"mail", "calendar", "note",  "talk", "docs",   "files",
                                                       "pass", "desk",     "music", "scan", "photos", "dock"};
// Must stay above the last position in kUiOrder, now 11, or unknown applications would mix with
// the listed ones.
constexpr int kUnranked = 99;

int rank(const nlohmann::json& entry) {
  const auto app = entry.find("app");
  if (app == entry.end() || !app->is_string()) return kUnranked;
  const auto& id = app->get_ref<const std::string&>();
  // The position in the array is the rank: "mail" gives 0, "dock" 11, and an id that is not listed
  // 99.
  const auto found = std::find(kUiOrder.begin(), kUiOrder.end(), id);
  return found == kUiOrder.end() ? kUnranked : static_cast<int>(found - kUiOrder.begin());
}

bool is_calendar(const nlohmann::json& entry) {
  const auto app = entry.find("app");
  return app != entry.end() && app->is_string() && *app == "calendar";
}

}  // namespace

nlohmann::json own_app_entry() {
  return {{"app", "calendar"},
          {"name", "Zumbrel Calendar"},
          {"actions", {"calendar.create", "calendar.import_ics", "calendar.agenda", "app.open"}}};
}

// The comparison must stay strict: sorting requires that entries of equal rank compare false both
// ways.
bool app_order(const nlohmann::json& a, const nlohmann::json& b) { return rank(a) < rank(b); }

std::vector<nlohmann::json> order_apps(std::vector<nlohmann::json> apps) {
  // Appending comes before the sort so that the added entry moves to its place: note, mail becomes
  // mail, calendar, note.
  if (std::none_of(apps.begin(), apps.end(), is_calendar)) apps.push_back(own_app_entry());
  std::stable_sort(apps.begin(), apps.end(), app_order);
  return apps;
}

std::optional<nlohmann::json> manifest_to_app(const Manifest& manifest) {
  // Asked again here: the program may have gone since the folder was read.
  std::error_code error;
  // With the error code overload a failed lookup yields false instead of throwing, so one bad path
  // drops only its own entry.
  if (!std::filesystem::is_regular_file(manifest.exe, error)) return std::nullopt;
  const SiblingApp* row = app_by_id(manifest.app);
  return nlohmann::json{{"app", manifest.app},
                        {"name", row ? std::string(row->name) : std::string()},
                        {"actions", manifest.actions}};
}

std::vector<nlohmann::json> list_apps() {
  std::vector<nlohmann::json> apps;
  for (const auto& manifest : installed_manifests()) {
    if (auto app = manifest_to_app(manifest)) apps.push_back(std::move(*app));
  }
  return order_apps(std::move(apps));
}

}  // namespace suite::link
