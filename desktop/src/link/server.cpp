// The calendar's link server, its hand-off argument, its `Changed` signal
// and the setup step's registration (the rest of service.h).
#include "link/service.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "apps.h"
#include "handoff.h"
#include "base/log.h"
#include "manifest.h"

namespace suite::link {

namespace {

std::shared_ptr<spdlog::logger> log() { return zlog::module("zentcal::link"); }

constexpr std::string_view kCalendarId = "calendar";
constexpr std::string_view kAgendaTopic = "calendar.agenda";
constexpr std::string_view kLinkOption = "--link";
constexpr std::string_view kLinkOptionJoined = "--link=";
constexpr std::chrono::seconds kHandoffMaxAge{86'400};

// The actions the calendar's manifest lists, in its order. The app table
// also gives the calendar `calendar.respond`, which it answers not_served.
const std::vector<std::string> kServedActions = {"calendar.create", "calendar.import_ics", "calendar.agenda",
                                                 "app.open"};

}  // namespace

Handler CalendarLink::handler() {
  return [this](Message message, Caller caller) { return handle_action(message, caller); };
}

Reply CalendarLink::handle_for_calendar(std::string_view text, Channel channel) {
  const SiblingApp* calendar = app_by_id(kCalendarId);
  Caller caller;
  caller.channel = channel;
  return handle_incoming(*calendar, text, std::move(caller), handler());
}

std::optional<std::string> link_arg_value(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == kLinkOption) {
      if (i + 1 < args.size()) return args[i + 1];
      continue;  // "--link" as the last argument names nothing
    }
    if (args[i].starts_with(kLinkOptionJoined)) return args[i].substr(kLinkOptionJoined.size());
  }
  return std::nullopt;
}

std::optional<Result<Message>> parse_link_arg(std::span<const std::string> args, const std::filesystem::path& cwd) {
  auto value = link_arg_value(args);
  if (!value) return std::nullopt;
  std::filesystem::path path(*value);
  // A second start's relative path names a file of its own folder, not ours.
  if (path.is_relative() && !path.empty() && cwd.is_absolute()) path = cwd / path;
  return handoff_path_from_arg(path);
}

void CalendarLink::handle_link_arg(std::span<const std::string> args, const std::filesystem::path& cwd) {
  auto parsed = parse_link_arg(args, cwd);
  if (!parsed) return;
  if (!*parsed) {
    log()->warn("link: --link rechazado ({})", parsed->error().code());
    return;
  }
  // Through the whole request path again (target and sender checks), as a
  // request from the bus would go.
  const Reply reply = handle_for_calendar((*parsed)->to_json(), Channel::handoff_file);
  log()->info("link: --link {} → ok={}", (*parsed)->action, reply.ok);
}

Result<void> CalendarLink::start_server() {
  const SiblingApp* calendar = app_by_id(kCalendarId);
  if (!calendar) return tl::unexpected(Error::unknown_app(std::string(kCalendarId)));
  auto server = dbus::serve(*calendar, handler());
  if (!server) return tl::unexpected(std::move(server.error()));
  server_.set(std::move(*server));  // a second server is dropped, releasing nothing of the first
  return {};
}

void CalendarLink::agenda_signal() {
  const dbus::ServerConnection* server = server_.get();
  if (!server) return;
  (void)dbus::emit_changed(*server, kAgendaTopic);  // siblings keep their older copy
}

// ---- the process's own ----------------------------------------------------

namespace {

void write_own_manifest() {
  auto written = own_manifest(kCalendarId, kCalendarVersion, kServedActions).and_then(write_manifest);
  if (written)
    log()->info("link: manifiesto {}", written->string());
  else
    log()->warn("link: sin manifiesto ({})", written.error().code());
}

void start_server_task() {
  auto started = calendar_link().start_server();
  if (started)
    log()->info("link: servidor del contrato listo");
  else
    log()->info("link: sin servidor ({})", started.error().code());
}

}  // namespace

void register_manifest(AppHandle app) {
  calendar_link().keep_app(std::move(app));
  write_own_manifest();
  sweep_handoff(kHandoffMaxAge);
  // Connecting and claiming the name wait on the bus daemon: off the main
  // thread, and the setup step goes on at once.
  try {
    std::thread(start_server_task).detach();
  } catch (const std::system_error& error) {
    log()->info("link: sin servidor ({})", Error::from_io(error.code()).code());
  }
}

void handle_link_arg(std::span<const std::string> args, const std::filesystem::path& cwd) {
  calendar_link().handle_link_arg(args, cwd);
}

void notify_agenda_changed() {
  // Without a server no signal is ever sent; no thread is started for it.
  if (!calendar_link().serving()) return;
  try {
    std::thread([] { calendar_link().agenda_signal(); }).detach();
  } catch (const std::system_error&) {
    // No thread, no signal: the siblings reload on the next refresh.
  }
}

}  // namespace suite::link
