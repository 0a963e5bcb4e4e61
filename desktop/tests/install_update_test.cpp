// From an offered update to the installed one, in the window process and on
// the command line: a signed feed and its package on a loopback server, the
// installation through a stand-in pkexec that records, refuses, or waits.
#include "update/install_update.h"

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/lib.h"
#include "temp_dir.h"
#include "update/cli.h"
#include "update_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using update_test::sha256_hex;

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison and not as an exception. Binary mode keeps the bytes as written.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class InstallUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads the member at request time, so a test that assigns to package later
    // changes what is served without touching the feed.
    server.stand_in().server().Get("/pkg/app.deb", [this](const httplib::Request&, httplib::Response& res) {
      ++package_hits;
      res.set_content(package, "application/vnd.debian.binary-package");
    });
    json m = update_test::manifest("0.2.0");
    // Hash and size are fixed here, over the 5,002 original bytes, and then signed. Any later
    // change to package therefore no longer matches the feed.
    m["downloads"]["deb"] = {{"sha256", sha256_hex(package)}, {"size", package.size()}};
    server.serve(update_test::signed_feed(m, key));
    // The stand-in pkexec: records its arguments, waits while `hold`
    // exists, exits with the code in `exit-code` (0 when absent).
    const fs::path pkexec = tools / "pkexec";
    fs::create_directories(tools.path());
    // The script writes its arguments before it looks at the hold file, so the appearance of args
    // tells a test that the tool is running and still blocked. The redirection overwrites args on
    // each run, one argument to a line.
    std::ofstream(pkexec) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (tools / "args").string()
                          << "\"\nwhile [ -e \"" << (tools / "hold").string()
                          << "\" ]; do sleep 0.02; done\nexit $(cat \"" << (tools / "exit-code").string()
                          << "\" 2>/dev/null || echo 0)\n";
    // The value is octal; without the execute bits the script could not be started as a program.
    fs::permissions(pkexec, fs::perms(0755));
    std::ofstream(tools / "launcher") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (tools / "launched").string()
                                      << "\"\n";
    fs::permissions(tools / "launcher", fs::perms(0755));
    programs.pkexec = pkexec.string();
    // These point at a name that nothing here creates, which leaves dpkg as the one package tool
    // with a path of its own.
    for (fs::path* tool : {&programs.apt_get, &programs.dnf, &programs.zypper, &programs.rpm, &programs.installed})
      *tool = tools / "absent";
    programs.dpkg = "/stand-in/dpkg";
    programs.relauncher = (tools / "launcher").string();
    programs.self_exe = "/self/exe";
  }
  // The installed version 0.1.11 is older than the served 0.2.0, so a check has an update to
  // offer. The key table belongs to the pair that signed the feed in SetUp. Callers may pass
  // another installation kind, or none.
  std::shared_ptr<update::Updater> updater(std::optional<std::string> kind = "deb") {
    return update::Updater::create(dir.path(), "0.1.11", std::move(kind),
                                   [this](const update::Updater& u) { seen.push_back(update::debug_text(u.status())); },
                                   {.feed_url = server.url(), .keys = key.table(), .fetch = {}, .clock = {}});
  }
  update::DownloadSettings settings() { return {.total_timeout_ms = 5000, .max_redirects = 10, .clock = {}}; }
  // The temporary stream closes at the end of the statement, so the code is on disk before the
  // script can read it.
  void set_exit(int code) { std::ofstream(tools / "exit-code") << code; }
  fs::path package_path() { return dir / "updates" / "app.deb"; }
  // Polls up to 250 times at 20 ms, about 5 seconds, and then reports whether the file exists at
  // that moment.
  bool wait_for(const fs::path& p) {
    for (int i = 0; i < 250 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(p);
  }

  TempDir dir;
  TempDir tools;
  update_test::KeyPair key;
  update_test::FeedServer server;
  std::string package = std::string(5000, 'd') + "eb";
  // Atomic because the server's thread counts the requests while the test thread reads the number.
  std::atomic<int> package_hits{0};
  install::Programs programs;
  std::vector<std::string> seen;
};

TEST_F(InstallUpdate, WindowPathInstallsSavesTheWindowRelaunchesAndEnds) {
  auto u = updater();
  // No check has run yet, so there is no offer to install and the call must answer with this
  // error.
  ASSERT_TRUE(update::download_and_install(*u, {}, programs, settings()).error().full_text() == "primero buscar");
  (void)u->check("en");
  // Both hooks append to one list, so the comparison below also fixes their order: the window is
  // saved before the application ends.
  std::vector<std::string> steps;
  const update::WindowHooks hooks{.save_window = [&] { steps.push_back("window saved"); },
                                  .exit = {.end_application = [&] { steps.push_back("ended"); }}};
  auto done = update::download_and_install(*u, hooks, programs, settings());
  ASSERT_TRUE(done) << done.error().full_text();
  EXPECT_EQ(steps, (std::vector<std::string>{"window saved", "ended"}));
  // The tool receives the canonical path, so the expected one is resolved too; otherwise a
  // temporary folder reached through a symbolic link would break the comparison.
  EXPECT_EQ(read_text(tools / "args"), "/stand-in/dpkg\n-i\n" + fs::canonical(package_path()).string() + "\n");
  // The relaunched program is a process of its own and may write its file after the call has
  // returned, hence the wait.
  ASSERT_TRUE(wait_for(tools / "launched"));
  EXPECT_TRUE(std::holds_alternative<update::Ready>(u->status()));
}

