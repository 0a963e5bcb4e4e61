// The synchronisation run of one account against scripted providers, on a
// real store and vault in a temporary folder: every answer of the push, the
// calendar-list reconciliation, the pull, the account row, and the locks.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "engine_fixture.h"
#include "vault/lockfile.h"
#include "base/log.h"
#include "subprocess.h"

namespace {

using namespace engine_test;
using namespace std::chrono_literals;

// The calendar SetUp creates, and the remote id the fixture gives it. The two belong together: a
// listing that names other calendars but leaves out `/remote/dav:a/` makes the run remove `dav:a`,
// so a scripted listing has to carry this id for the calendar to reach the pull.
constexpr const char* kCal = "dav:a";
constexpr const char* kCalRemote = "/remote/dav:a/";

// Sets the id and the name and leaves colour, read-only and default flags as the struct has them.
// Tests that care about those fields set them on the result before scripting it.
RemoteCalendar remote_calendar(std::string remote_id, std::string name = "A") {
  RemoteCalendar r;
  r.remote_id = std::move(remote_id);
  r.name = std::move(name);
  return r;
}

// An empty `etag` stands for a server that returned no tag, an empty `ics` for one that sent no
// copy of its own. `dropped` marks an answer after which the object must not stay in the store,
// though the push still counts as done.
PutResult written(std::string remote_id, std::optional<std::string> etag, std::optional<std::string> ics = {},
                  bool dropped = false) {
  return PutResult{std::move(remote_id), std::move(etag), std::move(ics), dropped};
}

// The warnings the engine logs while it lives.
class EngineLog {
 public:
  // The ring holds 64 messages and overwrites the oldest after that, so a test that logs more
  // would lose its first lines. The bare `%v` pattern leaves out time, level and logger name,
  // which lets tests compare whole lines with the expected text.
  EngineLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    sink_->set_pattern("%v");
    zlog::module("zentcal_core::engine")->sinks().push_back(sink_);
  }
  // The logger is shared and outlives this object, so the sink has to come off again or later
  // tests would keep writing into it. It is found by pointer, which leaves sinks added by others
  // in place.
  ~EngineLog() {
    auto& sinks = zlog::module("zentcal_core::engine")->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  // The messages, without the line break the formatter adds.
  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& l : lines)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return lines;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Runs a step of the test on the thread that logs a warning beginning with
// `prefix`, the first time it does: how a test makes a change in the middle
// of a pull, which calls no provider between the writes it makes.
class StepOnWarning : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  // The null mutex matters: the base sink holds its mutex while `sink_it_` runs, and a step that
  // makes the engine log again would come back into this same sink on the same thread. A real
  // mutex would then deadlock.
  StepOnWarning(std::string prefix, std::function<void()> step) : prefix_(std::move(prefix)), step_(std::move(step)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // An empty `step_` means the step has run already, so later matching messages pass by. The
    // payload is a view without a terminating zero, hence the explicit length.
    if (!step_ || !std::string_view(msg.payload.data(), msg.payload.size()).starts_with(prefix_)) return;
    // The step is taken out and the member cleared before the call, so a message logged from
    // inside the step finds nothing to run and cannot recurse. The explicit null is needed because
    // a moved-from `std::function` may still hold something.
    auto step = std::move(step_);
    step_ = nullptr;
    step();
  }
  void flush_() override {}

 private:
  std::string prefix_;
  std::function<void()> step_;
};

// Installs a StepOnWarning on the engine's logger for the scope's life.
class StepDuringWarning {
 public:
  StepDuringWarning(std::string prefix, std::function<void()> step)
      : sink_(std::make_shared<StepOnWarning>(std::move(prefix), std::move(step))) {
    zlog::module("zentcal_core::engine")->sinks().push_back(sink_);
  }
  // Taking the sink off at the end of the scope also ends the life of the step, which usually
  // captures locals of the test by reference. Declare the object after those locals, so that it
  // goes first.
  ~StepDuringWarning() {
    auto& sinks = zlog::module("zentcal_core::engine")->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }

 private:
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

// Scripted answers are used up in the order they were queued, so a test scripts them in the order
// the run asks: pushes, then the calendar list, then one pull for each enabled calendar. The
// fake's call record grows for the whole test, across runs and table rows, which is why some
// checks look at the last call or compare sizes before and after.
class SyncRunTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    account_ = add_account("dav", "caldav", {{"url", "https://dav.example/"}, {"user", "u"}});
    calendar_ = add_calendar(kCal, "dav");
  }

  // An object with a queued push, as a local edit leaves it.
  void queued(const std::string& remote_id, const std::string& ics, std::optional<std::string> etag,
              const std::string& calendar = kCal) {
    // Dirty flag and outbox entry are set as a pair, with the same tag in both, because the push
    // reads the entry while the pull spares what is queued. The asserts in this helper return from
    // the helper alone, not from the test that called it.
    ASSERT_TRUE(store().put_object(calendar, remote_id, etag, ics, Dirty::yes));
    ASSERT_TRUE(store().queue_outbox(calendar, remote_id, OutboxOp::put, etag));
  }

  // A local edit through the engine, as a command makes it.
  void edit(const std::string& remote_id, const std::string& ics) {
    // The row is read fresh on each call, so an edit made in the middle of a run starts from what
    // the store holds at that moment. The commit replaces the whole text with the parsed `ics` and
    // queues the push itself.
    auto before = object(kCal, remote_id);
    ASSERT_TRUE(before);
    auto where = target(kCal);
    auto done = engine().commit(where.calendar, where.account, {*before}, parse(ics), "update");
    ASSERT_TRUE(done) << done.error().full_text();
  }

  // The rest of an uneventful run: the listing names the calendar, its pull brings nothing.
  void script_quiet_rest() {
    // Covers exactly one enabled calendar. A test with more of them adds one `script_sync` for
    // each, and a test whose push stops the run must not call this, or the unused answers would
    // wait for the next run.
    caldav_->script_list_calendars(std::vector<RemoteCalendar>{remote_calendar(kCalRemote)});
    caldav_->script_sync(SyncChanges{});
  }

  SyncReport run() { return engine().sync_account("dav"); }

  // A local deletion through the engine, as a command makes it; its journal id.
  std::int64_t remove(const std::string& remote_id) {
    // Uses EXPECT because the fatal ASSERT macros work only in functions returning void. After a
    // failure it returns 0 in place of a journal id. An empty VCalendar as the new content is what
    // makes the commit a deletion.
    auto before = object(kCal, remote_id);
    EXPECT_TRUE(before);
    if (!before) return 0;
    auto where = target(kCal);
    auto done = engine().commit(where.calendar, where.account, {*before}, VCalendar{}, "delete");
    EXPECT_TRUE(done) << done.error().full_text();
    return done ? *done : 0;
  }

  // A new event through the engine; its journal id.
  std::int64_t create(const std::string& ics) {
    // An empty list of previous rows makes the commit a creation. The engine picks the object's
    // id, so a test that needs it afterwards reads it from the outbox or the store.
    auto where = target(kCal);
    auto done = engine().commit(where.calendar, where.account, {}, parse(ics), "create");
    EXPECT_TRUE(done) << done.error().full_text();
    return done ? *done : 0;
  }

  // The calendar as the fixture made it, without objects or queued pushes: a table's next row.
  void reset_calendar() {
    // Deleting and adding the calendar gives the next row a fresh sync state too. Trash items and
    // recorded provider calls are dealt with separately: tables that count trash items empty it in
    // a step of their own.
    ASSERT_TRUE(store().delete_calendar(kCal));
    calendar_ = add_calendar(kCal, "dav");
  }

  std::vector<TrashItem> trash() {
    auto items = store().trash_items();
    EXPECT_TRUE(items);
    return items ? *items : std::vector<TrashItem>{};
  }

  // Returns copies in call order. A put records calendar id, object id, tag, text and `new` or
  // `old`, so `args[4]` tells a creation from an update. A sync records calendar id, the state as
  // JSON, and then the known tags as `id=tag`, with `-` where there is none.
  std::vector<FakeCall> calls_of(const std::string& op) {
    std::vector<FakeCall> found;
    for (auto& c : caldav_->calls())
      if (c.op == op) found.push_back(c);
    return found;
  }

  Account account_;
  Calendar calendar_;
};

// ---- push: accepted writes and deletions ----

TEST_F(SyncRunTest, AcceptedWriteTakesTheServersIdAndTagAndComesClean) {
  const std::string text = event_ics("u1", "Uno");
  struct Case {
    const char* name;
    PutResult answer;
    const char* stored_id;
    std::string stored_text;
  };
  // Without a server copy the local text stays and only id and tag change. With one, the server's
  // text replaces it: the third row pushes `Uno` and ends with `Del servidor`. The check for a
  // single row shows that a new id renames the object rather than leaving a second one beside it.
  const Case cases[] = {
      {"same id", written("/remote/dav:a/u1.ics", "e2"), "/remote/dav:a/u1.ics", text},
      {"new id, no copy", written("/remote/dav:a/srv.ics", "e2"), "/remote/dav:a/srv.ics", text},
      {"new id, server copy", written("/remote/dav:a/srv.ics", "e2", event_ics("u1", "Del servidor")),
       "/remote/dav:a/srv.ics", event_ics("u1", "Del servidor")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_calendar();
    queued("/remote/dav:a/u1.ics", text, std::nullopt);
    caldav_->script_put(c.answer);
    script_quiet_rest();
    SyncReport report = run();
    EXPECT_EQ(report.pushed, 1u);
    // The text after `<<` is evaluated only when the check fails, which here means that `error`
    // holds a value, so the dereference is valid. The same form is used throughout the file.
    EXPECT_FALSE(report.error) << *report.error;
    auto rows = objects(kCal);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].remote_id, c.stored_id);
    EXPECT_EQ(rows[0].etag, "e2");
    EXPECT_EQ(rows[0].ics, c.stored_text);
    EXPECT_FALSE(rows[0].dirty);
    EXPECT_TRUE(outbox().empty());
  }
  // Each write was a creation: no tag yet.
  for (const auto& put : calls_of("put")) EXPECT_EQ(put.args[4], "new");
}

