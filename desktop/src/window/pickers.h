// pickers.h: the file pickers: the choice, once at start-up, between the
// desktop portal's file chooser and the toolkit's own dialog; the picker
// request `PickReq`; the starting folder of a dialog by its purpose, with
// the last attachment folder remembered in `pickers.json`; the standard
// user folders; and the native dialog itself.
//
// GTK 3 routes GtkFileChooserNative through the XDG desktop portal when
// GTK_USE_PORTAL is "1" and shows its own dialog otherwise, and reads the
// variable once, at its first dialog. So the choice is made by setting the
// variable, before GTK or any other thread starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/core_error.h"
#include "shell/file_dialog.h"

namespace shell {
class Window;
}

namespace pickers {

// ---- The file-dialog choice ----------------------------------------------

// How long start-up waits for the portal's answer.
inline constexpr int kPortalProbeTimeoutMs = 1500;

// What the start-up choice reads of the environment.
struct DialogEnv {
  std::optional<std::string> zent_file_dialog;  // ZENT_FILE_DIALOG, when set and UTF-8
  bool gtk_use_portal_set = false;              // GTK_USE_PORTAL present, with any value
};

enum class DialogChoice {
  use_portal,   // set GTK_USE_PORTAL to "1"
  leave,        // the environment stays as it is
  probe,        // ask the portal; its version means use_portal
};

// ZENT_FILE_DIALOG "portal" (exactly) uses the portal, "gtk" leaves the
// environment; otherwise an existing GTK_USE_PORTAL is left alone, and
// only without one is the portal probed.
DialogChoice dialog_choice(const DialogEnv& env);

// The version of the portal's file chooser on the session bus (the
// property `version` of org.freedesktop.portal.FileChooser), waiting at
// most `timeout_ms`; none without a bus, a portal, the property, a u32
// value, or an answer in time. The question is asked by a short-lived child
// process, so this process starts no thread and may change its environment
// afterwards; it must have a single thread when called (start-up), and
// gives none when it has more.
std::optional<std::uint32_t> probe_portal_version(int timeout_ms = kPortalProbeTimeoutMs);

// The start-up choice: dialog_choice of this process's environment, the
// probe when it asks for one, and GTK_USE_PORTAL set to "1" for the
// portal. Called by the entry point first, while the process has a single
// thread.
void choose_file_dialog();

// ---- Folders -------------------------------------------------------------

// Where the folder rules look. `places()` fills it from this process's
// environment, account entry and data folder on every call.
struct Places {
  std::optional<std::filesystem::path> home;  // HOME when set and not empty, else the account's home
  std::filesystem::path user_dirs;            // the XDG user-dirs.dirs file
  std::filesystem::path state_file;           // pickers.json in the data folder
};
Places places();

// The XDG user folder DOCUMENTS, else the home folder.
std::filesystem::path documents_dir(const Places& at = places());
// The XDG user folder PICTURES, else "Pictures" in the home folder.
std::filesystem::path pictures_dir(const Places& at = places());
// The XDG user folder DOWNLOAD, else "Downloads" in the home folder.
std::filesystem::path download_dir(const Places& at = places());
// The home folder, "." when none is known.
std::filesystem::path home_dir(const Places& at = places());

// The folder a dialog of `purpose` starts in: "attach" the remembered
// folder (else the documents folder), "documents" the documents folder,
// "picture" the pictures folder, anything else the download folder; the
// home folder when that folder does not exist.
std::filesystem::path start_dir(std::string_view purpose, const Places& at = places());

// Remembers the folder of `chosen` as the next "attach" start, rewriting
// pickers.json whole; a path without a folder changes nothing, and a failed
// write is ignored.
void remember_dir(const std::filesystem::path& chosen, const Places& at = places());

// ---- Requests and dialogs ------------------------------------------------

struct PickReq {
  std::string kind;     // "save", "folder", anything else opens files
  std::string purpose;  // start_dir's purpose
  std::string title;
  std::optional<std::string> filter_name;
  std::optional<std::vector<std::string>> extensions;  // without the dot
  bool multiple = false;
  std::optional<std::string> name;  // suggested name when saving
};

// The request from its JSON form: an object with the keys kind, purpose,
// title (required), filterName, extensions, multiple and name (others are
// ignored), or an array of those values in that order, three to seven of
// them. A value of the wrong type is an error too.
Result<PickReq> pick_req_from_json(const nlohmann::json& value);
// The command argument `req` of pick_paths: the shell's argument error when
// it is missing or malformed.
Result<PickReq> pick_req_arg(const nlohmann::json& args);

// The dialog a request shows: the action from `kind`; the starting folder
// start_dir(purpose); a filter only with a name and at least one extension,
// each extension as a lower-case and an upper-case pattern; several files
// only when opening; the suggested name.
shell::FileDialogRequest dialog_request(const PickReq& req, const Places& at = places());

// Main thread. Shows the dialog for `req` over `parent` (may be null) and
// calls `done` once, on the main thread, with the chosen paths (empty when
// cancelled); an "attach" pick that chose a path remembers its folder first.
void pick(shell::Window* parent, const PickReq& req, std::function<void(std::vector<std::string>)> done,
          const Places& at = places());

}  // namespace pickers
