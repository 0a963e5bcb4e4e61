#include "dispatch.h"

#include "automation.h"
#include "launch_handlers.h"

namespace dispatch {

CommandHandler command_handler() {
  // The command layer returns commands::invoke_handler here once it is in.
  return {};
}

void show_main_window(shell::Application& app) {
  if (shell::Window* main = app.window("main")) main->show();
}

namespace {

// What start-up answers while the command layer does not.
bool answer_startup_command(const Context& context, shell::Invocation& call) {
  if (call.command != "ui_ready") return false;
  show_main_window(*context.app);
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
