#include "vault/lockfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/io_error.h"
#include "base/private_dir.h"

namespace lock_file {
namespace {

// flock restarted across signals: an interrupted wait is no failure.
int flock_retrying(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> open(const std::filesystem::path& path) {
  // The lock files live in the data folder, which is the user's alone.
  if (path.has_parent_path()) {
    if (auto made = create_private_folders(path.parent_path()); !made)
      return tl::unexpected(CoreError::context(path.parent_path().string(), std::move(made.error())));
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return tl::unexpected(io_error(path, errno));
  return File(fd);
}

Result<Held> lock(const std::filesystem::path& path) {
  auto file = open(path);
  if (!file) return forward_error(file);
  if (flock_retrying(file->fd(), LOCK_EX) != 0) return tl::unexpected(io_error(path, errno));
  return Held(std::move(*file));
}

}  // namespace lock_file

Result<std::optional<SyncLock>> acquire_sync_lock(const std::filesystem::path& data_dir) {
  const auto path = data_dir / "sync.lock";
  auto file = lock_file::open(path);
  if (!file) return forward_error(file);
  if (lock_file::flock_retrying(file->fd(), LOCK_EX | LOCK_NB) == 0) return SyncLock(std::move(*file));
  if (errno == EWOULDBLOCK) return std::optional<SyncLock>();
  return tl::unexpected(io_error(path, errno));
}

bool sync_lock_busy(const std::filesystem::path& data_dir) {
  auto attempt = acquire_sync_lock(data_dir);
  // Held: the probe's own lock is released here, when `attempt` is dropped.
  return attempt && !attempt->has_value();
}
