// Lock files: created on demand, never truncated, exclusive across
// processes and across descriptors of one process, closed on exec.
#include "vault/lockfile.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>


#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

// A child process that holds a lock until told to let go. It reports on
// `to_parent` once it holds the lock and waits for one byte on `from_parent`.
struct Child {
  pid_t pid = -1;
  int to_parent = -1;    // the parent's read end
  int from_parent = -1;  // the parent's write end

  template <class Body>
  static Child start(Body body) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) std::abort();
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
      ::close(up[0]);
      ::close(down[1]);
      _exit(body(up[1], down[0]));
    }
    ::close(up[1]);
    ::close(down[0]);
    c.to_parent = up[0];
    c.from_parent = down[1];
    return c;
  }
  char wait_report() const {
    char b = 0;
    return ::read(to_parent, &b, 1) == 1 ? b : '\0';
  }
  void release() const { (void)!::write(from_parent, "x", 1); }
  int finish() {
    ::close(from_parent);
    ::close(to_parent);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST(SyncLock, CreatesTheFolderAndTheEmptyFile) {
  TempDir tmp;
  const auto dir = tmp / "a/b";
  auto lock = acquire_sync_lock(dir);
  ASSERT_TRUE(lock) << lock.error().full_text();
  EXPECT_TRUE(lock->has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "sync.lock"));
  EXPECT_EQ(std::filesystem::file_size(dir / "sync.lock"), 0u);
}

TEST(SyncLock, BusyWithinOneProcessThroughASecondDescriptor) {
  TempDir tmp;
  {
    auto first = acquire_sync_lock(tmp.path());
    ASSERT_TRUE(first && first->has_value());
    auto second = acquire_sync_lock(tmp.path());
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
    EXPECT_TRUE(sync_lock_busy(tmp.path()));
  }
  EXPECT_FALSE(sync_lock_busy(tmp.path()));
  // The probe released what it took: a real taker gets the lock.
  auto again = acquire_sync_lock(tmp.path());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->has_value());
}

TEST(SyncLock, BusyAcrossProcesses) {
  TempDir tmp;
  const auto dir = tmp.path();
  Child holder = Child::start([&](int up, int down) {
    auto lock = acquire_sync_lock(dir);
    if (!lock || !lock->has_value()) return 1;
    (void)!::write(up, "h", 1);
    char b;
    (void)!::read(down, &b, 1);
    return 0;
  });
  ASSERT_EQ(holder.wait_report(), 'h');
  EXPECT_TRUE(sync_lock_busy(dir));
  auto attempt = acquire_sync_lock(dir);
  ASSERT_TRUE(attempt);
  EXPECT_FALSE(attempt->has_value());
  holder.release();
  EXPECT_EQ(holder.finish(), 0);
  EXPECT_FALSE(sync_lock_busy(dir));
}

TEST(LockFile, WaitsUntilTheOtherDescriptorCloses) {
  TempDir tmp;
  const auto path = tmp / "vault.lock";
  auto mine = lock_file::lock(path);
  ASSERT_TRUE(mine);
  Child waiter = Child::start([&](int up, int) {
    // The copy of this process's descriptor that fork handed down shares its
    // lock; a real second process would not have it.
    ::close(mine->fd());
    (void)!::write(up, "t", 1);
    auto lock = lock_file::lock(path);
    if (!lock) return 1;
    (void)!::write(up, "g", 1);
    return 0;
  });
  ASSERT_EQ(waiter.wait_report(), 't');
  // The child cannot hold the lock while this process does; it gets it
  // only once this descriptor is closed.
  { auto released = std::move(*mine); }
  EXPECT_EQ(waiter.wait_report(), 'g');
  EXPECT_EQ(waiter.finish(), 0);
}

TEST(LockFile, KeepsContentAndClosesOnExec) {
  TempDir tmp;
  const auto path = tmp / "vault.lock";
  { std::ofstream(path) << "not empty"; }
  auto held = lock_file::lock(path);
  ASSERT_TRUE(held);
  EXPECT_EQ(read_text(path), "not empty");
  EXPECT_NE(::fcntl(held->fd(), F_GETFD) & FD_CLOEXEC, 0);
  auto sync = acquire_sync_lock(tmp.path());
  ASSERT_TRUE(sync && sync->has_value());
  EXPECT_NE(::fcntl((*sync)->fd(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(LockFile, UnopenableFileIsAnError) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "sync.lock");  // a folder where the file belongs
  auto attempt = acquire_sync_lock(tmp.path());
  ASSERT_FALSE(attempt);
  EXPECT_NE(attempt.error().full_text().find("sync.lock"), std::string::npos);
  EXPECT_FALSE(sync_lock_busy(tmp.path()));
}

}  // namespace
