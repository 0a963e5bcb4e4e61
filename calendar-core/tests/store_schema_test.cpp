// The file format of calendar.db and opening it: tables, columns, indexes,
// WAL, foreign keys, the data folder, the change counter and a second process.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "store/sqlite_version.h"
#include "store_fixture.h"

namespace {

using store_test::run_sqlite3;
using store_test::ObjectRow;
using store_test::StoreTest;
using store_test::TempDir;

// One column as PRAGMA table_info reports it.
struct Column {
  std::string name;
  std::string type;
  // False for the text primary keys below: SQLite does not make a non-integer primary key NOT NULL
  // unless it is declared so.
  bool not_null;
  // The default as SQL source text, so a string keeps its quotes ('azul') and a number is text too
  // ("0"). It is empty when the column has no DEFAULT.
  std::optional<std::string> default_value;
  // The column's place within the primary key, counted from 1; 0 for a column outside it.
  int pk;
  bool operator==(const Column&) const = default;
};

// GoogleTest prints values through this operator, so a mismatch lists readable columns instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Column& c) {
  return os << c.name << ' ' << c.type << (c.not_null ? " NOT NULL" : "") << " DEFAULT "
            << c.default_value.value_or("<none>") << " pk=" << c.pk;
}

std::vector<Column> table_info(sqlite::Connection& db, const std::string& table) {
  auto st = db.prepare("SELECT name,type,\"notnull\",dflt_value,pk FROM pragma_table_info(?)");
  st->bind(1, table);
  std::vector<Column> out;
  while (*st->step()) {
    out.push_back({st->column_text(0), st->column_text(1), st->column_bool(2), st->column_optional_text(3),
                   static_cast<int>(st->column_int64(4))});
  }
  return out;
}

// Returns the first column of each row as text, in the order the query gives. Queries expected to
// return several rows therefore carry their own ORDER BY.
std::vector<std::string> strings(sqlite::Connection& db, const std::string& sql) {
  auto st = db.prepare(sql);
  std::vector<std::string> out;
  while (*st->step()) out.push_back(st->column_text(0));
  return out;
}

const std::nullopt_t none = std::nullopt;

