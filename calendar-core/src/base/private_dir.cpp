/*
 * Creates, narrows and replaces entries on disk so that group and others get no access. Existing
 * entries are changed through an open descriptor, fstat first and fchmod after, so the check and
 * the change meet the same entry even if its name moves meanwhile. Narrowing a file gives up
 * silently, while folder creation and replacement return the error.
 */
#include "base/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/io_error.h"

namespace {

CoreError system_error(int code) { return CoreError::message(std::system_category().message(code)); }

// Opens `file` for narrowing without following a symbolic link and without
// blocking on a FIFO; -1 when it cannot be had.
int open_own(const std::filesystem::path& file, int extra_flags) {
  return ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | extra_flags, 0600);
}

void narrow_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    (void)::fchmod(fd, st.st_mode & 0700);
}

}  // namespace

// An absolute /a/b is tried as /, /a and /a/b, so EEXIST is the usual answer for the upper parts.
// An empty path succeeds.
Result<void> create_private_folders(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return tl::unexpected(system_error(errno));
  }
  return {};
}

bool narrow_private_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool changed = false;
  // The mask 07700 keeps the setuid, setgid and sticky bits: 02755 becomes 02700.
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    changed = ::fchmod(fd, st.st_mode & 07700) == 0;
  ::close(fd);
  return changed;
}

void make_private_file(const std::filesystem::path& file) {
  const int fd = open_own(file, O_CREAT);
  if (fd < 0) return;
  narrow_fd(fd);
  ::close(fd);
}

void narrow_private_file(const std::filesystem::path& file) {
  const int fd = open_own(file, 0);
  if (fd < 0) return;
  narrow_fd(fd);
  ::close(fd);
}

Result<void> replace_private_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                  std::string_view bytes) {
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return tl::unexpected(io_error(temporary, errno));
  // A temporary file left by an older writer may carry a wider mode.
  int failure = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  while (failure == 0 && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // An interrupted write took no bytes, so the same rest is tried again.
      if (errno != EINTR) failure = errno;
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closing can report a late write error, which counts unless an earlier one is held.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) return tl::unexpected(io_error(temporary, failure));
  // Both paths must lie on one file system, or rename fails.
  if (::rename(temporary.c_str(), target.c_str()) != 0) return tl::unexpected(io_error(target, errno));
  return {};
}
