// log_setup.h: the log of the window process: the file in the data folder
// with one older generation, the line format, and the module filter read
// from ZENTCAL_LOG.
//
// The filter is spdlog's environment-level syntax: comma-separated
// directives, each a level alone (the default for every module) or a
// logger's module path, "=" and a level. Module paths match whole names,
// as spdlog's registry keeps them. A value that does not parse as a whole
// falls back to the default filter, so a typo never silences the log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/common.h>

#include "shell/log_modules.h"

namespace log_setup {

// The module paths of the webview shell's window and webview layers, which
// the default filter limits to warnings.
inline constexpr const char* kWindowModule = shell::kWindowLogModule;
inline constexpr const char* kWebviewModule = shell::kWebviewLogModule;

// A log at start-up larger than this is moved aside before logging begins.
inline constexpr std::uintmax_t kLogSizeLimit = 5'000'000;

struct LogFilter {
  spdlog::level::level_enum default_level = spdlog::level::info;
  std::map<std::string, spdlog::level::level_enum> modules;

  bool operator==(const LogFilter&) const = default;
};

// Info for every module, the shell's window and webview modules at warn.
LogFilter default_filter();
// The directives of `text`; none when any of them does not parse or when
// there are none at all.
std::optional<LogFilter> parse_filter(std::string_view text);
// ZENTCAL_LOG when it is set and parses, else the default.
LogFilter filter_from_env();

// Moves `zumbrelcalendar.log` of `data_dir` to `zumbrelcalendar.old.log`
// (replacing it) when it holds more than kLogSizeLimit bytes. Failures are
// ignored: the old log then simply grows on.
void rotate(const std::filesystem::path& data_dir);

// Makes the default logger write to `zumbrelcalendar.log` of `data_dir`
// (appending; standard error when it cannot be opened), one line per event
// with time, level, module and message, flushed at once, and applies the
// filter to every logger made now or later (zlog::module). Returns whether
// the file opened.
bool install(const std::filesystem::path& data_dir, const LogFilter& filter);

// The same format and filter on standard output: the log of the
// command-line update, which opens no data folder.
void install_stdout(const LogFilter& filter);

}  // namespace log_setup
