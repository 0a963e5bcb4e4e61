#include "transport/mod.h"

#include <cerrno>
#include <optional>
#include <system_error>
#include <variant>

#include <glib.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps.h"
#include "child_env.h"
#include "file_io.h"
#include "handoff.h"
#include "transport/dbus.h"
#include "link_dir.h"
#include "json_text.h"
#include "utf8.h"

namespace suite::link {
namespace {

namespace fs = std::filesystem;

// The environment of a process is bounded by the kernel's argument limits,
// which a raised stack limit lifts; this bound keeps a hostile one from
// costing unbounded memory, and reads as unreadable past it.
constexpr std::uint64_t kMaxEnvironBytes = 16 * 1024 * 1024;

// The `id` of a text that is a JSON object with a string `id`, taken as it
// is even when it breaks the id rule; empty otherwise. An oversized text is
// not read at all: the size refusal needs no id.
std::string raw_id(std::string_view text) {
  if (text.size() > kMaxTextBytes) return {};
  const auto doc = json_text::read(text);
  if (!doc || !doc->value.is_object()) return {};
  const auto it = doc->value.find("id");
  if (it == doc->value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The value of the first environment entry that begins with "APPIMAGE=",
// entries that are not valid UTF-8 skipped; none when there is no such entry.
std::optional<std::string_view> appimage_entry(std::string_view environ) {
  constexpr std::string_view kPrefix = "APPIMAGE=";
  std::size_t at = 0;
  while (at <= environ.size()) {
    const std::size_t end = std::min(environ.find('\0', at), environ.size());
    const std::string_view piece = environ.substr(at, end - at);
    if (piece.starts_with(kPrefix) && utf8::is_valid(piece)) return piece.substr(kPrefix.size());
    at = end + 1;
  }
  return std::nullopt;
}

// GLib's start failures that stand for one system error, as that error's
// number, so the failure reads as every other system error of the link.
std::optional<int> errno_of_spawn_error(const GError* error) {
  if (error->domain != G_SPAWN_ERROR) return std::nullopt;
  switch (error->code) {
    case G_SPAWN_ERROR_ACCES: return EACCES;
    case G_SPAWN_ERROR_PERM: return EPERM;
    case G_SPAWN_ERROR_TOO_BIG: return E2BIG;
    case G_SPAWN_ERROR_NOEXEC: return ENOEXEC;
    case G_SPAWN_ERROR_NAMETOOLONG: return ENAMETOOLONG;
    case G_SPAWN_ERROR_NOENT: return ENOENT;
    case G_SPAWN_ERROR_NOMEM: return ENOMEM;
    case G_SPAWN_ERROR_NOTDIR: return ENOTDIR;
    case G_SPAWN_ERROR_LOOP: return ELOOP;
    case G_SPAWN_ERROR_TXTBUSY: return ETXTBSY;
    case G_SPAWN_ERROR_IO: return EIO;
    case G_SPAWN_ERROR_NFILE: return ENFILE;
    case G_SPAWN_ERROR_MFILE: return EMFILE;
    case G_SPAWN_ERROR_INVAL: return EINVAL;
    case G_SPAWN_ERROR_ISDIR: return EISDIR;
    case G_SPAWN_ERROR_LIBBAD: return ELIBBAD;
    default: return std::nullopt;  // a fork or pipe failure of GLib's own: its text
  }
}

}  // namespace

Caller identify_caller(Channel channel, std::uint32_t pid, const std::vector<Manifest>& manifests) {
  Caller caller{.exe = std::nullopt, .app = std::nullopt, .pid = pid, .channel = channel};
  std::error_code error;
  const fs::path exe = fs::read_symlink(fmt::format("/proc/{}/exe", pid), error);
  // A process that ended, or one we may not look at, stays unidentified.
  if (error) return caller;
  caller.exe = exe;
  for (const auto& m : manifests) {
    // A manifest that starts its program through a launcher with arguments
    // names the launcher, not the program that calls.
    if (m.args.empty() && same_path(exe, m.exe)) {
      caller.app = m.app;
      return caller;
    }
  }
  const auto environ = read_bounded(fmt::format("/proc/{}/environ", pid), kMaxEnvironBytes);
  if (!environ) return caller;
  const auto appimage = appimage_entry(*environ);
  if (!appimage) return caller;
  for (const auto& m : manifests) {
    if (same_path(fs::path(std::string(*appimage)), m.exe)) {
      caller.app = m.app;
      break;
    }
  }
  return caller;
}

Caller caller_app(Channel channel, std::uint32_t pid) { return identify_caller(channel, pid, installed_manifests()); }

Result<void> check_sender(const Caller& caller, const Message& message) {
  if (caller.app) {
    // Identified: it may only speak for itself.
    if (*caller.app == message.from) return {};
    return tl::unexpected(Error::denied(fmt::format("dice venir de {} pero es {}", message.from, *caller.app)));
  }
  // Unidentified over the bus: it may read and hand over, but not change data.
  const auto action = action_by_name(message.action);
  if (caller.channel == Channel::bus && action && action->kind == ActionKind::update)
    return tl::unexpected(Error::denied(fmt::format("remitente sin identificar para {}", message.action)));
  return {};
}

Result<void> launch_with_handoff(const Manifest& manifest, const Message& message) {
  // It may have gone since the manifest was read.
  if (!names_regular_file(manifest.exe)) return tl::unexpected(Error::not_installed(manifest.app));
  auto path = write_handoff(message);
  if (!path) return tl::unexpected(std::move(path.error()));
  std::vector<std::string> argv;
  argv.push_back(manifest.exe);
  argv.insert(argv.end(), manifest.args.begin(), manifest.args.end());
  argv.push_back("--link");
  argv.push_back(path->string());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The sibling's own environment, not our AppImage's (child_env.h).
  std::vector<std::string> env = child_environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an
  // intermediate child, so it is never our zombie; no search path, no shell.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, args.data(), envp.data(), flags, nullptr, nullptr, nullptr, &error)) {
    const std::optional<int> code = errno_of_spawn_error(error);
    Error failed = code ? Error::from_errno(*code) : Error::io(error->message);
    g_error_free(error);
    return tl::unexpected(std::move(failed));
  }
  return {};
}

Result<Reply> send(std::string_view target, const Message& message) { return send(target, message, kSendTimeout); }

Result<Reply> send(std::string_view target, const Message& message, std::chrono::milliseconds timeout) {
  // The receiver's own checks, so an invalid message never leaves.
  if (auto checked = message.check_target(target); !checked) return tl::unexpected(std::move(checked.error()));
  const SiblingApp* row = app_by_id(target);
  if (row == nullptr) return tl::unexpected(Error::unknown_app(std::string(target)));
  const auto manifest = installed_manifest(target);
  if (!manifest) return tl::unexpected(Error::not_installed(std::string(target)));

  auto outcome = dbus::call(*row, message, timeout);
  if (auto* reply = std::get_if<Reply>(&outcome)) return std::move(*reply);
  if (auto* error = std::get_if<Error>(&outcome)) return tl::unexpected(std::move(*error));
  if (std::holds_alternative<dbus::TimedOut>(outcome)) return tl::unexpected(Error::transport("sin respuesta"));
  // Not running: only what can wait for the user may start it.
  const LinkAction* action = action_by_name(message.action);
  if (action == nullptr || action->kind == ActionKind::read)
    return tl::unexpected(Error::transport("no está en marcha"));
  if (auto launched = launch_with_handoff(*manifest, message); !launched)
    return tl::unexpected(std::move(launched.error()));
  return Reply::success(message.id, nlohmann::json{{"launched", true}});
}

Reply handle_incoming(const SiblingApp& app, std::string_view text, Caller caller, const Handler& handler) {
  auto message = Message::parse(text);
  if (!message) return Reply::failure(raw_id(text), message.error());
  if (auto target = message->check_target(app.id); !target) return Reply::failure(message->id, target.error());
  if (auto sender = check_sender(caller, *message); !sender) return Reply::failure(message->id, sender.error());
  Reply reply = handler(*message, std::move(caller));
  reply.re = message->id;
  return reply;
}

}  // namespace suite::link
