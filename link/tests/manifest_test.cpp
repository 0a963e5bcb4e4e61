/*
 * Exercises a manifest's whole life: built for the running app, turned into JSON, written to the
 * apps folder, read back, and listed with the other installed ones. The fixture points the link
 * directory at a temporary folder, so writing and scanning stay inside it. Tests of writing use
 * own_manifest or manifest_of, while tests of reading and listing put raw JSON text on disk, which
 * lets them try files that the writer would not produce.
 */
#include "manifest.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "env_guard.h"
#include "manifest_fixture.h"
#include "temp_dir.h"

namespace suite::link {
namespace {

namespace fs = std::filesystem;

// The actions that the tests hand to own_manifest for calendar; the manifest must hold them in
// this same order.
const std::vector<std::string> kCalendarActions = {"calendar.create", "calendar.import_ics", "calendar.agenda",
                                                   "app.open"};

// Gives each test an empty apps folder, one existing program file, and an environment with neither
// APPIMAGE nor FLATPAK_ID. A test that needs a packaged start sets those variables through env_.
class ManifestTest : public ::testing::Test {
 protected:
  ManifestTest() {
    env_.set("OSTREL_LINK_DIR", dir_.path().string());
    env_.set("APPIMAGE", std::nullopt);
    env_.set("FLATPAK_ID", std::nullopt);
    fs::create_directories(apps());
    std::ofstream(exe_) << "#!/bin/sh\n";
  }

  fs::path apps() const { return dir_.path() / "apps"; }

  // A manifest file with the given text, named `file` in the apps folder.
  void put(const std::string& file, const std::string& text) const { std::ofstream(apps() / file) << text; }
  // A valid manifest of `app` whose exe is `exe`.
  void put_app(const std::string& app, const std::string& exe) const {
    // Doubled braces come out as single ones. The app and exe are inserted without JSON escaping,
    // so neither may hold a quote or a backslash.
    put(app + ".json", fmt::format(R"({{"v":1,"app":"{}","version":"1","exe":"{}"}})", app, exe));
  }

  // Must stay declared before exe_, whose initialiser calls dir_.path(); members are initialised
  // in the order of declaration.
  TempDir dir_;
  EnvGuard env_;
  // The constructor writes this file without setting an execute bit, and the listing test still
  // expects it to count as a program.
  fs::path exe_ = dir_.path() / "app-exe";
};

TEST_F(ManifestTest, OwnManifestFromASystemPackageOrAnAppImage) {
  auto own = own_manifest("calendar", "0.1.11", kCalendarActions);
  ASSERT_TRUE(own) << own.error().fmt();
  EXPECT_EQ(own->app, "calendar");
  EXPECT_EQ(own->version, "0.1.11");
  EXPECT_EQ(own->actions, kCalendarActions);
  EXPECT_EQ(own->dbus, "com.ostrelsystems.Calendar1");
  EXPECT_EQ(own->scheme, "zentcal");
  EXPECT_EQ(own->pipe, std::nullopt);
  // With neither packaging variable set, exe is the running binary, which here is the test program
  // itself.
  EXPECT_EQ(fs::path(own->exe), fs::read_symlink("/proc/self/exe"));
  EXPECT_TRUE(own->args.empty());

  // An AppImage runs from a temporary mount, so the path of the running binary would not outlast
  // the process; the manifest must name the AppImage file instead.
  env_.set("APPIMAGE", "/opt/Zumbrel.AppImage");
  own = own_manifest("calendar", "0.1.11", kCalendarActions);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->exe, "/opt/Zumbrel.AppImage");
  EXPECT_TRUE(own->args.empty());
  // Empty args leave the key out altogether, unlike empty actions, which are written as [].
  EXPECT_EQ(manifest_to_json(*own).find("\"args\""), std::string::npos);
}

TEST_F(ManifestTest, OnlyARowWithAFlatpakIdStartsThroughFlatpak) {
  env_.set("FLATPAK_ID", "com.ostrelsystems.Mail");
  // Both variables are set on purpose. Mail prefers Flatpak and ignores APPIMAGE, while calendar
  // skips FLATPAK_ID and falls through to the AppImage path.
  env_.set("APPIMAGE", "/opt/A.AppImage");
  auto mail = own_manifest("mail", "2", {"mail.compose"});
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->exe, "/usr/bin/flatpak");
  EXPECT_EQ(mail->args, (std::vector<std::string>{"run", "com.ostrelsystems.Mail"}));
  auto calendar = own_manifest("calendar", "0.1.11", kCalendarActions);
  ASSERT_TRUE(calendar);
  EXPECT_EQ(calendar->exe, "/opt/A.AppImage");
}

