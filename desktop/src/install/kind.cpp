/*
 * Works out how the running executable was installed by collecting evidence into a Probe and
 * turning that into one word. kind() caches the result of detect_install_kind, which lets an
 * environment override win and otherwise passes what probe gathers to kind_name. probe goes from
 * cheap evidence to costly: environment variables, then a marker file, then the dpkg file lists,
 * and last a child rpm process. The two halves depend on each other, since kind_name trusts probe
 * to leave the database fields false once a marker was found.
 */
#include "install/kind.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "utf8.h"

extern char** environ;

namespace install {

namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "zumbrelcalendar";  // the executable, its share folder and its dpkg package

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Whether the metadata of `p` can be read.
bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  const auto status = fs::status(p, ec);
  return !ec && fs::exists(status);
}

// An empty file gives an empty string, not none: only a failed open or a stream gone bad counts as
// unreadable.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// Returns a view into the caller's buffer, so the result lives only as long as the text behind
// `s`.
std::string_view trim_end(std::string_view s) {
  while (std::size_t n = text::white_space_suffix(s)) s.remove_suffix(n);
  return s;
}

// The character after the package name decides: for "zumbrelcalendar", a file
// "zumbrelcalendar-data.list" leaves "-data.list" and is refused, so another package sharing the
// prefix is not mistaken for this one.
bool is_list_of(std::string_view file, std::string_view package) {
  if (!file.ends_with(".list") || !file.starts_with(package)) return false;
  const std::string_view rest = file.substr(package.size());
  // "zumbrelcalendar.list", or the multi-architecture "zumbrelcalendar:amd64.list"
  return rest == ".list" || rest.starts_with(':');
}

bool list_names(const fs::path& list, const std::string& exe) {
  const auto content = read_file(list);
  if (!content) return false;  // unreadable: skipped
  std::string_view rest(*content);
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // A last line without a newline is still compared: find gives npos, substr takes all that
    // remains, and `rest` becomes empty, which ends the loop.
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    // The whole line must match, so "/usr/bin/zumbrelcalendar.bak" does not count as
    // "/usr/bin/zumbrelcalendar".
    if (trim_end(line) == exe) return true;
  }
  return false;
}

// Runs `program` with `args`, its streams on /dev/null, and waits for it.
bool exits_zero(const fs::path& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Take the pointers only once argv_text is complete: a later insertion could move the strings
  // and leave argv dangling. argv_text must also outlive the spawn call.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error number directly and searches no PATH, so `program` has to be a
  // full path. The child receives this process's environment unchanged.
  const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  // A signal can interrupt the wait before the child ends; EINTR therefore waits again, and any
  // other error counts as a failed run.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A child killed by a signal has no exit status, so WIFEXITED is tested first and such an end
  // gives false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<fs::path> own_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

}  // namespace

std::string describe(const Probe& p) {
  return fmt::format("msix={} windows={} nsis_uninstaller={} appimage={} flatpak={} marker={} dpkg_owns={} rpm_owns={}",
                     p.msix, p.windows, p.nsis_uninstaller, p.appimage, p.flatpak,
                     p.marker ? fmt::format("\"{}\"", *p.marker) : std::string("ninguno"), p.dpkg_owns, p.rpm_owns);
}

std::optional<std::string> kind_name(const Probe& p) {
  if (p.msix) return "msix";
  // A Windows probe is settled here either way: without the uninstaller the answer is none, and
  // the rules below are not tried.
  if (p.windows) return p.nsis_uninstaller ? std::optional<std::string>("nsis") : std::nullopt;
  if (p.appimage) return "appimage";
  if (p.flatpak) return "flatpak";
  // A marker of another word falls through; the database probes did not run
  // because a marker was present, so nothing below applies.
  if (p.marker && (*p.marker == "rpm" || *p.marker == "deb" || *p.marker == "appimage" || *p.marker == "flatpak"))
    return *p.marker;
  if (p.dpkg_owns) return "deb";
  if (p.rpm_owns) return "rpm";
  return std::nullopt;
}

// "/usr/bin/app" with share "app" gives "/usr/share/app/install-kind"; "/app" sits directly in the
// root and gives none.
std::optional<fs::path> marker_path(const fs::path& exe, std::string_view share) {
  const fs::path folder = exe.parent_path();
  if (folder.empty() || folder == folder.root_path()) return std::nullopt;  // no grandparent folder
  return folder.parent_path() / "share" / std::string(share) / "install-kind";
}

std::optional<std::string> read_marker(const fs::path& exe, std::string_view share) {
  const auto path = marker_path(exe, share);
  if (!path) return std::nullopt;
  const auto content = read_file(*path);
  if (!content || !suite::utf8::is_valid(*content)) return std::nullopt;
  std::string word = text::to_ascii_lower(text::trim(*content));
  // The length is measured after trimming, so "DEB" followed by a newline is accepted as "deb".
  // The word is not checked against the known kinds here; kind_name does that.
  if (word.empty() || word.size() >= 32) return std::nullopt;
  return word;
}

