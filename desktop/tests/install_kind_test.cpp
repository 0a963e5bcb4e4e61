// The installation kind: the decision's rules on Probe values, and the
// probe itself on a folder tree made by the test (executable, marker,
// dpkg lists, a stand-in rpm program that notes each start).
#include "install/kind.h"

#include <sys/stat.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using install::Probe;

// Tests the decision alone, with no files or programs involved. Fields a case does not name keep
// their defaults, and cases that set several fields show which rule wins.
TEST(KindName, FirstRuleThatApplies) {
  struct Case {
    const char* name;
    Probe probe;
    std::optional<std::string> kind;
  };
  // The order is msix, Windows, AppImage, flatpak, marker, dpkg, rpm. Windows without its
  // uninstaller ends the search: that case also sets `appimage` and `dpkg_owns` and still gets no
  // kind. A marker may name only some kinds, so "nsis" gives none even though it is a valid answer
  // elsewhere.
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"msix first", {.msix = true, .appimage = true}, "msix"},
      {"windows with its uninstaller", {.windows = true, .nsis_uninstaller = true}, "nsis"},
      {"windows without one stops", {.windows = true, .appimage = true, .dpkg_owns = true}, std::nullopt},
      {"appimage before flatpak", {.appimage = true, .flatpak = true, .dpkg_owns = true}, "appimage"},
      {"flatpak", {.flatpak = true, .rpm_owns = true}, "flatpak"},
      {"marker deb", {.marker = "deb", .rpm_owns = true}, "deb"},
      {"marker rpm", {.marker = "rpm"}, "rpm"},
      {"marker appimage", {.marker = "appimage"}, "appimage"},
      {"marker flatpak", {.marker = "flatpak"}, "flatpak"},
      {"marker never nsis", {.marker = "nsis"}, std::nullopt},
      {"marker snap", {.marker = "snap"}, std::nullopt},
      {"dpkg before rpm", {.dpkg_owns = true, .rpm_owns = true}, "deb"},
      {"rpm", {.rpm_owns = true}, "rpm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(install::kind_name(c.probe), c.kind);
  }
}

// A machine in a folder: /usr/bin/zumbrelcalendar, its share folder, a
// dpkg info folder, an rpm program that writes a line per start and exits
// with the status in `rpm_status`, and an rpm database folder.
class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "usr/bin");
    fs::create_directories(root / "usr/share/zumbrelcalendar");
    fs::create_directories(root / "dpkg");
    fs::create_directories(root / "rpmdb");
    write(exe, "");
    // Appending with `>>` keeps one line per start, which is what `rpm_starts()` counts. The
    // status is read from a file at each start, so a test can change the answer without rewriting
    // the script.
    write(rpm, "#!/bin/sh\necho \"$@\" >> '" + (root / "rpm-starts").string() + "'\nexit $(cat '" +
                   (root / "rpm-status").string() + "')\n");
    ::chmod(rpm.c_str(), 0755);
    // By default rpm says it does not own the executable; a test that wants the opposite writes
    // "0".
    write(root / "rpm-status", "1");
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  void marker(const std::string& text) { write(root / "usr/share/zumbrelcalendar/install-kind", text); }
  void dpkg_list(const std::string& name, const std::string& text) { write(root / "dpkg" / name, text); }
  // No file yet means no starts: the stream fails to open, the loop does not run and the result is
  // 0.
  int rpm_starts() {
    std::ifstream in(root / "rpm-starts");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // Built anew for each probe, so changes a test makes to `env` or `exe` take effect on the next
  // call.
  install::ProbeSources sources() {
    install::ProbeSources s;
    s.env = [this](const char* name) -> std::optional<std::string> {
      // Noted before the lookup, so names that turn out to be unset are recorded too.
      asked.push_back(name);
      if (auto it = env.find(name); it != env.end()) return it->second;
      return std::nullopt;
    };
    s.exe = exe;
    s.flatpak_info = root / "flatpak-info";
    s.dpkg_info = root / "dpkg";
    // Candidate programs, then candidate databases. The first of each does not exist, so rpm is
    // reached only if the probe moves on to the second.
    s.rpm = {{root / "no-rpm", rpm}, {root / "no-db", root / "rpmdb"}};
    return s;
  }
  Probe probe() { return install::probe("zumbrelcalendar", "zumbrelcalendar", sources()); }

  // The paths below are initialised from this folder in order of declaration, so `dir`, `root` and
  // then `exe` and `rpm` must keep this order.
  TempDir dir;
  const fs::path root = dir.path();
  // Not const, because one test moves the executable to the root folder.
  fs::path exe = root / "usr/bin/zumbrelcalendar";
  const fs::path rpm = root / "rpm";
  std::map<std::string, std::string> env;
  std::vector<std::string> asked;
};