TEST_F(ManifestTest, OwnManifestRefusesWhatTheTableDoesNotHold) {
  // The first action belongs to calendar and the second does not. One foreign entry refuses the
  // whole manifest, and the error names that entry.
  const auto foreign = own_manifest("calendar", "0.1.11", {"calendar.create", "note.create"});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), Error::not_served("note.create"));
  const auto unknown = own_manifest("agenda", "1", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), Error::unknown_app("agenda"));
}

TEST_F(ManifestTest, FileFormIsIndentedInDeclaredOrder) {
  Manifest full{.v = 1,
                .app = "mail",
                .version = "2.0",
                .actions = {"mail.compose", "app.open"},
                .dbus = "com.ostrelsystems.Mail1",
                .pipe = "p",
                .exe = "/usr/bin/flatpak",
                .args = {"run", "com.ostrelsystems.Mail"},
                .scheme = "zentmail"};
  EXPECT_EQ(manifest_to_json(full), R"({
  "v": 1,
  "app": "mail",
  "version": "2.0",
  "actions": [
    "mail.compose",
    "app.open"
  ],
  "dbus": "com.ostrelsystems.Mail1",
  "pipe": "p",
  "exe": "/usr/bin/flatpak",
  "args": [
    "run",
    "com.ostrelsystems.Mail"
  ],
  "scheme": "zentmail"
})");
  // The unset dbus, pipe and scheme and the empty args vanish from the text. In exe the quotes and
  // the newline are escaped, while é stays as it is.
  const Manifest bare = manifest_of("dock", "/a/\"b\"\n/é");
  EXPECT_EQ(manifest_to_json(bare), "{\n  \"v\": 1,\n  \"app\": \"dock\",\n  \"version\": \"1\",\n  \"actions\": [],\n"
                                    "  \"exe\": \"/a/\\\"b\\\"\\n/é\"\n}");
}

TEST_F(ManifestTest, WrittenThroughAHiddenFileAndReadBack) {
  auto own = own_manifest("calendar", "0.1.11", kCalendarActions);
  ASSERT_TRUE(own);
  fs::remove_all(apps());  // created again, with its parents
  const auto path = write_manifest(*own);
  ASSERT_TRUE(path) << path.error().fmt();
  EXPECT_EQ(*path, apps() / "calendar.json");
  // The hidden name carries the process id. Once the write has succeeded, nothing may be left
  // under it.
  EXPECT_FALSE(fs::exists(apps() / fmt::format(".calendar.json.{}", ::getpid())));
  const auto back = read_manifest(*path);
  ASSERT_TRUE(back) << back.error().fmt();
  EXPECT_EQ(*back, *own);
  EXPECT_EQ(read_text(*path), manifest_to_json(*own));
}

TEST_F(ManifestTest, WritingNeedsALinkDirectoryAndAKnownApp) {
  // The app id becomes the file name, so this one would lead out of the apps folder. It must be
  // refused as unknown, with no file written.
  const Manifest strange = manifest_of("../escape", "/bin/true");
  const auto refused = write_manifest(strange);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::unknown_app("../escape"));

  // Overrides the fixture's directory. With all three variables unset there is no link directory:
  // writing reports an error, whereas listing just comes back empty.
  EnvGuard none;
  none.set("OSTREL_LINK_DIR", std::nullopt);
  none.set("XDG_DATA_HOME", std::nullopt);
  none.set("HOME", std::nullopt);
  const auto nowhere = write_manifest(manifest_of("calendar", "/bin/true"));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), Error::io("sin carpeta de datos"));
  EXPECT_TRUE(installed_manifests().empty());
}

