/*
 * Reads whole files into memory under a size limit and writes whole buffers out, directly on POSIX
 * descriptors. Both public readers share one routine and differ only in whether the opened file
 * must also pass the ownership test. System failures are turned into io errors from the errno of
 * the call that failed.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "trust.h"

namespace suite::link {
namespace {

// Owns one descriptor and closes it on every return path; a copy would close the same number
// twice, so copying is deleted.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

namespace {

enum class Owner { anyone, us_alone };

Result<std::string> read_from(const std::filesystem::path& path, std::uint64_t max_bytes, Owner owner) {
  // O_NONBLOCK: a FIFO planted where a file is expected must not hang us.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return tl::unexpected(Error::from_errno(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return tl::unexpected(Error::from_errno(errno));
  // Ownership is tested before size, so an oversized file that fails both is reported as
  // untrusted.
  if (owner == Owner::us_alone && !is_ours_alone(info)) return tl::unexpected(untrusted(path));
  // A file of exactly max_bytes passes. A reported size of 0 proves nothing, so the loop below
  // checks again.
  if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > max_bytes)
    return tl::unexpected(Error::too_big(static_cast<std::uint64_t>(info.st_size)));

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      // An empty non-blocking source has nothing more to give now.
      if (errno == EAGAIN) break;
      return tl::unexpected(Error::from_errno(errno));
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
    // Checked after each chunk, so the buffer can pass the limit by at most one chunk: with a
    // limit of 100 and a first read of 65536 bytes, the error carries 65536.
    if (bytes.size() > max_bytes) return tl::unexpected(Error::too_big(bytes.size()));
  }
  return bytes;
}

}  // namespace

Result<std::string> read_bounded(const std::filesystem::path& path, std::uint64_t max_bytes) {
  return read_from(path, max_bytes, Owner::anyone);
}

Result<std::string> read_trusted(const std::filesystem::path& path, std::uint64_t max_bytes) {
  return read_from(path, max_bytes, Owner::us_alone);
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, Creation creation,
                        unsigned mode) {
  const int how = creation == Creation::exclusive ? O_EXCL : O_TRUNC;
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | how, static_cast<mode_t>(mode));
  if (fd < 0) return tl::unexpected(Error::from_errno(errno));
  std::size_t done = 0;
  int failure = 0;
  // write may take fewer bytes than offered, so each round resumes at done. Empty input skips the
  // loop and leaves an empty file.
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  // close can report a write error that surfaced late, so its result counts too, but an earlier
  // failure is kept as the cause.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0) return {};
  // An exclusive file is ours, as we created it: a reader must never take
  // it half-written for a whole one.
  if (creation == Creation::exclusive) ::unlink(path.c_str());
  return tl::unexpected(Error::from_errno(failure));
}

}  // namespace suite::link
