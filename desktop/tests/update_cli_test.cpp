// The command-line check's lines and exit codes against signed feeds.
#include "update/cli.h"

#include <sstream>

#include <gtest/gtest.h>

#include "update_support.h"

namespace {

using nlohmann::json;

class CliCheck : public ::testing::Test {
 protected:
  // Builds a fresh updater for each call, so no state carries over from one outcome to the next,
  // and joins heading and check line in one stream. The exit code is compared here, which leaves
  // the caller just the text.
  std::string run(std::optional<std::string> kind, int expected_code) {
    auto updater = update::Updater::create("/nonexistent", "0.1.11", std::move(kind), {},
                                           {.feed_url = server.url(), .keys = key.table(), .fetch = {}, .clock = {}});
    std::ostringstream out;
    update::print_heading(out, *updater);
    EXPECT_EQ(update::cli_check(*updater, out), expected_code);
    return out.str();
  }
  update_test::KeyPair key;
  update_test::FeedServer server;
};

TEST_F(CliCheck, EachOutcomeItsLineAndCode) {
  const std::string heading_deb = "Zumbrel Calendar 0.1.11 · tipo de instalación: deb\ncanal " + server.url() + "\n";
  server.serve(update_test::signed_feed(update_test::manifest("0.1.11"), key));
  EXPECT_EQ(run("deb", 0), heading_deb + "al día\n");

  server.serve(update_test::signed_feed(update_test::manifest("0.2.0"), key));
  EXPECT_EQ(run("deb", 0), heading_deb + "versión 0.2.0 disponible: paquete «deb»\n");
  // The same feed gives code 0 to "deb" and 2 to "flatpak": a newer version without a package for
  // this kind gets its own code, and the line points to the page instead.
  EXPECT_EQ(run("flatpak", 2),
            "Zumbrel Calendar 0.1.11 · tipo de instalación: flatpak\ncanal " + server.url() +
                "\nversión 0.2.0 disponible SIN paquete para este equipo: abrir la página https://example.org/0.2.0\n");

  json no_page = update_test::manifest("0.2.0");
  // Without a page in the manifest the check still succeeds. The address is printed as empty text,
  // so the expected line keeps its space before the line break.
  no_page.erase("page");
  server.serve(update_test::signed_feed(no_page, key));
  EXPECT_EQ(run(std::nullopt, 2), "Zumbrel Calendar 0.1.11 · tipo de instalación: —\ncanal " + server.url() +
                                      "\nversión 0.2.0 disponible SIN paquete para este equipo: abrir la página \n");

  server.serve("gone", 404);
  EXPECT_EQ(run("deb", 3), heading_deb + "fallo: Failed { error: \"HTTP 404 Not Found\" }\n");
}

}  // namespace
