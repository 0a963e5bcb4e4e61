// present_window.h: brings the window to the front, also on desktops that
// refuse focus changes the user did not ask for, with every means the
// desktop offers, in this order: show and de-iconify it; hand the
// compositor the activation token (Wayland: the GDK startup-notification id;
// X11: the X server time); present it; then, on KDE Plasma, a short KWin
// script that activates it, elsewhere the urgency hint when the window is
// still not active 300 ms later.
//
// Activation tokens come with a second start's arguments or from the tray
// host, which hands one over (`ProvideXdgActivationToken` of
// `org.kde.StatusNotifierItem`) just before it activates the application;
// `init` catches those on the session bus.
//
// Process-wide state, each piece behind its own lock:
//  - the activation-token slot: filled by the tray filter, emptied by every
//    raise without a token of its own; a token is used only while less than
//    30 seconds old;
//  - the KWin presence cache: whether org.kde.KWin has an owner, asked of
//    the bus at most once a minute;
//  - the KWin script counter, which makes each script's name unique.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"

namespace shell {
class Window;
}

namespace front {

using Clock = std::chrono::steady_clock;

// A token handed over by the tray, waiting for the next raise.
class ActivationTokenSlot {
 public:
  static constexpr std::chrono::seconds kLifetime{30};
  void store(std::string token, Clock::time_point now);
  // Empties the slot; the token only when it was stored less than
  // kLifetime before `now`.
  std::optional<std::string> take(Clock::time_point now);

 private:
  std::mutex mutex_;
  std::optional<std::pair<std::string, Clock::time_point>> held_;
};

// Whether KWin runs, as last asked.
class KwinPresenceCache {
 public:
  // The answer while it is at most 59 whole seconds old, else none.
  std::optional<bool> fresh(Clock::time_point now);
  void store(bool present, Clock::time_point now);

 private:
  std::mutex mutex_;
  std::optional<std::pair<bool, Clock::time_point>> held_;
};

// The process's own slot and cache (see the top of this file).
ActivationTokenSlot& activation_token_slot();
KwinPresenceCache& kwin_presence_cache();

// `text` as a JavaScript string literal: in double quotes, with '"' and '\'
// escaped by a backslash, and control characters below U+0020, U+2028 and
// U+2029 written as \u and four lower-case hexadecimal digits.
std::string js_string(std::string_view text);

// The KWin script that activates this process's window: the first normal
// window or dialog of ours (by process id, desktop file name or resource
// class among `ids`) whose caption is `title`, else the first of ours.
std::string kwin_script(long pid, std::string_view title, const std::vector<std::string>& ids);

// Where the KWin script goes and which identifiers it looks for.
struct ScriptPlace {
  std::optional<std::string> runtime_dir;  // XDG_RUNTIME_DIR
  std::optional<std::string> flatpak_id;   // FLATPAK_ID, inside a Flatpak sandbox
};
ScriptPlace script_place_from_env();

// Writes the script into the runtime folder (in a Flatpak sandbox, its
// app/<FLATPAK_ID> folder), loads, runs and unloads it through
// org.kde.kwin.Scripting, and removes the file in every case once written.
// Blocks on the bus: the body of a detached thread. Errors: "sin
// XDG_RUNTIME_DIR", the write's, "loadScript = {}", the bus's.
Result<void> kwin_raise(const std::string& title, std::string_view app_id, const ScriptPlace& place);

// Installs the tray's token filter on the session-bus connection, for the
// life of the process. Called once, by the setup step.
void init();

// Shows and de-iconifies `window`, then queues the raise on the main loop.
// Main thread.
void present_window(shell::Window& window, const std::optional<std::string>& token);

}  // namespace front