TEST_F(SyncRunTest, PutSendsTheStoredTagAndMarksPendingIdsAsNew) {
  queued("/remote/dav:a/old.ics", event_ics("u1", "Uno"), "e1");
  // The pending object carries a tag on purpose: `e9` alone would make it an update, yet the call
  // must be marked `new`. The id prefix decides before the tag does.
  queued("pending:abc", event_ics("u2", "Dos"), "e9");
  caldav_->script_put(written("/remote/dav:a/old.ics", "e2"));
  caldav_->script_put(written("/remote/dav:a/u2.ics", "f1"));
  script_quiet_rest();
  run();
  auto puts = calls_of("put");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].args,
            (std::vector<std::string>{kCalRemote, "/remote/dav:a/old.ics", "e1", event_ics("u1", "Uno"), "old"}));
  EXPECT_EQ(puts[1].args[1], "pending:abc");
  EXPECT_EQ(puts[1].args[4], "new");
  EXPECT_TRUE(object(kCal, "/remote/dav:a/u2.ics"));
  EXPECT_FALSE(object(kCal, "pending:abc"));
}

TEST_F(SyncRunTest, AcceptedDeletionAndDroppedWriteCountAsPushed) {
  // The deletion is queued with no stored object behind it, so the id and the tag `e7` sent to the
  // server can come from nowhere but the entry.
  ASSERT_TRUE(store().queue_outbox(kCal, "/remote/dav:a/gone.ics", OutboxOp::remove, std::string("e7")));
  queued("/remote/dav:a/u1.ics", event_ics("u1", "Uno"), "e1");
  caldav_->script_delete({});
  caldav_->script_put(written("/remote/dav:a/u1.ics", std::nullopt, std::nullopt, /*dropped=*/true));
  script_quiet_rest();
  SyncReport report = run();
  // One deletion plus one dropped write make 2. The dropped write also removes its object from the
  // store, so neither a row nor an entry is left behind.
  EXPECT_EQ(report.pushed, 2u);
  EXPECT_EQ(calls_of("delete").at(0).args, (std::vector<std::string>{kCalRemote, "/remote/dav:a/gone.ics", "e7"}));
  EXPECT_TRUE(objects(kCal).empty());
  EXPECT_TRUE(outbox().empty());
}

TEST_F(SyncRunTest, EntryWhoseObjectIsGoneIsDroppedUncounted) {
  // A put entry without an object has no text to send. The run must delete the entry without
  // calling the provider and without counting it as pushed or as a conflict, otherwise it would
  // come up again in each run.
  ASSERT_TRUE(store().queue_outbox(kCal, "/remote/dav:a/nothing.ics", OutboxOp::put, std::nullopt));
  script_quiet_rest();
  SyncReport report = run();
  EXPECT_EQ(report.pushed, 0u);
  EXPECT_EQ(report.conflicts, 0u);
  EXPECT_TRUE(calls_of("put").empty());
  EXPECT_TRUE(outbox().empty());
}

TEST_F(SyncRunTest, OnlyThisAccountsEntriesArePushedDisabledCalendarsIncluded) {
  add_account("other", "caldav");
  add_calendar("other:x", "other");
  Calendar off = add_calendar("dav:off", "dav");
  // Disabling stops the pull of a calendar but not its push: a change made before it was switched
  // off still has to reach the server.
  off.enabled = false;
  ASSERT_TRUE(store().put_calendar(off));
  queued("/o/1.ics", event_ics("o1", "Ajeno"), std::nullopt, "other:x");
  queued("/off/1.ics", event_ics("f1", "Apagado"), std::nullopt, "dav:off");
  caldav_->script_put(written("/off/1.ics", "e1"));
  // The listing names the disabled calendar as well. By then its push has been accepted and
  // nothing is queued for it, so leaving it out would have the reconciliation remove it.
  caldav_->script_list_calendars(
      std::vector<RemoteCalendar>{remote_calendar(kCalRemote), remote_calendar(off.remote_id)});
  caldav_->script_sync(SyncChanges{});  // the enabled calendar only
  SyncReport report = run();
  EXPECT_FALSE(report.error) << *report.error;
  EXPECT_EQ(report.pushed, 1u);
  ASSERT_EQ(calls_of("put").size(), 1u);
  EXPECT_EQ(calls_of("put")[0].args[1], "/off/1.ics");
  // The entry of the other account stays queued for that account's own run. Were it sent here, it
  // would go to the wrong provider.
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].calendar_id, "other:x");
  ASSERT_EQ(calls_of("sync").size(), 1u);
  EXPECT_EQ(calls_of("sync")[0].args[0], kCalRemote);
}

// ---- push: an edit made while its push is in flight ----

TEST_F(SyncRunTest, EditDuringThePushStaysDirtyAndGoesInTheNextRun) {
  const std::string first = event_ics("u1", "Primera");
  const std::string newer = event_ics("u1", "Segunda");
  struct Case {
    const char* name;
    PutResult answer;
  };
  // The server-copy row is where an edit used to be lost: the old row was
  // deleted before its text was compared with what had been pushed.
  const Case cases[] = {
      {"no server copy", written("/remote/dav:a/srv.ics", "e2")},
      {"server copy, same id", written("/remote/dav:a/u1.ics", "e2", event_ics("u1", "Servidor"))},
      {"server copy, new id", written("/remote/dav:a/srv.ics", "e2", event_ics("u1", "Servidor"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_calendar();
    queued("/remote/dav:a/u1.ics", first, std::nullopt);
    // The hook runs once, inside the provider call: the request already carries `Primera`, and the
    // edit is stored before the engine sees the answer. The second run of the loop therefore
    // pushes without another edit coming in.
    caldav_->during("put", [&] { edit("/remote/dav:a/u1.ics", newer); });
    caldav_->script_put(c.answer);
    script_quiet_rest();
    EXPECT_EQ(run().pushed, 1u);

    auto rows = objects(kCal);
    ASSERT_EQ(rows.size(), 1u);
    // Traced for the new id: `Primera` is pushed, `Segunda` is stored meanwhile, and the answer
    // says `srv.ics` with `e2`. The row must end as `srv.ics`, `e2`, still dirty, with `Segunda`
    // in it, and the single entry must follow to the new id. A server copy must not overwrite the
    // newer text.
    const StoredObject& now = rows[0];
    EXPECT_EQ(now.remote_id, c.answer.remote_id);
    EXPECT_EQ(now.etag, "e2");
    EXPECT_TRUE(now.dirty);
    EXPECT_NE(now.ics.find("SUMMARY:Segunda"), std::string::npos);
    auto queue = outbox();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].remote_id, c.answer.remote_id);

    // The next run pushes the newer text under the new id and tag.
    caldav_->script_put(written(c.answer.remote_id, "e3"));
    script_quiet_rest();
    EXPECT_EQ(run().pushed, 1u);
    const FakeCall last = calls_of("put").back();
    EXPECT_EQ(last.args[1], c.answer.remote_id);
    // The tag from the first answer goes out with the second push. With the older tag, or none,
    // the server would see a conflict with the user's own earlier write.
    EXPECT_EQ(last.args[2], "e2");
    EXPECT_NE(last.args[3].find("SUMMARY:Segunda"), std::string::npos);
    EXPECT_FALSE(object(kCal, c.answer.remote_id)->dirty);
    EXPECT_TRUE(outbox().empty());
  }
}

// ---- push: refusals ----

TEST_F(SyncRunTest, RefusedWritesGoToTheTrashWithTheirReasons) {
  const std::string text = event_ics("u1", "Uno");
  struct Case {
    const char* name;
    SyncError error;
    const char* reason;
    bool kept;         // the object stays (tag "conflict", clean)
    bool state_reset;  // the calendar's next pull is a full listing
    std::uint64_t conflicts;
  };
  // The refused text goes to the trash in all three rows. A conflict keeps the object as a
  // placeholder and clears the sync state, so a full listing can bring the server's version. A
  // missing object is removed and the state stays. A read-only refusal removes the object and
  // clears the state, and is not counted as a conflict.
  const Case cases[] = {
      {"conflict", SyncError::conflict(), "conflict", true, true, 1},
      {"gone", SyncError::not_found(), "gone", false, false, 1},
      {"read-only", SyncError::read_only(), "readonly", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_calendar();
    for (const auto& item : trash()) ASSERT_TRUE(store().take_trash_item(item.id));
    // A known state makes a reset visible: the pull of the same run sends `{}` if the refusal
    // cleared it and the `t1` token if it did not.
    ASSERT_TRUE(store().set_sync_state(kCal, {{"syncToken", "t1"}}));
    queued("/remote/dav:a/u1.ics", text, "e1");
    caldav_->script_put(tl::unexpected(c.error));
    script_quiet_rest();
    SyncReport report = run();
    EXPECT_FALSE(report.error) << *report.error;
    EXPECT_EQ(report.conflicts, c.conflicts);
    EXPECT_EQ(report.pushed, 0u);
    auto items = trash();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].reason, c.reason);
    EXPECT_EQ(items[0].uid, "u1");
    auto left = object(kCal, "/remote/dav:a/u1.ics");
    EXPECT_EQ(left.has_value(), c.kept);
    if (left) {
      // The word `conflict` takes the place of a server tag. It differs from the tag the server
      // will report, so the next listing treats the object as changed.
      EXPECT_EQ(left->etag, "conflict");
      EXPECT_FALSE(left->dirty);
    }
    EXPECT_TRUE(outbox().empty());
    // The pull of the same run already starts from the empty state.
    EXPECT_EQ(calls_of("sync").back().args[1], c.state_reset ? "{}" : R"({"syncToken":"t1"})");
  }
}

