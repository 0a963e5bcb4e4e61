#include "commands/dispatcher.h"

#include <array>
#include <memory>
#include <utility>

#include "commands/account_commands.h"
#include "commands/add_account_commands.h"
#include "commands/app_commands.h"
#include "commands/event_commands.h"
#include "commands/handoff_commands.h"
#include "commands/import_commands.h"
#include "commands/invite_commands.h"
#include "commands/link_commands.h"
#include "commands/pick_commands.h"
#include "commands/suggest_commands.h"
#include "commands/update_commands.h"

namespace commands {

namespace {

// Shows the window, delivers the deep links queued before the page was
// ready, then handles the process's own launch arguments. Nothing guards a
// second call: a reloaded page shows the window and handles them again.
Answer ui_ready(const Context& ctx, const Args&) {
  if (ctx.app.show_main_window) ctx.app.show_main_window();
  if (ctx.app.flush_open_links) ctx.app.flush_open_links();
  if (ctx.app.handle_launch_args) ctx.app.handle_launch_args();
  return nullptr;
}

// The table of the front end's commands. A null body is a command whose
// work arrives with its own module; until then it is declined like an
// unknown name.
constexpr std::array<Command, 47> kCommands = {{
    {"ui_ready", Run::main, ui_ready},
    {"app_info", Run::main, app::app_info},
    {"settings_get", Run::main, app::settings_get},
    {"settings_set", Run::main, app::settings_set},
    {"link_apps", Run::main, link::apps},
    {"link_open", Run::main, handoff::link_open},
    {"link_pending", Run::main, link::pending},
    {"link_take", Run::main, link::take},
    {"open_url", Run::main, app::open_url},
    {"update_check", Run::async, updates::update_check},
    {"update_state", Run::main, updates::update_state},
    {"update_install", Run::async, updates::update_install, nullptr, Wait::long_wait},
    {"pick_paths", Run::async, nullptr, pick_paths},
    {"suggest_info", Run::main, suggestion::info},
    {"suggest_send", Run::async, suggestion::send},
    {"accounts", Run::main, account::accounts},
    {"remove_account", Run::main, account::remove_account},
    {"add_caldav", Run::async, account::add_caldav, nullptr, Wait::long_wait},
    {"add_ics", Run::async, account::add_ics, nullptr, Wait::long_wait},
    {"oauth_start", Run::async, account::oauth_start, nullptr, Wait::long_wait},
    {"oauth_cancel", Run::main, account::oauth_cancel},
    {"admin_consent_url", Run::main, account::admin_consent_url},
    {"set_password", Run::async, account::set_password, nullptr, Wait::long_wait},
    {"sync_now", Run::async, account::sync_now, nullptr, Wait::long_wait},
    {"vault_retry", Run::async, account::vault_retry},
    {"instances", Run::main, event::instances},
    {"detail", Run::main, event::detail},
    {"search", Run::main, event::search},
    {"event_create", Run::main, event::create},
    {"event_update", Run::main, event::update},
    {"event_delete", Run::main, event::remove},
    {"undo", Run::main, event::undo},
    {"trash_list", Run::main, event::trash_list},
    {"trash_restore", Run::main, event::trash_restore},
    {"invitations", Run::main, invite::invitations},
    {"respond", Run::async, invite::respond},
    {"respond_event", Run::async, invite::respond_event},
    {"reply_via_mail", Run::main, handoff::reply_via_mail},
    {"dismiss_invite", Run::main, invite::dismiss_invite},
    {"import_ics_text", Run::main, transfer::import_ics_text},
    {"import_ics_file", Run::main, transfer::import_ics_file},
    {"import_add", Run::main, transfer::import_add},
    {"export_event", Run::main, transfer::export_event},
    {"send_to_note", Run::main, handoff::send_to_note},
    {"mail_attendees", Run::main, handoff::mail_attendees},
    {"calendar_update", Run::main, transfer::calendar_update},
    {"add_local_calendar", Run::main, transfer::add_local_calendar},
}};

const Command* find(std::span<const Command> table, std::string_view name) {
  for (const auto& command : table) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Decodes, runs and answers (D1, D2): the body decodes before it acts.
void run_body(const Command& command, const Context& ctx, shell::Invocation& call) {
  const Args args(command.name, call.args);
  Answer answer = command.body(ctx, args);
  if (!answer) {
    call.reply.reject(answer.error());
  } else if (const nlohmann::ordered_json* ordered = answer->ordered()) {
    // Replace rather than throw on invalid UTF-8 from stored text: an
    // answer must always go out.
    call.reply.resolve_text(ordered->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } else if (const WrittenJson* written = answer->written()) {
    call.reply.resolve_text(written->text);
  } else {
    call.reply.resolve(*answer->generic());
  }
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

bool dispatch(std::span<const Command> table, const Context& ctx, shell::Invocation& call) {
  const Command* command = find(table, call.command);
  if (!command) return false;
  if (command->later) {
    command->later(ctx, call);
    return true;
  }
  if (!command->body) return false;

  if (command->run == Run::main || !ctx.app.spawn) {
    run_body(*command, ctx, call);
    return true;
  }
  // The whole invocation moves into the task, undecoded; the task holds its
  // own copy of the context, and so its own reference to the state.
  auto moved = std::make_shared<shell::Invocation>(std::move(call));
  auto task = [command = *command, ctx, moved] { run_body(command, ctx, *moved); };
  if (command->wait == Wait::long_wait && ctx.app.spawn_long) {
    ctx.app.spawn_long(std::move(task));
  } else {
    ctx.app.spawn(std::move(task));
  }
  return true;
}

bool invoke_handler(const Context& ctx, shell::Invocation& call) { return dispatch(command_table(), ctx, call); }

shell::Dispatcher make_dispatcher(Context ctx) {
  return [ctx = std::move(ctx)](shell::Invocation& call) { return invoke_handler(ctx, call); };
}

}  // namespace commands