TEST_F(StoreTest, SchemaHasEveryTableColumnAndDefault) {
  // The columns stand in declaration order and are compared as whole vectors, so a column that is
  // added, moved or given another default fails the test. The map's own order plays no part, as
  // each table is looked up by name.
  const std::map<std::string, std::vector<Column>> expected = {
      {"accounts",
       {{"id", "TEXT", false, none, 1},
        {"kind", "TEXT", true, none, 0},
        {"name", "TEXT", true, none, 0},
        {"email", "TEXT", true, "''", 0},
        {"config", "TEXT", true, "'{}'", 0},
        {"last_sync", "INTEGER", false, none, 0},
        {"last_error", "TEXT", false, none, 0},
        {"position", "INTEGER", true, "0", 0}}},
      {"calendars",
       {{"id", "TEXT", false, none, 1},
        {"account_id", "TEXT", true, none, 0},
        {"remote_id", "TEXT", true, none, 0},
        {"name", "TEXT", true, none, 0},
        {"color", "TEXT", false, none, 0},
        {"ink", "TEXT", true, "'azul'", 0},
        {"readonly", "INTEGER", true, "0", 0},
        {"enabled", "INTEGER", true, "1", 0},
        {"is_default", "INTEGER", true, "0", 0},
        {"sync_state", "TEXT", true, "'{}'", 0},
        {"position", "INTEGER", true, "0", 0}}},
      {"objects",
       {{"id", "INTEGER", false, none, 1},
        {"calendar_id", "TEXT", true, none, 0},
        {"remote_id", "TEXT", true, none, 0},
        {"uid", "TEXT", true, none, 0},
        {"etag", "TEXT", false, none, 0},
        {"ics", "TEXT", true, none, 0},
        {"summary", "TEXT", true, "''", 0},
        {"first_start", "INTEGER", true, none, 0},
        {"last_end", "INTEGER", false, none, 0},
        {"recurring", "INTEGER", true, "0", 0},
        {"dirty", "INTEGER", true, "0", 0},
        {"updated", "INTEGER", true, "0", 0}}},
      {"outbox",
       {{"id", "INTEGER", false, none, 1},
        {"calendar_id", "TEXT", true, none, 0},
        {"remote_id", "TEXT", true, none, 0},
        {"op", "TEXT", true, none, 0},
        {"etag", "TEXT", false, none, 0},
        {"payload", "TEXT", true, "''", 0},
        {"created", "INTEGER", true, none, 0},
        {"attempts", "INTEGER", true, "0", 0},
        {"last_error", "TEXT", false, none, 0}}},
      {"trash",
       {{"id", "INTEGER", false, none, 1},
        {"calendar_id", "TEXT", true, none, 0},
        {"uid", "TEXT", true, none, 0},
        {"summary", "TEXT", true, none, 0},
        {"ics", "TEXT", true, none, 0},
        {"deleted_at", "INTEGER", true, none, 0},
        {"reason", "TEXT", true, "'deleted'", 0}}},
      {"invites",
       {{"id", "TEXT", false, none, 1},
        {"uid", "TEXT", true, none, 0},
        {"ics", "TEXT", true, none, 0},
        {"source", "TEXT", true, none, 0},
        {"received", "INTEGER", true, none, 0},
        {"state", "TEXT", true, "'pending'", 0},
        {"responded", "TEXT", false, none, 0}}},
      {"journal",
       {{"id", "INTEGER", false, none, 1},
        {"ts", "INTEGER", true, none, 0},
        {"label", "TEXT", true, none, 0},
        {"entries", "TEXT", true, none, 0}}},
      {"settings", {{"key", "TEXT", false, none, 1}, {"value", "TEXT", true, none, 0}}},
  };

  // Sorting by rowid lists the tables as they were created. The _data, _idx, _docsize and _config
  // tables are made by FTS5 itself for objects_text. There is no _content table among them, which
  // means the index keeps no copy of the text it covers.
  EXPECT_EQ(strings(*raw_, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid"),
            (std::vector<std::string>{"accounts", "calendars", "objects", "outbox", "trash", "invites", "journal",
                                      "settings", "objects_text", "objects_text_data", "objects_text_idx",
                                      "objects_text_docsize", "objects_text_config", "objects_text_pending",
                                      "objects_brief", "objects_brief_pending"}));
  // The word index of search and the listing briefs, kept by triggers on objects.
  EXPECT_EQ(strings(*raw_, "SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type='trigger' ORDER BY name"),
            (std::vector<std::string>{"objects_brief_delete objects", "objects_brief_insert objects",
                                      "objects_brief_update objects", "objects_text_delete objects",
                                      "objects_text_insert objects", "objects_text_update objects"}));
  for (const auto& [table, columns] : expected) {
    SCOPED_TRACE(table);
    EXPECT_EQ(table_info(*raw_, table), columns);
  }

  // The three named indexes, exactly; the rest are SQLite's own for the
  // text primary keys and the UNIQUE constraints.
  EXPECT_EQ(strings(*raw_, "SELECT sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name"),
            (std::vector<std::string>{"CREATE INDEX objects_newest ON objects(first_start DESC, id)",
                                      "CREATE INDEX objects_range ON objects(calendar_id, first_start, last_end)",
                                      "CREATE INDEX objects_uid ON objects(uid)"}));
  // SQLite's automatic indexes have no SQL text, so they are recognised by the columns they cover.
  // Neither objects nor outbox shows an entry for its id: an INTEGER PRIMARY KEY is the row id
  // itself and needs no index.
  EXPECT_EQ(strings(*raw_,
                    "SELECT m.tbl_name || ':' || group_concat(i.name, ',') FROM sqlite_master m, "
                    "pragma_index_info(m.name) i WHERE m.type='index' AND m.sql IS NULL GROUP BY m.name "
                    "ORDER BY m.name"),
            (std::vector<std::string>{"accounts:id", "calendars:id", "calendars:account_id,remote_id", "invites:id",
                                      "objects:calendar_id,remote_id", "settings:key"}));
  // "from", "table" and "to" are SQL keywords and need the quotes. Just two references exist:
  // outbox, trash and journal rows name a calendar without being tied to it, so they can be
  // written for a calendar that has no row, and the cascade does not reach them.
  EXPECT_EQ(strings(*raw_,
                    "SELECT m.name || '.' || f.\"from\" || '->' || f.\"table\" || '.' || f.\"to\" || ' ' || "
                    "f.on_delete FROM sqlite_master m, pragma_foreign_key_list(m.name) f WHERE m.type='table' "
                    "ORDER BY m.name"),
            (std::vector<std::string>{"calendars.account_id->accounts.id CASCADE",
                                      "objects.calendar_id->calendars.id CASCADE"}));
  EXPECT_EQ(strings(*raw_, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // The file carries no schema number; the value stays at SQLite's default of 0, so it cannot be
  // used to tell which tables a file has.
  EXPECT_EQ(count("SELECT user_version FROM pragma_user_version"), 0);
}

// SQLite applies foreign keys per connection and leaves them off by default, so the refusal and
// the cascade both depend on the store turning them on when it opens.
TEST_F(StoreTest, ForeignKeysAreEnforcedAndCascade) {
  Calendar orphan;
  orphan.id = "nobody:1";
  orphan.account_id = "nobody";
  orphan.remote_id = "1";
  orphan.name = "x";
  auto refused = store().put_calendar(orphan);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "FOREIGN KEY constraint failed");
  // The SQLite error stays reachable by type beneath whatever context is added, so a caller need
  // not compare message texts.
  ASSERT_NE(refused.error().innermost<sqlite::SqliteError>(), nullptr);

  insert_object(ObjectRow("a"));
  // The object belongs to this calendar and has no delete call of its own here; it goes through
  // the cascade.
  ASSERT_TRUE(store().delete_calendar("local:personal"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM objects"), 0);
}

TEST_F(StoreTest, ReopeningKeepsData) {
  ASSERT_TRUE(store().set_setting("ui", "{\"theme\":\"dark\"}"));
  insert_object(ObjectRow("kept"));
  auto again = Store::open(db_path().string(), tz::Zone::utc());
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(*again->setting("ui"), std::optional<std::string>("{\"theme\":\"dark\"}"));
  EXPECT_TRUE(again->object_by_remote_id("local:personal", "kept")->has_value());
  // Still one account: opening a file that already has data adds none.
  EXPECT_EQ(again->accounts()->size(), 1u);
}

// The word index is part of the file: a file without it (an older one), or
// with a piece of it gone or changed, has it made again on open, with every
// row pending, and the other tables keep what they hold.
TEST_F(StoreTest, WordIndexIsMadeAgainOnOpenWhenMissing) {
  ASSERT_TRUE(store().set_setting("ui", "kept"));
  insert_object(ObjectRow("first").summary("Presupuesto anual"));
  // The rounds share one file, each starting from what the previous opening repaired. They cover
  // the whole index missing, one trigger missing, the pending table missing, and a trigger with
  // the right name but another body, which a check by name alone would let through.
  const char* damages[] = {
      "DROP TRIGGER objects_text_insert; DROP TRIGGER objects_text_delete; DROP TRIGGER objects_text_update; "
      "DROP TABLE objects_text;",
      "DROP TRIGGER objects_text_update;",
      "DROP TABLE objects_text_pending;",
      "DROP TRIGGER objects_text_insert; CREATE TRIGGER objects_text_insert AFTER INSERT ON objects BEGIN "
      "SELECT 1; END;",
  };
  // Only one connection of this process at a time: opening the file again
  // while one is open would drop that one's file locks (a close() drops
  // every lock the process holds on the file), which the shell's exits
  // then take for the last user gone.
  store_.reset();
  raw_.reset();
  // Counts the rows added so far. It also supplies each row's remote id and start: the first is
  // later-0 and starts at 1.
  int written = 0;
  for (const char* damage : damages) {
    SCOPED_TRACE(damage);
    // Another process damages it, then writes what the index misses.
    ASSERT_EQ(run_sqlite3(db_path(), damage), 0);
    // The calendar text is just X:y, so a hit on this row can come only from its summary column.
    ASSERT_EQ(run_sqlite3(db_path(), fmt::format("INSERT INTO objects(calendar_id,remote_id,uid,ics,summary,"
                                                 "first_start) VALUES('local:personal','later-{}','u','X:y',"
                                                 "'Presupuesto anual',{})",
                                                 written, written + 1)),
              0);
    ++written;
    auto again = Store::open(db_path().string(), tz::Zone::utc());
    ASSERT_TRUE(again) << again.error().full_text();
    // Nothing has been indexed since the opening, so these hits show that search also covers the
    // rows still pending.
    auto hits = again->search("presupuesto", -1);
    ASSERT_TRUE(hits) << hits.error().full_text();
    std::vector<std::string> found;
    for (const StoredObject& o : *hits) found.push_back(o.remote_id);
    std::vector<std::string> expected;
    // Hits come with the latest start first. After the third round, written is 3 and the expected
    // order is later-2, later-1, later-0, then first.
    for (int i = written - 1; i >= 0; --i) expected.push_back(fmt::format("later-{}", i));
    expected.push_back("first");
    EXPECT_EQ(found, expected);
    // Made empty, with every row pending: the opening reads no text.
    EXPECT_EQ(*again->unindexed_rows(), written + 1);
    // The limit of 1000 is far above the five rows this test reaches at most, so one call leaves
    // nothing pending. The search after it must then find as many rows as before, this time
    // through the index.
    EXPECT_EQ(*again->index_pending(1000), 0);
    hits = again->search("presupuesto", -1);
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->size(), expected.size());
    EXPECT_EQ(*again->setting("ui"), std::optional<std::string>("kept"));
    auto raw = sqlite::Connection::open(db_path().string());
    ASSERT_TRUE(raw);
    raw_ = std::make_unique<sqlite::Connection>(std::move(*raw));
    EXPECT_EQ(count("SELECT COUNT(*) FROM objects"), written + 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name LIKE 'objects_text_%' AND "
                    "sql NOT LIKE '%BEGIN SELECT 1; END%'"),
              3);
    raw_.reset();
  }
}

// The number moves when some other connection commits, never for the connection's own commits.
// Comparing it with an earlier reading therefore tells outside changes from the store's own, but
// only between readings taken on the same connection.
TEST_F(StoreTest, DataVersionMovesOnlyForOtherConnections) {
  auto before = store().data_version();
  ASSERT_TRUE(before);
  ASSERT_TRUE(store().set_setting("k", "ours"));
  EXPECT_EQ(*store().data_version(), *before) << "our own commit";

  ASSERT_EQ(run_sqlite3(db_path(), "INSERT INTO settings(key,value) VALUES('other','process');"), 0);
  auto after = store().data_version();
  EXPECT_NE(*after, *before) << "another process committed";
  EXPECT_EQ(*store().setting("other"), std::optional<std::string>("process"));
  EXPECT_EQ(*store().data_version(), *after) << "reading changes nothing";
}

TEST_F(StoreTest, WaitsForAnotherProcessHoldingTheWriteLock) {
  // The shell takes the write lock and says so; our write, started then,
  // must wait for the shell's commit instead of failing as busy.
  int to_shell[2], from_shell[2];
  // O_CLOEXEC keeps the pipe ends out of the child, except for the two that dup2 copies to its
  // stdin and stdout, since the copies do not inherit the flag. Otherwise the shell would hold the
  // write end of its own input and could not see it close.
  ASSERT_EQ(::pipe2(to_shell, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_shell, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_shell[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_shell[1], 1);
  std::string program = "sqlite3", file = db_path().string();
  std::vector<char*> argv = {program.data(), file.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ), 0);
  // The child has its own copies by now, so its two ends are closed here. With no writer left in
  // this process, a shell that exits early makes the read below return 0, and the test fails
  // instead of hanging.
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_shell[0]);
  ::close(from_shell[1]);

  // BEGIN IMMEDIATE takes the write lock at once. The SELECT runs after it, so its output is the
  // sign that the lock is held.
  const std::string hold = "BEGIN IMMEDIATE;\nINSERT INTO settings VALUES('shell','1');\nSELECT 'held';\n";
  ASSERT_EQ(::write(to_shell[1], hold.data(), hold.size()), static_cast<ssize_t>(hold.size()));
  std::string seen;
  char buf[64];
  // A read may return just part of the word, so the pieces are gathered until "held" is complete.
  while (seen.find("held") == std::string::npos) {
    ssize_t n = ::read(from_shell[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    seen.append(buf, static_cast<std::size_t>(n));
  }

  Result<void> ours;
  // The write needs a thread of its own because it may block until the COMMIT that this thread
  // sends next. The result is read only after join, so the two threads do not touch it at the same
  // time.
  std::thread writer([&] { ours = store().set_setting("ours", "1"); });
  const std::string release = "COMMIT;\n.quit\n";
  ASSERT_EQ(::write(to_shell[1], release.data(), release.size()), static_cast<ssize_t>(release.size()));
  ::close(to_shell[1]);
  writer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(from_shell[0]);

  ASSERT_TRUE(ours) << ours.error().full_text();
  // The shell's row proves that its transaction was committed and not pushed aside by ours.
  EXPECT_EQ(*store().setting("shell"), std::optional<std::string>("1"));
}

// Neither folder exists beforehand, so both levels have to be created, and both must come out
// private, not just the last one.
TEST(StoreOpen, CreatesPrivateDataFolders) {
  TempDir dir;
  // With this mask a folder made in the usual way would be 0755, so 0700 has to be asked for by
  // the store. The mask belongs to the whole process and is put back before any assertion can
  // leave the test.
  const mode_t old_mask = ::umask(022);
  auto store = Store::open((dir.path() / "data" / "zumbrelcalendar" / "calendar.db").string(), tz::Zone::utc());
  ::umask(old_mask);
  ASSERT_TRUE(store) << store.error().full_text();
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "data").c_str(), &st), 0);
  // The mask 07777 drops the file type from st_mode and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((dir.path() / "data" / "zumbrelcalendar").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// The database and the write-ahead log and shared memory SQLite makes
// beside it are the user's alone, whatever the umask; a database an older
// version left readable by others is narrowed when it opens.
TEST(StoreOpen, DatabaseFilesAreTheUsersAlone) {
  TempDir dir;
  const auto db = dir.path() / "calendar.db";
  // The second pass opens the file the first one left behind, after widening it to 0644, so the
  // order of the two values matters.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing database" : "new database");
    if (existing) std::filesystem::permissions(db, std::filesystem::perms(0644));
    // A mask of 0 takes no bits away, so the 0600 expected below must come from the store and not
    // from the environment.
    const mode_t old_mask = ::umask(0);
    auto store = Store::open(db.string(), tz::Zone::utc());
    ::umask(old_mask);
    ASSERT_TRUE(store) << store.error().full_text();
    ASSERT_TRUE(store->set_setting("k", "v"));  // the log and shared memory exist while it is open
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st {};
      ASSERT_EQ(::stat((db.string() + suffix).c_str(), &st), 0) << suffix;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << suffix;
    }
  }
}

