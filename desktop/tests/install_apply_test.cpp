// The installation with the program table pointed at stand-ins: a pkexec
// that records its arguments and environment, refuses, or is missing; the
// tool outcomes; the AppImage replacement; the relaunch. As root, a real
// .deb made by dpkg-deb goes through the real dpkg.
#include "install/apply.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "env_scope.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0644)) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, mode);
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Waits up to five seconds for `p` to exist with content.
bool appears(const fs::path& p) {
  for (int i = 0; i < 250; ++i) {
    std::error_code ec;
    if (fs::file_size(p, ec) > 0 && !ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in pkexec: one argument a line, then the environment; exits
    // with the code in `exit-code` (0 when absent).
    write_file(dir / "pkexec",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir / "args").string() + "\"\nenv > \"" +
                   (dir / "env").string() + "\"\nexit $(cat \"" + (dir / "exit-code").string() +
                   "\" 2>/dev/null || echo 0)\n",
               fs::perms(0755));
    write_file(dir / "present", "");
    write_file(dir / "app.deb", "package");
    programs.pkexec = (dir / "pkexec").string();
    for (fs::path* tool : {&programs.apt_get, &programs.dpkg, &programs.dnf, &programs.zypper, &programs.rpm})
      *tool = dir / "absent";
    programs.installed = dir / "absent";
    programs.self_exe = "/self/exe";
  }
  std::string args() { return read_text(dir / "args"); }
  std::string package() { return (dir / "app.deb").string(); }

  TempDir dir;
  install::Programs programs;
};

TEST_F(Install, KindsWithoutAnInstallerRunNothing) {
  for (const char* kind : {"flatpak", "nsis", "msix", ""}) {
    SCOPED_TRACE(kind);
    auto done = install::apply(nullptr, package(), kind, programs);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().full_text(), std::string("no se sabe instalar «") + kind + "» aquí");
  }
  EXPECT_FALSE(fs::exists(dir / "args"));
}

TEST_F(Install, DebianAndRpmCommandsFollowTheToolsPresent) {
  fs::create_symlink(dir / "app.deb", dir / "link.deb");
  const std::string resolved = fs::canonical(dir / "app.deb").string();
  struct Case {
    const char* name;
    const char* kind;
    std::vector<fs::path install::Programs::*> present;
    std::string expected;  // after the pkexec line: the tool's arguments
  };
  const fs::path present = dir / "present";
  const Case cases[] = {
      {"apt-get", "deb", {&install::Programs::apt_get},
       present.string() + "\ninstall\n-y\n--no-install-recommends\n-o\nDPkg::Lock::Timeout=120\n"},
      {"dpkg without apt-get", "deb", {}, (dir / "absent").string() + "\n-i\n"},
      {"dnf before zypper", "rpm", {&install::Programs::dnf, &install::Programs::zypper},
       present.string() + "\ninstall\n-y\n"},
      {"zypper", "rpm", {&install::Programs::zypper},
       present.string() + "\n--non-interactive\ninstall\n--allow-unsigned-rpm\n"},
      {"rpm alone", "rpm", {}, (dir / "absent").string() + "\n-U\n--replacepkgs\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install::Programs p = programs;
    for (auto member : c.present) p.*member = present;
    // Reached through a symbolic link: the tool gets the resolved path.
    ASSERT_TRUE(install::apply(nullptr, (dir / "link.deb").string(), c.kind, p));
    EXPECT_EQ(args(), c.expected + resolved + "\n");
  }
}

TEST_F(Install, MissingPkexecGivesASudoLineWithThePathQuoted) {
  // A path with a quote in it must stay one word when the user pastes the line.
  const std::string odd = (dir / "it's $(x).deb").string();
  const std::string quoted = "'" + (dir / "it'\\''s $(x).deb").string() + "'";
  EXPECT_EQ(install::shell_quote("it's"), "'it'\\''s'");
  install::Programs p = programs;
  p.pkexec = "";  // ZENTCAL_UPDATE_PKEXEC set empty: no privilege program
  EXPECT_EQ(install::apply_deb(odd, p).error().full_text(), "no hay pkexec: sudo apt install " + quoted);
  EXPECT_EQ(install::apply_rpm(odd, p).error().full_text(), "no hay pkexec: sudo dnf install -y " + quoted);
  p.zypper = dir / "present";
  EXPECT_EQ(install::apply_rpm(odd, p).error().full_text(),
            "no hay pkexec (sudo zypper install pkexec): sudo zypper install --allow-unsigned-rpm " + quoted);
  p.dnf = dir / "present";
  EXPECT_EQ(install::apply_rpm(odd, p).error().full_text(), "no hay pkexec: sudo dnf install -y " + quoted);
  // With a privilege program, a package that is not there fails before any tool.
  EXPECT_EQ(install::apply_deb((dir / "gone.deb").string(), programs).error().full_text(),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "args"));
}

