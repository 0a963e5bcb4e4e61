// install/apply.h: putting a downloaded, already verified package in place:
// the Debian or RPM tools under the privilege program (pkexec), or the
// replacement of the AppImage file; then, in the window process, the
// relaunch and the end of the running application.
//
// Invariants:
//   I1. Every program is named by the Programs table, so the tests point it
//       at stand-ins; outside them it is the fixed system paths.
//   I2. No program runs through a shell with pasted text: paths travel as
//       arguments of their own, and the relaunch hands its values to /bin/sh
//       as positional parameters. The one shell text built here, the sudo
//       hint the user copies, quotes the path (shell_quote).
//   I3. Children never inherit the AppImage runtime's own variables
//       (APPIMAGE, APPDIR, ARGV0, OWD): they describe this process, and a
//       tool or a relaunched program must not take them for its own.
//   I4. The AppImage stays untouched until its replacement is complete,
//       flushed and executable; then one rename swaps them.
// Everything here blocks: never call it on the desktop event loop's thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"

namespace install {

// The programs and the environment values an installation uses.
struct Programs {
  std::string pkexec = "/usr/bin/pkexec";
  std::filesystem::path apt_get = "/usr/bin/apt-get";
  std::filesystem::path dpkg = "/usr/bin/dpkg";
  std::filesystem::path dnf = "/usr/bin/dnf";
  std::filesystem::path zypper = "/usr/bin/zypper";
  std::filesystem::path rpm = "/usr/bin/rpm";
  std::filesystem::path sh = "/bin/sh";
  std::filesystem::path installed = "/usr/bin/zumbrelcalendar";
  std::optional<std::string> appimage{};    // APPIMAGE
  std::optional<std::string> relauncher{};  // ZENTCAL_UPDATE_RELAUNCH
  std::string self_exe{};                   // the running executable, empty when unknown
};

// This machine's table: the fixed paths, pkexec_path(), and APPIMAGE,
// ZENTCAL_UPDATE_RELAUNCH and /proc/self/exe read now. A variable counts
// when it is set and UTF-8, its value used unchanged, empty included.
Programs system_programs();

// ZENTCAL_UPDATE_PKEXEC when set, else "/usr/bin/pkexec".
std::string pkexec_path();

// Whether the path's metadata can be read, symbolic links followed.
bool path_exists(const std::filesystem::path& path);

// `text` as one word for a POSIX shell: in single quotes, each ' written
// as '\''.
std::string shell_quote(std::string_view text);

// A program and its arguments, each one argument of its own (I2).
struct Command {
  std::string program;
  std::vector<std::string> args;
  friend bool operator==(const Command&, const Command&) = default;
};

// Runs `command` to its end, standard input on the null device, its output
// and error captured: success on exit 0; "cancelled" on 126 or 127;
// "código Some(N): {detail}" or "código None: {detail}" (a signal)
// otherwise, the detail the last standard-error line that is not blank and
// does not begin with "N:", cut to 300 characters. A program that cannot
// start gives the system's error.
Result<void> run_tool(const Command& command);

// The commands the package tools run with; the missing-pkexec hints.
Result<void> apply_deb(const std::string& package, const Programs& programs);
Result<void> apply_rpm(const std::string& package, const Programs& programs);
// Copies the package beside the AppImage (its extension replaced by
// "new"), makes it 0755 and renames it over the AppImage (I4). A failed
// copy removes the partial new file; the AppImage stays as it was.
Result<void> replace_appimage(const std::string& package, const Programs& programs);

// The relaunch: /bin/sh -c 'exec "$0" "$1"' launcher program when a
// launcher is set, else /bin/sh -c 'sleep 2; exec "$0"' program; the program
// the AppImage, else the installed executable when it exists, else this one.
Command relaunch_command(const Programs& programs);
// Starts relaunch_command with every standard stream on the null device,
// not waited for; a failure is ignored.
void start_relaunch(const Programs& programs);

// What the window process lends an installation: how to end the
// application once the relaunch is started.
struct AppExit {
  std::function<void()> end_application;
};

// Dispatches on the package kind ("deb", "rpm", "appimage"; any other:
// "no se sabe instalar «{}» aquí", nothing run). After a success with `app`
// given: the relaunch, then the end of the application. Without `app` (the
// command line) nothing more.
Result<void> apply(const AppExit* app, const std::string& package, const std::string& kind,
                   const Programs& programs = system_programs());

}  // namespace install
