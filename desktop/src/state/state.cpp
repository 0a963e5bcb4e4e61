#include "state/state.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "base/text.h"

namespace state {

namespace {

constexpr const char* kUiKey = "ui";
constexpr const char* kDefaultCalendarKey = "default_calendar";
constexpr const char* kFolderName = "zumbrelcalendar";

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = text::utf8_char_len(s, i);
    if (n == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return false;
    i += n;
  }
  return true;
}

// The defaults with a stored text's keys over them; the defaults alone when
// the text is not a JSON object.
nlohmann::json merged(const std::optional<std::string>& stored) {
  nlohmann::json settings = default_settings();
  if (!stored) return settings;
  nlohmann::json value = nlohmann::json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return settings;
  for (auto& [key, item] : value.items()) settings[key] = std::move(item);
  return settings;
}

Result<std::string> compact_text(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    // Only a text that is not UTF-8 gets here; such a value is refused
    // rather than stored altered.
    return tl::unexpected(CoreError::message(e.what()));
  }
}

}  // namespace

std::optional<std::string> account_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0')
    return std::nullopt;
  return std::string(found->pw_dir);
}

void PendingSignIn::set(Cancel cancel) {
  std::optional<Cancel> previous;
  {
    std::scoped_lock lock(mutex_);
    if (closed_) {
      previous = std::move(cancel);
    } else {
      previous = std::exchange(cancel_, std::move(cancel));
    }
  }
  if (previous && *previous) (*previous)();
}

std::optional<PendingSignIn::Cancel> PendingSignIn::take() {
  std::scoped_lock lock(mutex_);
  return std::exchange(cancel_, std::nullopt);
}

void PendingSignIn::close() {
  std::optional<Cancel> pending;
  {
    std::scoped_lock lock(mutex_);
    closed_ = true;
    pending = std::exchange(cancel_, std::nullopt);
  }
  if (pending && *pending) (*pending)();
}

std::filesystem::path data_dir_from(const DataDirSources& s) {
  if (s.zentcal_data_dir && !s.zentcal_data_dir->empty() && is_utf8(*s.zentcal_data_dir))
    return *s.zentcal_data_dir;
  if (s.xdg_data_home && !s.xdg_data_home->empty() && s.xdg_data_home->front() == '/')
    return std::filesystem::path(*s.xdg_data_home) / kFolderName;
  std::optional<std::string> home;
  if (s.home && !s.home->empty()) home = s.home;
  else if (s.account_home && !s.account_home->empty()) home = s.account_home;
  const auto share = std::filesystem::path(".local") / "share" / kFolderName;
  return home ? std::filesystem::path(*home) / share : share;
}

std::filesystem::path data_dir() {
  DataDirSources sources{env("ZENTCAL_DATA_DIR"), env("XDG_DATA_HOME"), env("HOME"), std::nullopt};
  // The account entry is read only when it can matter.
  if (!sources.home || sources.home->empty()) sources.account_home = account_home();
  return data_dir_from(sources);
}

nlohmann::json default_settings() {
  return nlohmann::json{
      {"theme", "system"},
      {"language", "system"},
      {"weekStart", "auto"},
      {"timeFormat", "auto"},
      {"defaultView", "week"},
      {"defaultAlarm", 10},
      {"defaultDuration", 60},
      {"defaultCalendar", nullptr},
      {"dockShare", true},
      {"showWeekNumbers", true},
      {"notifications", true},
      {"titlebar", "auto"},
      {"reduceMotion", false},
      {"dayStartHour", 8},
      {"autoUpdate", true},
      {"lastUpdateCheck", nullptr},
      {"uiLang", nullptr},
  };
}

nlohmann::json load_settings(AppState& st) {
  auto stored = st.engine->setting(kUiKey);
  return merged(stored ? *stored : std::nullopt);
}

Result<nlohmann::json> settings_patch(AppState& st, const nlohmann::json& patch) {
  // The read, the merge and the writes form one transaction, which holds
  // the store's lock (and SQLite's write lock) throughout: a second patch
  // waits and then merges onto this one's result. Merging onto the
  // defaults after a failed read would overwrite every stored key with its
  // default, so a failed read writes nothing.
  nlohmann::json current;
  auto changed = st.engine->change_setting(
      kUiKey, [&](const std::optional<std::string>& stored) -> Result<Engine::SettingRows> {
        current = merged(stored);
        if (patch.is_object()) {
          for (const auto& [key, value] : patch.items()) current[key] = value;
        }
        auto text = compact_text(current);
        if (!text) return forward_error(text);
        Engine::SettingRows rows{{kUiKey, std::move(*text)}};
        // The mirror comes second: when only it fails, the "ui" row stays
        // written.
        if (const auto& calendar = current["defaultCalendar"]; calendar.is_string()) {
          rows.emplace_back(kDefaultCalendarKey, calendar.get<std::string>());
        }
        return rows;
      });
  if (!changed) return forward_error(changed);
  return current;
}

std::optional<std::string> setting_str(AppState& st, std::string_view key) {
  const nlohmann::json settings = load_settings(st);
  const auto it = settings.find(std::string(key));
  if (it == settings.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool setting_bool(AppState& st, std::string_view key, bool fallback) {
  const nlohmann::json settings = load_settings(st);
  const auto it = settings.find(std::string(key));
  if (it == settings.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

}  // namespace state
