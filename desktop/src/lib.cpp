#include "lib.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "log.h"
#include "log_setup.h"
#include "private_dir.h"
#include "secrets.h"
#include "state.h"
#include "store.h"
#include "tz.h"

namespace lib {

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
  const EnvLookup lookup = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  for (const auto& name : nvidia_env_fix(driver_present, lookup)) ::setenv(name.c_str(), "1", /*overwrite=*/0);
}

bool asks_version(std::span<const std::string> args) {
  return std::find(args.begin(), args.end(), "--version") != args.end();
}

Result<EngineHandle> open_engine(const std::filesystem::path& data_dir) {
  // This build carries no OAuth client configuration yet: Google and
  // Microsoft accounts answer that they cannot be used.
  return Engine::open(data_dir, std::nullopt, std::nullopt);
}

void vault_changed(bool /*locked*/) {
  // Nobody to tell yet: the `vault` event needs the window and the wake-up
  // needs the synchronisation loop, both of which start with the window.
}

int run(std::span<const std::string> args) {
  if (asks_version(args)) {
    fmt::print("{} {}\n", kProductName, kVersion);
    return 0;
  }

  const std::filesystem::path data_dir = state::data_dir();
  // A folder that cannot be made is not reported here: opening the store
  // in it fails next, and that failure is reported.
  (void)create_private_folders(data_dir);
  log_setup::rotate(data_dir);
  log_setup::install(data_dir, log_setup::filter_from_env());
  const auto log = zlog::module("zentcal::lib");
  log->info("Zumbrel Calendar {} ({}) · datos en {}", kVersion, "linux", data_dir.string());

  auto engine = open_engine(data_dir);
  if (!engine) {
    const std::string text = engine.error().full_text();
    log->error("no se pudo abrir el calendario: {}", text);
    fmt::print(stderr, "Zumbrel Calendar: {}\n", text);
    return 1;
  }
  (*engine)->vault()->on_lock_change(vault_changed);

  auto st = std::make_shared<AppState>();
  st->data_dir = data_dir;
  st->engine = std::move(*engine);
  // The window, which would take `st` as its managed state, comes next.
  return 0;
}

}  // namespace lib
