/*
 * Gives the page its start-up facts and settings and passes outside addresses to the desktop.
 * Environment variables are read through one helper, so an empty one counts as unset everywhere
 * here. A settings patch is stored first, then the agenda is refreshed, then the event goes out; a
 * refused patch returns before either of these. Members of the application handle that are empty
 * are skipped without an error.
 */
#include "commands/app_commands.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "commands/errors.h"
#include "engine/engine.h"
#include "state/product.h"
#include "utf8.h"
#include "vault/secrets.h"
#include "state/state.h"

namespace commands::app {

namespace {

using nlohmann::json;

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

// With LANGUAGE "es_ES:en" and LANG "es_ES.UTF-8" the result is "es-ES", "en": duplicates are
// compared after the clean-up, so the tag from LANG adds nothing. The first place a tag appears
// decides its rank.
std::vector<std::string> system_langs() {
  std::vector<std::string> langs;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = env(name);
    if (!value) continue;
    std::string_view rest(value);
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view piece = rest.substr(0, colon);
      std::string tag(piece.substr(0, piece.find('.')));
      std::replace(tag.begin(), tag.end(), '_', '-');
      if (!tag.empty() && tag != "C" && tag != "POSIX" && std::find(langs.begin(), langs.end(), tag) == langs.end())
        langs.push_back(std::move(tag));
      // Must come before the prefix is removed: npos + 1 wraps to 0, which would remove nothing
      // and repeat the last piece for ever.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return langs;
}

// The data directory and the fake time may hold bytes that are not UTF-8; they go through lossy
// because nlohmann's dump throws on such strings by default. With no vault, vaultLocked is false.
Answer app_info(const Context& ctx, const Args&) {
  Engine& engine = *ctx.st->engine;
  const auto titlebar = state::setting_str(*ctx.st, "titlebar");
  const auto& vault = engine.vault();
  const char* fake_now = env("ZENTCAL_FAKE_NOW");
  return json{{"version", lib::kVersion},
              {"platform", "linux"},
              {"customTitlebar", titlebar && *titlebar == "integrated"},
              {"systemLangs", system_langs()},
              {"tz", engine.zone().name()},
              {"oauth",
               {{provider::text_of(AccountKind::google), engine.oauth_config(OAuthService::Google) != nullptr},
                {provider::text_of(AccountKind::microsoft), engine.oauth_config(OAuthService::Microsoft) != nullptr}}},
              {"dataDir", suite::utf8::lossy(ctx.st->data_dir.string())},
              {"vaultLocked", vault && vault->is_locked()},
              {"fakeNow", fake_now ? json(suite::utf8::lossy(fake_now)) : json(nullptr)}};
}

Answer settings_get(const Context& ctx, const Args&) { return state::load_settings(*ctx.st); }

Answer settings_set(const Context& ctx, const Args& args) {
  auto patch = args.patch("patch");
  if (!patch) return forward_error(patch);
  auto settings = state::settings_patch(*ctx.st, *patch);
  if (!settings) return tl::unexpected(error_text(settings.error()));
  // Whatever changed: a change of dockShare writes or removes the file at once.
  if (ctx.app.refresh_agenda) ctx.app.refresh_agenda();
  // The emitter's result is dropped on purpose: a window that misses the event does not turn a
  // stored patch into a failed command.
  if (ctx.app.emit) (void)ctx.app.emit("settings", *settings);
  return std::move(*settings);
}

Answer open_url(const Context& ctx, const Args& args) {
  auto url = args.text("url");
  if (!url) return forward_error(url);
  // The page may hold addresses from any event text; only these leave the
  // application, and only to their own handlers (no file:, no javascript:).
  constexpr std::array<std::string_view, 3> kAllowed = {"https://", "zenttalk:", "mailto:"};
  const bool allowed =
      std::any_of(kAllowed.begin(), kAllowed.end(), [&](std::string_view p) { return url->starts_with(p); });
  // Refused before the opener is looked at, so the answer is the same when there is no opener.
  if (!allowed) return tl::unexpected(std::string("url no permitida"));
  if (ctx.app.open_uri) {
    if (auto opened = ctx.app.open_uri(*url); !opened) return tl::unexpected(error_text(opened.error()));
  }
  return nullptr;
}

}  // namespace commands::app
