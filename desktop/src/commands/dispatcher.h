// commands/dispatcher.h: the one handler of the application's 47 commands.
//
// The shell hands every invocation whose name is not a plug-in's to
// `invoke_handler`, which recognises the name in the command table, decodes
// the arguments by their camelCase keys (args.h), runs the body and answers
// through the invocation's one-shot reply: the body's JSON value, or its
// error text as a JSON string. Synchronous commands run at once on the
// calling thread (the main thread); asynchronous ones are moved whole into
// a task on the runtime (AppHandle::spawn, or AppHandle::spawn_long for
// those that may wait long), which decodes, runs and answers there. A name outside the table, or one whose body this build does not
// serve yet, is declined, and the shell answers "Command {} not found".
//
// Invariants:
//  D1. An accepted invocation is answered exactly once; a declined one is
//      left untouched for the shell to answer.
//  D2. Arguments are decoded before the body does anything, so a decoding
//      failure leaves no effect behind.
//  D3. The dispatcher keeps no state and takes no lock.
//
// Folder commands/: the page's commands (this dispatcher is their one entry), the
// runtime of the waiting ones and the reading of an .ics file to import;
// above the updater, the link, the suggestions, the window and the records.
#pragma once

#include <span>
#include <string_view>

#include "commands/args.h"
#include "commands/context.h"
#include "shell/shell.h"

namespace commands {

// Where a body runs: on the thread that received the call, or as a task on
// the asynchronous runtime.
enum class Run { main, async };

// A body decodes its arguments (in table order) and does its work.
using Body = Answer (*)(const Context& ctx, const Args& args);

// A body whose answer comes later, from a callback on the main thread
// (a dialog's response): it takes the whole invocation and answers through
// its reply once. It only starts its work, so it runs on the calling thread
// whatever the command's Run says.
using Later = void (*)(const Context& ctx, shell::Invocation& call);

// How long an asynchronous body may wait. A `long_wait` body (a browser
// sign-in of up to 600 s, a package download, a run waiting up to 120 s for
// sync.lock) runs on a thread of its own, so that a few of them never hold
// all of the runtime's threads while the short commands wait behind them.
enum class Wait { brief, long_wait };

struct Command {
  std::string_view name;
  Run run;
  Body body;  // nullptr (and no `later`): known but not served by this build
  Later later = nullptr;
  Wait wait = Wait::brief;
};

// The 47 commands in table order: 35 on the main thread, 12 asynchronous.
std::span<const Command> command_table();

// Dispatches one invocation against `table` (D1-D3); false when declined.
bool dispatch(std::span<const Command> table, const Context& ctx, shell::Invocation& call);

// dispatch over command_table(): the handler registered with the shell.
bool invoke_handler(const Context& ctx, shell::Invocation& call);

// invoke_handler bound to a context, in the shell's dispatcher form.
shell::Dispatcher make_dispatcher(Context ctx);

}  // namespace commands
