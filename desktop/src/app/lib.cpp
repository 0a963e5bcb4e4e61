#include "app/lib.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "window/activation_token.h"
#include "background/tasks.h"
#include "background/vault_events.h"
#include "sign_in/browser_sign_in.h"
#include "app/dispatch.h"
#include "install/kind.h"
#include "app/launch_handlers.h"
#include "base/log.h"
#include "app/log_setup.h"
#include "window/main_window.h"
#include "window/present_window.h"
#include "base/private_dir.h"
#include "vault/secrets.h"
#include "app/setup.h"
#include "shell/shell.h"
#include "sign_in/sign_in_clients.h"
#include "window/single_instance.h"
#include "state/state.h"
#include "store/store.h"
#include "ical/tz.h"
#include "update/cli.h"
#include "update/window_updater.h"

namespace lib {

namespace {

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::shared_ptr<spdlog::logger> log() { return zlog::module("zentcal::lib"); }

// Steps 4 to 8: the data folder, the log and the start line.
std::filesystem::path open_data_dir_and_log() {
  const std::filesystem::path data_dir = state::data_dir();
  // A folder that cannot be made is not reported here: opening the store
  // in it fails next, and that failure is reported.
  (void)create_private_folders(data_dir);
  // It holds the calendars, the log and the vault: a folder an older
  // version made readable by others becomes the user's alone.
  const bool narrowed = narrow_private_folder(data_dir);
  log_setup::rotate(data_dir);
  log_setup::install(data_dir, log_setup::filter_from_env());
  log()->info("Zumbrel Calendar {} ({}) · datos en {}", kVersion, "linux", data_dir.string());
  if (narrowed) log()->info("la carpeta de datos {} queda solo para su usuario (0700)", data_dir.string());
  return data_dir;
}

// The shared state and what only the commands and the update schedule use,
// handed to them when they are built: the state's folder sits below
// theirs and names none of it.
struct OpenedState {
  std::shared_ptr<AppState> st;
  std::shared_ptr<update::Updater> updater;
  std::shared_ptr<commands::SignIn> sign_in;
};

// Steps 9 to 12: the engine, its vault listener and the shared state; none,
// reported, when the engine cannot be opened.
std::optional<OpenedState> open_app_state(const std::filesystem::path& data_dir) {
  auto engine = open_engine(data_dir);
  if (!engine) {
    const std::string text = engine.error().full_text();
    log()->error("no se pudo abrir el calendario: {}", text);
    fmt::print(stderr, "Zumbrel Calendar: {}\n", text);
    return std::nullopt;
  }
  (*engine)->vault()->on_lock_change([](bool locked) { vault_changed(locked); });
  auto st = std::make_shared<AppState>();
  st->data_dir = data_dir;
  st->engine = std::move(*engine);
  auto sign_in = front::browser_sign_in(st->engine, sign_in_clients::browser());
  // The installation kind is found once, here, while the log is open and
  // before the single-instance claim.
  auto updater = update::window_updater(data_dir, kVersion, install::kind());
  return OpenedState{.st = std::move(st), .updater = std::move(updater), .sign_in = std::move(sign_in)};
}

struct ShellOptions {
  bool single_instance = true;
  bool automation = false;
};

// Step 15's plug-ins, in the order they answer. The opener, the file dialog
// and the notifications are the shell's library calls (shell/opener.h,
// file_dialog.h, notifications.h), reached through the commands that check
// what the page asks for: they offer the page no command of their own and
// need no registration. The single-instance guard, claimed before the shell
// was built, goes first.
void register_plugins(shell::Application& app, const std::shared_ptr<AppState>& st,
                      std::unique_ptr<single_instance::Guard> guard) {
  if (guard) {
    app.add_plugin(single_instance::plugin(
        std::move(guard), [st](shell::Application& a, std::vector<std::string> args, std::string cwd) {
          on_second_instance(a, launch_handlers(a, st), front::present_window, args, cwd);
        }));
  }
}

// Steps 9 to 12 on a thread of their own, so that the web process and the
// page start meanwhile: the store, the vault and the keyring take a tenth of
// a second or more, the web process several. The thread wakes the main
// context when it is done, for a loop that serves the page while it waits.
// When no thread can be had, they run here and now.
struct Opening {
  std::future<std::optional<OpenedState>> result;
  std::jthread thread;  // joined when the opening goes; it has long ended by then

