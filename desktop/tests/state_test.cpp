// The data folder rule and the user-interface settings over a real store.
#include "state/state.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/sqlite.h"
#include "temp_dir.h"

namespace {

using nlohmann::json;
using state::DataDirSources;

// Checks how the data directory is picked from four candidate values, how settings patches are
// merged, stored and read back, and how a slot for one cancel callback behaves. The settings cases
// share a fixture that opens an engine in a temporary folder; they write through settings_patch or
// straight into the rows, then compare load_settings with the raw "ui" and "default_calendar"
// rows. The slot cases count or list the callbacks that ran, which shows when and in which order
// they are called.
TEST(DataDir, FirstRuleThatApplies) {
  struct Case {
    const char* name;
    DataDirSources sources;
    std::string dir;
  };
  // The sources stand in order of rank: the override, XDG_DATA_HOME, HOME and the account's home.
  // {} is an absent value and "" a present but empty one; both pass the choice on. The override is
  // taken as it stands, while "/x" gains "/zumbrelcalendar" and "/h" gains
  // "/.local/share/zumbrelcalendar".
  const Case cases[] = {
      {"ZENTCAL_DATA_DIR wins", {"/d", "/x", "/h", "/a"}, "/d"},
      {"ZENTCAL_DATA_DIR relative kept", {"rel/d", "/x", "/h", {}}, "rel/d"},
      {"empty ZENTCAL_DATA_DIR is unset", {"", "/x", "/h", {}}, "/x/zumbrelcalendar"},
      {"ZENTCAL_DATA_DIR not UTF-8 is unset", {"/d\xff", {}, "/h", {}}, "/h/.local/share/zumbrelcalendar"},
      {"absolute XDG_DATA_HOME", {{}, "/x", "/h", {}}, "/x/zumbrelcalendar"},
      {"relative XDG_DATA_HOME ignored", {{}, "x", "/h", {}}, "/h/.local/share/zumbrelcalendar"},
      {"empty XDG_DATA_HOME ignored", {{}, "", "/h", {}}, "/h/.local/share/zumbrelcalendar"},
      {"empty HOME gives the account's", {{}, {}, "", "/a"}, "/a/.local/share/zumbrelcalendar"},
      {"no HOME gives the account's", {{}, {}, {}, "/a"}, "/a/.local/share/zumbrelcalendar"},
      {"no home at all", {{}, {}, {}, {}}, ".local/share/zumbrelcalendar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(state::data_dir_from(c.sources), std::filesystem::path(c.dir));
  }
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZENTCAL_KEYRING", "off", 1);  // the vault keeps its key in a file here
    auto engine = Engine::open(dir.path(), std::nullopt, std::nullopt);
    // A fatal failure here makes gtest skip the test body, so the tests may use st.engine without
    // checking it.
    ASSERT_TRUE(engine) << engine.error().full_text();
    st.engine = std::move(*engine);
    st.data_dir = dir.path();
  }
  Store& store() { return st.engine->store(); }
  std::optional<std::string> row(const char* key) { return *store().setting(key); }
  void set_row(const char* key, const char* value) { ASSERT_TRUE(store().set_setting(key, value)); }
  // A second connection makes every write of `key` fail.
  void refuse_writes_of(const char* key) {
    auto db = sqlite::Connection::open((dir / "calendar.db").string());
    ASSERT_TRUE(db);
    // The trigger belongs to the database file, not to this connection, so it also stops writes
    // from the engine's own connection. The key becomes part of the trigger's name, so it must be
    // a plain identifier. The word 'refused' comes back in the error text.
    ASSERT_TRUE(db->exec(fmt::format("CREATE TRIGGER refuse_{0} BEFORE INSERT ON settings WHEN NEW.key='{0}' "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                                     key)));
  }

  TempDir dir;
  AppState st;
};

TEST_F(Settings, FreshStoreGivesTheDefaults) {
  const json settings = state::load_settings(st);
  EXPECT_EQ(settings, state::default_settings());
  // A new default changes this count and also the full text in WrittenTextIsCompactInByteOrder,
  // where 17 defaults and 3 patched keys make 20.
  EXPECT_EQ(settings.size(), 17u);
  EXPECT_TRUE(state::setting_bool(st, "notifications", true));
  EXPECT_EQ(state::setting_str(st, "theme"), "system");
  EXPECT_EQ(state::setting_str(st, "defaultCalendar"), std::nullopt);  // null is not a text
}

TEST_F(Settings, StoredKeysOverTheDefaults) {
  set_row("ui", R"({"theme":"dark","foo":1})");
  json expected = state::default_settings();
  expected["theme"] = "dark";
  expected["foo"] = 1;
  EXPECT_EQ(state::load_settings(st), expected);
}

TEST_F(Settings, UnreadableStoredValueShowsDefaultsUntilThePatch) {
  // One text that is no JSON and two that are valid JSON but no object; both kinds read as if
  // nothing were stored.
  for (const char* stored : {"{not json", "[1,2]", "\"dark\""}) {
    SCOPED_TRACE(stored);
    set_row("ui", stored);
    EXPECT_EQ(state::load_settings(st), state::default_settings());
    ASSERT_TRUE(state::settings_patch(st, json{{"theme", "light"}}));
    EXPECT_EQ(json::parse(*row("ui"))["theme"], "light");
  }
}

TEST_F(Settings, WrittenTextIsCompactInByteOrder) {
  // The order goes by byte value: 'Z' (0x5A) comes before 'a' (0x61), and the first byte of the
  // accented key (0xC3) after 'z' (0x7A). Non-ASCII text is stored as raw UTF-8, not as escapes.
  auto patched = state::settings_patch(st, json{{"zoom", 1.5}, {"Zeta", true}, {"\xc3\xa9t\xc3\xa9", "x"}});
  ASSERT_TRUE(patched) << patched.error().full_text();
  EXPECT_EQ(*row("ui"),
            "{\"Zeta\":true,\"autoUpdate\":true,\"dayStartHour\":8,\"defaultAlarm\":10,\"defaultCalendar\":null,"
            "\"defaultDuration\":60,\"defaultView\":\"week\",\"dockShare\":true,\"language\":\"system\","
            "\"lastUpdateCheck\":null,\"notifications\":true,\"reduceMotion\":false,\"showWeekNumbers\":true,"
            "\"theme\":\"system\",\"timeFormat\":\"auto\",\"titlebar\":\"auto\",\"uiLang\":null,"
            "\"weekStart\":\"auto\",\"zoom\":1.5,\"\xc3\xa9t\xc3\xa9\":\"x\"}");
  EXPECT_EQ(json::parse(*row("ui")), *patched);
}

TEST_F(Settings, DefaultCalendarIsMirrored) {
  ASSERT_TRUE(state::settings_patch(st, json{{"defaultCalendar", "local:personal"}}));
  EXPECT_EQ(row("default_calendar"), "local:personal");
  // Every later patch writes the mirror again, whatever it touches.
  set_row("default_calendar", "elsewhere");
  ASSERT_TRUE(state::settings_patch(st, json{{"theme", "light"}}));
  EXPECT_EQ(row("default_calendar"), "local:personal");
  // Null is kept in "ui" and leaves the mirror alone.
  set_row("default_calendar", "elsewhere");
  // A null in a patch is a value to store, not a request to remove the key as in JSON Merge Patch.
  auto patched = state::settings_patch(st, json{{"defaultCalendar", nullptr}});
  ASSERT_TRUE(patched);
  EXPECT_TRUE((*patched)["defaultCalendar"].is_null());
  EXPECT_EQ(row("default_calendar"), "elsewhere");
}

TEST_F(Settings, PatchThatIsNoObjectRewritesUnchanged) {
  set_row("ui", R"({"theme":"dark"})");
  auto patched = state::settings_patch(st, json::array({1, 2}));
  ASSERT_TRUE(patched);
  json expected = state::default_settings();
  expected["theme"] = "dark";
  EXPECT_EQ(*patched, expected);
  EXPECT_EQ(*row("ui"), expected.dump());  // the defaults are written out too
}

TEST_F(Settings, ValuesOfAnotherTypeCountAsMissing) {
  // The patch stores values of the wrong type without complaint; the readers check the type.
  // Asking for notifications with both fallbacks shows that the answer is the fallback itself.
  ASSERT_TRUE(state::settings_patch(st, json{{"titlebar", 1}, {"notifications", "yes"}, {"dockShare", false}}));
  EXPECT_EQ(state::setting_str(st, "titlebar"), std::nullopt);
  EXPECT_FALSE(state::setting_bool(st, "notifications", false));
  EXPECT_TRUE(state::setting_bool(st, "notifications", true));
  EXPECT_FALSE(state::setting_bool(st, "dockShare", true));
  EXPECT_EQ(state::setting_str(st, "missing"), std::nullopt);
  EXPECT_TRUE(state::setting_bool(st, "missing", true));
}

TEST_F(Settings, FailedUiWriteWritesNothing) {
  // "ui" is written before the mirror, so a refusal here ends the patch with both rows still
  // absent.
  refuse_writes_of("ui");
  auto patched = state::settings_patch(st, json{{"defaultCalendar", "local:personal"}});
  ASSERT_FALSE(patched);
  EXPECT_NE(patched.error().full_text().find("refused"), std::string::npos);
  EXPECT_EQ(row("ui"), std::nullopt);
  EXPECT_EQ(row("default_calendar"), std::nullopt);
}

TEST_F(Settings, FailedMirrorLeavesUiWritten) {
  refuse_writes_of("default_calendar");
  auto patched = state::settings_patch(st, json{{"defaultCalendar", "local:personal"}});
  ASSERT_FALSE(patched);
  // The two rows are not written as one unit: the patch reports failure although its "ui" row
  // stays.
  ASSERT_TRUE(row("ui"));
  EXPECT_EQ(json::parse(*row("ui"))["defaultCalendar"], "local:personal");
  EXPECT_EQ(row("default_calendar"), std::nullopt);
}

// A patch rewrites the whole stored object, so two overlapping ones would lose a key unless
// settings_patch lets one finish first. The names are distinct: 4 threads by 25 patches give 100
// keys that must be there at the end.
TEST_F(Settings, ConcurrentPatchesKeepEveryKey) {
  constexpr int kThreads = 4;
  constexpr int kPatches = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPatches; ++i) {
        auto patched = state::settings_patch(st, json{{fmt::format("k{}_{}", t, i), i}});
        EXPECT_TRUE(patched) << patched.error().full_text();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const json settings = state::load_settings(st);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPatches; ++i) EXPECT_TRUE(settings.contains(fmt::format("k{}_{}", t, i))) << t << " " << i;
  }
}

