#include "app/dispatch.h"

#include <chrono>
#include <future>

#include "window/automation.h"
#include "background/agenda_file.h"
#include "commands/dispatcher.h"
#include "commands/runtime.h"
#include "app/launch_handlers.h"
#include "link/service.h"
#include "window/pickers.h"
#include "app/setup.h"
#include "shell/opener.h"
#include "engine/sync_trigger.h"

namespace dispatch {

namespace {

// The application handle the command bodies get: the shell's emitter (safe
// from any thread) and the process's services. Hooks whose modules are not
// in yet stay empty, and the commands skip those steps.
commands::AppHandle app_handle(const Context& context, const std::shared_ptr<commands::Runtime>& runtime) {
  commands::AppHandle app;
  // Not an owner: a task holds its context, and the runtime must not end
  // with the last task that holds one. Without the runtime (the
  // application is ending) the task is dropped, its call unanswered.
  app.spawn = [weak = std::weak_ptr<commands::Runtime>(runtime)](std::function<void()> task) {
    if (auto runtime = weak.lock()) runtime->spawn(std::move(task));
  };
  app.spawn_long = [weak = std::weak_ptr<commands::Runtime>(runtime)](std::function<void()> task) {
    if (auto runtime = weak.lock()) runtime->spawn_long(std::move(task));
  };
  app.wake_sync = [] { sync_trigger::notify(); };
  app.flush_open_links = [] { suite::link::flush_open_links(); };
  if (context.st) app.refresh_agenda = [st = context.st] { lib::write_agenda_file(*st); };
  if (shell::Application* shell = context.app) {
    app.emit = [emitter = shell->emitter()](std::string_view name, const nlohmann::json& payload) {
      return emitter.emit(name, payload);
    };
    // ui_ready runs on the main thread, the only one that may touch windows.
    app.show_main_window = [shell] { show_main_window(*shell); };
    app.open_uri = [](const std::string& uri) { return shell::open_uri(uri); };
    // This process's own arguments; relative paths name files of its own folder.
    app.handle_launch_args = [shell, st = context.st, args = context.launch_args] {
      lib::handle_launch_args(lib::launch_handlers(*shell, st), args, {});
    };
    // From the installing task: windows are touched on the main thread only,
    // and the relaunched program must find the geometry saved before it
    // starts, so the task waits (bounded: a loop that has ended runs nothing).
    if (context.st) {
      app.save_main_window = [shell, st = context.st] {
        auto done = std::make_shared<std::promise<void>>();
        auto saved = done->get_future();
        shell::on_main_context([shell, st, done] {
          if (shell::Window* main = shell->window("main")) lib::save_window_state(*st, *main);
          done->set_value();
        });
        (void)saved.wait_for(std::chrono::seconds(10));
      };
    }
    app.end_application = [shell] { shell::on_main_context([shell] { shell->quit(); }); };
    // Command bodies that reach it run on the main thread, as the dialog must.
    app.pick = [shell](const std::string& window, const pickers::PickReq& req,
                       std::function<void(std::vector<std::string>)> done) {
      pickers::pick(shell->window(window), req, std::move(done));
    };
  }
  return app;
}

}  // namespace

CommandHandler command_handler() {
  // The runtime lives as long as the handler, which the shell's dispatcher
  // holds: its threads are joined when the application ends.
  auto runtime = std::make_shared<commands::Runtime>();
  return [runtime](const Context& context, shell::Invocation& call) {
    return commands::invoke_handler(commands::Context{context.st, app_handle(context, runtime), context.updater, context.sign_in}, call);
  };
}

void show_main_window(shell::Application& app) {
  if (shell::Window* main = app.window("main")) main->show();
}

namespace {

// What start-up answers while the command layer does not.
bool answer_startup_command(const Context& context, shell::Invocation& call) {
  if (call.command != "ui_ready") return false;
  show_main_window(*context.app);
  suite::link::flush_open_links();
  // This process's own arguments; relative paths name files of its own folder.
  lib::handle_launch_args(lib::launch_handlers(*context.app, context.st), context.launch_args, {});
  call.reply.resolve(nullptr);
  return true;
}

}  // namespace

shell::Dispatcher make_dispatcher(Context context, CommandHandler commands, bool automation) {
  // Owned by the dispatcher, so its worker threads end with the application.
  std::shared_ptr<automation::TestCommands> tests;
  if (automation) tests = std::make_shared<automation::TestCommands>(*context.app);
  return [context = std::move(context), commands = std::move(commands), tests](shell::Invocation& call) {
    if (tests && call.command == "ui_ready") tests->note_ui_ready();  // before the window is shown
    if (commands && commands(context, call)) return true;
    if (answer_startup_command(context, call)) return true;
    return tests && tests->handle(call);
  };
}

}  // namespace dispatch
