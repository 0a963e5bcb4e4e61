// `zumbrelcalendar --check-update` and `--update-now` run as processes
// against a loopback feed signed with the key this build tree trusts; the
// privilege program is a stand-in that records its arguments or refuses.
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "program_run.h"
#include "temp_dir.h"
#include "update_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string rather
// than an error, so callers have to assert on the content.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UpdateNow : public ::testing::Test {
 protected:
  void SetUp() override {
    server.stand_in().server().Get("/pkg/app.deb", [this](const httplib::Request&, httplib::Response& res) {
      ++package_hits;
      res.set_content(package, "application/vnd.debian.binary-package");
    });
    offer("0.2.0");
    // The script writes its arguments to `args`, one per line, and exits with the number in
    // `exit-code`, or 0 while that file does not exist. The temporary stream is closed at the end
    // of the statement, so the script is complete before it is made executable.
    std::ofstream(tmp / "pkexec") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (tmp / "args").string()
                                  << "\"\nexit $(cat \"" << (tmp / "exit-code").string() << "\" 2>/dev/null || echo 0)\n";
    fs::permissions(tmp / "pkexec", fs::perms(0755));
  }
  void offer(const std::string& version) {
    // The manifest's default digest and size are replaced by those of `package`, since the bytes
    // served at /pkg/app.deb have to match what was signed.
    json m = update_test::manifest(version);
    m["downloads"]["deb"] = {{"sha256", update_test::sha256_hex(package)}, {"size", package.size()}};
    server.serve(update_test::signed_feed(m, key));
  }
  ProgramRun run(const std::string& kind, std::vector<std::string> args) {
    args.insert(args.begin(), ZC_PROGRAM);
    return run_program(args, {{"ZENTCAL_DATA_DIR", (tmp / "data").string()},
                              {"ZENTCAL_INSTALL_KIND", kind},
                              {"ZENTCAL_UPDATE_FEED", server.url()},
                              {"ZENTCAL_UPDATE_PKEXEC", (tmp / "pkexec").string()},
                              {"ZENTCAL_KEYRING", "off"}});
  }
  std::string heading(const std::string& kind) {
    return fmt::format("Zumbrel Calendar 0.1.11 · tipo de instalación: {}\ncanal {}\n", kind, server.url());
  }
  fs::path package_path() { return tmp / "data" / "updates" / "app.deb"; }

  TempDir tmp;
  update_test::KeyPair key{ZC_UPDATE_KEY};
  update_test::FeedServer server;
  std::string package = "the new version";
  // Atomic because the handler counts on the server's side while the test body reads.
  std::atomic<int> package_hits{0};
};

TEST_F(UpdateNow, EachExitCode) {
  const std::string offered = "versión 0.2.0 disponible: paquete «deb»\n";
  const std::string fetched = fmt::format("bajado y verificado: {}\n", package_path().string());

  // Checking only downloads nothing, in whichever order the options come.
  auto r = run("deb", {"--check-update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, heading("deb") + offered);
  EXPECT_EQ(package_hits.load(), 0);

  // The user refuses the authorisation: 3, the package stays for another try.
  std::ofstream(tmp / "exit-code") << 126;
  r = run("deb", {"--update-now", "--check-update"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.out, heading("deb") + offered + fetched + "no se pudo instalar: cancelled\n");
  EXPECT_TRUE(fs::exists(package_path()));

  // Opening truncates the file, so the 126 of the refused run is replaced, not extended.
  std::ofstream(tmp / "exit-code") << 0;
  r = run("deb", {"--check-update", "--update-now"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, heading("deb") + offered + fetched + "instalada\n");
  EXPECT_FALSE(fs::exists(package_path()));
  const std::string args = read_text(tmp / "args");
  // The package must be the last argument. Only its directory is made canonical: after the
  // successful install app.deb is gone, and fs::canonical fails on a path that does not exist.
  EXPECT_TRUE(args.ends_with("\n" + fs::canonical(tmp / "data" / "updates").string() + "/app.deb\n")) << args;

  // A Flatpak installation has no package: 2, nothing fetched.
  const int hits = package_hits.load();
  r = run("flatpak", {"--update-now"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.out, heading("flatpak") +
                       "versión 0.2.0 disponible SIN paquete para este equipo: abrir la página https://example.org/0.2.0\n");
  EXPECT_EQ(package_hits.load(), hits);

  // The offered version now equals the running one in the heading, so even --update-now ends with
  // 0 and installs nothing.
  offer("0.1.11");
  r = run("deb", {"--update-now"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, heading("deb") + "al día\n");
}

}  // namespace
