// store_fixture.h: what the store tests share: a temporary data folder, a
// store on it with a clock the test sets, a second connection of our own for
// rows written behind the store's back, and the sqlite3 shell as another
// process on the same file.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/sqlite.h"
#include "store/store.h"

extern char** environ;

namespace store_test {

// A folder of its own under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zc-store-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs the sqlite3 shell on the database with one batch of SQL; its exit status.
inline int run_sqlite3(const std::filesystem::path& db, const std::string& sql) {
  std::string program = "sqlite3", file = db.string(), batch = sql;
  std::vector<char*> argv = {program.data(), file.data(), batch.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "sqlite3", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A row of `objects`, built by chained setters: ObjectRow("a").summary("x").start(100).
struct ObjectRow {
  explicit ObjectRow(std::string remote_id) : remote_id_(std::move(remote_id)) {}
  ObjectRow& calendar(std::string v) { calendar_id_ = std::move(v); return *this; }
  ObjectRow& uid(std::string v) { uid_ = std::move(v); return *this; }
  ObjectRow& ics(std::string v) { ics_ = std::move(v); return *this; }
  ObjectRow& summary(std::string v) { summary_ = std::move(v); return *this; }
  ObjectRow& start(std::int64_t v) { first_start_ = v; return *this; }
  ObjectRow& end(std::optional<std::int64_t> v) { last_end_ = v; return *this; }
  ObjectRow& etag(std::string v) { etag_ = std::move(v); return *this; }
  ObjectRow& dirty() { dirty_ = true; return *this; }

  std::string remote_id_;
  std::string calendar_id_ = "local:personal";
  std::string uid_ = "uid";
  std::string ics_ = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
  std::string summary_;
  std::int64_t first_start_ = 0;
  std::optional<std::int64_t> last_end_;
  std::optional<std::string> etag_;
  bool dirty_ = false;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open(db_path().string(), tz::Zone::utc(), [now = now_] { return *now; });
    ASSERT_TRUE(opened) << opened.error().full_text();
    store_ = std::make_unique<Store>(std::move(*opened));
    auto conn = sqlite::Connection::open(db_path().string());
    ASSERT_TRUE(conn) << conn.error().full_text();
    raw_ = std::make_unique<sqlite::Connection>(std::move(*conn));
    ASSERT_TRUE(raw_->set_busy_timeout(5000));
    add_account("local", 0);
    add_calendar("local:personal", "local", 0);
  }

  std::filesystem::path db_path() const { return dir_.path() / "calendar.db"; }
  Store& store() { return *store_; }
  void set_now(std::int64_t t) { *now_ = t; }
  std::int64_t now() const { return *now_; }

  void add_account(const std::string& id, std::int64_t position) {
    Account a;
    a.id = id;
    a.kind = id == "local" ? "local" : "caldav";
    a.name = id;
    a.position = position;
    ASSERT_TRUE(store_->put_account(a));
  }
  void add_calendar(const std::string& id, const std::string& account, std::int64_t position) {
    Calendar c;
    c.id = id;
    c.account_id = account;
    c.remote_id = id;
    c.name = id;
    c.position = position;
    auto put = store_->put_calendar(c);
    ASSERT_TRUE(put) << put.error().full_text();
  }

  // SQL run on our second connection, as another writer would.
  void sql(const std::string& batch) {
    auto done = raw_->exec(batch);
    ASSERT_TRUE(done) << batch << ": " << done.error().full_text();
  }

  std::int64_t count(const std::string& select_count) {
    auto st = raw_->prepare(select_count);
    EXPECT_TRUE(st) << select_count;
    if (!st) return -1;
    auto row = st->step();
    EXPECT_TRUE(row && *row) << select_count << (row ? "" : ": " + row.error().full_text());
    return st->column_int64(0);
  }

  // A row of `objects` written directly, for the operations that only read
  // or move rows.
  std::int64_t insert_object(const ObjectRow& r) {
    auto st = raw_->prepare(
        "INSERT INTO objects(calendar_id,remote_id,uid,etag,ics,summary,first_start,last_end,dirty) "
        "VALUES(?,?,?,?,?,?,?,?,?)");
    EXPECT_TRUE(st);
    if (!st) return -1;
    st->bind_all(r.calendar_id_, r.remote_id_, r.uid_, r.etag_, r.ics_, r.summary_, r.first_start_, r.last_end_,
                 r.dirty_);
    auto done = st->run();
    EXPECT_TRUE(done) << done.error().full_text();
    return raw_->last_insert_rowid();
  }

  TempDir dir_;
  std::shared_ptr<std::int64_t> now_ = std::make_shared<std::int64_t>(1'700'000'000);
  std::unique_ptr<Store> store_;
  std::unique_ptr<sqlite::Connection> raw_;
};

}  // namespace store_test
