// lockfile.h: advisory whole-file locks on small files of the data folder.
//
// `sync.lock` serialises synchronisation runs (taken without waiting) and
// `vault.lock` the read-modify-write cycles of the vault (taken with
// waiting), across processes that share one data folder. A lock file is
// created empty, never written and never removed; only the `flock` on it
// counts. Locks belong to the open file description, so two descriptors of
// one file exclude each other even inside one process. Descriptors are
// opened close-on-exec, so a lock never leaks into a spawned program.
#pragma once

#include <filesystem>
#include <optional>

#include "base/core_error.h"

namespace lock_file {

// An open descriptor of a lock file; closing it releases any lock on it.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }

 private:
  int fd_;
};

// A File on which this holder keeps the exclusive lock until it is dropped.
class Held {
 public:
  explicit Held(File file) : file_(std::move(file)) {}
  int fd() const { return file_.fd(); }

 private:
  File file_;
};

// Opens `path` for reading and writing, creating it (0666 less the umask)
// and its missing parent folders (0777 less the umask); never truncates.
Result<File> open(const std::filesystem::path& path);

// Opens `path` and takes the exclusive lock, waiting while another
// descriptor holds it.
Result<Held> lock(const std::filesystem::path& path);

}  // namespace lock_file

// The lock of one synchronisation run, on `sync.lock` in the data folder.
using SyncLock = lock_file::Held;

// Takes `sync.lock` without waiting: the held lock, nothing when another
// descriptor holds it (busy), or the I/O error.
Result<std::optional<SyncLock>> acquire_sync_lock(const std::filesystem::path& data_dir);

// Whether someone else holds `sync.lock` at this moment (this process's own
// runs included). A lock it could take is released at once; an I/O error
// answers false.
bool sync_lock_busy(const std::filesystem::path& data_dir);
