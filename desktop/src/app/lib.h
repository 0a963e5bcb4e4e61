// app/lib.h: the life of the desktop process from its entry point until the
// desktop event loop ends: the webview environment fix for the NVIDIA
// driver, the switches answered without a window, the data folder, the log,
// the engine and the shared application state, then the webview shell with
// its plug-ins, window-event handler and command dispatcher, whose setup
// step (setup.h) opens the window.
//
// Folder app/, the top of the desktop program: the process start (this
// file), the setup step, the dispatch of the page's commands, the launch
// arguments and the log. It links every folder below; only the executables
// and the tests link it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/core_error.h"
#include "state/engine_handle.h"
#include "state/product.h"

namespace lib {

// Reads one environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The variables to set to "1" so WebKit renders on the NVIDIA driver: with
// the driver present and WEBKIT_DISABLE_DMABUF_RENDERER unset (a value of
// any kind, empty included, means the user chose), each of
// WEBKIT_DMABUF_RENDERER_FORCE_SHM and __NV_DISABLE_EXPLICIT_SYNC that is
// not set already.
std::vector<std::string> nvidia_env_fix(bool driver_present, const EnvLookup& lookup);
// Probes /proc/driver/nvidia and sets what nvidia_env_fix names. Must run
// before any other thread or webview exists (setenv is not thread-safe).
void apply_nvidia_env_fix();

// Whether some argument, the program path included, is exactly "--version".
bool asks_version(std::span<const std::string> args);

// The command-line update (update/cli.h), answered without a window: true
// when some argument is exactly "--update-now" (check and install), false
// when none is but one is "--check-update" (check only), none otherwise.
std::optional<bool> asks_command_line_update(std::span<const std::string> args);

// Whether some argument is exactly "--automation": only then may
// WebKitWebDriver drive the window. A switch for the end-to-end tests, never
// offered to users.
bool asks_automation(std::span<const std::string> args);

// Whether the single-instance guard is on: unless ZENTCAL_SINGLE_INSTANCE is
// exactly "0".
bool single_instance_enabled(const EnvLookup& lookup);

// Opens the engine of `data_dir`: the store `calendar.db` in the local time
// zone, the vault with the keyring chosen by ZENTCAL_KEYRING (a keyring that
// does not answer leaves it locked, which is a success here) and the local
// account and calendar.
Result<EngineHandle> open_engine(const std::filesystem::path& data_dir);

// The start-up after the environment fix, given the process arguments;
// gives the exit status. "--version" answers alone. Otherwise: the data
// folder, the log, the start line, the engine (failure: status 1 with the
// error on standard error and in the log), the vault listener and the
// AppState; then the shell runs the setup step and the event loop until the
// window is closed (status 0). A shell that cannot start (no display, a
// window that cannot be made) ends with status 101 and "error al arrancar
// Zumbrel Calendar: " and the reason on standard error and in the log.
int run(std::span<const std::string> args);

}  // namespace lib
