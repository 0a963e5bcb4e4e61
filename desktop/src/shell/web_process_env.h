// web_process_env.h: the environment the WebKit web process starts with.
//
// WebKit starts its web process with this program's environment, and the
// web process reads some of it once, at start: JavaScriptCore its JSC_<option>
// variables, glibc its GLIBC_TUNABLES. The program sets the variables below
// for it, each one the user has not set already; a program the desktop opens
// for us (a browser, a mail client) is started without the ones we set.
#pragma once

#include <string>
#include <vector>

namespace shell {

// Sets the variables the user has not set. Must run before any other thread
// or webview exists (setenv is not thread-safe).
void set_web_process_env();

// The names set_web_process_env set, for launchers to take out again.
const std::vector<std::string>& web_process_env_names();

}  // namespace shell
