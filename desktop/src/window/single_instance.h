// single_instance.h: one window process per user session, guarded on the
// session bus.
//
// The first process owns the bus name `<application id>.SingleInstance` and
// serves, at the object path made of "/" and that name with "." turned into
// "/" and "-" into "_", the interface `org.SingleInstance.DBus` with the
// method `ExecuteCallback(as argv, s cwd)`. A later start finds the name
// taken, calls that method with its own arguments and working folder, and
// ends; the first process's guard hands both to its callback on the main
// thread.
//
// Only callers running as this process's user are served: the session bus
// normally admits nobody else, and the guard does not rely on that.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/core_error.h"

namespace shell {
class Application;
class Plugin;
}  // namespace shell

namespace single_instance {

inline constexpr const char* kInterface = "org.SingleInstance.DBus";

// "com.ostrelsystems.calendar" gives "com.ostrelsystems.calendar.SingleInstance".
std::string bus_name(std::string_view app_id);
// ... and "/com/ostrelsystems/calendar/SingleInstance".
std::string object_path(std::string_view app_id);

// Calls `ExecuteCallback(args, cwd)` of the guard of `app_id` on the session
// bus and waits for its answer (the running instance answers once it has
// handled the arguments).
// Gives up after `timeout`.
Result<void> hand_over(std::string_view app_id, std::span<const std::string> args, const std::string& cwd,
                       std::chrono::milliseconds timeout);

// A second start's hand-over: its arguments (the program path first) and
// its working folder (empty when it could not be read).
using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

// Owns the guard's bus name and serves `ExecuteCallback` while it lives;
// dropping it releases the name. Main thread.
class Guard {
 public:
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // Hand-overs that arrived before a callback was set are delivered to it now.
  void set_callback(Callback callback);

  struct Impl;
  explicit Guard(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// A running instance took this start's arguments: this process ends, with
// status 0.
struct HandedOver {};

// Another instance holds the name but did not take the arguments within the
// budget (it hangs, or is stopped): this process goes on unguarded, and
// says why.
struct Unanswered {
  std::string reason;
};

using Claim = std::variant<std::unique_ptr<Guard>, HandedOver, Unanswered>;

// How long a second start waits, in all, for the running instance.
inline constexpr std::chrono::milliseconds kHandOverBudget{10'000};

// Claims the guard of `app_id` on the session bus: the guard when this is
// the first instance, HandedOver when another instance holds the name and
// took `args` and `cwd`, Unanswered when it did not within `budget` (both
// tries together). An error (no session bus) leaves this process unguarded;
// the caller goes on as a first start.
Result<Claim> claim(std::string_view app_id, std::span<const std::string> args, const std::string& cwd,
                    std::chrono::milliseconds budget = kHandOverBudget);

// The guard as the webview shell's plug-in: it serves no page commands and
// calls `on_second_start` with the application once it is registered.
using SecondStart = std::function<void(shell::Application& app, std::vector<std::string> args, std::string cwd)>;
std::unique_ptr<shell::Plugin> plugin(std::unique_ptr<Guard> guard, SecondStart on_second_start);

// This process's working folder as text (invalid UTF-8 replaced), empty
// when it cannot be read.
std::string current_dir_text();

}  // namespace single_instance
