// install/kind.h: how the running copy was installed, named by one short
// word (the installation kind), found once per process.
//
// The kind decides which package an update brings and which system tool
// installs it. It is one of "deb", "rpm", "appimage", "flatpak", "msix",
// "nsis", or none when nothing establishes it. "msix" and "nsis" belong to
// the Windows editions: on Linux they arise only from ZENTCAL_INSTALL_KIND.
//
// The evidence is gathered (probe) and judged (kind_name) separately, so a
// table of Probe values tests every rule without touching this machine.
// Nothing here fails: evidence that cannot be read counts as absent.
//
// Folder install/: the installation kind (this file) and applying a package with
// the system's tool.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace install {

// What the decision looks at, in this order.
struct Probe {
  bool msix = false;              // always false on Linux
  bool windows = false;           // always false on Linux
  bool nsis_uninstaller = false;  // always false on Linux
  bool appimage = false;          // APPIMAGE is this process's (own_appimage in kind.cpp)
  bool flatpak = false;           // FLATPAK_ID is set, or /.flatpak-info exists
  std::optional<std::string> marker{};  // the normalised marker file
  bool dpkg_owns = false;         // the dpkg file lists name the executable
  bool rpm_owns = false;          // `rpm -qf` owns the executable
  friend bool operator==(const Probe&, const Probe&) = default;
};

// "msix=false windows=false ... rpm_owns=false": the log line's account.
std::string describe(const Probe& probe);

// The decision, first rule that applies: msix; windows (nsis only with its
// uninstaller, else none); appimage; flatpak; a marker of "rpm", "deb",
// "appimage" or "flatpak"; dpkg; rpm; else none.
std::optional<std::string> kind_name(const Probe& probe);

// <executable's grandparent>/share/<share>/install-kind, none for an
// executable without a grandparent folder.
std::optional<std::filesystem::path> marker_path(const std::filesystem::path& exe, std::string_view share);
// The marker's text trimmed, ASCII letters in lower case, when it is
// UTF-8 and 1 to 31 bytes long; none for anything else or no file.
std::optional<std::string> read_marker(const std::filesystem::path& exe, std::string_view share);

// Whether `package`.list or `package`:<arch>.list in `info_dir` holds a line
// equal to the executable's path (trailing white space and a CR ignored).
bool dpkg_owns(const std::filesystem::path& info_dir, std::string_view package, const std::filesystem::path& exe);

// Where the rpm query looks: the program candidates in order and the
// database folders of which one must exist.
struct RpmSetup {
  std::vector<std::filesystem::path> programs{"/usr/bin/rpm", "/bin/rpm"};
  std::vector<std::filesystem::path> databases{"/var/lib/rpm", "/usr/lib/sysimage/rpm"};
};
// `rpm -qf --quiet <exe>` with its streams on /dev/null exits 0. Without a
// database folder or a program, false without starting anything.
bool rpm_owns(const std::filesystem::path& exe, const RpmSetup& rpm = {});

// Where the probe looks; the defaults are this machine's.
struct ProbeSources {
  std::function<std::optional<std::string>(const char*)> env;  // empty: the process environment
  std::optional<std::filesystem::path> exe;  // empty: /proc/self/exe, unset when it cannot be read
  std::filesystem::path flatpak_info = "/.flatpak-info";
  std::filesystem::path dpkg_info = "/var/lib/dpkg/info";
  RpmSetup rpm;
};
// The evidence for `share` (marker folder) and `package` (dpkg list name).
// A package-format evidence is sought only while nothing stronger decided:
// no marker for AppImage, Flatpak or an unknown executable; no database
// probe when a marker exists; no rpm query when dpkg owns the executable.
Probe probe(std::string_view share, std::string_view package, const ProbeSources& sources = {});

// The override ZENTCAL_INSTALL_KIND when set and UTF-8 (exact match, any
// other value no kind, nothing probed, nothing logged); else the probe of
// "zumbrelcalendar" judged, logged at info as
// "tipo de instalación: {kind or ninguno} ({probe})".
std::optional<std::string> detect_install_kind(const ProbeSources& sources = {});

// The kind of this process: detect_install_kind on the first call, the same
// value on every later one. Process-wide: the one-time cell inside, shared
// by all threads, which wait for the first computation.
std::optional<std::string> kind();

}  // namespace install
