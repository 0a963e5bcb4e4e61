/*
 * Prepares and runs the file dialogs. Early in start-up, choose_file_dialog settles
 * GTK_USE_PORTAL, asking the session bus from a child process if nothing else decides; this needs
 * a process that still has one thread. Later a JSON request passes through pick_req_arg into a
 * PickReq, and pick turns it into a shell dialog with a start folder. For attachments the chosen
 * folder goes into a state file, which the next start_dir call reads back. Folder lookups take
 * their paths from a Places value.
 */
#include "window/pickers.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/gio_ptr.h"
#include "base/private_dir.h"
#include "state/state.h"
#include "base/text.h"

namespace pickers {

namespace {

// Returns a copy, because the pointer from getenv may stop being valid after a setenv. An empty
// variable is a value here, distinct from an unset one.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// ---- The portal probe ----------------------------------------------------

std::optional<std::uint32_t> ask_portal(int timeout_ms) {
  // Runs in the forked child, so whatever threads the bus connection starts end with that process.
  gio::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return std::nullopt;
  gio::VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.freedesktop.portal.FileChooser", "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr));
  if (!reply) return std::nullopt;
  gio::VariantPtr value;
  {
    // Unpacking "v" yields a new reference, which `value` takes over and releases.
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    value.reset(inner);
  }
  // g_variant_get_uint32 requires this exact type, so another one counts as no answer.
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(value.get());
}

// Each entry of /proc/self/task is one thread. If the folder cannot be read the answer is false,
// which makes the probe give up instead of forking on a guess.
bool single_threaded() {
  std::error_code ec;
  std::size_t threads = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++threads;
  return !ec && threads == 1;
}

// Reads exactly `size` bytes before `deadline`; false on a timeout, an end
// of file or an error.
bool read_before(int fd, char* into, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size) {
    // Worked out anew on each round, so interruptions and partial reads cannot extend the wait:
    // after 300 ms of 1000, poll gets at most 700. Less than a whole millisecond rounds down to 0
    // and counts as a timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd, into + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means the child closed its end without a full answer, so the parent stops at
    // once. This works because the parent has closed its own copy of the write end.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// ---- Folders -------------------------------------------------------------

// One value of user-dirs.dirs: "$HOME/..." or an absolute path, in double
// quotes, with backslash escapes.
std::optional<std::filesystem::path> user_dir_value(std::string_view raw, const std::optional<std::filesystem::path>& home) {
  raw = text::trim(raw);
  if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    // The backslash is dropped and the next character kept as it is, so an escaped quote does not
    // end the value.
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      value += raw[++i];
    } else if (raw[i] == '"') {
      break;
    } else {
      value += raw[i];
    }
  }
  if (value == "$HOME" || value.starts_with("$HOME/")) {
    if (!home) return std::nullopt;
    // Six is the length of "$HOME/": "$HOME/Docs" leaves "Docs", while "$HOME" and "$HOME/" both
    // mean the home folder itself.
    return value.size() > 6 ? *home / value.substr(6) : *home;
  }
  // A relative path is refused, since it would depend on the working folder.
  if (!value.starts_with("/")) return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> user_dir(const Places& at, std::string_view key) {
  // A file that cannot be opened yields no lines, and the caller's default applies.
  std::ifstream in(at.user_dirs);
  std::string line;
  std::optional<std::filesystem::path> found;
  while (std::getline(in, line)) {
    const std::string_view l = text::trim(line);
    if (l.empty() || l.front() == '#') continue;
    const auto eq = l.find('=');
    if (eq == std::string_view::npos || text::trim(l.substr(0, eq)) != key) continue;
    // An unusable value in a later line also replaces an earlier good one with none.
    found = user_dir_value(l.substr(eq + 1), at.home);  // as the shell would, the last one counts
  }
  return found;
}

bool is_dir(const std::filesystem::path& p) {
  // The error code overload reports an unreadable path as false instead of throwing.
  std::error_code ec;
  return !p.empty() && std::filesystem::is_directory(p, ec);
}

