/*
 * Checks how the saved settings become the description of the main window, and how the state of a
 * closing window becomes settings again. `main_window_spec` and `saved_maximized` read the
 * settings at the start; `window_geometry` merges the readings at the close into the `window`
 * entry that those two read. All three work on plain values, so no window is opened here.
 */
#include "window/main_window.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(MainWindowSpec, FixedParts) {
  const auto spec = lib::main_window_spec(json::object());
  EXPECT_EQ(spec.label, "main");
  EXPECT_EQ(spec.page, "index.html");
  EXPECT_EQ(spec.title, "Zumbrel Calendar");
  EXPECT_EQ(spec.min_inner_size, (shell::Size{820, 540}));
  EXPECT_FALSE(spec.visible);
}

// Only the exact texts count: "integrated" removes the decorations and "dark" gives the dark
// background. Anything else, including another type or "Dark", falls back to a decorated, light
// window.
TEST(MainWindowSpec, DecorationsAndBackground) {
  struct Case {
    const char* name;
    json settings;
    bool decorations;
    shell::Rgba background;
  };
  const shell::Rgba dark{0x12, 0x14, 0x18, 0xFF}, light{0xF4, 0xF2, 0xEF, 0xFF};
  const Case cases[] = {
      {"defaults", json::object(), true, light},
      {"integrated", {{"titlebar", "integrated"}}, false, light},
      {"auto", {{"titlebar", "auto"}}, true, light},
      {"titlebar not a text", {{"titlebar", 1}}, true, light},
      {"dark", {{"theme", "dark"}}, true, dark},
      {"Dark with a capital", {{"theme", "Dark"}}, true, light},
      {"theme light", {{"theme", "light"}}, true, light},
      {"settings not an object", json::array({1, 2}), true, light},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto spec = lib::main_window_spec(c.settings);
    EXPECT_EQ(spec.decorations, c.decorations);
    EXPECT_EQ(spec.background, c.background);
  }
}

// The geometry is taken whole or not at all. All four values must be numbers, with a width of at
// least 700 and a height of at least 480; {699, 900, 10, 10} loses its valid position too and
// opens at 1360 by 860. These limits lie below `min_inner_size`, and a saved 700 by 480 is passed
// on unchanged.
TEST(MainWindowSpec, SavedGeometry) {
  struct Case {
    const char* name;
    json window;
    shell::Size size;
    std::optional<shell::Point> position;
  };
  const shell::Size kDefault{1360, 860};
  const Case cases[] = {
      {"first start", nullptr, kDefault, std::nullopt},
      {"width below 700", {{"w", 699}, {"h", 900}, {"x", 10}, {"y", 10}}, kDefault, std::nullopt},
      {"height below 480", {{"w", 900}, {"h", 479}, {"x", 10}, {"y", 10}}, kDefault, std::nullopt},
      {"no position", {{"w", 800}, {"h", 600}}, kDefault, std::nullopt},
      {"a text number", {{"w", "1000"}, {"h", 700}, {"x", 5}, {"y", 5}}, kDefault, std::nullopt},
      {"not an object", json::array({1000, 700, 5, 5}), kDefault, std::nullopt},
      {"exact limits", {{"w", 700}, {"h", 480}, {"x", 0}, {"y", 0}}, {700, 480}, shell::Point{0, 0}},
      {"fractions", {{"w", 1000.5}, {"h", 700.25}, {"x", -5.5}, {"y", 5}}, {1000.5, 700.25}, shell::Point{-5.5, 5}},
      {"maximized", {{"w", 1000}, {"h", 700}, {"x", 5}, {"y", 5}, {"maximized", true}}, {1000, 700},
       shell::Point{5, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json settings = json::object();
    // A null case means that the key is missing altogether, as on a first start.
    if (!c.window.is_null()) settings["window"] = c.window;
    const auto spec = lib::main_window_spec(settings);
    EXPECT_EQ(spec.inner_size, c.size);
    EXPECT_EQ(spec.outer_position, c.position);
  }
  EXPECT_TRUE(lib::saved_maximized({{"window", {{"maximized", true}}}}));
  // Only a real boolean counts; the text "true" does not.
  EXPECT_FALSE(lib::saved_maximized({{"window", {{"maximized", "true"}}}}));
  EXPECT_FALSE(lib::saved_maximized(json::object()));
}

TEST(WindowGeometry, SavedOnClose) {
  const json saved = {{"window", {{"w", 1000}, {"h", 700}, {"x", 5}, {"y", 5}, {"maximized", true}}}};

  // Scale 2: physical pixels become logical units.
  const auto scaled = lib::window_geometry(json::object(), {false, shell::Point{100, 60}, shell::Size{2000, 1600}, 2.0});
  // Position and size are both divided by the scale: 100 / 2 = 50 and 2000 / 2 = 1000.
  EXPECT_EQ(scaled, (json{{"maximized", false}, {"x", 50.0}, {"y", 30.0}, {"w", 1000.0}, {"h", 800.0}}));

  // Closed while maximised: the last un-maximised geometry stays.
  const auto maximized = lib::window_geometry(saved, {true, shell::Point{0, 0}, shell::Size{2560, 1440}, 1.0});
  // The 2560 by 1440 reading is discarded, so leaving the maximised state after the next start has
  // a normal size to return to.
  EXPECT_EQ(maximized, (json{{"w", 1000}, {"h", 700}, {"x", 5}, {"y", 5}, {"maximized", true}}));

  // A reading missing: only `maximized` changes.
  const auto partial = lib::window_geometry(saved, {false, std::nullopt, shell::Size{800, 600}, 1.0});
  EXPECT_EQ(partial, (json{{"w", 1000}, {"h", 700}, {"x", 5}, {"y", 5}, {"maximized", false}}));

  // A quotient that is not finite is written as null.
  const auto zero = lib::window_geometry(json::object(), {false, shell::Point{10, 10}, shell::Size{800, 600}, 0.0});
  // 10 / 0.0 is infinite, and JSON has no number for that.
  EXPECT_TRUE(zero["x"].is_null());
  EXPECT_TRUE(zero["w"].is_null());

  // Keys the shell does not know stay as they were.
  const auto kept = lib::window_geometry({{"window", {{"monitor", "A"}}}}, {false, shell::Point{0, 0}, shell::Size{900, 600}, 1.0});
  EXPECT_EQ(kept["monitor"], "A");
}

}  // namespace
