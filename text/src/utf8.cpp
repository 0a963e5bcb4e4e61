/*
 * GLib checks and repairs by length, not up to a NUL.
 */
#include "utf8.h"

#include <glib.h>

namespace suite::utf8 {

bool is_valid(std::string_view bytes) {
  return g_utf8_validate_len(bytes.data(), bytes.size(), nullptr) == TRUE;
}

std::string lossy(std::string_view bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  // Inner NULs are U+FFFD by now, so none cuts this copy.
  std::string text(valid);
  g_free(valid);
  return text;
}

}  // namespace suite::utf8