TEST_F(SyncRunTest, FifthFailedAttemptTrashesTheTextAndDropsTheEntry) {
  EngineLog log;
  queued("/remote/dav:a/u1.ics", event_ics("u1", "Uno"), "e1");
  for (int attempt = 1; attempt <= 5; ++attempt) {
    SCOPED_TRACE(attempt);
    caldav_->script_put(tl::unexpected(SyncError::other("500 Internal")));
    script_quiet_rest();
    SyncReport report = run();
    EXPECT_FALSE(report.error);
    auto queue = outbox();
    if (attempt < 5) {
      ASSERT_EQ(queue.size(), 1u);
      // Attempts count up by one for each run, and the entry keeps the last error text. The first
      // four failures leave the trash empty; the fifth moves the text there and deletes the entry.
      // None of the five makes the run itself fail.
      EXPECT_EQ(queue[0].attempts, attempt);
      EXPECT_EQ(queue[0].last_error, "500 Internal");
      EXPECT_TRUE(trash().empty());
    } else {
      EXPECT_TRUE(queue.empty());
      ASSERT_EQ(trash().size(), 1u);
      EXPECT_EQ(trash()[0].reason, "failed");
    }
  }
  EXPECT_TRUE(object(kCal, "/remote/dav:a/u1.ics"));  // the object itself stays
  auto lines = log.lines();
  // One warning per failed attempt, the last included, so five runs give five identical lines.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "subir /remote/dav:a/u1.ics: 500 Internal"), 5);
}

// The event is still on the server: the user must learn so and keep what
// was deleted, to put it back or delete it again.
TEST_F(SyncRunTest, DeletionGivenUpKeepsItsTextInTheTrashAndSaysSo) {
  const std::string text = event_ics("u1", "Uno");
  // The object starts clean, as on the server, and the deletion goes through the engine. The row
  // is gone from the store from then on, so its text has to be kept elsewhere until the server has
  // accepted the deletion.
  stored(kCal, "/remote/dav:a/u1.ics", text, "e1");
  remove("/remote/dav:a/u1.ics");
  for (int attempt = 1; attempt <= 5; ++attempt) {
    SCOPED_TRACE(attempt);
    caldav_->script_delete(tl::unexpected(SyncError::other("500 Internal")));
    script_quiet_rest();
    SyncReport report = run();
    if (attempt < 5) {
      // Four failures stay quiet and keep the entry, since the deletion may still succeed. The
      // trash is empty so far because the user has no need to act yet.
      EXPECT_FALSE(report.error) << *report.error;
      ASSERT_EQ(outbox().size(), 1u);
      EXPECT_TRUE(trash().empty());
      continue;
    }
    ASSERT_TRUE(report.error);
    // Unlike a write that is given up, a deletion that is given up becomes the error of the run.
    // The message names the event by its summary, `Uno`, not by its remote id.
    EXPECT_EQ(*report.error, "no se pudo borrar en el servidor: Uno");
    EXPECT_EQ(report.error_kind, SyncErrorKind::other);
    EXPECT_EQ(report.pushed, 0u);
    EXPECT_TRUE(outbox().empty());
    auto items = trash();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].reason, "failed");
    EXPECT_EQ(items[0].uid, "u1");
    // Taking the item removes it from the trash and returns it. The text has to be the stored one
    // byte for byte, because it is what the user would put back.
    auto restored = store().take_trash_item(items[0].id);
    ASSERT_TRUE(restored && *restored);
    EXPECT_EQ((*restored)->ics, text);
  }
  EXPECT_EQ((*store().account("dav"))->last_error, "other");
}

TEST_F(SyncRunTest, AuthOrOfflineStopsTheRunBeforeTheListAndThePull) {
  struct Case {
    const char* name;
    SyncError error;
    SyncErrorKind kind;
    const char* stored;
  };
  const Case cases[] = {
      {"auth", SyncError::auth("401"), SyncErrorKind::auth, "auth"},
      {"offline", SyncError::offline("refused"), SyncErrorKind::offline, "offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets a known good row at the start of each case: time 1000 and no error. The failure below
    // must then change the error and leave the time alone.
    ASSERT_TRUE(store().set_sync_result("dav", 1000, std::nullopt));
    // The second case queues the same object again over the entry the first case left. One entry
    // remains, so the size check further down holds for both cases.
    queued("/remote/dav:a/u1.ics", event_ics("u1", "Uno"), "e1");
    caldav_->script_put(tl::unexpected(c.error));
    const auto before = caldav_->calls().size();
    SyncReport report = run();
    EXPECT_EQ(report.error, c.error.text());
    EXPECT_EQ(report.error_kind, c.kind);
    EXPECT_EQ(caldav_->calls().size(), before + 1);  // the put alone
    ASSERT_EQ(outbox().size(), 1u);
    // Neither a refused login nor a lost connection says anything about the entry, so the attempt
    // is not counted. Otherwise five runs without a network would push the user's change into the
    // trash.
    EXPECT_EQ(outbox()[0].attempts, 0);
    auto row = store().account("dav");
    EXPECT_EQ((*row)->last_error, c.stored);
    EXPECT_EQ((*row)->last_sync, 1000);  // a failure records no time
  }
}

// ---- the run as a whole ----

TEST_F(SyncRunTest, ReportJsonHasTheSevenKeysInOrder) {
  // Absent values are written as null instead of being left out, so a reader finds the same keys
  // for success and failure. The comparison is on the dumped string, which makes the key order
  // part of the contract.
  SyncReport ok{"dav", 1, 2, 3, 4, std::nullopt, std::nullopt};
  EXPECT_EQ(sync_report_json(ok).dump(),
            R"({"accountId":"dav","pushed":1,"pulled":2,"deleted":3,"conflicts":4,"error":null,"errorKind":null})");
  SyncReport failed{"dav", 0, 0, 0, 0, "sin conexión: x", SyncErrorKind::vault_locked};
  EXPECT_EQ(sync_report_json(failed).dump(), R"({"accountId":"dav","pushed":0,"pulled":0,"deleted":0,"conflicts":0,)"
                                             R"("error":"sin conexión: x","errorKind":"vault-locked"})");
}

TEST_F(SyncRunTest, OutcomesOnTheAccountRow) {
  // The local account has nothing to bring in line and succeeds.
  const auto before = Store::system_now();
  SyncReport local = engine().sync_account("local");
  EXPECT_EQ(local, (SyncReport{"local", 0, 0, 0, 0, std::nullopt, std::nullopt}));
  EXPECT_GE(*(*store().account("local"))->last_sync, before);

  SyncReport missing = engine().sync_account("nadie");
  // An unknown account gives an ordinary report with an error in it, not an exception, so callers
  // treat it like any other failed run.
  EXPECT_EQ(missing.error, "cuenta nadie no existe");
  EXPECT_EQ(missing.error_kind, SyncErrorKind::other);

  // A provider that cannot be built is an "other" failure with its text.
  caldav_->fail_construction(CoreError::message("dirección inválida"));
  SyncReport unbuilt = run();
  EXPECT_EQ(unbuilt.error, "dirección inválida");
  EXPECT_EQ(unbuilt.error_kind, SyncErrorKind::other);
  EXPECT_EQ((*store().account("dav"))->last_error, "other");
}

TEST_F(SyncRunTest, SuccessClearsTheLastErrorAndRecordsTheInjectedTime) {
  // The account starts with an earlier failure and no time at all, the opposite of what a success
  // must leave behind.
  ASSERT_TRUE(store().set_sync_result("dav", std::nullopt, std::string("offline")));
  script_quiet_rest();
  SyncClock clock = SyncClock::system();
  // Only the wall clock is replaced; the steady clock and the pause stay those of the system. The
  // fixed value lets the stored time be compared exactly.
  clock.unix_now = [] { return std::int64_t{1'700'000'000}; };
  SyncReport report = engine().sync_account("dav", clock);
  EXPECT_FALSE(report.error);
  auto row = *store().account("dav");
  EXPECT_EQ(row->last_sync, 1'700'000'000);
  EXPECT_FALSE(row->last_error);
}

TEST_F(SyncRunTest, SyncAllRunsEveryAccountButLocalInOrder) {
  Account second = add_account("dav2", "caldav");
  second.position = 20;
  ASSERT_TRUE(store().put_account(second));
  // Both accounts are served by the same fake, so the answers are queued in account order: listing
  // and pull for `dav`, then an empty listing for `dav2`, which has no calendar to pull. If the
  // accounts ran the other way round, each would get the other's answers.
  script_quiet_rest();
  caldav_->script_list_calendars(std::vector<RemoteCalendar>{});
  auto reports = engine().sync_all();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].account_id, "dav");
  EXPECT_EQ(reports[1].account_id, "dav2");
  EXPECT_FALSE(reports[0].error);
  EXPECT_FALSE(reports[1].error);
}

// ---- local changes beside a run ----

TEST_F(SyncRunTest, EditsMadeWhileThePullStoresAreKept) {
  stored(kCal, "/r/changed.ics", event_ics("c", "C"), "e1");
  stored(kCal, "/r/deleted.ics", event_ics("d", "D"), "e1");
  stored(kCal, "/r/absent.ics", event_ics("a", "A"), "e1");
  caldav_->script_list_calendars(std::vector<RemoteCalendar>{remote_calendar(kCalRemote)});
  SyncChanges changes;
  // The unreadable first object is where the edits come in: after the pull
  // read which objects had queued changes, before it wrote the rest.
  changes.changed = {{"/r/bad.ics", "no es iCalendar", "e1"},
                     {"/r/changed.ics", event_ics("c", "Del servidor"), "e2"}};
  // Each object takes a different path through the pull: `changed` is overwritten, `deleted` is
  // named as deleted, and `absent` is missing from the `present` list. The check for queued
  // changes has to hold on all three.
  changes.deleted = {"/r/deleted.ics"};
  changes.present = std::vector<std::string>{"/r/changed.ics"};
  caldav_->script_sync(changes);
  // The step must not come earlier than this warning. Edits made before the pull read the queue
  // would be protected by that first read, and the later check beside the write would go untested.
  StepDuringWarning edits("objeto /r/bad.ics ilegible", [&] {
    edit("/r/changed.ics", event_ics("c", "Mío"));
    edit("/r/deleted.ics", event_ics("d", "Mío"));
    edit("/r/absent.ics", event_ics("a", "Mío"));
  });
  SyncReport report = run();
  EXPECT_FALSE(report.error) << *report.error;
  // Skipped work is not counted: the unreadable object, the protected change and the two protected
  // removals leave both counters at 0.
  EXPECT_EQ(report.pulled, 0u);
  EXPECT_EQ(report.deleted, 0u);
  for (const char* id : {"/r/changed.ics", "/r/deleted.ics", "/r/absent.ics"}) {
    SCOPED_TRACE(id);
    auto row = object(kCal, id);
    ASSERT_TRUE(row);
    EXPECT_NE(row->ics.find("SUMMARY:Mío"), std::string::npos);
    EXPECT_TRUE(row->dirty);
  }
  EXPECT_EQ(outbox().size(), 3u);
}

TEST_F(SyncRunTest, FullListingNamingNoneOfTheObjectsMovesThemToTheTrash) {
  EngineLog log;
  stored(kCal, "/r/1.ics", event_ics("u1", "Uno"), "e1");
  stored(kCal, "/r/2.ics", event_ics("u2", "Dos"), "e1");
  // A pending object has never been on the server, so its absence from a listing says nothing. It
  // must survive while the two others go.
  stored(kCal, "pending:3", event_ics("u3", "Tres"), std::nullopt);
  caldav_->script_list_calendars(std::vector<RemoteCalendar>{remote_calendar(kCalRemote)});
  SyncChanges changes;
  // The list is present and not empty, yet matches neither stored object. With 2 of 2 server
  // objects missing, the run keeps their texts in the trash with reason `gone` and still counts
  // both as deleted.
  changes.present = std::vector<std::string>{"/r/unknown.ics"};
  caldav_->script_sync(changes);
  SyncReport report = run();
  EXPECT_FALSE(report.error) << *report.error;
  EXPECT_EQ(report.deleted, 2u);
  EXPECT_FALSE(object(kCal, "/r/1.ics"));
  EXPECT_FALSE(object(kCal, "/r/2.ics"));
  EXPECT_TRUE(object(kCal, "pending:3"));
  auto items = trash();
  ASSERT_EQ(items.size(), 2u);
  std::vector<std::string> uids;
  for (const auto& item : items) {
    EXPECT_EQ(item.reason, "gone");
    uids.push_back(item.uid);
  }
  std::sort(uids.begin(), uids.end());
  EXPECT_EQ(uids, (std::vector<std::string>{"u1", "u2"}));
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "el listado completo de dav:a no nombra ninguno de sus objetos: 2 a la papelera"),
            lines.end());
}

