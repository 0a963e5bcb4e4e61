/*
 * Checks the rules for serving the app's own pages: which URIs count as its origin, which URL path
 * leads to which asset, and which MIME type an asset gets. Each test walks a table of inputs and
 * expected answers, and SCOPED_TRACE names the row that failed. The tests share no state and can
 * run in any order.
 */
#include "shell/origin.h"

#include <gtest/gtest.h>

namespace {

TEST(Origin, OnlyAppLocalhostIsOurs) {
  struct Case {
    const char* uri;
    bool own;
  };
  // Scheme and host must both match exactly: a port, a user part or a longer host that merely
  // starts with localhost makes the URI foreign.
  const Case cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"app://localhost/fonts/a.woff2?x=1#y", true},
      {"app://localhost:8080/index.html", false},
      {"app://user@localhost/index.html", false},
      {"app://localhost.example.com/index.html", false},
      {"app://evil/index.html", false},
      {"https://localhost/index.html", false},
      {"http://example.com/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<script>1</script>", false},
      {"", false},
      {"not a uri", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(shell::is_own_origin(c.uri), c.own);
  }
  // Ties the two functions together: the address built for our own page must pass our own check.
  EXPECT_TRUE(shell::is_own_origin(shell::page_uri("index.html")));
}

TEST(Origin, AssetPathsStayInsideTheAssets) {
  struct Case {
    const char* path;
    std::optional<std::string> asset;
  };
  // Only "/" stands for index.html; "/fonts/" gives nothing rather than a default page. Dot
  // segments are refused even where they would resolve inside the assets, as in "/./index.html".
  const Case cases[] = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/fonts/inter-latin-400-normal.woff2", "fonts/inter-latin-400-normal.woff2"},
      {"", std::nullopt},
      {"index.html", std::nullopt},
      {"/../index.html", std::nullopt},
      {"/fonts/../../x", std::nullopt},
      {"/./index.html", std::nullopt},
      {"/fonts//a.woff2", std::nullopt},
      {"/fonts/", std::nullopt},
      {"/%2e%2e/x", std::nullopt},
      {"/a\\b", std::nullopt},
      {"/a\nb", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(shell::asset_path(c.path), c.asset);
  }
}

TEST(Origin, MimeTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Case is ignored, so ICON.SVG is still an SVG. A leading dot starts a name, not an extension,
  // which makes ".js" plain bytes.
  const Case cases[] = {
      {"index.html", "text/html"},
      {"app.js", "text/javascript"},
      {"app.css", "text/css"},
      {"fonts/inter-latin-400-normal.woff2", "font/woff2"},
      {"fonts/a.woff", "font/woff"},
      {"ICON.SVG", "image/svg+xml"},
      {"data.bin", "application/octet-stream"},
      {".js", "application/octet-stream"},
      {"noext", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(shell::mime_type(c.path), c.type);
  }
}

}  // namespace
