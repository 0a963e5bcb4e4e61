/*
 * Runs one update check from the command line, prints the result and turns it into an exit code.
 * cli_main builds the updater, prints the heading and hands over to cli_run, which maps the state
 * the check ends in to a line and a code, and goes on to cli_install only when asked to update and
 * a package fits.
 */
#include "update/cli.h"

#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "install/kind.h"
#include "state/product.h"
#include "update/install_update.h"

namespace update {

void print_heading(std::ostream& out, const Updater& updater) {
  out << fmt::format("{} {} · tipo de instalación: {}\n", lib::kProductName, updater.version(),
                     updater.kind().value_or("\u2014"))
      << fmt::format("canal {}\n", updater.feed_url());
}

int cli_check(Updater& updater, std::ostream& out) { return cli_run(updater, false, out); }

int cli_run(Updater& updater, bool update, std::ostream& out, const install::Programs& programs,
            const DownloadSettings& settings) {
  // The check's returned state decides everything below; a state that is neither UpToDate nor
  // Available falls through to the failure line and code 3.
  const UpdateState ended = updater.check("en");
  if (std::holds_alternative<UpToDate>(ended)) {
    out << "al día\n";
    return 0;
  }
  if (const auto* available = std::get_if<Available>(&ended)) {
    // Without a kind the newer version has no package here, so even an update run stops at code 2.
    if (available->kind) {
      out << fmt::format("versión {} disponible: paquete «{}»\n", available->version, *available->kind);
      return update ? cli_install(updater, *available->kind, out, programs, settings) : 0;
    }
    out << fmt::format("versión {} disponible SIN paquete para este equipo: abrir la página {}\n", available->version,
                       available->page.value_or(""));
    return 2;
  }
  out << fmt::format("fallo: {}\n", debug_text(ended));
  return 3;
}

int cli_main(bool update, const std::filesystem::path& data_dir) {
  const char* feed = std::getenv("ZENTCAL_UPDATE_FEED");
  Updater::Options options{
      .feed_url = choose_feed_url(feed ? std::optional<std::string>(feed) : std::nullopt, builtin_feed_url()),
      .keys = builtin_keys(),
      .fetch = {},
      .clock = {}};
  auto updater = Updater::create(data_dir, lib::kVersion, install::kind(), {}, std::move(options));
  print_heading(std::cout, *updater);
  // Flushed before the check, so the heading is out even while the check is still waiting or if it
  // ends badly.
  std::cout.flush();
  const int code = cli_run(*updater, update, std::cout);
  std::cout.flush();
  return code;
}

}  // namespace update