// An empty path stands for nothing remembered; start_dir then tries the documents folder. A folder
// deleted since it was saved gives the same result.
std::filesystem::path remembered_attach_dir(const Places& at) {
  std::ifstream in(at.state_file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions off, broken JSON gives a discarded value, which the object test below rejects.
  const auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return {};
  const auto it = parsed.find("last_attach_dir");
  if (it == parsed.end() || !it->is_string()) return {};
  std::filesystem::path dir(it->get<std::string>());
  return is_dir(dir) ? dir : std::filesystem::path();
}

// ---- Requests ------------------------------------------------------------

CoreError type_error(std::string_view key, std::string_view expected) {
  return CoreError::message(fmt::format("invalid type for `{}`: expected {}", key, expected));
}

Result<std::string> required_text(const nlohmann::json& v, std::string_view key) {
  if (!v.is_string()) return tl::unexpected(type_error(key, "a string"));
  return v.get<std::string>();
}

// Null leaves `out` untouched, so an absent field and an explicit null mean the same. A list is
// built aside and stored when every item has passed, so a bad item leaves no partial list.
template <class T>
Result<void> optional_field(const nlohmann::json& v, std::string_view key, std::optional<T>& out) {
  if (v.is_null()) return {};
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return tl::unexpected(type_error(key, "a string or null"));
    out = v.get<std::string>();
  } else {
    if (!v.is_array()) return tl::unexpected(type_error(key, "a list of strings or null"));
    std::vector<std::string> items;
    for (const auto& item : v) {
      if (!item.is_string()) return tl::unexpected(type_error(key, "a list of strings or null"));
      items.push_back(item.get<std::string>());
    }
    out = std::move(items);
  }
  return {};
}

// The order is a contract: it gives the positions of the array form, the indexes used in
// pick_req_from_values, and, through the first three, the required fields.
constexpr const char* kFields[] = {"kind", "purpose", "title", "filterName", "extensions", "multiple", "name"};

// The request from its seven values in order; absent trailing ones as null.
Result<PickReq> pick_req_from_values(const std::vector<const nlohmann::json*>& values) {
  // Static, so the references that `at` returns for absent values stay valid.
  static const nlohmann::json null_value;
  auto at = [&](std::size_t i) -> const nlohmann::json& { return values[i] ? *values[i] : null_value; };
  PickReq req;
  auto kind = required_text(at(0), "kind");
  if (!kind) return tl::unexpected(kind.error());
  auto purpose = required_text(at(1), "purpose");
  if (!purpose) return tl::unexpected(purpose.error());
  auto title = required_text(at(2), "title");
  if (!title) return tl::unexpected(title.error());
  req.kind = std::move(*kind);
  req.purpose = std::move(*purpose);
  req.title = std::move(*title);
  if (auto ok = optional_field(at(3), "filterName", req.filter_name); !ok) return tl::unexpected(ok.error());
  if (auto ok = optional_field(at(4), "extensions", req.extensions); !ok) return tl::unexpected(ok.error());
  // Null keeps the default that PickReq gives this field.
  if (!at(5).is_null()) {
    if (!at(5).is_boolean()) return tl::unexpected(type_error("multiple", "a boolean"));
    req.multiple = at(5).get<bool>();
  }
  if (auto ok = optional_field(at(6), "name", req.name); !ok) return tl::unexpected(ok.error());
  return req;
}

}  // namespace

// ---- The file-dialog choice ----------------------------------------------

DialogChoice dialog_choice(const DialogEnv& e) {
  // The application's own variable outranks GTK's. Any other value of it is treated as unset, and
  // a probe happens when GTK_USE_PORTAL is unset too.
  if (e.zent_file_dialog == "portal") return DialogChoice::use_portal;
  if (e.zent_file_dialog == "gtk") return DialogChoice::leave;  // an existing GTK_USE_PORTAL stays
  if (e.gtk_use_portal_set) return DialogChoice::leave;
  return DialogChoice::probe;
}