bool dpkg_owns(const fs::path& info_dir, std::string_view package, const fs::path& exe) {
  std::error_code ec;
  fs::directory_iterator it(info_dir, ec);
  if (ec) return false;
  const std::string exe_text = suite::utf8::lossy(exe.string());
  // increment(ec) reports a failure through `ec` where ++ would throw; a folder that stops being
  // readable ends the search with false.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = suite::utf8::lossy(it->path().filename().string());
    if (is_list_of(name, package) && list_names(it->path(), exe_text)) return true;
  }
  return false;
}

bool rpm_owns(const fs::path& exe, const RpmSetup& rpm) {
  std::optional<fs::path> program;
  for (const auto& candidate : rpm.programs) {
    if (metadata_readable(candidate)) {
      program = candidate;
      break;
    }
  }
  bool database = false;
  for (const auto& folder : rpm.databases) database = database || metadata_readable(folder);
  // Checked before anything is spawned, so a system without an rpm database pays for no child
  // process.
  if (!database || !program) return false;
  return exits_zero(*program, {"-qf", "--quiet", exe.string()});
}

namespace {

// The path made absolute with its links resolved as far as it exists.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : out;
}

// Whether APPIMAGE is this process's own: the image it names is the
// running executable, or the running executable lies in the image's mount
// (APPDIR), where the AppImage runtime starts it. A program started by some
// other AppImage inherits that one's variables and is no AppImage itself.
bool own_appimage(const std::function<std::optional<std::string>(const char*)>& env,
                  const std::optional<fs::path>& exe) {
  const auto image = env("APPIMAGE");
  if (!image || !exe) return false;
  const fs::path running = resolved(*exe);
  // Both sides are resolved, so an APPIMAGE that reaches the running file through a symbolic link
  // still matches.
  if (!image->empty() && resolved(*image) == running) return true;
  const auto mount = env("APPDIR");
  if (!mount || mount->empty()) return false;
  const fs::path folder = resolved(*mount);
  const fs::path inside = running.lexically_relative(folder);
  // With the mount at "/tmp/m", "/tmp/m/usr/bin/app" gives "usr/bin/app" and counts; "/tmp/x/app"
  // gives "../x/app" and does not. An empty result means no relative path exists, and "." is the
  // mount folder itself.
  return !inside.empty() && *inside.begin() != ".." && inside != ".";
}

}  // namespace

Probe probe(std::string_view share, std::string_view package, const ProbeSources& sources) {
  const auto env = sources.env ? sources.env : process_env;
  const std::optional<fs::path> exe = sources.exe ? sources.exe : own_executable();
  Probe p;
  p.appimage = own_appimage(env, exe);
  p.flatpak = env("FLATPAK_ID").has_value() || metadata_readable(sources.flatpak_info);
  // Both flags are filled before this return, so they can be true together; kind_name then prefers
  // appimage.
  if (p.appimage || p.flatpak || !exe) return p;
  p.marker = read_marker(*exe, share);
  if (p.marker) return p;
  p.dpkg_owns = dpkg_owns(sources.dpkg_info, package, *exe);
  if (!p.dpkg_owns) p.rpm_owns = rpm_owns(*exe, sources.rpm);
  return p;
}

std::optional<std::string> detect_install_kind(const ProbeSources& sources) {
  const auto env = sources.env ? sources.env : process_env;
  // A value that is not UTF-8 is treated as unset and the probe goes ahead, while a readable but
  // unknown word such as "DEB" ends with no kind.
  if (const auto forced = env("ZENTCAL_INSTALL_KIND"); forced && suite::utf8::is_valid(*forced)) {
    constexpr std::array<std::string_view, 6> kKnown = {"nsis", "msix", "rpm", "deb", "appimage", "flatpak"};
    for (std::string_view known : kKnown) {
      if (*forced == known) return std::string(known);
    }
    return std::nullopt;
  }
  const Probe found = probe(kName, kName, sources);
  const auto kind = kind_name(found);
  zlog::module("zentcal::install")->info("tipo de instalación: {} ({})", kind.value_or("ninguno"), describe(found));
  return kind;
}

std::optional<std::string> kind() {
  // The process's one-time cell: the first caller computes, the others wait.
  static std::once_flag once;
  static std::optional<std::string> cached;
  // "No kind" is cached like any other answer, so later changes to the environment or the marker
  // have no effect in this process. If the computation throws, call_once leaves the flag unset and
  // the next caller tries again.
  std::call_once(once, [] { cached = detect_install_kind(); });
  return cached;
}

}  // namespace install
