// window/main_window.h: what the main window looks like for given user-interface
// settings, and what of its geometry is saved when it closes.
//
// Pure functions over the settings' JSON, so the setup step and the close
// handler only read the settings, call these and talk to the shell.
//
// Folder window/: the main window (this file), bringing it to the front with its
// activation token, the single-instance guard, the file pickers and the
// automation switch, over the shell.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace lib {

// The page the main window shows, among the embedded assets.
inline constexpr const char* kMainPage = "index.html";

// The window `main` for these settings (an object; anything else counts as
// empty): page index.html, title "Zumbrel Calendar", hidden, minimum
// 820 x 540; no decorations when `titlebar` is exactly "integrated"; the dark
// background #121418 when `theme` is exactly "dark", else #F4F2EF; the saved
// `window` size and position when `w`, `h`, `x` and `y` are all numbers and
// the size is at least 700 x 480, else 1360 x 860 centred.
shell::WindowSpec main_window_spec(const nlohmann::json& settings);

// Whether the saved geometry asks for a maximised window.
bool saved_maximized(const nlohmann::json& settings);

// Creates the window `main` for these settings and maximises it when the
// saved geometry says so: what the setup step does with the settings.
Result<shell::Window*> create_main_window(shell::Application& app, const nlohmann::json& settings);

// What the window reports when it closes: position and size in physical
// pixels, each none when it could not be read.
struct WindowReadings {
  bool maximized = false;
  std::optional<shell::Point> outer_position;
  std::optional<shell::Size> inner_size;
  std::optional<double> scale;
};

// The new `window` value: the saved one (an empty object when there is none)
// with `maximized` set, and, only when the window is not maximised and all
// three readings are there, `x`, `y`, `w`, `h` in logical units (a quotient
// that is not finite becomes null). A maximised window keeps the geometry of
// its last un-maximised close.
nlohmann::json window_geometry(const nlohmann::json& settings, const WindowReadings& readings);

// The readings of a live window.
WindowReadings read_window(const shell::Window& window);

}  // namespace lib