TEST(PendingSignIn, TakeEmptiesTheSlot) {
  state::PendingSignIn slot;
  EXPECT_FALSE(slot.take());
  int cancelled = 0;
  slot.set([&] { ++cancelled; });
  auto cancel = slot.take();
  ASSERT_TRUE(cancel);
  (*cancel)();
  EXPECT_EQ(cancelled, 1);
  EXPECT_FALSE(slot.take());
}

TEST(PendingSignIn, ANewSignInOrTheEndOfTheProcessCancelsTheOneWaiting) {
  state::PendingSignIn slot;
  std::vector<std::string> cancelled;
  slot.set([&] { cancelled.push_back("first"); });
  slot.set([&] { cancelled.push_back("second"); });
  EXPECT_EQ(cancelled, (std::vector<std::string>{"first"}));
  // close() runs the waiting callback and leaves the slot closed, so a later set() runs its
  // callback at once instead of keeping it.
  slot.close();
  EXPECT_EQ(cancelled, (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(slot.take());
  // A sign-in that reaches the slot while the process ends waits for nothing.
  slot.set([&] { cancelled.push_back("late"); });
  EXPECT_EQ(cancelled, (std::vector<std::string>{"first", "second", "late"}));
  EXPECT_FALSE(slot.take());
}

}  // namespace