// A repeated key among the manifest's own fields is an error, but a repeat inside an ignored key
// is not. Null stands for an absent dbus, pipe or scheme, yet null actions are refused.
TEST_F(ManifestTest, ReadingIsLenientOnlyWhereItCanBe) {
  const std::string exe = exe_.string();
  const struct {
    const char* name;
    std::string file;
    std::string text;
    // No value means that the file must be read successfully as the manifest of note.
    std::optional<ErrorKind> error;
  } cases[] = {
      {"an unknown key is ignored", "note.json",
       R"({"v":1,"app":"note","version":"1","exe":"/x","icon":"note"})", std::nullopt},
      {"null optionals are absent", "note.json",
       R"({"v":1,"app":"note","version":"1","exe":"/x","dbus":null,"pipe":null,"scheme":null})", std::nullopt},
      {"a repeated key", "note.json", R"({"v":1,"app":"note","app":"note","version":"1","exe":"/x"})",
       ErrorKind::bad_json},
      {"a repeat inside an ignored key", "note.json",
       R"({"v":1,"app":"note","version":"1","exe":"/x","icon":{"size":16,"size":32}})", std::nullopt},
      {"named after another app", "mail.json", R"({"v":1,"app":"note","version":"1","exe":"/x"})",
       ErrorKind::bad_json},
      {"another version", "note.json", R"({"v":2,"app":"note","version":"1","exe":"/x"})",
       ErrorKind::unsupported_version},
      {"an app outside the table", "agenda.json", R"({"v":1,"app":"agenda","version":"1","exe":"/x"})",
       ErrorKind::unknown_app},
      {"no exe", "note.json", R"({"v":1,"app":"note","version":"1"})", ErrorKind::bad_json},
      {"a version that is not an integer", "note.json", R"({"v":1.0,"app":"note","version":"1","exe":"/x"})",
       ErrorKind::bad_json},
      {"null actions", "note.json", R"({"v":1,"app":"note","version":"1","exe":"/x","actions":null})",
       ErrorKind::bad_json},
      {"an action that is not text", "note.json", R"({"v":1,"app":"note","version":"1","exe":"/x","actions":[1]})",
       ErrorKind::bad_json},
      {"text after the object", "note.json", R"({"v":1,"app":"note","version":"1","exe":"/x"} x)",
       ErrorKind::bad_json},
      {"an array", "note.json", "[]", ErrorKind::bad_json},
      {"larger than the limit", "note.json",
       R"({"v":1,"app":"note","version":"1","exe":"/x","pad":")" + std::string(65'536, 'p') + "\"}",
       ErrorKind::too_big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.file, c.text);
    const auto m = read_manifest(apps() / c.file);
    if (c.error) {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().kind(), *c.error) << m.error().fmt();
    } else {
      ASSERT_TRUE(m) << m.error().fmt();
      EXPECT_EQ(m->app, "note");
      EXPECT_EQ(m->dbus, std::nullopt);
    }
    // Rows share file names, so each one clears its file before the next.
    fs::remove(apps() / c.file);
  }
  // The table compares kinds only; this checks the full error for a file named after another app.
  put("mail.json", R"({"v":1,"app":"note","version":"1","exe":"/x"})");
  EXPECT_EQ(read_manifest(apps() / "mail.json").error(), Error::bad_json("el nombre del fichero no es el de la app"));
  const std::string exact = R"({"v":1,"app":"note","version":"1","exe":"/x","pad":")";
  // The closing quote and brace take two bytes, so this padding makes the file exactly 65,536
  // bytes, the largest size accepted. The next file has one more byte and is refused, with its
  // size of 65,537 in the error.
  put("note.json", exact + std::string(65'536 - exact.size() - 2, 'p') + "\"}");
  EXPECT_TRUE(read_manifest(apps() / "note.json"));
  put("note.json", exact + std::string(65'536 - exact.size() - 1, 'p') + "\"}");
  EXPECT_EQ(read_manifest(apps() / "note.json").error(), Error::too_big(65'537));
}

TEST_F(ManifestTest, InstalledAreValidWithAnExistingProgramInTableOrder) {
  fs::create_directories(dir_ / "folder-exe");
  fs::create_symlink(exe_, dir_ / "exe-link");
  put_app("note", exe_.string());
  put_app("mail", exe_.string());
  put_app("talk", (dir_ / "folder-exe").string());  // a folder is no program
  put_app("pass", (dir_ / "removed").string());
  put_app("docs", (dir_ / "exe-link").string());  // a link to a program is
  // This file and the next two name /bin/true, so that it is their file names, not a missing
  // program, that keep them out: a leading dot, capitals, and text after .json.
  put(".calendar.json.4242", R"({"v":1,"app":"calendar","version":"1","exe":"/bin/true"})");
  put("MAIL.JSON", R"({"v":1,"app":"mail","version":"1","exe":"/bin/true"})");
  put("dock.json.123", R"({"v":1,"app":"dock","version":"1","exe":"/bin/true"})");
  put("broken.json", "{");

  std::vector<std::string> apps_found;
  for (const auto& m : installed_manifests()) apps_found.push_back(m.app);
  // The order is neither that of writing, where note came first, nor alphabetical, where docs
  // would lead. The broken file is skipped without spoiling the rest.
  EXPECT_EQ(apps_found, (std::vector<std::string>{"mail", "note", "docs"}));

  ASSERT_TRUE(installed_manifest("note"));
  EXPECT_EQ(installed_manifest("note")->exe, exe_.string());
  EXPECT_FALSE(installed_manifest("talk"));
  // A folder that does not exist counts as one with no manifests, not as a failure.
  EXPECT_TRUE(scan_manifests(dir_ / "no-such-folder").empty());
}

TEST_F(ManifestTest, HasActionIsAnExactMatch) {
  const Manifest m = manifest_of("mail", "/x", {}, {"mail.compose"});
  EXPECT_TRUE(m.has_action("mail.compose"));
  EXPECT_FALSE(m.has_action("mail.Compose"));
  EXPECT_FALSE(m.has_action("mail"));
}

}  // namespace
}  // namespace suite::link
