// log_modules.h: the module paths the shell logs under. The window
// process's default log filter limits both to warnings (log_setup.h), so
// they are named once, here.
#pragma once

namespace shell {

// The windows: creation, geometry, closing.
inline constexpr const char* kWindowLogModule = "zentcal::shell::window";
// The web views: navigation policy, the command bridge, the asset scheme.
inline constexpr const char* kWebviewLogModule = "zentcal::shell::webview";

}  // namespace shell