std::optional<std::uint32_t> probe_portal_version(int timeout_ms) {
  // A thread of ours left asking the bus would read the environment while
  // the caller changes it; a child process cannot. Forking is sound only
  // while this process has a single thread.
  if (!single_threaded()) return std::nullopt;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  // Taken before the fork, so the time the child needs to start counts against the same limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(fds[0]);
    // No answer is reported by silence: the child exits without writing, and the parent sees the
    // end of the pipe.
    if (auto version = ask_portal(timeout_ms)) {
      const std::uint32_t v = *version;
      (void)!::write(fds[1], &v, sizeof v);
    }
    ::_exit(0);  // nothing of the parent's (buffers, exit handlers) runs twice
  }
  ::close(fds[1]);
  std::uint32_t version = 0;
  const bool answered = read_before(fds[0], reinterpret_cast<char*>(&version), sizeof version, deadline);
  ::close(fds[0]);
  // A late answer is discarded with its asker.
  ::kill(child, SIGKILL);
  // Reaps the child so that no zombie remains. Until this wait its process id cannot be reused, so
  // the kill above cannot hit another process even if the child has already ended.
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!answered) return std::nullopt;
  return version;
}

void choose_file_dialog() {
  DialogEnv e;
  // A value that is not UTF-8 is ignored, as if the variable were unset.
  if (auto v = env("ZENT_FILE_DIALOG"); v && g_utf8_validate(v->data(), static_cast<gssize>(v->size()), nullptr))
    e.zent_file_dialog = std::move(v);
  // Presence is what counts: a variable set to "0" or to nothing also stops the probe.
  e.gtk_use_portal_set = std::getenv("GTK_USE_PORTAL") != nullptr;
  switch (dialog_choice(e)) {
    case DialogChoice::use_portal:
      ::setenv("GTK_USE_PORTAL", "1", /*overwrite=*/1);
      return;
    case DialogChoice::leave:
      return;
    // Any version number enables the portal, as the test is whether an answer came and not how
    // large it is.
    case DialogChoice::probe:
      // Still a single thread here: the probe ran in a child process.
      if (probe_portal_version()) ::setenv("GTK_USE_PORTAL", "1", /*overwrite=*/1);
      return;
  }
}

// ---- Folders -------------------------------------------------------------

