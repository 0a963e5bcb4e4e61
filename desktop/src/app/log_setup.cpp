#include "app/log_setup.h"

#include <cstdlib>
#include <memory>
#include <system_error>
#include <algorithm>
#include <utility>

#include <spdlog/details/registry.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "base/private_dir.h"
#include "base/text.h"

namespace log_setup {

namespace {

constexpr const char* kLogName = "zumbrelcalendar.log";
constexpr const char* kOldLogName = "zumbrelcalendar.old.log";
// Local time with milliseconds and offset, level, module path, message.
constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%e%z %l %n: %v";

// The level names spdlog reads (any ASCII case), "off" included.
std::optional<spdlog::level::level_enum> parse_level(std::string_view name) {
  const std::string lower = text::to_ascii_lower(name);
  // spdlog's own reader answers `off` for a name it does not know.
  const auto level = spdlog::level::from_str(lower);
  if (level == spdlog::level::off && lower != "off") return std::nullopt;
  return level;
}

// spdlog trims blanks, tabs and line ends around names and levels.
std::string_view trim_blanks(std::string_view s) {
  constexpr std::string_view kSpaces = " \n\r\t";
  const auto first = s.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpaces) - first + 1);
}

}  // namespace

LogFilter default_filter() {
  LogFilter filter;
  filter.modules[kWindowModule] = spdlog::level::warn;
  filter.modules[kWebviewModule] = spdlog::level::warn;
  return filter;
}

std::optional<LogFilter> parse_filter(std::string_view input) {
  LogFilter filter;
  bool any = false;
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t comma = std::min(input.find(',', start), input.size());
    const std::string_view directive = input.substr(start, comma - start);
    start = comma + 1;
    if (trim_blanks(directive).empty()) continue;  // "info,,debug" and a trailing comma
    const std::size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(trim_blanks(directive));
      if (!level) return std::nullopt;
      filter.default_level = *level;
    } else {
      const std::string_view module = trim_blanks(directive.substr(0, eq));
      auto level = parse_level(trim_blanks(directive.substr(eq + 1)));
      if (module.empty() || !level) return std::nullopt;
      filter.modules[std::string(module)] = *level;
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return filter;
}

LogFilter filter_from_env() {
  const char* value = std::getenv("ZENTCAL_LOG");
  if (value == nullptr) return default_filter();
  return parse_filter(value).value_or(default_filter());
}

void rotate(const std::filesystem::path& data_dir) {
  const auto log = data_dir / kLogName;
  std::error_code ec;
  const auto size = std::filesystem::file_size(log, ec);
  if (ec || size <= kLogSizeLimit) return;
  std::filesystem::rename(log, data_dir / kOldLogName, ec);
}

namespace {

// The default logger over `sink`, with the line format, flushed at once,
// the filter applied to every logger made now or later.
void use_sink(spdlog::sink_ptr sink, const LogFilter& filter) {
  auto logger = std::make_shared<spdlog::logger>("", std::move(sink));
  spdlog::set_default_logger(logger);
  spdlog::set_pattern(kPattern);
  // Every line goes out at once: the process may end by exit() or crash,
  // and the lines before that are the ones that matter.
  spdlog::flush_on(spdlog::level::trace);
  spdlog::details::registry::log_levels levels(filter.modules.begin(), filter.modules.end());
  auto global = filter.default_level;
  spdlog::details::registry::instance().set_levels(std::move(levels), &global);
}

}  // namespace

void install_stdout(const LogFilter& filter) { use_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>(), filter); }

bool install(const std::filesystem::path& data_dir, const LogFilter& filter) {
  spdlog::sink_ptr sink;
  // spdlog opens with fopen("ab"), which would create the file 0666 less the
  // umask: it is made 0600 first, and an older log readable by others is
  // narrowed with its older generation.
  make_private_file(data_dir / kLogName);
  narrow_private_file(data_dir / kOldLogName);
  try {
    sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((data_dir / kLogName).string());
  } catch (const spdlog::spdlog_ex&) {
    sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  }
  const bool to_file = std::dynamic_pointer_cast<spdlog::sinks::basic_file_sink_mt>(sink) != nullptr;
  use_sink(std::move(sink), filter);
  return to_file;
}

}  // namespace log_setup