// A server fault that lists nothing once must not empty the calendar for
// good: the pass after it lists in full, and what the server still has
// comes back and leaves the trash.
TEST_F(SyncRunTest, FullListingThatNamedNoObjectIsFollowedByAFullOne) {
  constexpr int kObjects = 50;
  SyncChanges good;
  for (int i = 0; i < kObjects; ++i) {
    const std::string remote_id = fmt::format("/r/{}.ics", i);
    const std::string text = event_ics(fmt::format("u{}", i), fmt::format("Evento {}", i));
    stored(kCal, remote_id, text, "e1");
    good.changed.push_back({remote_id, text, "e1"});
  }
  // The optional has to hold a vector before the loop can append to it. Once filled, the answer is
  // a complete listing: 50 changed objects and the same 50 ids as present.
  good.present = std::vector<std::string>();
  for (const RemoteObject& o : good.changed) good.present->push_back(o.remote_id);
  good.state = {{"syncToken", "t2"}};
  ASSERT_TRUE(store().set_sync_state(kCal, {{"syncToken", "t1"}}));
  // An edit of the user's that an earlier push found gone: not a copy of
  // what comes back, so it stays.
  const std::string edited = event_ics("u7", "Editado");
  ASSERT_TRUE(store().put_trash(kCal, edited, TrashReason::gone));

  SyncChanges faulty;
  // An empty vector is not the same as no value. It says that the server listed in full and named
  // nothing, while the `quiet` answer has no list at all and so removes nothing.
  faulty.present = std::vector<std::string>();
  faulty.state = {{"syncToken", "t-fault"}};
  SyncChanges quiet;
  quiet.state = {{"syncToken", "t3"}};
  // Pass 1 sends `t1` and gets the empty listing: 50 objects go to the trash and `t-fault` is not
  // used as the next state. Pass 2 therefore sends `{}` and gets everything back with `t2`. Pass 3
  // sends `t2` and ends on `t3`.
  for (const SyncChanges& answer : {faulty, good, quiet}) {
    caldav_->script_list_calendars(std::vector<RemoteCalendar>{remote_calendar(kCalRemote)});
    caldav_->script_sync(answer);
    SyncReport report = run();
    EXPECT_FALSE(report.error) << *report.error;
  }
  auto syncs = calls_of("sync");
  ASSERT_EQ(syncs.size(), 3u);
  EXPECT_EQ(syncs[1].args[1], "{}");  // after the faulty pass: a full listing
  EXPECT_EQ(syncs[2].args[1], R"({"syncToken":"t2"})");
  EXPECT_EQ(objects(kCal).size(), static_cast<std::size_t>(kObjects));
  // Object 7 shares its UID with the edited trash item. The calendar gets the server's text, and
  // the user's edit is not mixed into it.
  EXPECT_EQ(object(kCal, "/r/7.ics")->ics, good.changed[7].ics);
  auto left = trash();
  // Of 51 trash items the 50 whose text came back are removed. The edited one has the UID of a
  // returned event but another text, so matching on the UID alone would have thrown the user's
  // version away.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ((*store().take_trash_item(left[0].id))->ics, edited);
  EXPECT_EQ((*store().calendar(kCal))->sync_state, (nlohmann::json{{"syncToken", "t3"}}));
}

// A pulled text that cannot be taken never replaces the stored event, and
// the pass keeps the old state so the next one asks for it again; after
// three such passes it is left and the state moves on, the event still
// as it was.
TEST_F(SyncRunTest, PulledTextThatCannotBeTakenKeepsTheEventAndIsAskedForAgain) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The rows fail in different ways: the first is no calendar at all, the second breaks off inside
  // an event, and the last two are complete calendars that hold no event. None of them may replace
  // the stored one.
  const Case cases[] = {
      {"garbage", "no es iCalendar"},
      {"truncated", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:a\r\nSUMMARY:Cor"},
      {"no event", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:a\r\nEND:VTODO\r\nEND:VCALENDAR\r\n"},
      {"empty calendar", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineLog log;
    reset_calendar();
    const std::string mine = event_ics("a", "Uno");
    stored(kCal, "/r/a.ics", mine, "e1");
    ASSERT_TRUE(store().set_sync_state(kCal, {{"syncToken", "t1"}}));
    SyncChanges changes;
    // The second object is good and arrives with the bad one. It has to be stored in the first
    // pass already, so that one unreadable text does not hold up the rest of the calendar.
    changes.changed = {{"/r/a.ics", c.text, "e2"}, {"/r/b.ics", event_ics("b", "Dos"), "e1"}};
    changes.state = {{"syncToken", "t2"}};
    for (int pass = 1; pass <= 3; ++pass) {
      SCOPED_TRACE(pass);
      caldav_->script_list_calendars(std::vector<RemoteCalendar>{remote_calendar(kCalRemote)});
      caldav_->script_sync(changes);
      SyncReport report = run();
      EXPECT_FALSE(report.error) << *report.error;
      EXPECT_EQ(object(kCal, "/r/a.ics")->ics, mine);
      EXPECT_EQ(object(kCal, "/r/a.ics")->etag, "e1");
      EXPECT_TRUE(object(kCal, "/r/b.ics"));
      // Passes 1 and 2 leave the token at `t1`, which makes the server send the object again. Pass
      // 3 moves on to `t2`; without that limit a text that stays broken would keep the calendar on
      // the old token for good.
      EXPECT_EQ((*store().calendar(kCal))->sync_state,
                (nlohmann::json{{"syncToken", pass < 3 ? "t1" : "t2"}}));
    }
    auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "objeto /r/a.ics ilegible en 3 pasadas: se deja"), lines.end());
    EXPECT_TRUE(trash().empty());
  }
}

