/*
 * Checks how the link directory is chosen from three environment variables, when two spellings
 * count as one path, and which paths name a regular file. The first test is a table of variable
 * values, and each row checks link_dir() and apps_dir() together. The other two build files and
 * symbolic links in a TempDir, because their answers depend on what exists on disk.
 */
#include "link_dir.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "env_guard.h"
#include "temp_dir.h"

namespace suite::link {
namespace {

namespace fs = std::filesystem;

TEST(LinkDir, ChosenFromTheEnvironment) {
  const struct {
    const char* name;
    std::optional<std::string> link_dir, xdg_data_home, home;
    // No value means that no directory can be chosen. That differs from an empty path, which the
    // row with an empty given dir expects.
    std::optional<fs::path> expected;
  } cases[] = {
      {"given dir wins", "/tmp/x", "/data", "/home/u", fs::path("/tmp/x")},
      {"given dir taken unchanged even when relative", "rel/dir", std::nullopt, "/home/u", fs::path("rel/dir")},
      {"given dir taken even when empty", "", "/data", "/home/u", fs::path("")},
      {"absolute data home", std::nullopt, "/data", "/home/u", fs::path("/data/ostrelsys")},
      {"relative data home is passed over", std::nullopt, "data", "/home/u",
       fs::path("/home/u/.local/share/ostrelsys")},
      {"empty data home is passed over", std::nullopt, "", "/home/u", fs::path("/home/u/.local/share/ostrelsys")},
      {"invalid UTF-8 counts as unset", "/tmp/\xff", std::nullopt, "/home/u",
       fs::path("/home/u/.local/share/ostrelsys")},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    // Each row passes all three variables, unset ones included, so that the environment of the
    // test run cannot decide the result.
    env.set("OSTREL_LINK_DIR", c.link_dir);
    env.set("XDG_DATA_HOME", c.xdg_data_home);
    env.set("HOME", c.home);
    EXPECT_EQ(link_dir(), c.expected);
    // The apps folder follows the link directory: "/tmp/x" gives "/tmp/x/apps", and no directory
    // gives no apps folder.
    EXPECT_EQ(apps_dir(), c.expected ? std::optional(*c.expected / "apps") : std::nullopt);
  }
}

TEST(LinkDir, SamePathIgnoresSpellingAndFollowsLinks) {
  TempDir dir;
  std::ofstream(dir / "exe") << "x";
  fs::create_symlink(dir / "exe", dir / "alias");
  std::ofstream(dir / "other") << "y";
  const std::string d = dir.path().string();
  const struct {
    const char* name;
    std::string a, b;
    bool same;
  } cases[] = {
      {"identical", d + "/exe", d + "/exe", true},
      {"repeated separators", d + "//exe", d + "/exe", true},
      {"a dot component", d + "/./exe", d + "/exe", true},
      {"a symbolic link and its target", d + "/alias", d + "/exe", true},
      {"a parent step", d + "/sub/../exe", d + "/exe", false},  // sub does not exist: compared as given
      {"two files", d + "/exe", d + "/other", false},
      {"missing files compared as written, trailing separator aside", "/nope/a//b/", "/nope/a/./b", true},
      {"relative and absolute differ when unresolved", "nope/a", "/nope/a", false},
      {"one missing, one present", d + "/gone", d + "/exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_path(c.a, c.b), c.same);
    // Swapping the arguments must not change the answer, whichever side is missing or is a link.
    EXPECT_EQ(same_path(c.b, c.a), c.same);
  }
}

TEST(LinkDir, RegularFilesOnlyFollowingLinks) {
  TempDir dir;
  std::ofstream(dir / "exe") << "x";
  fs::create_symlink(dir / "exe", dir / "alias");
  // The target is never created, so the link exists but following it finds nothing.
  fs::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_TRUE(names_regular_file(dir / "exe"));
  EXPECT_TRUE(names_regular_file(dir / "alias"));
  EXPECT_FALSE(names_regular_file(dir / "dangling"));
  EXPECT_FALSE(names_regular_file(dir.path()));
  EXPECT_FALSE(names_regular_file(dir / "missing"));
}

}  // namespace
}  // namespace suite::link
