// manifest.h: the self-description every suite application writes into the
// link directory when it starts (`<link dir>/apps/<app>.json`), and reading
// the manifests of the applications installed for this user.
//
// Readers never see a half-written manifest: a writer fills a hidden file
// named after its process id and renames it over the manifest. Reading is
// lenient where it can be (unknown keys are ignored) and strict where a
// wrong value would mislead (a repeated key, a file named after another
// application). Nothing is cached: the folder is read anew on every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace suite::link {

inline constexpr std::uint64_t kMaxManifestBytes = 65'536;

// Fields in the order they are written.
struct Manifest {
  std::uint32_t v = 1;
  std::string app;                    // a row id of the sibling-application table
  std::string version;
  std::vector<std::string> actions;   // as the application declares them, in its order
  std::optional<std::string> dbus;    // its well-known session-bus name
  std::optional<std::string> pipe;    // never set here; kept when read
  std::string exe;                    // the program that starts the application
  std::vector<std::string> args;      // given to exe before the hand-off arguments
  std::optional<std::string> scheme;  // its URL scheme

  bool has_action(std::string_view action) const;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The manifest this application writes for itself: `app` must be a row id
// (else `unknown_app`) whose row serves every one of `actions` (else
// `not_served` with the first that it does not). The start command is
// `/usr/bin/flatpak run $FLATPAK_ID` for a row with a Flatpak id inside a
// Flatpak, else $APPIMAGE when set, else the running executable (`io` when
// its path cannot be read).
Result<Manifest> own_manifest(std::string_view app, std::string_view version,
                              const std::vector<std::string>& actions);

// The file form: two-space indented JSON, keys in declared order, `dbus`,
// `pipe` and `scheme` only when present, `args` only when not empty, no line
// break after the final brace.
std::string manifest_to_json(const Manifest& manifest);

// Writes `<link dir>/apps/<app>.json` (folders created as needed) through
// `.<app>.json.<pid>` and returns its path. `io` "sin carpeta de datos"
// without a link directory; `unknown_app` for an app that is not a row id,
// as its name becomes a file name.
Result<std::filesystem::path> write_manifest(const Manifest& manifest);

// One manifest file: at most kMaxManifestBytes (`too_big`), valid JSON of a
// manifest (`bad_json`), version 1 (`unsupported_version`), a known app
// (`unknown_app`) whose id is the file's name without its extension
// (`bad_json` "el nombre del fichero no es el de la app").
Result<Manifest> read_manifest(const std::filesystem::path& path);

// The valid manifests of `folder` whose exe names an existing regular file,
// in the order of the sibling-application table; files that fail to read
// are passed over. Empty when the folder cannot be listed.
std::vector<Manifest> scan_manifests(const std::filesystem::path& folder);

// scan_manifests of `<link dir>/apps`, or none without a link directory.
std::vector<Manifest> installed_manifests();

// The first installed manifest of `app`, or none.
std::optional<Manifest> installed_manifest(std::string_view app);

}  // namespace suite::link
