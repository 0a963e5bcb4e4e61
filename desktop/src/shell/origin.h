// origin.h: the one origin the shell trusts, app://localhost, and how its
// addresses map to the embedded assets.
//
// Pure functions, so the rules that keep foreign pages away from the
// command bridge can be tested without a window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kHost = "localhost";

// Sent with every asset and repeated in the page's own meta tag: scripts
// only from our origin, never inline, and nothing loaded from elsewhere.
// Inline styles stay allowed because the framework sets style attributes.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";

// The address of an embedded page: "index.html" -> "app://localhost/index.html".
std::string page_uri(std::string_view page);

// Whether `uri` belongs to our own origin: scheme app, host localhost, no
// port and no user information.
bool is_own_origin(std::string_view uri);

// The asset named by the path of an app:// request ("/" is the page
// "index.html"); none for a path that could step outside the assets or
// that names nothing (empty, ".", "..", empty segments, backslashes,
// percent escapes, control bytes).
std::optional<std::string> asset_path(std::string_view uri_path);

// The MIME type served for an asset, by its extension.
std::string_view mime_type(std::string_view path);

}  // namespace shell
