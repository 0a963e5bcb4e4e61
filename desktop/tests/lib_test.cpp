// The decisions of start-up that need no process: the NVIDIA environment
// rule, the "--version" and "--automation" switches and the single-instance
// variable.
#include "app/lib.h"

#include <map>

#include <gtest/gtest.h>

namespace {

TEST(NvidiaEnvFix, SetsOnlyWhatTheUserLeftUnset) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    bool driver;
    Env env;
    std::vector<std::string> set;
  };
  // A variable counts as set even when its value is empty. With the explicit-sync variable present
  // but empty, just the force-shm name is returned; with the dmabuf-disable variable present,
  // nothing is. The names are compared in order.
  const Case cases[] = {
      {"no driver", false, {}, {}},
      {"driver, nothing set", true, {}, {"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "__NV_DISABLE_EXPLICIT_SYNC"}},
      {"force-shm already 0 stays", true, {{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "0"}}, {"__NV_DISABLE_EXPLICIT_SYNC"}},
      {"explicit sync set", true, {{"__NV_DISABLE_EXPLICIT_SYNC", ""}}, {"WEBKIT_DMABUF_RENDERER_FORCE_SHM"}},
      {"dmabuf disabled", true, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}, {}},
      {"dmabuf disable set empty", true, {{"WEBKIT_DISABLE_DMABUF_RENDERER", ""}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing name gives no value and an empty variable gives an empty string; the rule depends
    // on that difference.
    const lib::EnvLookup lookup = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(lib::nvidia_env_fix(c.driver, lookup), c.set);
  }
}

TEST(AsksVersion, AnyArgumentExactly) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool version;
  };
  // The whole argument must match, case included, at any position. Even the first place counts,
  // unlike in the launch plan, where the program path is skipped.
  const Case cases[] = {
      {"alone", {"zumbrelcalendar", "--version"}, true},
      {"after the update switch", {"zumbrelcalendar", "--update-now", "--version"}, true},
      {"before other arguments", {"zumbrelcalendar", "--version", "x.ics"}, true},
      {"as the program path", {"--version"}, true},
      {"with a value", {"zumbrelcalendar", "--version=1"}, false},
      {"upper case", {"zumbrelcalendar", "--VERSION"}, false},
      {"none", {"zumbrelcalendar"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lib::asks_version(c.args), c.version);
  }
}

TEST(AsksAutomation, OnlyTheExactSwitch) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool automation;
  };
  // An argument with a value attached is a different text, so --automation=1 does not turn the
  // mode on.
  const Case cases[] = {
      {"given", {"zumbrelcalendar", "--automation"}, true},
      {"among others", {"zumbrelcalendar", "x.ics", "--automation"}, true},
      {"absent", {"zumbrelcalendar", "x.ics"}, false},
      {"with a value", {"zumbrelcalendar", "--automation=1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lib::asks_automation(c.args), c.automation);
  }
}

TEST(SingleInstance, OffOnlyForExactlyZero) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool enabled;
  };
  // The value is compared as text and not read as a number or a truth word, so "00" and "false"
  // leave the single instance on.
  const Case cases[] = {
      {"unset", std::nullopt, true},
      {"zero", "0", false},
      {"two zeros", "00", true},
      {"the word false", "false", true},
      {"empty", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const lib::EnvLookup lookup = [&](const char* name) {
      // Answers for this one name, so a lookup under another name would find nothing and the
      // "zero" row would fail.
      return std::string(name) == "ZENTCAL_SINGLE_INSTANCE" ? c.value : std::nullopt;
    };
    EXPECT_EQ(lib::single_instance_enabled(lookup), c.enabled);
  }
}

}  // namespace
