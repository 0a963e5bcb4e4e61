// child_env.h: the environment of a program this process starts (a sibling
// application, an installer tool, the relaunch): ours, less the AppImage
// runtime's variables APPIMAGE, APPDIR, ARGV0 and OWD. Those describe this
// process's own image; a child that inherited them would take itself for
// that AppImage (its manifest, its installation kind).
#pragma once

#include <string>
#include <vector>

namespace suite::link {

// This process's environment without the AppImage runtime's variables, as
// "NAME=value" texts in their order.
std::vector<std::string> child_environment();

}  // namespace suite::link
