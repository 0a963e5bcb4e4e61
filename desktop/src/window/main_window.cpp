/*
 * Translates between the saved settings and the main window in both directions. On the way in,
 * main_window_spec builds the hidden window's description and create_main_window applies the
 * maximised flag; on the way out, read_window takes the readings and window_geometry merges them
 * into the saved object. Sizes are stored in logical units, so a change of scale between runs does
 * not alter them.
 */
#include "window/main_window.h"

#include <cmath>

namespace lib {

namespace {

constexpr shell::Rgba kDarkBackground{0x12, 0x14, 0x18, 0xFF};
constexpr shell::Rgba kLightBackground{0xF4, 0xF2, 0xEF, 0xFF};

bool text_is(const nlohmann::json& settings, const char* key, const char* value) {
  if (!settings.is_object()) return false;
  const auto it = settings.find(key);
  return it != settings.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// The result points into `settings` and is valid while that object lives unchanged.
const nlohmann::json* saved_window(const nlohmann::json& settings) {
  if (!settings.is_object()) return nullptr;
  const auto it = settings.find("window");
  return it != settings.end() && it->is_object() ? &*it : nullptr;
}

std::optional<double> number(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A scale of 0 makes the quotient infinite or NaN. The null stored instead fails number() at the
// next start, and main_window_spec then uses its default size.
nlohmann::json finite_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

}  // namespace

shell::WindowSpec main_window_spec(const nlohmann::json& settings) {
  shell::WindowSpec spec;
  spec.label = "main";
  spec.page = kMainPage;
  spec.title = "Zumbrel Calendar";
  spec.min_inner_size = {820, 540};
  spec.visible = false;  // shown by ui_ready once the page has loaded
  spec.decorations = !text_is(settings, "titlebar", "integrated");
  spec.background = text_is(settings, "theme", "dark") ? kDarkBackground : kLightBackground;
  spec.inner_size = {1360, 860};
  if (const auto* saved = saved_window(settings)) {
    const auto w = number(*saved, "w"), h = number(*saved, "h"), x = number(*saved, "x"), y = number(*saved, "y");
    // Size and position are taken together or not at all: a saved 690 x 900 is refused for its
    // width, and its position is dropped with it.
    if (w && h && x && y && *w >= 700 && *h >= 480) {
      spec.inner_size = {*w, *h};
      spec.outer_position = shell::Point{*x, *y};
    }
  }
  return spec;
}

bool saved_maximized(const nlohmann::json& settings) {
  const auto* saved = saved_window(settings);
  if (!saved) return false;
  const auto it = saved->find("maximized");
  return it != saved->end() && it->is_boolean() && it->get<bool>();
}

Result<shell::Window*> create_main_window(shell::Application& app, const nlohmann::json& settings) {
  auto window = app.create_window(main_window_spec(settings));
  // Maximising comes after creation, so the normal size from the spec is already set beneath it. A
  // failed creation skips this and returns its error.
  if (window && saved_maximized(settings)) (*window)->maximize();
  return window;
}

nlohmann::json window_geometry(const nlohmann::json& settings, const WindowReadings& readings) {
  const auto* saved = saved_window(settings);
  // Starting from a copy keeps the previous x, y, w and h when the block below is skipped, along
  // with keys this code does not know.
  nlohmann::json geometry = saved ? *saved : nlohmann::json::object();
  geometry["maximized"] = readings.maximized;
  // At scale 1.5 an inner width of 2040 is saved as 1360. One missing reading leaves all four
  // values as they were, so old and new numbers never mix.
  if (!readings.maximized && readings.outer_position && readings.inner_size && readings.scale) {
    const double scale = *readings.scale;
    geometry["x"] = finite_or_null(readings.outer_position->x / scale);
    geometry["y"] = finite_or_null(readings.outer_position->y / scale);
    geometry["w"] = finite_or_null(readings.inner_size->width / scale);
    geometry["h"] = finite_or_null(readings.inner_size->height / scale);
  }
  return geometry;
}

WindowReadings read_window(const shell::Window& window) {
  return WindowReadings{window.is_maximized(), window.outer_position(), window.inner_size(), window.scale_factor()};
}

}  // namespace lib