TEST_F(Install, PkexecFromTheEnvironment) {
  EnvScope env;
  env.set("ZENTCAL_UPDATE_PKEXEC", nullptr);
  EXPECT_EQ(install::pkexec_path(), "/usr/bin/pkexec");
  env.set("ZENTCAL_UPDATE_PKEXEC", "");
  EXPECT_EQ(install::pkexec_path(), "");
  EXPECT_FALSE(install::path_exists(""));
  env.set("ZENTCAL_UPDATE_PKEXEC", "/opt/x/pkexec");
  EXPECT_EQ(install::system_programs().pkexec, "/opt/x/pkexec");
}

TEST_F(Install, ToolOutcomes) {
  const std::string long_line(500, 'x');
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "é";
  struct Case {
    const char* name;
    std::string script;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"success", "exit 0", ""},
      {"refused", "exit 126", "cancelled"},
      {"dismissed", "exit 127", "cancelled"},
      {"notices skipped", "printf 'E: a\\nN: b\\n\\n' >&2; exit 100", "código Some(100): E: a"},
      {"crlf and leading blanks", "printf 'x\\n  N: kept\\r\\n' >&2; exit 2", "código Some(2):   N: kept"},
      {"no detail", "echo noise; exit 1", "código Some(1): "},
      {"long line cut", "printf '" + long_line + "' >&2; exit 3", "código Some(3): " + long_line.substr(0, 300)},
      {"wide line kept", "printf '" + wide + "' >&2; exit 3", "código Some(3): " + wide},
      {"signal", "kill -9 $$", "código None: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = install::run_tool({"/bin/sh", {"-c", c.script}});
    if (c.error.empty()) {
      EXPECT_TRUE(done);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().full_text(), c.error);
    }
  }
  EXPECT_EQ(install::run_tool({(dir / "absent").string(), {}}).error().full_text(),
            "No such file or directory (os error 2)");
}

TEST_F(Install, ARefusedAuthorisationIsCancelled) {
  write_file(dir / "exit-code", "126");
  auto done = install::apply(nullptr, package(), "deb", programs);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().full_text(), "cancelled");
  EXPECT_TRUE(fs::exists(dir / "app.deb"));
}

TEST_F(Install, ChildrenDoNotInheritTheAppImageVariables) {
  EnvScope env;
  for (const char* name : {"APPIMAGE", "APPDIR", "ARGV0", "OWD"}) env.set(name, "/leak");
  env.set("ZC_KEPT", "yes");
  ASSERT_TRUE(install::apply(nullptr, package(), "deb", programs));
  const std::string seen = read_text(dir / "env");
  for (const char* name : {"APPIMAGE=", "APPDIR=", "ARGV0=", "OWD="}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(seen.find(std::string("\n") + name), std::string::npos);
    EXPECT_NE(seen.rfind(name, 0), 0u);
  }
  EXPECT_NE(seen.find("ZC_KEPT=yes"), std::string::npos);
}

TEST_F(Install, AppImageIsReplacedInOneStep) {
  const fs::path appimage = dir / "Zumbrel-0.1.10.AppImage";
  write_file(appimage, "old", fs::perms(0700));
  install::Programs p = programs;
  EXPECT_EQ(install::apply(nullptr, package(), "appimage", p).error().full_text(), "no se sabe dónde está el AppImage");

  p.appimage = appimage.string();
  // The package cannot be read: the copy fails, the old file stays whole
  // and no half-written new one is left beside it.
  auto failed = install::apply(nullptr, (dir / "gone.deb").string(), "appimage", p);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(), "no se puede escribir en " + dir.path().string() +
                                            " (No such file or directory (os error 2)); baja la versión nueva desde la web");
  EXPECT_EQ(read_text(appimage), "old");
  EXPECT_FALSE(fs::exists(dir / "Zumbrel-0.1.10.new"));

  ASSERT_TRUE(install::apply(nullptr, package(), "appimage", p));
  EXPECT_EQ(read_text(appimage), "package");
  EXPECT_EQ(mode_of(appimage), 0755u);
  EXPECT_FALSE(fs::exists(dir / "Zumbrel-0.1.10.new"));

  // The swap itself fails (a folder stands at the AppImage's path): what
  // was there stays, the new file waits beside it for the next attempt.
  const fs::path taken = dir / "Taken.AppImage";
  fs::create_directories(taken / "inside");
  p.appimage = taken.string();
  EXPECT_EQ(install::apply(nullptr, package(), "appimage", p).error().full_text(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(taken / "inside"));
  EXPECT_EQ(read_text(dir / "Taken.new"), "package");

  // A folder that cannot take the new file names itself in the message.
  p.appimage = (dir / "nowhere" / "Zumbrel.AppImage").string();
  EXPECT_EQ(install::apply(nullptr, package(), "appimage", p).error().full_text(),
            "no se puede escribir en " + (dir / "nowhere").string() +
                " (No such file or directory (os error 2)); baja la versión nueva desde la web");
}