TEST_F(SyncRunTest, RestoredFailedOrConflictItemIsQueuedAgain) {
  // As the engine writes it: restoring it writes the very same bytes.
  const std::string text = ical::write_vcalendar(parse(event_ics("u1", "Mío")));
  struct Case {
    const char* name;
    int failures;  // failed attempts before the item reaches the trash
    SyncError error;
    const char* reason;
  };
  // The two ways into the trash differ in what they leave behind: five plain failures keep the
  // object as it was, while one conflict leaves it clean with the tag `conflict`. Restoring has to
  // work from either.
  const Case cases[] = {
      {"failed", 5, SyncError::other("500"), "failed"},
      {"conflict", 1, SyncError::conflict(), "conflict"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_calendar();
    for (const auto& item : trash()) ASSERT_TRUE(store().take_trash_item(item.id));
    queued("/remote/dav:a/u1.ics", text, "e1");
    for (int i = 0; i < c.failures; ++i) {
      caldav_->script_put(tl::unexpected(c.error));
      script_quiet_rest();
      EXPECT_FALSE(run().error);
    }
    auto items = trash();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].reason, c.reason);
    ASSERT_TRUE(outbox().empty());

    auto restored = engine().trash_restore(items[0].id);
    ASSERT_TRUE(restored) << restored.error().full_text();
    auto queue = outbox();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].remote_id, "/remote/dav:a/u1.ics");
    // The restored item is queued as a write under the object's old id and marked dirty. Without
    // the entry the text would sit in the store and never reach the server.
    EXPECT_EQ(queue[0].op, OutboxOp::put);
    auto row = object(kCal, "/remote/dav:a/u1.ics");
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->dirty);
    EXPECT_EQ(row->ics, text);
    // The next pull leaves the restored text alone.
    caldav_->script_put(tl::unexpected(SyncError::other("500")));
    caldav_->script_list_calendars(std::vector<RemoteCalendar>{remote_calendar(kCalRemote)});
    SyncChanges changes;
    // The scripted push fails, so the entry is still queued when this newer server text arrives.
    // The pull has to leave the object alone; otherwise the restore would be undone by the next
    // run.
    changes.changed = {{"/remote/dav:a/u1.ics", event_ics("u1", "Del servidor"), "e9"}};
    caldav_->script_sync(changes);
    EXPECT_FALSE(run().error);
    EXPECT_EQ(object(kCal, "/remote/dav:a/u1.ics")->ics, text);
  }
}

TEST_F(SyncRunTest, EntryOfAnObjectGoneKeepsTheEntryThatTookItsId) {
  queued("/remote/dav:a/a.ics", event_ics("a", "A"), "e1");
  queued("local:x", event_ics("x", "X"), std::nullopt);
  // During the first push the user deletes X (never on the server: its
  // entry goes) and creates Y, whose entry gets the row id X's had.
  caldav_->during("put", [&] {
    remove("local:x");
    create(event_ics("y", "Y"));
  });
  // One answer is enough, because Y was created after the run had read the queue and waits for the
  // next run.
  caldav_->script_put(written("/remote/dav:a/a.ics", "e2"));
  script_quiet_rest();
  EXPECT_FALSE(run().error);
  auto queue = outbox();
  // By the time the run reaches X's entry, that object is gone and the row id belongs to Y.
  // Deleting by row id alone would drop Y's entry and leave a dirty object that is never pushed,
  // so exactly Y's entry must remain.
  ASSERT_EQ(queue.size(), 1u);
  auto y = object(kCal, queue[0].remote_id);
  ASSERT_TRUE(y);
  EXPECT_EQ(y->uid, "y");
  EXPECT_TRUE(y->dirty);
}

TEST_F(SyncRunTest, ObjectDeletedWhileItsWriteIsInFlightStaysDeleted) {
  struct Case {
    const char* name;
    std::optional<std::string> etag;  // none: a first write
    PutResult answer;
  };
  // In the first two rows the server stores the object under an id the client did not know when
  // the user deleted it. In the third the id stays and only the tag moves from `e1` to `e2`.
  const Case cases[] = {
      {"first write, no copy", std::nullopt, written("/remote/dav:a/srv.ics", "e2")},
      {"first write, server copy", std::nullopt, written("/remote/dav:a/srv.ics", "e2", event_ics("u1", "Servidor"))},
      {"update", std::string("e1"), written("/remote/dav:a/u1.ics", "e2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_calendar();
    queued("/remote/dav:a/u1.ics", event_ics("u1", "Uno"), c.etag);
    caldav_->during("put", [&] { remove("/remote/dav:a/u1.ics"); });
    caldav_->script_put(c.answer);
    script_quiet_rest();
    EXPECT_FALSE(run().error);
    // The accepted write must not bring the row back, not even when the server sends its own copy
    // along.
    EXPECT_TRUE(objects(kCal).empty());
    auto queue = outbox();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].op, OutboxOp::remove);
    // The deletion has to name the server's id and the tag from the answer. With the old id the
    // server's copy would stay and come back with the next pull; with the old tag the deletion
    // would be refused.
    EXPECT_EQ(queue[0].remote_id, c.answer.remote_id);
    EXPECT_EQ(queue[0].etag, "e2");

    // The next run deletes the server's copy with the tag it has now.
    caldav_->script_delete({});
    script_quiet_rest();
    EXPECT_FALSE(run().error);
    EXPECT_EQ(calls_of("delete").back().args,
              (std::vector<std::string>{kCalRemote, c.answer.remote_id, "e2"}));
    EXPECT_TRUE(outbox().empty());
    EXPECT_TRUE(objects(kCal).empty());
  }
}

TEST_F(SyncRunTest, DeletionUndoneAfterTheRunReadItIsNotSent) {
  queued("/remote/dav:a/a.ics", event_ics("a", "A"), "e1");
  stored(kCal, "/remote/dav:a/b.ics", event_ics("b", "B"), "e1");
  const std::int64_t deletion = remove("/remote/dav:a/b.ics");
  // The run reads both entries at its start: the write of `a`, then the deletion of `b`. The undo
  // below comes in while the first is being sent, when the run already holds the second.
  ASSERT_EQ(outbox().size(), 2u);
  caldav_->during("put", [&] { ASSERT_TRUE(engine().undo(deletion)); });
  caldav_->script_put(written("/remote/dav:a/a.ics", "e2"));
  script_quiet_rest();
  EXPECT_FALSE(run().error);
  EXPECT_TRUE(calls_of("delete").empty());
  auto b = object(kCal, "/remote/dav:a/b.ics");
  ASSERT_TRUE(b);
  auto queue = outbox();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].remote_id, "/remote/dav:a/b.ics");
  // No answer for a delete is scripted and none may be asked for. The undo replaced the deletion
  // by a write, and the run has to look at the queue again before sending what it read earlier.
  EXPECT_EQ(queue[0].op, OutboxOp::put);
}

