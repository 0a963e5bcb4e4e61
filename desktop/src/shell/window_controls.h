// window_controls.h: the shell's "window" plug-in, the commands of a page
// that draws its own title bar: "plugin:window|<command>", acting on the
// calling window.
//
//   is_maximized     -> bool
//   minimize         -> null
//   toggle_maximize  -> null
//   show             -> null
//   close            -> null, answered before the close request
//   start_dragging   -> bool: whether the window manager now moves the
//                       window with the pointer (false when the primary
//                       button is no longer held, e.g. after a quick click)
#pragma once

#include <memory>

#include "shell/shell.h"

namespace shell {

std::unique_ptr<Plugin> window_controls();

}  // namespace shell