TEST_F(InstallUpdate, ARefusalKeepsTheFileAndTheReadyState) {
  auto u = updater();
  (void)u->check("en");
  // The code must be set before the call, since the script reads it as it exits. Here 126 has to
  // come back as "cancelled".
  set_exit(126);
  bool ended = false;
  auto done = update::download_and_install(*u, {.save_window = {}, .exit = {.end_application = [&] { ended = true; }}},
                                           programs, settings());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().full_text(), "cancelled");
  EXPECT_FALSE(ended);
  EXPECT_EQ(read_text(package_path()), package);
  EXPECT_TRUE(std::holds_alternative<update::Ready>(u->status()));
}

// A second click while the package tool reads the file waits for the
// installation to end instead of emptying the folder under it, and then,
// the update being installed, does nothing more.
TEST_F(InstallUpdate, TheOperationLockCoversTheInstallation) {
  auto u = updater();
  (void)u->check("en");
  // The hold file must exist before the first call starts, or the tool could finish before the
  // second call overlaps it.
  std::ofstream(tools / "hold") << "x";
  int ended = 0;
  const update::WindowHooks hooks{.save_window = {}, .exit = {.end_application = [&] { ++ended; }}};
  // The async policy forces a thread of its own; a deferred call would not start until get().
  auto first = std::async(std::launch::async, [&] { return update::download_and_install(*u, hooks, programs, settings()); });
  ASSERT_TRUE(wait_for(tools / "args"));  // the tool runs now
  auto second = std::async(std::launch::async, [&] { return update::download_and_install(*u, hooks, programs, settings()); });
  // Still unfinished after 300 ms: the second call is blocked, and the two checks below show that
  // it has neither fetched the package again nor touched the file.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(package_hits.load(), 1);
  EXPECT_EQ(read_text(package_path()), package);
  // The record goes while the tool is still held. Its single write is already done, so an args
  // file found later could come from a second run alone.
  fs::remove(tools / "args");
  fs::remove(tools / "hold");
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(package_hits.load(), 1);
  EXPECT_FALSE(fs::exists(tools / "args"));  // no second installation
  // Both futures have been collected, so the plain int can be read here without a lock.
  EXPECT_EQ(ended, 1);

  // A plain download (the command line's) still waits for the lock and runs.
  EXPECT_TRUE(update::download(*u, settings()));
  EXPECT_EQ(package_hits.load(), 2);
}

TEST_F(InstallUpdate, CommandLineUpdateLinesAndCodes) {
  const std::string heading = fmt::format("Zumbrel Calendar 0.1.11 · tipo de instalación: deb\ncanal {}\n", server.url());
  // A fresh updater for each run keeps the state of one from reaching the next; the files on disk
  // and the hit counter do carry over.
  const auto run = [&](std::optional<std::string> kind, int code) {
    auto u = updater(std::move(kind));
    std::ostringstream out;
    update::print_heading(out, *u);
    EXPECT_EQ(update::cli_run(*u, true, out, programs, settings()), code);
    return out.str();
  };
  const std::string offered = "versión 0.2.0 disponible: paquete «deb»\n";
  const std::string fetched = fmt::format("bajado y verificado: {}\n", package_path().string());

  set_exit(127);  // the user dismissed the authorisation dialog
  EXPECT_EQ(run("deb", 3), heading + offered + fetched + "no se pudo instalar: cancelled\n");
  EXPECT_TRUE(fs::exists(package_path()));

  set_exit(0);
  EXPECT_EQ(run("deb", 0), heading + offered + fetched + "instalada\n");
  // After a successful command-line installation the package is removed, while the refused one
  // above left it in place.
  EXPECT_FALSE(fs::exists(package_path()));
  EXPECT_FALSE(fs::exists(tools / "launched"));  // no relaunch from the command line

  // The earlier runs have already downloaded, so the check below compares against this count and
  // not against zero.
  const int hits = package_hits.load();
  EXPECT_EQ(run("flatpak", 2),
            fmt::format("Zumbrel Calendar 0.1.11 · tipo de instalación: flatpak\ncanal {}\n", server.url()) +
                "versión 0.2.0 disponible SIN paquete para este equipo: abrir la página https://example.org/0.2.0\n");
  EXPECT_EQ(package_hits.load(), hits);  // nothing downloaded

  package = "tampered";
  // The feed still carries the hash and size of the original package, so these 8 bytes fail
  // verification and the run stops with code 3 before installing.
  EXPECT_EQ(run("deb", 3), heading + offered + "fallo al bajar: el paquete no coincide con lo firmado\n");
}

TEST(CommandLineUpdate, UpdateNowWinsInEitherOrder) {
  using Args = std::vector<std::string>;
  // No value means that neither switch was given, false asks for a check and true for the
  // installation. A longer word such as --update-nowx must not count as the switch.
  const std::pair<Args, std::optional<bool>> cases[] = {
      {{"zumbrelcalendar"}, std::nullopt},
      {{"zumbrelcalendar", "--check-update"}, false},
      {{"zumbrelcalendar", "--update-now"}, true},
      {{"zumbrelcalendar", "--check-update", "--update-now"}, true},
      {{"zumbrelcalendar", "--update-now", "--check-update"}, true},
      {{"zumbrelcalendar", "--update-nowx"}, std::nullopt},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args.size());
    EXPECT_EQ(lib::asks_command_line_update(args), expected);
  }
}

}  // namespace