TEST_F(SyncRunTest, UndoOfACreationFindsTheObjectUnderTheIdThePushGaveIt) {
  struct Case {
    const char* name;
    PutResult answer;
  };
  const Case cases[] = {
      {"no copy", written("/remote/dav:a/srv.ics", "e2")},
      {"server copy", written("/remote/dav:a/srv.ics", "e2", event_ics("u1", "Servidor"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_calendar();
    // The journal records the creation under the id the engine chose. The push then renames the
    // object to `srv.ics`, so the undo has to follow the renaming to find it.
    const std::int64_t creation = create(event_ics("u1", "Uno"));
    caldav_->script_put(c.answer);
    script_quiet_rest();
    EXPECT_FALSE(run().error);
    ASSERT_TRUE(object(kCal, "/remote/dav:a/srv.ics"));

    auto undone = engine().undo(creation);
    ASSERT_TRUE(undone) << undone.error().full_text();
    EXPECT_TRUE(objects(kCal).empty());
    auto queue = outbox();
    ASSERT_EQ(queue.size(), 1u);
    // The object is on the server by now, so undoing its creation means queueing a deletion with
    // the server's id and its tag `e2`, not merely dropping the local row.
    EXPECT_EQ(queue[0].op, OutboxOp::remove);
    EXPECT_EQ(queue[0].remote_id, "/remote/dav:a/srv.ics");
    EXPECT_EQ(queue[0].etag, "e2");
  }
}

TEST_F(SyncRunTest, ChangeReadBeforeARunRecordedItsPushFollowsTheObject) {
  // The row a command read before the run pushed it: a commit of it after
  // the run must act on the object under its new id and tag.
  struct Case {
    const char* name;
    std::optional<std::string> etag;  // none: a first write, which gets the server's id
    PutResult answer;
    bool deletion;
  };
  const Case cases[] = {
      {"edit after a first write", std::nullopt, written("/remote/dav:a/srv.ics", "e2"), false},
      {"deletion after an update", std::string("e1"), written("/remote/dav:a/u1.ics", "e2"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_calendar();
    queued("/remote/dav:a/u1.ics", event_ics("u1", "Uno"), c.etag);
    // A copy taken before the run, with the old id, the old tag and the dirty flag. It goes stale
    // as soon as the push is recorded, as happens to a command that read the row and commits late.
    const StoredObject read = *object(kCal, "/remote/dav:a/u1.ics");
    caldav_->script_put(c.answer);
    script_quiet_rest();
    EXPECT_FALSE(run().error);

    auto where = target(kCal);
    auto done = engine().commit(where.calendar, where.account, {read},
                                c.deletion ? VCalendar{} : parse(event_ics("u1", "Dos")), "update");
    ASSERT_TRUE(done) << done.error().full_text();
    auto rows = objects(kCal);
    ASSERT_EQ(rows.size(), c.deletion ? 0u : 1u);
    if (!c.deletion) {
      EXPECT_EQ(rows[0].remote_id, c.answer.remote_id);
    }
    auto queue = outbox();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].remote_id, c.answer.remote_id);
    EXPECT_EQ(queue[0].op, c.deletion ? OutboxOp::remove : OutboxOp::put);
    // The tag must be the one the run stored, not the one in the stale row: in the second case the
    // row says `e1` and the entry must say `e2`. Sending `e1` would turn the user's own change
    // into a conflict.
    EXPECT_EQ(queue[0].etag, "e2");
  }
}

TEST_F(SyncRunTest, UndoOfAMovePushedUnderNewIdsPutsEverythingBack) {
  add_calendar("dav:b", "dav");
  StoredObject original = stored(kCal, "/remote/dav:a/m.ics", event_ics("m", "Mover"), "e1");
  auto detail = engine().event_detail(original.id, std::nullopt);
  ASSERT_TRUE(detail) << detail.error().full_text();
  EventDraft draft = detail->draft;
  // Changing the calendar in the draft is what makes this update a move. It queues a deletion in
  // `dav:a` and a write in `dav:b` under one journal id, so a single undo has to reverse both.
  draft.calendarId = "dav:b";
  auto moved = engine().update_event(original.id, std::nullopt, Scope::This, draft);
  ASSERT_TRUE(moved) << moved.error().full_text();
  // The run pushes the deletion in the source and the copy in the target,
  // which the server names anew.
  caldav_->script_delete({});
  caldav_->script_put(written("/remote/dav:b/srv.ics", "f1"));
  caldav_->script_list_calendars(
      std::vector<RemoteCalendar>{remote_calendar(kCalRemote), remote_calendar("/remote/dav:b/")});
  caldav_->script_sync(SyncChanges{});
  caldav_->script_sync(SyncChanges{});
  EXPECT_FALSE(run().error);
  ASSERT_TRUE(object("dav:b", "/remote/dav:b/srv.ics"));

  auto undone = engine().undo(*moved);
  ASSERT_TRUE(undone) << undone.error().full_text();
  EXPECT_TRUE(objects("dav:b").empty());
  ASSERT_EQ(objects(kCal).size(), 1u);
  std::vector<std::string> queue;
  // Each entry becomes operation, id and tag in one string, with `-` for no tag. The strings are
  // sorted because the order in which the undo queues its two entries is not part of what is
  // checked.
  for (const OutboxEntry& e : outbox()) queue.push_back(std::string(store::text_of(e.op)) + " " + e.remote_id + " " + e.etag.value_or("-"));
  std::sort(queue.begin(), queue.end());
  // The copy is deleted under the name the server gave it, with its tag `f1`. The original goes up
  // without a tag: the run already deleted it on the server, so it has to be created again and
  // `e1` is no longer valid.
  EXPECT_EQ(queue, (std::vector<std::string>{"delete /remote/dav:b/srv.ics f1", "put /remote/dav:a/m.ics -"}));
}

TEST_F(SyncRunTest, ServerNamingAnIdAlreadyStoredCountsAFailedAttempt) {
  const std::string theirs = event_ics("other", "Otro");
  struct Case {
    const char* name;
    PutResult answer;
  };
  const Case cases[] = {
      {"no copy", written("/r/taken.ics", "e2")},
      {"server copy", written("/r/taken.ics", "e2", event_ics("u1", "Servidor"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_calendar();
    // Another event holds the id that the server is about to name. Renaming `local:u1` to it would
    // either break the uniqueness of ids in the calendar or overwrite that event.
    stored(kCal, "/r/taken.ics", theirs, "e1");
    queued("local:u1", event_ics("u1", "Uno"), std::nullopt);
    caldav_->script_put(c.answer);
    script_quiet_rest();
    const auto pulls = calls_of("sync").size();
    SyncReport report = run();
    EXPECT_FALSE(report.error) << *report.error;
    EXPECT_EQ(calls_of("sync").size(), pulls + 1);  // the run went on to the pull
    auto queue = outbox();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].remote_id, "local:u1");
    // The clash is handled like a failed attempt: the entry keeps its local id and its error text,
    // both objects stay as they were, and the run does not end with an error.
    EXPECT_EQ(queue[0].attempts, 1);
    EXPECT_EQ(queue[0].last_error, "ya existe un evento con ese identificador");
    EXPECT_EQ(object(kCal, "/r/taken.ics")->ics, theirs);
    EXPECT_TRUE(object(kCal, "local:u1"));
  }
}

// ---- calendar list reconciliation ----

TEST_F(SyncRunTest, ListingUpdatesKnownCalendarsAndAddsNewOnes) {
  // The values set here belong to the user, except the colour, and the listing below disagrees on
  // purpose. Name, colour, read-only and default flag follow the server; enabled, ink and position
  // must survive.
  Calendar known = calendar_;
  known.color = "#112233";
  known.enabled = false;
  known.ink = "rojo";
  known.position = 5;
  ASSERT_TRUE(store().put_calendar(known));
  RemoteCalendar renamed = remote_calendar(kCalRemote, "Nuevo nombre");
  renamed.readonly = true;
  renamed.is_default = true;
  RemoteCalendar fresh1 = remote_calendar("/remote/n1/", "N1");
  fresh1.color = "#abcdef";
  RemoteCalendar fresh2 = remote_calendar("/remote/n2/", "N2");
  // The known calendar stands in the middle, at index 1, so that the index in the listing and the
  // count of new calendars differ for the last one.
  caldav_->script_list_calendars(std::vector<RemoteCalendar>{fresh1, renamed, fresh2});
  caldav_->script_sync(SyncChanges{});
  caldav_->script_sync(SyncChanges{});
  SyncReport report = run();
  EXPECT_FALSE(report.error) << *report.error;

  auto row = *store().calendar(kCal);
  EXPECT_EQ(row->name, "Nuevo nombre");
  EXPECT_FALSE(row->color);  // the listing gives none
  EXPECT_TRUE(row->readonly);
  EXPECT_TRUE(row->is_default);
  EXPECT_FALSE(row->enabled);
  EXPECT_EQ(row->ink, "rojo");
  EXPECT_EQ(row->position, 5);

  std::vector<Calendar> added;
  const std::vector<Calendar> all = store().calendars().value();
  for (auto& c : all)
    if (c.account_id == "dav" && c.id != kCal) added.push_back(c);
  ASSERT_EQ(added.size(), 2u);
  std::sort(added.begin(), added.end(), [](auto& a, auto& b) { return a.position < b.position; });
  for (const Calendar& c : added) {
    EXPECT_EQ(c.id.size(), std::string("dav:").size() + 8);
    // The search starts at 4 to skip the `dav:` prefix. The rest must be eight lower-case
    // hexadecimal digits.
    EXPECT_EQ(c.id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << c.id;
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.sync_state, nlohmann::json::object());
  }
  EXPECT_EQ(added[0].remote_id, "/remote/n1/");
  EXPECT_EQ(added[0].color, "#abcdef");
  EXPECT_EQ(added[0].position, 1);  // one calendar known, index 0
  // The position is the number of calendars known before the listing plus the index in it: 1 + 0 =
  // 1 for the first and 1 + 2 = 3 for the second. Counting only the new ones would give 2 here.
  EXPECT_EQ(added[1].position, 3);  // index 2
  // New calendars get inks that differ from each other and from the one already in use, so that
  // they can be told apart.
  EXPECT_NE(added[0].ink, added[1].ink);
  EXPECT_NE(added[0].ink, "rojo");
  // Only the enabled ones are pulled: the two new calendars.
  EXPECT_EQ(calls_of("sync").size(), 2u);
}

TEST_F(SyncRunTest, SubscriptionKeepsTheUsersName) {
  auto ics = FakeService::make("ics", OAuthService::None);
  ProviderRegistry registry;
  registry.add("ics", ics->factory());
  // The first engine is let go before the second opens on the same folder. The new registry knows
  // the `ics` kind alone, which suffices because only the `feed` account is run.
  engine_.reset();
  auto opened = Engine::open(dir_.path(), std::nullopt, std::nullopt, std::move(registry));
  ASSERT_TRUE(opened);
  engine_ = std::move(*opened);
  add_account("feed", "ics", {{"url", "https://feed.example/a.ics"}});
  Calendar c = add_calendar("feed:0", "feed");
  c.name = "Mi nombre";
  ASSERT_TRUE(store().put_calendar(c));
  ics->script_list_calendars(std::vector<RemoteCalendar>{remote_calendar(c.remote_id, "Nombre del feed")});
  ics->script_sync(SyncChanges{});
  EXPECT_FALSE(engine().sync_account("feed").error);
  // For this kind of account the name in the listing does not win, in contrast to the CalDAV
  // calendar above, whose name follows the server.
  EXPECT_EQ((*store().calendar("feed:0"))->name, "Mi nombre");
}

TEST_F(SyncRunTest, CalendarGoneFromTheListingIsRemovedUnlessItHasQueuedChanges) {
  // The listing names neither `dav:b` nor `dav:c`. The first has nothing queued and goes with its
  // objects; the second still has a change the server has not taken, and removing it would lose
  // that change.
  add_calendar("dav:b", "dav");
  stored("dav:b", "/b/1.ics", event_ics("b1", "B"), "e1");
  add_calendar("dav:c", "dav");
  queued("/c/1.ics", event_ics("c1", "C"), "e1", "dav:c");
  // The queued change of dav:c fails once, so it is still queued at the listing.
  caldav_->script_put(tl::unexpected(SyncError::other("500")));
  script_quiet_rest();
  caldav_->script_sync(SyncChanges{});  // dav:c stays, so it is pulled too
  EXPECT_FALSE(run().error);
  EXPECT_TRUE(*store().calendar(kCal));
  EXPECT_FALSE(*store().calendar("dav:b"));
  EXPECT_TRUE(objects("dav:b").empty());
  EXPECT_TRUE(*store().calendar("dav:c"));
}

TEST_F(SyncRunTest, EmptyListingRemovesNoCalendar) {
  stored(kCal, "/remote/dav:a/1.ics", event_ics("a1", "A"), "e1");
  // An empty list is more likely a fault than an account without calendars, so nothing is removed
  // on its word. The known calendar is still pulled, which is why a pull answer is scripted.
  caldav_->script_list_calendars(std::vector<RemoteCalendar>{});
  caldav_->script_sync(SyncChanges{});
  EXPECT_FALSE(run().error);
  EXPECT_TRUE(*store().calendar(kCal));
  EXPECT_EQ(objects(kCal).size(), 1u);
}

TEST_F(SyncRunTest, ListingOrPullFailureEndsTheRun) {
  caldav_->script_list_calendars(tl::unexpected(SyncError::other("503")));
  SyncReport report = run();
  EXPECT_EQ(report.error, "503");
  EXPECT_EQ(report.error_kind, SyncErrorKind::other);
  EXPECT_TRUE(calls_of("sync").empty());

  add_calendar("dav:b", "dav");
  caldav_->script_list_calendars(
      std::vector<RemoteCalendar>{remote_calendar(kCalRemote), remote_calendar("/remote/dav:b/")});
  // The only pull answer is a failure. The run must stop there and not ask for the second
  // calendar; one sync call in total proves it, since the first run never got as far as a pull.
  caldav_->script_sync(tl::unexpected(SyncError::offline("caído")));
  report = run();
  EXPECT_EQ(report.error_kind, SyncErrorKind::offline);
  EXPECT_EQ(calls_of("sync").size(), 1u);  // the second calendar is not pulled
}

// ---- pull ----

TEST_F(SyncRunTest, PullStoresChangesAndDeletionsButSparesQueuedObjects) {
  EngineLog log;
  stored(kCal, "/r/old.ics", event_ics("old", "Viejo"), "e1");
  stored(kCal, "/r/del.ics", event_ics("del", "Borrado"), "e1");
  stored(kCal, "/r/absent.ics", event_ics("abs", "Ausente"), "e1");
  stored(kCal, "pending:new", event_ics("pen", "Pendiente"), std::nullopt);
  queued("/r/mine.ics", event_ics("mine", "Mío"), "e1");
  // The queued change fails once, so it is still queued during the pull.
  caldav_->script_put(tl::unexpected(SyncError::other("500")));
  caldav_->script_list_calendars(std::vector<RemoteCalendar>{remote_calendar(kCalRemote)});
  SyncChanges changes;
  changes.changed = {{"/r/old.ics", event_ics("old", "Cambiado"), "e2"},
                     {"/r/bad.ics", "no es iCalendar", "e1"},
                     {"/r/mine.ics", event_ics("mine", "Del servidor"), "e5"},
                     {"/r/fresh.ics", event_ics("fresh", "Nuevo"), std::nullopt}};
  changes.deleted = {"/r/del.ics", "/r/mine.ics", "/r/never.ics"};
  // `absent` is missing here and is removed for that reason. `del` is listed both as deleted and
  // as present: the explicit deletion wins, and it is counted once.
  changes.present = std::vector<std::string>{"/r/old.ics", "/r/fresh.ics", "/r/del.ics"};
  changes.state = {{"syncToken", "t2"}};
  caldav_->script_sync(changes);
  SyncReport report = run();
  EXPECT_FALSE(report.error) << *report.error;

  EXPECT_EQ(report.pulled, 2u);   // old and fresh; bad skipped, mine protected
  // A deletion the server names is counted whether or not the object was stored, so `never` adds
  // one. `mine` is in the same list but has a queued change, so it is neither removed nor counted.
  EXPECT_EQ(report.deleted, 3u);  // del, never (counted though absent), absent
  auto old_row = object(kCal, "/r/old.ics");
  ASSERT_TRUE(old_row);
  EXPECT_EQ(old_row->etag, "e2");
  EXPECT_NE(old_row->ics.find("Cambiado"), std::string::npos);
  EXPECT_FALSE(old_row->dirty);
  EXPECT_TRUE(object(kCal, "/r/fresh.ics"));
  EXPECT_FALSE(object(kCal, "/r/del.ics"));
  EXPECT_FALSE(object(kCal, "/r/absent.ics"));
  EXPECT_FALSE(object(kCal, "/r/bad.ics"));
  EXPECT_TRUE(object(kCal, "pending:new"));
  auto mine = object(kCal, "/r/mine.ics");
  ASSERT_TRUE(mine);
  EXPECT_NE(mine->ics.find("Mío"), std::string::npos);
  EXPECT_TRUE(mine->dirty);
  // The unreadable object is asked for again: the state does not move past it.
  EXPECT_EQ((*store().calendar(kCal))->sync_state, nlohmann::json::object());

  // The known tags went to the provider with the calendar's state.
  auto sync = calls_of("sync").at(0);
  EXPECT_EQ(sync.args[0], kCalRemote);
  EXPECT_EQ(sync.args[1], "{}");
  // Objects without a tag are passed on too, written with `-`. The provider is told about them
  // instead of having them left out silently.
  EXPECT_NE(std::find(sync.args.begin(), sync.args.end(), "pending:new=-"), sync.args.end());

  bool warned = false;
  // Only the start of the line is compared, because the rest is the parser's own message.
  for (const auto& line : log.lines()) warned |= line.starts_with("objeto /r/bad.ics ilegible: ");
  EXPECT_TRUE(warned);
}

// A first sync brings thousands of objects: more than one store
// transaction's worth here, with an unreadable and a protected one among them.
TEST_F(SyncRunTest, LargePullStoresEveryObjectFindableAndCountsEach) {
  EngineLog log;
  queued("/r/e420.ics", event_ics("e420", "Mío"), "e1");
  caldav_->script_put(tl::unexpected(SyncError::other("500")));  // still queued during the pull
  caldav_->script_list_calendars(std::vector<RemoteCalendar>{remote_calendar(kCalRemote)});
  SyncChanges changes;
  for (int i = 0; i < 450; ++i) {
    // The unreadable object sits at index 250, inside the second batch of 200, and the queued one
    // at 420, in the third. Skipping either must not disturb the rest of its batch.
    std::string text = i == 250 ? "no es iCalendar" : event_ics(fmt::format("e{}", i), fmt::format("Lote{}", i));
    changes.changed.push_back({fmt::format("/r/e{}.ics", i), std::move(text), "t1"});
  }
  changes.state = {{"syncToken", "t2"}};
  caldav_->script_sync(changes);
  SyncReport report = run();
  EXPECT_FALSE(report.error) << *report.error;
  EXPECT_EQ(report.pulled, 448u);  // all but the unreadable and the protected one
  auto rows = store().objects_of_calendar(kCal);
  ASSERT_TRUE(rows);
  // The 448 pulled objects plus the queued one, which was there before the pull, make 449. The
  // unreadable one has no row.
  EXPECT_EQ(rows->size(), 449u);
  EXPECT_FALSE(object(kCal, "/r/e250.ics"));
  auto mine = object(kCal, "/r/e420.ics");
  ASSERT_TRUE(mine);
  EXPECT_TRUE(mine->dirty);
  // Search finds every written row, whichever batch wrote it, before and
  // after the word index has taken the batches' rows in.
  auto expect_found = [&](const char* stage) {
    // These are the edges of the batches: the first row, the last of batch one (199), the first of
    // batch two (200) and the last of all (449). No other summary starts with one of these names,
    // so one hit is right even if the search matches prefixes.
    for (int i : {0, 199, 200, 449}) {
      SCOPED_TRACE(fmt::format("{} {}", stage, i));
      auto found = store().search(fmt::format("Lote{}", i), 5);
      ASSERT_TRUE(found);
      ASSERT_EQ(found->size(), 1u);
      EXPECT_EQ(found->front().remote_id, fmt::format("/r/e{}.ics", i));
    }
  };
  expect_found("written");
  engine().wait_for_text_index();
  // Zero rows outside the index proves that the second round of searches is answered by the index
  // and not by whatever finds fresh rows before that.
  EXPECT_EQ(*store().unindexed_rows(), 0);
  expect_found("taken in");
  // The unreadable one is asked for again: the state does not move past it.
  EXPECT_EQ((*store().calendar(kCal))->sync_state, nlohmann::json::object());
}

// A write the store refuses half-way through a batch: the batch is undone
// whole, what earlier batches wrote stays, and the old state is kept so the
// next run asks for everything again (nothing counted that is not stored).
TEST_F(SyncRunTest, StoreFailureInALaterBatchKeepsEarlierBatchesAndTheOldState) {
  ASSERT_TRUE(store().set_sync_state(kCal, {{"syncToken", "t1"}}));
  // The trigger makes SQLite refuse the one insert of `e300` with a known message, which must turn
  // up in the report. Everything before it in the same batch has been written by then.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON objects WHEN NEW.remote_id='/r/e300.ics' "
      "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END;");
  caldav_->script_list_calendars(std::vector<RemoteCalendar>{remote_calendar(kCalRemote)});
  SyncChanges changes;
  for (int i = 0; i < 450; ++i)
    changes.changed.push_back({fmt::format("/r/e{}.ics", i), event_ics(fmt::format("e{}", i), "S"), "t1"});
  changes.state = {{"syncToken", "t2"}};
  caldav_->script_sync(changes);
  SyncReport report = run();
  ASSERT_TRUE(report.error);
  EXPECT_NE(report.error->find("disco lleno"), std::string::npos) << *report.error;
  // Batches hold 200 objects: 0 to 199 are committed, and the second batch fails at 300, so 200 to
  // 299 are rolled back with it. The counter must follow the commits; counting each write would
  // give 300.
  EXPECT_EQ(report.pulled, 200u);
  auto rows = store().objects_of_calendar(kCal);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 200u);
  EXPECT_TRUE(object(kCal, "/r/e199.ics"));
  EXPECT_FALSE(object(kCal, "/r/e200.ics"));
  // The token has to stay at `t1`. With `t2` the server would no longer send the objects that were
  // rolled back, and they would be missing for good.
  EXPECT_EQ((*store().calendar(kCal))->sync_state, (nlohmann::json{{"syncToken", "t1"}}));
}

// ---- Google overrides ----

TEST_F(SyncRunTest, GoogleOverrideIsRelinkedToItsSeries) {
  add_account("g", "google");
  add_calendar("g:0", "g");
  // The series is stored under the remote id `series1` but has another UID. Overrides refer to the
  // first, while a calendar joins an override to its series by the second, and relinking bridges
  // the two.
  stored("g:0", "series1", event_ics("series-uid@google.com", "Serie", "20240301T090000Z", "RRULE:FREQ=DAILY"), "e1");
  const std::string override_text = event_ics("series1_20240302T090000Z", "Cambio", "20240302T100000Z",
                                              "RECURRENCE-ID:20240302T090000Z\nX-ZUMBREL-GOOGLE-SERIES: series1 ");
  struct Case {
    const char* name;
    const char* remote_id;
    const char* series;
    bool relinked;
  };
  const Case cases[] = {
      {"own id, series stored", "series1_20240302T090000Z", "series1", true},
      {"uid is not its own id", "other-id", "series1", false},
      {"series not stored", "series1_20240302T090000Z", "missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = override_text;
    // The search text ends in a space so that it hits the value of the series property and not the
    // UID, which begins with `series1_`. Seven characters are replaced, so the space stays behind
    // the new name.
    if (std::string(c.series) != "series1") text.replace(text.find("series1 "), 7, c.series);
    std::string out = engine().relink_google_override("g:0", c.remote_id, text);
    if (c.relinked) {
      auto doc = parse(out);
      ASSERT_EQ(doc.events.size(), 1u);
      EXPECT_EQ(doc.events[0].uid, "series-uid@google.com");
    } else {
      EXPECT_EQ(out, text);
    }
  }
  // A text without the series property comes back unchanged, even though its UID equals its own
  // remote id.
  EXPECT_EQ(engine().relink_google_override("g:0", "x", event_ics("x", "Sin serie")), event_ics("x", "Sin serie"));
}

// ---- locks ----

TEST_F(SyncRunTest, LockedVaultStopsTheRunAndLeavesTheRowAlone) {
  ASSERT_TRUE(store().set_sync_result("dav", 1234, std::nullopt));
  open_with_locked_vault();
  // The asserts inside the helper end the helper alone. This check stops the test if opening
  // failed, before it uses an engine that is not there.
  ASSERT_FALSE(HasFatalFailure());
  SyncReport report = run();
  EXPECT_EQ(report.error, "la bóveda está bloqueada: el llavero del sistema no responde");
  EXPECT_EQ(report.error_kind, SyncErrorKind::vault_locked);
  auto row = *store().account("dav");
  // A locked vault is a state of this machine, not of the account, so neither the time nor the
  // error is written. No provider is built either, since that would need the credentials.
  EXPECT_EQ(row->last_sync, 1234);
  EXPECT_FALSE(row->last_error);
  EXPECT_TRUE(caldav_->builds().empty());
}

// A second process holds sync.lock: the run retries every 200 ms of the
// injected clock and gives up at 120 s, touching nothing of the account.
TEST_F(SyncRunTest, SyncLockHeldByAnotherProcessEndsBusyAfter120Seconds) {
  int ready[2];
  // Close-on-exec keeps stray copies of both ends out of the child, which gets just the write end
  // handed to it. A stray copy of that end would keep the read below from ever seeing the end of
  // the pipe.
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ChildProcess holder({ZC_SYNC_LOCK_HOLDER, dir_.path().string()}, {}, {}, ready[1]);
  ::close(ready[1]);
  char byte = 0;
  // Blocks until the holder reports that it has the lock; without this the run could take the lock
  // first. As this process has closed its write end, a holder that dies early gives 0 bytes and a
  // failed check, not a hang.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'h');

  auto now = std::chrono::steady_clock::time_point{};
  int sleeps = 0;
  SyncClock clock = SyncClock::system();
  clock.steady_now = [&] { return now; };
  // The pause moves the fake time forward instead of waiting, so the two minutes pass at once.
  // Returning true means carry on. The lambdas capture by reference, so copies of the clock share
  // the same time.
  clock.sleep = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, 200ms);
    now += d;
    ++sleeps;
    return true;
  };
  SyncReport report = engine().sync_account("dav", clock);
  EXPECT_EQ(report.error, "otra sincronización sigue en marcha");
  EXPECT_EQ(report.error_kind, SyncErrorKind::busy);
  // 120 s divided by 200 ms is 600 pauses. One more or one less would mean that the limit is
  // checked at the wrong moment.
  EXPECT_EQ(sleeps, 600);
  EXPECT_TRUE(caldav_->builds().empty());
  // Being busy is not a failure of the account: the run that holds the lock records its own
  // result, and this one must not write over it.
  EXPECT_FALSE((*store().account("dav"))->last_error);

  // A clock whose pause says stop (the loop shutting down) ends the wait at once.
  SyncClock stopping = clock;
  stopping.sleep = [](std::chrono::milliseconds) { return false; };
  EXPECT_EQ(engine().sync_account("dav", stopping).error_kind, SyncErrorKind::busy);

  // Once the other process lets go, the next run takes the lock.
  holder.kill();
  script_quiet_rest();
  EXPECT_FALSE(engine().sync_account("dav", clock).error);
  // Still 600: the lock was free at the first try, so the last run did not pause once. The run in
  // between used its own pause, which does not count here.
  EXPECT_EQ(sleeps, 600);
}

TEST_F(SyncRunTest, UnusableLockFileIsLoggedAndTheRunGoesOn) {
  EngineLog log;
  // A directory cannot be opened for writing as a lock file, so the lock fails for a reason other
  // than being held. Waiting would not help, and refusing to run would stop synchronisation for
  // good.
  std::filesystem::create_directory(dir_ / "sync.lock");  // a folder where the file belongs
  script_quiet_rest();
  SyncReport report = run();
  EXPECT_FALSE(report.error) << *report.error;
  auto lines = log.lines();
  bool warned = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    // The middle of the line is the system's error text, so only the beginning and the end are
    // fixed.
    return l.starts_with("sync.lock: ") && l.ends_with("; se sincroniza sin candado");
  });
  EXPECT_TRUE(warned);
}

