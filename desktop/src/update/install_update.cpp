/*
 * Takes an update from download to installation in two ways, one for the window and one for the
 * command line. Both hold the operation lock from before the download until they return and check
 * the package file again just before install::apply. The window's way reports through Result and
 * the updater's state, the other through printed lines and an exit code.
 */
#include "update/install_update.h"

#include <system_error>

#include <fmt/format.h>

namespace update {

namespace {
tl::unexpected<CoreError> fail(std::string text) { return tl::unexpected(CoreError::message(std::move(text))); }
}  // namespace

Result<void> download_and_install(Updater& updater, const WindowHooks& hooks, const install::Programs& programs,
                                  const DownloadSettings& settings) {
  // The lock is also handed to download, which therefore runs under this same hold.
  const auto operation = updater.lock_operation();  // to the end of the installation
  if (updater.installed()) return {};  // a second click that waited for the first
  auto path = download(updater, operation, settings);
  if (!path) return forward_error(path);
  if (!std::holds_alternative<Ready>(updater.status())) return fail("no listo");
  const std::string kind = updater.kind().value_or("");
  if (auto checked = check_package_file(updater, *path); !checked) return checked;
  // This precedes apply because apply receives the hook that ends the application.
  if (hooks.save_window) hooks.save_window();
  auto installed = install::apply(&hooks.exit, path->string(), kind, programs);
  // Noted while the lock is still held, so a waiting call finds installed() true.
  if (installed) updater.note_installed();
  return installed;
}

int cli_install(Updater& updater, const std::string& kind, std::ostream& out, const install::Programs& programs,
                const DownloadSettings& settings) {
  const auto operation = updater.lock_operation();  // to the end of the installation
  auto path = download(updater, operation, settings);
  if (!path) {
    out << fmt::format("fallo al bajar: {}\n", path.error().full_text());
    return 3;
  }
  out << fmt::format("bajado y verificado: {}\n", path->string());
  out.flush();  // the user reads it while the authorisation dialog is up
  if (auto checked = check_package_file(updater, *path); !checked) {
    out << fmt::format("fallo: {}\n", checked.error().full_text());
    return 3;
  }
  // A null exit hook leaves this process running to print the result and delete the package.
  if (auto installed = install::apply(nullptr, path->string(), kind, programs); !installed) {
    out << fmt::format("no se pudo instalar: {}\n", installed.error().full_text());
    return 3;
  }
  out << "instalada\n";
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
  return 0;
}

}  // namespace update