  bool done() const { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

Opening start_opening_app_state(const std::filesystem::path& data_dir) {
  auto promise = std::make_shared<std::promise<std::optional<OpenedState>>>();
  Opening opening{.result = promise->get_future(), .thread = {}};
  const auto open = [data_dir, promise] {
    try {
      promise->set_value(open_app_state(data_dir));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  };
  try {
    opening.thread = std::jthread([open] {
      open();
      shell::wake_main_context();
    });
  } catch (const std::system_error&) {
    open();
  }
  return opening;
}

// GTK and the shell, with the main page already loading in a view of its
// own: no window is made before the engine is open. It runs before the
// engine's thread starts, as the shell readies the GIO classes both sides
// use before any other thread exists (Application::create).
Result<std::unique_ptr<shell::Application>> start_shell(bool automation) {
  auto app = shell::Application::create({.app_name = kShellName,
                                         .version_major = kVersionMajor,
                                         .version_minor = kVersionMinor,
                                         .version_micro = kVersionMicro,
                                         .asset_prefix = kAssetPrefix,
                                         .automation = automation});
  if (app) (*app)->prepare_page(kMainPage);
  return app;
}

// Step 15: the shell's plug-ins, the window-event handler and the command
// dispatcher, which hands the commands the shared state, the updater and
// the sign-in.
void build_application(shell::Application& shell, const OpenedState& opened, std::span<const std::string> args,
                       const ShellOptions& options, std::unique_ptr<single_instance::Guard> guard) {
  const std::shared_ptr<AppState>& st = opened.st;
  register_plugins(shell, st, std::move(guard));
  shell.set_window_event_handler([st](shell::Window& w, shell::WindowEvent e) { on_window_event(*st, w, e); });
  dispatch::Context context{.st = st,
                            .app = &shell,
                            .launch_args = std::vector<std::string>(args.begin(), args.end()),
                            .updater = opened.updater,
                            .sign_in = opened.sign_in};
  shell.set_dispatcher(dispatch::make_dispatcher(std::move(context), dispatch::command_handler(), options.automation));
}

// The shell could not start: like a failed assertion of the start-up, with
// the status a panicking start gives.
int report_start_failure(const CoreError& error) {
  const std::string text = error.full_text();
  log()->error("error al arrancar Zumbrel Calendar: {}", text);
  fmt::print(stderr, "error al arrancar Zumbrel Calendar: {}\n", text);
  return 101;
}

// Steps 15 to 17: the shell runs the setup step, then the event loop until
// the window is closed.
int run_window(Result<std::unique_ptr<shell::Application>> app, const OpenedState& opened,
               std::span<const std::string> args, const ShellOptions& options,
               std::unique_ptr<single_instance::Guard> guard) {
  const std::shared_ptr<AppState>& st = opened.st;
  // Reported only here, where the shell was built in the order of the
  // steps: a start without a display still hands its arguments over.
  if (!app) return report_start_failure(app.error());
  // The embedded front end is linked in and registers itself when the
  // program loads, so there is no context to build on a thread of its own.
  build_application(**app, opened, args, options, std::move(guard));
  std::unique_ptr<background::Tasks> tasks;  // declared after the shell, so stopped before it goes
  auto ran = (*app)->run(
      [st, updater = opened.updater, &tasks](shell::Application& shell) { return setup(shell, st, updater, tasks); });
  // A sign-in still waiting for the browser would hold the command runtime,
  // which lets its tasks finish before it goes, for the rest of its wait:
  // the window is gone, so is the user who could answer it. One whose task
  // only reaches the slot now is cancelled as it arrives.
  st->oauth_pending.close();
  if (!ran) return report_start_failure(ran.error());
  return 0;
}

}  // namespace

std::vector<std::string> nvidia_env_fix(bool driver_present, const EnvLookup& lookup) {
  if (!driver_present || lookup("WEBKIT_DISABLE_DMABUF_RENDERER")) return {};
  std::vector<std::string> names;
  for (const char* name : {"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "__NV_DISABLE_EXPLICIT_SYNC"}) {
    if (!lookup(name)) names.emplace_back(name);
  }
  return names;
}

void apply_nvidia_env_fix() {
  struct stat info {};
  const bool driver_present = ::stat("/proc/driver/nvidia", &info) == 0;
  for (const auto& name : nvidia_env_fix(driver_present, process_env)) ::setenv(name.c_str(), "1", /*overwrite=*/0);
}

bool asks_version(std::span<const std::string> args) {
  return std::find(args.begin(), args.end(), "--version") != args.end();
}

std::optional<bool> asks_command_line_update(std::span<const std::string> args) {
  const auto has = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  if (has("--update-now")) return true;  // it wins over --check-update, in either order
  if (has("--check-update")) return false;
  return std::nullopt;
}

bool asks_automation(std::span<const std::string> args) {
  return std::find(args.begin(), args.end(), "--automation") != args.end();
}

bool single_instance_enabled(const EnvLookup& lookup) { return lookup("ZENTCAL_SINGLE_INSTANCE") != "0"; }

Result<EngineHandle> open_engine(const std::filesystem::path& data_dir) {
  auto configs = sign_in_clients::client_configs();
  return Engine::open(data_dir, std::move(configs.google), std::move(configs.microsoft), sign_in_clients::providers());
}

int run(std::span<const std::string> args) {
  if (asks_version(args)) {
    fmt::print("{} {}\n", kProductName, kVersion);
    return 0;
  }
  if (const auto update = asks_command_line_update(args)) {
    // Its log lines go to standard output, warnings and worse unless
    // ZENTCAL_LOG says otherwise; no data folder, no log file.
    const char* filter = std::getenv("ZENTCAL_LOG");
    log_setup::LogFilter warn;
    warn.default_level = spdlog::level::warn;
    log_setup::install_stdout(filter ? log_setup::parse_filter(filter).value_or(warn) : warn);
    return update::cli_main(*update, state::data_dir());
  }
  const std::filesystem::path data_dir = open_data_dir_and_log();
  auto app = start_shell(asks_automation(args));
  Opening opening = start_opening_app_state(data_dir);
  // The page's files are served and its processes finish starting while the
  // engine opens; its commands wait for the window, made by the setup step.
  if (app) (*app)->serve_until([&opening] { return opening.done(); });
  const auto opened = opening.result.get();
  if (!opened) return 1;
  // Step 13: a second start with an activation token hands it over and ends.
  // Steps 13 and 14 share one budget for the running instance's answer.
  const auto hand_over_deadline = std::chrono::steady_clock::now() + single_instance::kHandOverBudget;
  if (front::forward_activation_token(kAppId, args)) return 0;
  const ShellOptions options{.single_instance = single_instance_enabled(process_env),
                             .automation = asks_automation(args)};
  // Step 14: the guard; a running instance takes our arguments instead.
  std::unique_ptr<single_instance::Guard> guard;
  if (options.single_instance) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hand_over_deadline -
                                                                            std::chrono::steady_clock::now());
    auto claimed = single_instance::claim(kAppId, args, single_instance::current_dir_text(),
                                          std::max(left, std::chrono::milliseconds(0)));
    if (!claimed) {
      // No session bus: the start goes on unguarded, as the desktop
      // without a bus expects; nothing to report.
      log()->debug("instancia única: {}", claimed.error().full_text());
    } else if (std::holds_alternative<single_instance::HandedOver>(*claimed)) {
      return 0;
    } else if (const auto* unanswered = std::get_if<single_instance::Unanswered>(&*claimed)) {
      // The user sees a second window on the same data: say why, where a
      // start from a terminal shows it.
      fmt::print(stderr,
                 "zumbrelcalendar: la instancia en marcha no respondió en {} s ({}); se abre otra ventana\n",
                 single_instance::kHandOverBudget.count() / 1000, unanswered->reason);
      log()->warn("instancia única: sin respuesta de la instancia en marcha: {}", unanswered->reason);
    } else {
      guard = std::move(std::get<std::unique_ptr<single_instance::Guard>>(*claimed));
    }
  }
  return run_window(std::move(app), *opened, args, options, std::move(guard));
}

}  // namespace lib
