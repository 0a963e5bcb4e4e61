/*
 * Each command first obtains the updater and fails with a text when there is none, before anything
 * is checked, stored or installed. Checking and installing are separate calls that share the
 * updater's state: the install works on what an earlier check left there.
 */
#include "commands/update_commands.h"

#include "state/state.h"
#include "update/install_update.h"
#include "update/updater.h"

namespace commands::updates {

namespace {

using nlohmann::json;

// The process has one from its start; a state without one (a test that
// needs none) has nothing to check with.
tl::expected<update::Updater*, std::string> updater_of(const Context& ctx) {
  // The pointer handed out is borrowed from the context, so it must not be kept beyond the
  // command.
  if (!ctx.updater) return tl::unexpected(std::string("actualizaciones no disponibles"));
  return ctx.updater.get();
}

}  // namespace

Answer update_check(const Context& ctx, const Args& args) {
  auto lang = args.text("lang");
  if (!lang) return forward_error(lang);
  auto updater = updater_of(ctx);
  if (!updater) return forward_error(updater);
  // The result is held here before the settings are written, so the save cannot alter what is
  // answered.
  const update::UpdateState ended = (*updater)->check(*lang);
  (void)state::settings_patch(*ctx.st, {{"lastUpdateCheck", update::now_ms()}, {"uiLang", *lang}});
  return json(update::to_json(ended));
}

Answer update_state(const Context& ctx, const Args&) {
  auto updater = updater_of(ctx);
  if (!updater) return forward_error(updater);
  const auto& kind = (*updater)->kind();
  // The last check comes from the stored settings, not from the updater, so it survives a restart.
  const json settings = state::load_settings(*ctx.st);
  return json{{"state", json(update::to_json((*updater)->status()))},
              {"kind", kind ? json(*kind) : json(nullptr)},
              {"lastCheck", settings.value("lastUpdateCheck", json(nullptr))}};
}

Answer update_install(const Context& ctx, const Args&) {
  auto updater = updater_of(ctx);
  if (!updater) return forward_error(updater);
  const update::WindowHooks hooks{.save_window = ctx.app.save_main_window,
                                  .exit = {.end_application = ctx.app.end_application}};
  auto installed = update::download_and_install(**updater, hooks);
  if (!installed) return tl::unexpected(installed.error().full_text());
  return json(nullptr);
}

}  // namespace commands::updates
