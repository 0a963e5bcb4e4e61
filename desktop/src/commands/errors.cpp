#include "commands/errors.h"

#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "provider/sync_error.h"

namespace commands {

namespace {

// The kind of an account failure, by the provider's failure kind when it
// has one that decides.
std::optional<std::string_view> provider_kind(const CoreError& error) {
  const SyncError* sync = error.innermost<SyncError>();
  if (!sync) return std::nullopt;
  switch (sync->kind) {
    case SyncError::Kind::NotFound: return "not_found";
    case SyncError::Kind::Offline: return "offline";
    case SyncError::Kind::Auth: return "auth";
    // A conflict, a refused write, an expired state, a duplicate or another
    // failure says nothing about the account itself: the text decides.
    default: return std::nullopt;
  }
}

// The texts the account services put into their failures, in the order
// they are tested; the first that occurs decides.
struct TextRule {
  std::string_view needle;
  std::string_view kind;
};
constexpr TextRule kTextRules[] = {
    {"no_calendars", "no_calendars"},
    {"no es un calendario", "not_calendar"},
    {"no se encontró el servidor", "not_caldav"},
    {"PROPFIND 4", "not_caldav"},
    {"dns", "offline"},
    {"connect", "offline"},
    {"error sending request", "offline"},
};

void emit_changed(const AppHandle& app, std::string_view why) {
  if (!app.emit) return;
  // A page that cannot be reached misses the event; the change stands.
  (void)app.emit("changed", nlohmann::json{{"why", why}});
}

}  // namespace

std::string error_text(const CoreError& error) { return error.full_text(); }

std::string account_error_text(const CoreError& error) {
  std::string chain = error.full_text();
  std::string_view kind = "other";
  if (auto by_provider = provider_kind(error)) {
    kind = *by_provider;
  } else {
    for (const auto& rule : kTextRules) {
      if (chain.find(rule.needle) != std::string::npos) {
        kind = rule.kind;
        break;
      }
    }
  }
  std::string out(kind);
  out += '|';
  out += chain;
  return out;
}

void notify_changed(const AppHandle& app) {
  emit_changed(app, "local");
  if (app.refresh_agenda) app.refresh_agenda();
  if (app.wake_sync) app.wake_sync();
}

void notify_account_changed(const AppHandle& app) { emit_changed(app, "account"); }

}  // namespace commands
