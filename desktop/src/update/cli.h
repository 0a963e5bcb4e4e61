// update/cli.h: `zumbrelcalendar --check-update` and `--update-now`: what
// the signed feed offers this installation, on standard output, as an exit
// code scripts can test, and with --update-now its download, checks and
// installation (no relaunch). No window, store, settings or log file is
// opened.
//
// Exit codes: 0 up to date, or a newer version with a package for this
// installation (checked only, or installed); 2 a newer version that no
// package fits; 3 any failure.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "install/apply.h"
#include "update/download.h"
#include "update/updater.h"

namespace update {

// "Zumbrel Calendar 0.1.11 · tipo de instalación: {kind or —}" and
// "canal {feed}": the two lines every run prints first.
void print_heading(std::ostream& out, const Updater& updater);

// The check with the language "en" and the line for the state it ends in:
// "al día" (0); "versión {} disponible: paquete «{}»" (0); "versión {}
// disponible SIN paquete para este equipo: abrir la página {}" (2);
// "fallo: {debug text}" (3).
int cli_check(Updater& updater, std::ostream& out);

// cli_check, and with `update` after the line of an offered package the
// download, the second check and the installation (install_update.h's
// cli_install), whose code it gives.
int cli_run(Updater& updater, bool update, std::ostream& out,
            const install::Programs& programs = install::system_programs(), const DownloadSettings& settings = {});

// The whole run for this process: the data folder the start-up names
// (only named: a check creates nothing) and the installation kind, an
// updater whose listener does nothing, the heading, cli_run.
int cli_main(bool update, const std::filesystem::path& data_dir);

}  // namespace update