// A run holds sync.lock for its whole length, so the watcher's probe sees it.
TEST_F(SyncRunTest, RunHoldsSyncLockWhileItWorks) {
  bool busy_during = false;
  // The probe runs inside the listing call, in the middle of the run. The same probe after the run
  // must find the lock free, which shows that the run gives it up when it ends.
  caldav_->during("list_calendars", [&] { busy_during = sync_lock_busy(dir_.path()); });
  script_quiet_rest();
  run();
  EXPECT_TRUE(busy_during);
  EXPECT_FALSE(sync_lock_busy(dir_.path()));
}

// ---- recency ----

TEST_F(SyncRunTest, RecentlySyncedAsksEveryRemoteAccount) {
  const std::int64_t now = 10'000;
  add_account("dav2", "caldav");
  struct Case {
    const char* name;
    std::optional<std::int64_t> dav, dav2;
    std::optional<std::string> dav2_error;
    bool recent;
  };
  // The limit below is 240 s and is exclusive: with `now` at 10000, a sync at 9900 is recent and
  // one at 9760 is not. One account that is too old, was never synchronised or has an error is
  // enough to make the answer false.
  const Case cases[] = {
      {"both 100 s ago", now - 100, now - 100, std::nullopt, true},
      {"one 240 s ago", now - 100, now - 240, std::nullopt, false},
      {"one never", now - 100, std::nullopt, std::nullopt, false},
      {"one with an error", now - 100, now - 100, "offline", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The columns are written with SQL directly so that each row sets time and error exactly, NULL
    // included, whatever the case before it left.
    sql(fmt::format("UPDATE accounts SET last_sync={}, last_error=NULL WHERE id='dav'", c.dav ? *c.dav : 0));
    sql(fmt::format("UPDATE accounts SET last_sync={}, last_error={} WHERE id='dav2'",
                    c.dav2 ? std::to_string(*c.dav2) : "NULL", c.dav2_error ? "'" + *c.dav2_error + "'" : "NULL"));
    EXPECT_EQ(engine().recently_synced(240, now), c.recent);
  }
  // Only the local account: nothing to wait for.
  ASSERT_TRUE(store().delete_account("dav"));
  ASSERT_TRUE(store().delete_account("dav2"));
  // With the local account alone there is no remote one to fail the test, so the answer is true.
  // Answering false would ask for a sync that has nothing to do.
  EXPECT_TRUE(engine().recently_synced(240, now));
}

TEST_F(SyncRunTest, UnreadableAccountsAreNeverRecentAndSyncNothing) {
  // Renaming the table makes reading the accounts fail. The two calls answer differently from the
  // case without remote accounts: not recent, because nothing is known, and an empty list of
  // reports in place of an exception.
  sql("ALTER TABLE accounts RENAME TO accounts_gone");
  EXPECT_FALSE(engine().recently_synced(240, Store::system_now()));
  EXPECT_TRUE(engine().sync_all().empty());
}

}  // namespace