TEST_F(Machine, OverrideDecidesWithoutProbing) {
  // The probe would answer "deb" from this list, so the cases that expect no kind show that an
  // unknown override is final and does not fall back to probing.
  dpkg_list("zumbrelcalendar.list", exe.string() + "\n");
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"deb", "deb"}, {"msix", "msix"}, {"nsis", "nsis"}, {"flatpak", "flatpak"},
      {"DEB", std::nullopt}, {" deb", std::nullopt}, {"snap", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [value, kind] : cases) {
    SCOPED_TRACE(value);
    env = {{"ZENTCAL_INSTALL_KIND", value}};
    asked.clear();
    EXPECT_EQ(install::detect_install_kind(sources()), kind);
    EXPECT_EQ(asked, std::vector<std::string>{"ZENTCAL_INSTALL_KIND"});  // no probe asked for APPIMAGE
  }
  env = {{"ZENTCAL_INSTALL_KIND", "deb\xff"}};  // not UTF-8: as if unset, so the probe decides
  EXPECT_EQ(install::detect_install_kind(sources()), "deb");
}

TEST_F(Machine, AppImageAndFlatpakStopTheProbe) {
  dpkg_list("zumbrelcalendar.list", exe.string() + "\n");
  // An AppImage counts when APPIMAGE names the running executable itself or, as in the next case,
  // when APPDIR is a folder that contains it. The dpkg list also names the executable, but
  // `dpkg_owns` stays false because the probe has already stopped.
  env = {{"APPIMAGE", exe.string()}};
  EXPECT_EQ(probe(), (Probe{.appimage = true}));
  // The runtime starts the program inside the image's mount.
  env = {{"APPIMAGE", (root / "Zumbrel.AppImage").string()}, {"APPDIR", (root / "usr").string()}};
  EXPECT_EQ(probe(), (Probe{.appimage = true}));
  env = {};
  write(root / "flatpak-info", "[Application]\n");
  EXPECT_EQ(probe(), (Probe{.flatpak = true}));
  EXPECT_EQ(install::kind_name(probe()), "flatpak");
}

// Variables inherited from another program's AppImage (a sibling that
// started this one) are not this installation's.
TEST_F(Machine, AnAppImageThatIsNotTheRunningProgramIsAbsent) {
  dpkg_list("zumbrelcalendar.list", exe.string() + "\n");
  // In turn: an empty value, another image without a mount, a mount elsewhere, and an APPDIR equal
  // to the executable's own path, which is not a folder holding it. In each case the probe goes on
  // and finds the dpkg list.
  const std::map<std::string, std::string> cases[] = {
      {{"APPIMAGE", ""}},
      {{"APPIMAGE", (root / "Notas.AppImage").string()}},
      {{"APPIMAGE", (root / "Notas.AppImage").string()}, {"APPDIR", (root / "mnt-notas").string()}},
      {{"APPIMAGE", (root / "Notas.AppImage").string()}, {"APPDIR", (root / "usr/bin/zumbrelcalendar").string()}},
  };
  for (const auto& c : cases) {
    env = c;
    EXPECT_EQ(probe(), (Probe{.dpkg_owns = true})) << env["APPIMAGE"] << " " << env["APPDIR"];
  }
}

TEST_F(Machine, MarkerDecidesAndStopsTheDatabaseProbes) {
  dpkg_list("zumbrelcalendar.list", exe.string() + "\n");
  // Both databases would now claim the executable, so an answer without them can come only from
  // the marker.
  write(root / "rpm-status", "0");
  // Surrounding blanks are trimmed and case is folded, so this reads as "deb".
  marker("  DEB \n");
  EXPECT_EQ(probe(), (Probe{.marker = "deb"}));
  // An unknown word gives no kind but still stops the probe; otherwise the dpkg list would have
  // made this "deb".
  marker("snap");
  EXPECT_EQ(install::kind_name(probe()), std::nullopt);
  EXPECT_EQ(rpm_starts(), 0);
}