// Only folders the store makes itself become private. One that was already there, perhaps shared
// with other programs, keeps its 0755.
TEST(StoreOpen, LeavesAnExistingFolderAlone) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "shared");
  // Set explicitly because the mode create_directory gives depends on the umask of whoever runs
  // the test.
  std::filesystem::permissions(dir.path() / "shared", std::filesystem::perms(0755));
  ASSERT_TRUE(Store::open((dir.path() / "shared" / "calendar.db").string(), tz::Zone::utc()));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(StoreOpen, Failures) {
  TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "x";
  std::ofstream(dir.path() / "garbage.db") << std::string(4096, 'g');

  // The path needs a folder where a plain file stands, so this fails while creating folders,
  // before SQLite is involved, and the text is the system's own.
  auto under_file = Store::open((dir.path() / "plain-file" / "sub" / "calendar.db").string(), tz::Zone::utc());
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().full_text(), "Not a directory");

  const std::string folder_path = dir.path().string();
  auto folder = Store::open(folder_path, tz::Zone::utc());
  ASSERT_FALSE(folder);
  // short_text gives the outer context alone, while full_text adds the cause after a colon.
  EXPECT_EQ(folder.error().short_text(), "abrir " + folder_path);
  EXPECT_EQ(folder.error().full_text(), "abrir " + folder_path + ": unable to open database file");

  auto garbage = Store::open((dir.path() / "garbage.db").string(), tz::Zone::utc());
  ASSERT_FALSE(garbage);
  // SQLite does not read the file when it opens it, only at the first statement. The error
  // therefore comes from a later step and lacks the "abrir" context seen above.
  EXPECT_EQ(garbage.error().full_text(), "file is not a database");
}

// The store's statements need RETURNING (SQLite 3.35) and the trigram
// tokenizer (3.34): an older library is refused when the store opens.
TEST(StoreOpen, RefusesAnOldSqlite) {
  struct Case {
    // SQLite's number is major * 1000000 + minor * 1000 + patch, so 3'034'001 reads as 3.34.1.
    int version;
    const char* error;  // empty: accepted
  };
  // 3'035'000 is the lowest version accepted. 4'000'000 guards against comparing the parts
  // separately: its minor number 0 is below 35, yet the version is newer.
  const Case cases[] = {
      {3'024'000, "SQLite 3.24.0 es demasiado antigua: hace falta 3.35.0 o posterior"},
      {3'034'001, "SQLite 3.34.1 es demasiado antigua: hace falta 3.35.0 o posterior"},
      {3'035'000, ""},
      {3'040'001, ""},
      {4'000'000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto checked = sqlite::check_library_version(c.version);
    if (*c.error == '\0') {
      EXPECT_TRUE(checked);
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().full_text(), c.error);
  }
  EXPECT_TRUE(sqlite::check_library_version(sqlite::library_version()));  // the one this test runs on
}

}  // namespace