Places places() {
  Places p;
  // An empty HOME is treated like a missing one, and the account's home folder is asked for.
  if (auto home = env("HOME"); home && !home->empty()) p.home = std::filesystem::path(*home);
  else if (auto account = state::account_home()) p.home = std::filesystem::path(*account);
  const auto config = env("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over in favour of .config under the home folder.
  if (config && config->starts_with("/")) p.user_dirs = std::filesystem::path(*config) / "user-dirs.dirs";
  else if (p.home) p.user_dirs = *p.home / ".config" / "user-dirs.dirs";
  p.state_file = state::data_dir() / "pickers.json";
  return p;
}

std::filesystem::path home_dir(const Places& at) { return at.home ? *at.home : std::filesystem::path("."); }

std::filesystem::path documents_dir(const Places& at) {
  // The default stands in for a missing entry; whether the folder exists is checked later, in
  // start_dir.
  return user_dir(at, "XDG_DOCUMENTS_DIR").value_or(home_dir(at));
}

std::filesystem::path pictures_dir(const Places& at) {
  return user_dir(at, "XDG_PICTURES_DIR").value_or(home_dir(at) / "Pictures");
}

std::filesystem::path download_dir(const Places& at) {
  return user_dir(at, "XDG_DOWNLOAD_DIR").value_or(home_dir(at) / "Downloads");
}

// Purposes other than the three named here start in the downloads folder.
std::filesystem::path start_dir(std::string_view purpose, const Places& at) {
  std::filesystem::path candidate;
  if (purpose == "attach") {
    candidate = remembered_attach_dir(at);
    if (candidate.empty()) candidate = documents_dir(at);
  } else if (purpose == "documents") {
    candidate = documents_dir(at);
  } else if (purpose == "picture") {
    candidate = pictures_dir(at);
  } else {
    candidate = download_dir(at);
  }
  // A configured folder may be gone, for example on an unmounted disk, and the home folder then
  // takes its place.
  return is_dir(candidate) ? candidate : home_dir(at);
}

void remember_dir(const std::filesystem::path& chosen, const Places& at) {
  const auto parent = chosen.parent_path();
  // A bare file name has no parent, and the folder remembered earlier is kept.
  if (parent.empty()) return;
  // Path bytes that are not UTF-8 would make dump throw; the handler writes replacement characters
  // instead. The altered path then normally names no folder, and remembered_attach_dir ignores it.
  const std::string text = nlohmann::json{{"last_attach_dir", parent.string()}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Written aside and moved over, so a reader never sees half a file; it
  // names the user's folders, so it is the user's alone. A failure changes
  // nothing.
  auto tmp = at.state_file;
  // The temporary file sits beside its target, so moving it over stays within one folder.
  tmp += ".tmp";
  (void)replace_private_file(at.state_file, tmp, text);
}

// ---- Requests and dialogs ------------------------------------------------

Result<PickReq> pick_req_from_json(const nlohmann::json& value) {
  constexpr std::size_t kCount = std::size(kFields);
  // These pointers refer into `value`, which outlives the call that reads them. A null pointer
  // marks an absent field.
  std::vector<const nlohmann::json*> values(kCount, nullptr);
  if (value.is_object()) {
    for (std::size_t i = 0; i < kCount; ++i) {
      const auto it = value.find(kFields[i]);
      // A required field that is present but null passes here and fails later in required_text,
      // with a type error instead of a missing field.
      if (it != value.end()) values[i] = &*it;
      else if (i < 3) return tl::unexpected(CoreError::message(fmt::format("missing field `{}`", kFields[i])));
    }
  } else if (value.is_array()) {
    // An array of four sets filterName as its last value; the remaining three slots stay absent.
    if (value.size() < 3 || value.size() > kCount)
      return tl::unexpected(CoreError::message(
          fmt::format("invalid length {}, expected struct PickReq with 3 to {} elements", value.size(), kCount)));
    for (std::size_t i = 0; i < value.size(); ++i) values[i] = &value[i];
  } else {
    return tl::unexpected(CoreError::message("invalid type: expected struct PickReq"));
  }
  return pick_req_from_values(values);
}

Result<PickReq> pick_req_arg(const nlohmann::json& args) {
  auto invalid = [](std::string_view why) {
    return tl::unexpected(
        CoreError::message(fmt::format("invalid args `req` for command `pick_paths`: {}", why)));
  };
  // The key must be known to exist before it is indexed, because operator[] on a const object has
  // no defined result for a missing one.
  if (!args.is_object() || !args.contains("req")) return invalid("command pick_paths missing required key req");
  auto req = pick_req_from_json(args["req"]);
  if (!req) return invalid(req.error().full_text());
  return req;
}

shell::FileDialogRequest dialog_request(const PickReq& req, const Places& at) {
  shell::FileDialogRequest r;
  // A kind other than "save" or "folder" opens files.
  r.action = req.kind == "save"     ? shell::FileDialogAction::save
             : req.kind == "folder" ? shell::FileDialogAction::folder
                                    : shell::FileDialogAction::open;
  r.title = req.title;
  r.start_dir = start_dir(req.purpose, at).string();
  // Choosing several paths is limited to opening files; the flag is dropped for save and folder
  // dialogs.
  r.multiple = req.multiple && r.action == shell::FileDialogAction::open;
  if (req.name) r.suggested_name = *req.name;
  // A name without endings, or endings without a name, gives no filter. With "Png" the loop adds
  // "png" and "PNG".
  if (req.filter_name && req.extensions && !req.extensions->empty()) {
    shell::FileFilter filter{*req.filter_name, {}};
    // GTK's patterns match case-sensitively: both spellings of each ending.
    for (const auto& ext : *req.extensions) {
      filter.extensions.push_back(text::to_ascii_lower(ext));
      filter.extensions.push_back(text::to_ascii_upper(ext));
    }
    r.filter = std::move(filter);
  }
  return r;
}

void pick(shell::Window* parent, const PickReq& req, std::function<void(std::vector<std::string>)> done,
          const Places& at) {
  // The flag and the places are copied into the callback, so it needs neither `req` nor `at` to
  // outlive this call.
  const bool remember = req.purpose == "attach";
  shell::show_file_dialog(parent, dialog_request(req, at),
                          [remember, at, done = std::move(done)](std::vector<std::string> paths) {
                            // Must come before `done`, which takes the list by move. An empty list
                            // changes nothing on disk but still reaches `done`.
                            if (remember && !paths.empty()) remember_dir(paths.front(), at);
                            done(std::move(paths));
                          });
}

}  // namespace pickers
