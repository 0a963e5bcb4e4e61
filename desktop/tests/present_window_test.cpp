// Window raising without a display: the token slot and the KWin cache on
// explicit clocks, the JavaScript literal, and the KWin script run by
// Node.js against a stand-in `workspace`.
#include "window/present_window.h"

#include <fstream>

#include <gtest/gtest.h>

#include "subprocess.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

TEST(ActivationTokenSlot, TokenServesOneRaiseWithinThirtySeconds) {
  front::ActivationTokenSlot slot;
  const front::Clock::time_point t0{};
  EXPECT_EQ(slot.take(t0), std::nullopt);

  slot.store("fresh", t0);
  EXPECT_EQ(slot.take(t0 + 29s), "fresh");
  EXPECT_EQ(slot.take(t0 + 29s), std::nullopt);  // consumed

  slot.store("old", t0);
  EXPECT_EQ(slot.take(t0 + 31s), std::nullopt);  // expired ...
  EXPECT_EQ(slot.take(t0 + 1s), std::nullopt);   // ... and gone

  slot.store("first", t0);
  slot.store("second", t0 + 1s);
  EXPECT_EQ(slot.take(t0 + 2s), "second");
}

TEST(KwinPresenceCache, AnswerHoldsFiftyNineWholeSeconds) {
  front::KwinPresenceCache cache;
  const front::Clock::time_point t0{};
  EXPECT_EQ(cache.fresh(t0), std::nullopt);
  cache.store(true, t0);
  EXPECT_EQ(cache.fresh(t0 + 59s + 999ms), true);
  EXPECT_EQ(cache.fresh(t0 + 60s), std::nullopt);
  cache.store(false, t0 + 60s);
  EXPECT_EQ(cache.fresh(t0 + 61s), false);
}

TEST(JsString, EscapesQuotesBackslashesAndLineBreakers) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "Zumbrel Calendar", "\"Zumbrel Calendar\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"controls", std::string("l\n\t\x01", 4), "\"l\\u000a\\u0009\\u0001\""},
      {"U+2028 and U+2029", "a\u2028b\u2029", "\"a\\u2028b\\u2029\""},
      {"other text kept", "Año · «x» ✓", "\"Año · «x» ✓\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(front::js_string(c.in), c.out);
  }
}

// Runs the script under Node.js with a workspace of the given windows and
// gives what it changed: "<caption>|<minimized>" of the active window, or
// "none".
std::string run_script(const std::string& script, const std::string& windows_js, bool old_kwin) {
  TempDir dir;
  const std::string api = old_kwin ? "clientList: function () { return wins; }, activeClient: null"
                                   : "windowList: function () { return wins; }, activeWindow: null";
  std::ofstream(dir / "run.js") << "var wins = " << windows_js << ";\nvar workspace = {" << api << "};\n"
                                << script << "var a = workspace.activeWindow || workspace.activeClient;\n"
                                << "console.log(a ? a.caption + '|' + a.minimized : 'none');\n";
  return run_process({"node", (dir / "run.js").string()}).out;
}

TEST(KwinScript, ActivatesOurWindowWithTheTitleAndSurvivesAnyTitle) {
  const std::string title = "Cita \"x\"\nsegunda línea \\ \u2028";
  const std::string script = front::kwin_script(4242, title, {"com.ostrelsystems.calendar"});
  // Our windows: an untitled one first, then the titled one (minimised); a
  // stranger carrying the title, and a tooltip of ours.
  const std::string windows =
      "[{normalWindow: true, pid: 1, caption: " + front::js_string(title) + ", minimized: false},"
      " {normalWindow: false, dialog: false, pid: 4242, caption: 'tip', minimized: false},"
      " {normalWindow: true, pid: 4242, caption: 'other', minimized: false},"
      " {dialog: true, pid: 9, desktopFileName: 'COM.OstrelSystems.Calendar', caption: " +
      front::js_string(title) + ", minimized: true}]";
  EXPECT_EQ(run_script(script, windows, false), title + "|false\n");
  EXPECT_EQ(run_script(script, windows, true), title + "|false\n");
  EXPECT_EQ(run_script(script, "[{normalWindow: true, pid: 4242, caption: 'other', minimized: false}]", false),
            "other|false\n");
  EXPECT_EQ(run_script(script, "[{normalWindow: true, pid: 7, caption: 'x', resourceClass: 'firefox'}]", false),
            "none\n");
}

TEST(KwinScript, MatchesByResourceClassAndFlatpakId) {
  const std::string script = front::kwin_script(1, "T", {"com.ostrelsystems.calendar", "org.example.flat"});
  EXPECT_EQ(run_script(script, "[{normalWindow: true, pid: 2, resourceClass: 'Org.Example.Flat', caption: 'T'}]", false),
            "T|undefined\n");
}

}  // namespace
