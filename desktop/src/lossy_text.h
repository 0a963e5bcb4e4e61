// lossy_text.h: bytes that should be UTF-8 (file contents, paths, argument
// lists) as valid UTF-8 text, each invalid sequence replaced by U+FFFD, for
// the places that must pass them on as text (D-Bus strings, JSON).
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

namespace lossy {

inline std::string utf8(std::string_view bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

}  // namespace lossy
