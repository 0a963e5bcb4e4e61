// product.h: the product's name, version and desktop identity, which the
// process start, the window, the updater and the commands all name. Plain
// constants, so every floor may read them without reaching the start-up.
#pragma once

namespace lib {

inline constexpr const char* kProductName = "Zumbrel Calendar";
inline constexpr const char* kVersion = "0.1.11";
inline constexpr int kVersionMajor = 0, kVersionMinor = 1, kVersionMicro = 11;  // kVersion's parts
// The shell's name for the process (the automation session's browser name)
// and where the embedded front end sits among the resources.
inline constexpr const char* kShellName = "zumbrelcalendar";
inline constexpr const char* kAssetPrefix = "/com/ostrelsystems/calendar/ui";
// The desktop and bus identity, also the single-instance guard's prefix.
inline constexpr const char* kAppId = "com.ostrelsystems.calendar";

}  // namespace lib
