// dispatch.h: where the page's commands go. Start-up registers one
// dispatcher with the shell (make_dispatcher); the command layer plugs its
// handler in through command_handler, the one function it fills.
//
// A call reaches, in this order:
//   1. the command layer's handler (command_handler), which answers the
//      application's commands and declines the names it does not know;
//   2. the commands start-up answers itself when the command layer
//      declines them: `ui_ready`, which shows the window `main` and
//      resolves null (the command layer serves it too, so this is the
//      fallback of a dispatcher built without it, as in the tests);
//   3. only in a process started with --automation, the test commands of
//      automation.h;
// and the shell answers any name all of them decline with
// "Command {} not found".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

struct AppState;

namespace update {
class Updater;
}

namespace commands {
class SignIn;
}

namespace dispatch {

// What command bodies get besides their JSON arguments (the implicit
// arguments `st` and `app`; the calling window is the invocation's label).
struct Context {
  std::shared_ptr<AppState> st;
  shell::Application* app = nullptr;  // used on the main thread only; outlives every call
  std::vector<std::string> launch_args;  // this process's own arguments, the program path first
  std::shared_ptr<update::Updater> updater;  // handed on to the commands (commands/context.h)
  std::shared_ptr<commands::SignIn> sign_in;  // likewise
};

// Answers `call`, now or later through its reply, and returns true; returns
// false, leaving the reply untouched, for a name it does not know.
using CommandHandler = std::function<bool(const Context&, shell::Invocation&)>;

// The command layer's handler (commands::invoke_handler with the
// application handle built from the context, and its updater and sign-in).
CommandHandler command_handler();

// The dispatcher to register with the shell: `commands` first, then the
// start-up's own commands, then, when `automation` is on, the test commands.
shell::Dispatcher make_dispatcher(Context context, CommandHandler commands, bool automation);

// The first step of `ui_ready`: shows the window `main` when it exists.
void show_main_window(shell::Application& app);

}  // namespace dispatch
