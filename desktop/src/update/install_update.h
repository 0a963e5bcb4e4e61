// update/install_update.h: the way from an offered update to the installed
// one: the download, the second check of the file, the installation, all
// under one hold of the updater's operation lock, so that a second request
// (a second click, the schedule's check) waits and cannot empty the folder
// `updates` or rewrite the package while a package tool reads it.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>

#include "base/core_error.h"
#include "install/apply.h"
#include "update/download.h"
#include "update/updater.h"

namespace update {

// What the window process adds around the installation.
struct WindowHooks {
  std::function<void()> save_window;  // the main window's geometry; empty: no main window
  install::AppExit exit;              // relaunch done, end the application
};

// The body of `update_install`: download (Ready or Failed, as the download
// says), "no listo" when the state is not Ready after it, the second check,
// the window's geometry saved, then install::apply with the installation
// kind (empty when none) and `hooks.exit`. Errors carry the texts of those
// steps; after a failed installation the state stays Ready and the file in
// place, for another try. Once one has succeeded, a later call (one that
// waited for the lock meanwhile) answers success and does nothing.
Result<void> download_and_install(Updater& updater, const WindowHooks& hooks,
                                  const install::Programs& programs = install::system_programs(),
                                  const DownloadSettings& settings = {});

// The command line's update after a check that offered a package of
// `kind`: "fallo al bajar: {}" or "bajado y verificado: {path}", then
// "fallo: {}" for a failed second check, "no se pudo instalar: {}" or
// "instalada" (the package file then deleted). 0 installed, 3 otherwise.
// No relaunch.
int cli_install(Updater& updater, const std::string& kind, std::ostream& out,
                const install::Programs& programs = install::system_programs(),
                const DownloadSettings& settings = {});

}  // namespace update
