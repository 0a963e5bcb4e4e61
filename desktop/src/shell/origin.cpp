/*
 * Builds addresses under the app's single origin, tests whether an address belongs to it, and maps
 * request paths to asset names and content types. No state is kept and no asset is looked up: a
 * well-formed path to a missing asset still yields a name.
 */
#include "shell/origin.h"

#include <array>
#include <utility>

#include <glib.h>

#include "base/text.h"

namespace shell {

std::string page_uri(std::string_view page) {
  std::string uri(kScheme);
  uri += "://";
  uri += kHost;
  uri += '/';
  uri += page;
  return uri;
}

bool is_own_origin(std::string_view uri) {
  // g_uri_parse needs a terminated string, which a view does not promise.
  const std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool own = scheme && kScheme == scheme && host && kHost == host && g_uri_get_port(parsed) == -1 &&
                   g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return own;
}

std::optional<std::string> asset_path(std::string_view uri_path) {
  if (uri_path.empty() || uri_path.front() != '/') return std::nullopt;
  std::string_view rest = uri_path.substr(1);
  if (rest.empty()) return std::string("index.html");
  for (unsigned char c : rest) {
    // Escapes are refused rather than decoded: no asset name needs one, and
    // decoding is where "..%2F" tricks live.
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '%') return std::nullopt;
  }
  std::size_t start = 0;
  // The inclusive bound catches a trailing slash: in "css/" start reaches 4, the size, and the
  // last segment is empty, so the path is refused.
  while (start <= rest.size()) {
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    const std::string_view segment = rest.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return std::string(rest);
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  }};
  const std::string lower = text::to_ascii_lower(path);
  for (const auto& [extension, type] : kTypes) {
    // Strictly longer, so a bare ".js" gets the fallback type.
    if (lower.size() > extension.size() && lower.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace shell
