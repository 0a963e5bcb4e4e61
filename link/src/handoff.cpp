#include "handoff.h"

#include <sys/stat.h>

#include <optional>
#include <system_error>

#include "file_io.h"
#include "link_dir.h"
#include "message.h"
#include "payload.h"
#include "trust.h"

namespace suite::link {
namespace {

namespace fs = std::filesystem;

bool folder_name_ok(std::string_view folder) {
  return !folder.empty() && folder.find_first_of("/\\.") == std::string_view::npos;
}

// The canonical form of `path` when it lies strictly inside the hand-off
// folder (Invariant H2); none otherwise, also when either cannot resolve.
std::optional<fs::path> resolve_inside(const fs::path& path) {
  auto folder = handoff_dir();
  if (!folder) return std::nullopt;
  std::error_code error;
  const fs::path base = fs::canonical(*folder, error);
  if (error) return std::nullopt;
  fs::path target = fs::canonical(path, error);
  if (error) return std::nullopt;
  // Canonical paths have no "." or ".." and no repeated separators, so the
  // component walk below is the whole test.
  auto t = target.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++t)
    if (t == target.end() || *t != *b) return std::nullopt;
  if (t == target.end()) return std::nullopt;  // the folder itself
  return target;
}

// Removes a file that may be there; whatever happens is fine (H1 protects
// the write that follows).
void remove_leftover(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::chrono::system_clock::time_point modified_at(const struct stat& info) {
  using namespace std::chrono;
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec)));
}

}  // namespace

Result<fs::path> handoff_dir() {
  const auto base = link_dir();
  if (!base) return tl::unexpected(Error::io("sin carpeta de datos"));
  // Hand-off files are taken for requests of the user's own applications:
  // only from a folder in a link directory that are both ours alone.
  if (auto made = make_trusted_folder(*base); !made) return tl::unexpected(std::move(made.error()));
  const fs::path folder = *base / "link";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return tl::unexpected(Error::from_io(error));
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return tl::unexpected(Error::from_io(error));
  if (!trusted_folder(folder)) return tl::unexpected(untrusted_unlogged());
  return folder;
}

bool in_handoff_dir(const fs::path& path) { return resolve_inside(path).has_value(); }

Result<void> write_private_file(const fs::path& path, std::string_view bytes) {
  return write_file(path, bytes, Creation::exclusive, 0600);
}

Result<fs::path> write_handoff(const Message& message) {
  auto base = handoff_dir();
  if (!base) return tl::unexpected(std::move(base.error()));
  const fs::path path = *base / (message.id + ".json");
  remove_leftover(path);
  if (auto written = write_private_file(path, message.to_json()); !written)
    return tl::unexpected(std::move(written.error()));
  return path;
}

Result<Message> handoff_path_from_arg(const fs::path& path) {
  const auto inside = resolve_inside(path);
  if (!inside) return tl::unexpected(Error::denied("--link fuera de la carpeta de paso"));
  // Bounded by the message limit: a larger file would be refused as too big
  // by the parser anyway, so it is refused unread and still removed.
  auto bytes = read_trusted(*inside, kMaxTextBytes);
  if (!bytes && bytes.error().kind() != ErrorKind::too_big) return tl::unexpected(std::move(bytes.error()));
  // A request is taken once: gone before its content is judged.
  remove_leftover(*inside);
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  return Message::parse(*bytes);
}

Result<fs::path> write_attachment(std::string_view folder, std::string_view name, std::string_view bytes) {
  if (!payload::file_name_ok(name) || !folder_name_ok(folder))
    return tl::unexpected(Error::bad_payload("nombre no válido"));
  if (bytes.size() > kMaxAttachmentBytes) return tl::unexpected(Error::too_big(bytes.size()));
  auto base = handoff_dir();
  if (!base) return tl::unexpected(std::move(base.error()));
  const fs::path dir = *base / fs::path(std::string(folder));
  std::error_code error;
  fs::create_directories(dir, error);
  if (!error) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return tl::unexpected(Error::from_io(error));
  const fs::path path = dir / fs::path(std::string(name));
  remove_leftover(path);
  if (auto written = write_private_file(path, bytes); !written) return tl::unexpected(std::move(written.error()));
  return path;
}

Result<std::string> check_attachment(const fs::path& path) {
  const auto inside = resolve_inside(path);
  if (!inside) return tl::unexpected(Error::denied("el adjunto no está en la carpeta de paso"));
  // The resolved path is read, not the given one: it is the file judged.
  return read_trusted(*inside, kMaxAttachmentBytes);
}

void sweep_handoff(std::chrono::nanoseconds max_age) { sweep_handoff(max_age, std::chrono::system_clock::now()); }

void sweep_handoff(std::chrono::nanoseconds max_age, std::chrono::system_clock::time_point now) {
  const auto folder = handoff_dir();
  if (!folder) return;
  std::error_code error;
  fs::directory_iterator it(*folder, error);
  if (error) return;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return;
    const fs::path entry = it->path();
    struct stat info {};
    // lstat: a symbolic link is judged, and removed, as itself.
    if (::lstat(entry.c_str(), &info) != 0) continue;
    const auto modified = modified_at(info);
    if (modified > now) continue;
    if (now - modified <= max_age) continue;
    std::error_code ignored;
    // remove_all never follows symbolic links, at any depth.
    fs::remove_all(entry, ignored);
  }
}

}  // namespace suite::link