TEST_F(Machine, EmptyOrLongMarkerCountsAsAbsent) {
  dpkg_list("zumbrelcalendar.list", exe.string() + "\n");
  // The first is empty once trimmed, the second is too long and the third is not UTF-8. Length
  // must be what rules out the second, since a short unknown word such as "snap" does stop the
  // probe.
  for (const std::string& text : {std::string(" \n"), std::string(32, 'd'), std::string("d\xff")}) {
    marker(text);
    EXPECT_EQ(probe(), (Probe{.dpkg_owns = true}));
  }
}

TEST_F(Machine, DpkgListsTheExecutable) {
  struct Case {
    const char* name;
    const char* file;
    std::string text;
    bool owns;
  };
  const std::string path = exe.string();
  // The list may be named after the package alone or after the package, a colon and an
  // architecture; "zumbrelcalendar-extra" is a different package. A whole line must equal the path
  // once its trailing blanks and carriage return are gone, so a path one character shorter does
  // not match.
  const Case cases[] = {
      {"plain list", "zumbrelcalendar.list", "/usr/share/doc/x\n" + path + "\n", true},
      {"multi-architecture, CR", "zumbrelcalendar:amd64.list", path + "\r\n", true},
      {"trailing blanks, no final line feed", "zumbrelcalendar:amd64.list", "/x\n" + path + "  ", true},
      {"another package's list", "zumbrelcalendar-extra.list", path + "\n", false},
      {"a prefix of the path", "zumbrelcalendar.list", path.substr(0, path.size() - 1) + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's list, which would otherwise still name the executable and turn
    // the later false cases true.
    fs::remove_all(root / "dpkg");
    fs::create_directories(root / "dpkg");
    dpkg_list(c.file, c.text);
    EXPECT_EQ(install::dpkg_owns(root / "dpkg", "zumbrelcalendar", exe), c.owns);
  }
  EXPECT_FALSE(install::dpkg_owns(root / "missing", "zumbrelcalendar", exe));
}

TEST_F(Machine, RpmAskedOnlyWhenDpkgDoesNotOwn) {
  write(root / "rpm-status", "0");
  dpkg_list("zumbrelcalendar.list", exe.string() + "\n");
  EXPECT_EQ(install::kind_name(probe()), "deb");
  EXPECT_EQ(rpm_starts(), 0);

  fs::remove(root / "dpkg/zumbrelcalendar.list");
  EXPECT_EQ(probe(), (Probe{.rpm_owns = true}));
  // Counted before the next probe, which starts rpm again.
  EXPECT_EQ(rpm_starts(), 1);
  write(root / "rpm-status", "1");
  EXPECT_EQ(install::kind_name(probe()), std::nullopt);
}

TEST_F(Machine, RpmWithoutDatabaseIsNeverStarted) {
  write(root / "rpm-status", "0");
  fs::remove_all(root / "rpmdb");
  // The program exists but its database does not; the next line reverses this, with an existing
  // folder as database and no program. With status 0 a start would have answered true.
  EXPECT_FALSE(install::rpm_owns(exe, {{rpm}, {root / "rpmdb"}}));
  EXPECT_FALSE(install::rpm_owns(exe, {{root / "no-rpm"}, {root}}));
  EXPECT_EQ(rpm_starts(), 0);
}

TEST_F(Machine, ExecutableInTheRootFolderHasNoMarker) {
  // The marker is looked for in a share folder beside the executable's own folder, as /usr/share
  // is beside /usr/bin. An executable directly under the root has no such place, so there is no
  // path at all.
  EXPECT_EQ(install::marker_path("/zumbrelcalendar", "zumbrelcalendar"), std::nullopt);
  EXPECT_EQ(install::marker_path("/usr/bin/zumbrelcalendar", "zumbrelcalendar"),
            fs::path("/usr/share/zumbrelcalendar/install-kind"));
  exe = "/zumbrelcalendar";
  dpkg_list("zumbrelcalendar.list", "/zumbrelcalendar\n");
  // Having no marker path does not end the probe; it goes on to the dpkg list.
  EXPECT_EQ(probe(), (Probe{.dpkg_owns = true}));
}

}  // namespace