// A stale new file, or a link planted where it goes, is replaced: the copy
// never writes through the link into the file it points at.
TEST_F(Install, AppImageCopyNeverFollowsWhatStandsAtItsPlace) {
  const fs::path appimage = dir / "Zumbrel.AppImage";
  write_file(appimage, "old", fs::perms(0700));
  const fs::path victim = dir / "victim";
  write_file(victim, "untouched", fs::perms(0600));
  fs::create_symlink(victim, dir / "Zumbrel.new");
  install::Programs p = programs;
  p.appimage = appimage.string();
  ASSERT_TRUE(install::apply(nullptr, package(), "appimage", p));
  EXPECT_EQ(read_text(victim), "untouched");
  EXPECT_EQ(mode_of(victim), 0600u);
  EXPECT_EQ(read_text(appimage), "package");
  EXPECT_EQ(mode_of(appimage), 0755u);

  write_file(dir / "Zumbrel.new", "stale", fs::perms(0644));
  ASSERT_TRUE(install::apply(nullptr, package(), "appimage", p));
  EXPECT_EQ(read_text(appimage), "package");
  EXPECT_FALSE(fs::exists(dir / "Zumbrel.new"));
}

TEST_F(Install, RelaunchCommands) {
  install::Programs p = programs;
  using C = install::Command;
  EXPECT_EQ(install::relaunch_command(p), (C{"/bin/sh", {"-c", "sleep 2; exec \"$0\"", "/self/exe"}}));
  p.installed = dir / "present";
  EXPECT_EQ(install::relaunch_command(p), (C{"/bin/sh", {"-c", "sleep 2; exec \"$0\"", p.installed.string()}}));
  p.appimage = "/apps/Z.AppImage";
  p.relauncher = "/opt/launch";
  EXPECT_EQ(install::relaunch_command(p),
            (C{"/bin/sh", {"-c", "exec \"$0\" \"$1\"", "/opt/launch", "/apps/Z.AppImage"}}));
}

TEST_F(Install, WithTheApplicationARelaunchThenTheEnd) {
  write_file(dir / "launcher", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir / "launched").string() + "\"\n",
             fs::perms(0755));
  install::Programs p = programs;
  p.relauncher = (dir / "launcher").string();
  p.installed = dir / "present";

  // The command line lends no application: no relaunch.
  ASSERT_TRUE(install::apply(nullptr, package(), "deb", p));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(dir / "launched"));

  int ended = 0;
  const install::AppExit app{.end_application = [&] { ++ended; }};
  // A failed installation neither relaunches nor ends anything.
  write_file(dir / "exit-code", "1");
  EXPECT_FALSE(install::apply(&app, package(), "deb", p));
  EXPECT_EQ(ended, 0);
  write_file(dir / "exit-code", "0");
  ASSERT_TRUE(install::apply(&app, package(), "deb", p));
  EXPECT_EQ(ended, 1);
  ASSERT_TRUE(appears(dir / "launched"));
  EXPECT_EQ(read_text(dir / "launched"), (dir / "present").string() + "\n");  // its only argument
}

// As root: a package built here, installed by the real dpkg through a
// privilege program that only runs what it is given.
TEST_F(Install, RealDebianPackageThroughDpkg) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/dpkg") || !fs::exists("/usr/bin/dpkg-deb"))
    GTEST_SKIP() << "needs root and dpkg";
  const std::string name = "zc-install-test-probe";
  const fs::path root = dir / "pkg";
  fs::create_directories(root / "DEBIAN");
  fs::create_directories(root / "usr/share" / name);
  write_file(root / "usr/share" / name / "hello", "hello\n");
  write_file(root / "DEBIAN/control", "Package: " + name +
                                          "\nVersion: 1.0\nArchitecture: all\nMaintainer: Test <t@example.org>\n"
                                          "Description: probe of the installation test\n");
  const fs::path deb = dir / "probe.deb";
  ASSERT_TRUE(install::run_tool({"/usr/bin/dpkg-deb", {"--root-owner-group", "--build", root.string(), deb.string()}}));

  write_file(dir / "as-root", "#!/bin/sh\nexec \"$@\"\n", fs::perms(0755));
  install::Programs p = programs;
  p.pkexec = (dir / "as-root").string();
  p.dpkg = "/usr/bin/dpkg";  // apt-get stays absent: dpkg -i
  auto done = install::apply(nullptr, deb.string(), "deb", p);
  const bool installed = fs::exists("/usr/share/" + name + "/hello");
  (void)install::run_tool({"/usr/bin/dpkg", {"--purge", name}});
  ASSERT_TRUE(done) << done.error().full_text();
  EXPECT_TRUE(installed);

  // A broken package: dpkg's own complaint is the detail.
  write_file(dir / "broken.deb", "not a package");
  auto broken = install::apply(nullptr, (dir / "broken.deb").string(), "deb", p);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().full_text().rfind("código Some(", 0), 0u) << broken.error().full_text();
}

}  // namespace
