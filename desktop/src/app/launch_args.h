// launch_args.h: what the process does with its launch arguments, its own
// once the front end is ready and those a second start hands over: every
// "--link" hand-off, `zentcal:` deep links and iCalendar files to import.
//
// Deciding is separate from doing: `plan_launch_args` reads the argument
// texts alone and says what each one asks for; `handle_launch_args` checks
// and reads the files and calls the neighbours it is given. The neighbours
// come in as callbacks (the link, the engine's import, the event emission),
// so this module knows no engine and no window.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/core_error.h"

namespace shell {
class Application;
class Window;
}

namespace lib {

// A `zentcal:` deep link, exactly as given.
struct OpenLink {
  std::string link;
};

// An argument that names an iCalendar file by its ending: `argument` as
// given (for the log), `path` resolved against the starting process's
// working folder.
struct ImportFile {
  std::string argument;
  std::filesystem::path path;
};

using LaunchItem = std::variant<OpenLink, ImportFile>;

// The arguments after the first (the program path), in order: those that
// begin with exactly "zentcal:" are deep links; other options (a leading
// "-") are skipped; those whose lower-case form ends in ".ics" are files
// to import; the rest is ignored. A relative file path is resolved against
// `cwd` when that is absolute, else left as it is (the process's own
// folder then applies).
std::vector<LaunchItem> plan_launch_args(std::span<const std::string> args, const std::filesystem::path& cwd);

// The neighbours the arguments reach. Every member must be set.
struct LaunchHandlers {
  // Every "--link" hand-off among the arguments (the link's own handling),
  // a relative path against `cwd` as for the files.
  std::function<void(std::span<const std::string> args, const std::filesystem::path& cwd)> handle_link_arg;
  // Shows one deep link in the front end, or queues it until it is ready.
  std::function<void(const std::string& link)> forward_open_link;
  // Classifies iCalendar text imported from a file (the engine's import
  // with source "file"), giving the preview's JSON form.
  std::function<Result<nlohmann::json>(const std::string& text)> import_ics;
  // Emits an event to the front end; a failure is not the caller's concern.
  // Called from the thread the imports run on.
  std::function<void(std::string_view name, const nlohmann::json& payload)> emit;
  // Runs the imports' work away from the calling thread; empty: on it.
  std::function<void(std::function<void()> work)> run_aside;
};

// Handles `args` (the program path first): the link hand-offs, then each
// planned item in order. A file is imported only when its path names a
// regular file (symbolic links followed) of at most ics_file::kMaxBytes;
// its bytes are read as UTF-8 with invalid sequences replaced by U+FFFD, and
// a successful import is announced as the event `import` with
// {"preview": ...}. A file that is too big, cannot be read or cannot be
// classified logs "abrir {}: {}" at warn and the next file follows. The
// links are handled before this returns; the files, in order, through
// `run_aside`, so the calling (main) thread does not wait for them.
void handle_launch_args(const LaunchHandlers& handlers, std::span<const std::string> args,
                        const std::filesystem::path& cwd);

// Brings a window to the front with an activation token or none
// (front::present_window).
using PresentWindow = std::function<void(shell::Window& window, const std::optional<std::string>& token)>;

// The single-instance guard's callback for a second start, on the main
// thread: when the window `main` exists it is brought to the front with the
// second start's activation token (`present`), and the arguments are handled
// in any case, relative paths against the second start's folder `cwd`.
void on_second_instance(shell::Application& app, const LaunchHandlers& handlers, const PresentWindow& present,
                        std::span<const std::string> args, const std::string& cwd);

}  // namespace lib
