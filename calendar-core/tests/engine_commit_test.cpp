// Change recording, undo and trash restore, for local, CalDAV-like,
// Google-like and Microsoft-like accounts, on a real store with scripted
// providers.
#include "engine/engine.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "utf8.h"

namespace {

using namespace engine_test;

// An outbox row cut down to the four fields the tests compare. The row's own id is left out
// because a test cannot know it beforehand, while the defaulted equality lets a whole queue be
// checked with one vector comparison, order and length included.
struct Queued {
  std::string calendar_id;
  std::string remote_id;
  std::string op;
  std::optional<std::string> etag;
  bool operator==(const Queued&) const = default;
};

// GoogleTest finds this overload through the type's namespace and prints it when a comparison
// fails, for example "put dav:1 /a.ics e1". A "-" stands for no tag.
void PrintTo(const Queued& q, std::ostream* os) {
  *os << q.op << " " << q.calendar_id << " " << q.remote_id << " " << q.etag.value_or("-");
}

class CommitTest : public EngineTest {
 protected:
  // The base set-up runs first, and the accounts are added on top of it. The tests also use
  // local:personal, which is not added here.
  void SetUp() override {
    EngineTest::SetUp();
    add_account("dav", "caldav");
    add_calendar("dav:1", "dav");
    add_account("ms", "microsoft");
    add_calendar("ms:1", "ms");
    add_account("g1", "google");
    add_calendar("g1:1", "g1");
  }

  // Rows keep the order outbox() gives them. The operation is compared by its text, "put" or
  // "delete", not by the enum value.
  std::vector<Queued> queued() {
    std::vector<Queued> out;
    for (const OutboxEntry& e : outbox()) out.push_back({e.calendar_id, e.remote_id, std::string(store::text_of(e.op)), e.etag});
    return out;
  }

  // `before` holds the stored objects the edit started from and `after` the whole document wanted
  // in their place. An empty `before` is therefore a creation, and an empty VCalendar a removal.
  // On success the result is the journal id that undo() takes.
  Result<std::int64_t> commit(const std::string& calendar_id, const std::vector<StoredObject>& before, VCalendar after,
                              const char* label = "update") {
    auto where = target(calendar_id);
    return engine().commit(where.calendar, where.account, before, std::move(after), label);
  }
};

// "local:" and a version-4 UUID in its hyphenated lower-case form.
bool is_local_id(const std::string& remote_id) {
  const std::string_view prefix = "local:";
  // The exact length, 6 characters of prefix and 36 of UUID, is settled first. The fixed indexes
  // used further down, up to 23, stay inside the string only because of this check.
  if (!remote_id.starts_with(prefix) || remote_id.size() != prefix.size() + 36) return false;
  const std::string_view uuid = std::string_view(remote_id).substr(prefix.size());
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    // Hyphens at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and 12. Those
    // positions must hold a hyphen and the others a lower-case hex digit, so upper-case A to F is
    // refused.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Index 14 is the version digit, which is 4 for a random UUID. Index 19 carries the variant,
  // whose top two bits are 10, which leaves only 8, 9, a or b.
  return uuid[14] == '4' && std::string_view("89ab").find(uuid[19]) != std::string_view::npos;
}

TEST_F(CommitTest, CreateChoosesTheRemoteIdAndQueuesByAccount) {
  struct Case {
    const char* name;
    const char* calendar;
    std::optional<std::string> provider_id;  // what new_remote_id answers
    const char* remote_id;                   // nullptr: one of ours, "local:" and a UUID
    bool dirty;
  };
  // Two rows share dav:1, and the loop expects exactly one object per calendar. That works because
  // each round ends with an undo that empties both the calendar and the queue before the next
  // begins.
  const Case cases[] = {
      {"local: ours, clean, never queued", "local:personal", std::nullopt, nullptr, false},
      {"CalDAV: the provider's id", "dav:1", "/remote/dav:1/u.ics", "/remote/dav:1/u.ics", true},
      {"CalDAV without an id from the provider", "dav:1", std::nullopt, nullptr, true},
      {"Microsoft: a pending id", "ms:1", "pending:0001", "pending:0001", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda holds its own copy of the answer, so it does not depend on the row. Both
    // providers get the same one, and the row's calendar decides which of them matters.
    auto answer = [id = c.provider_id](const std::string&, const std::string&) { return id; };
    caldav_->answer_new_remote_id(answer);
    microsoft_->answer_new_remote_id(answer);
    const std::int64_t rows = journal_rows();

    auto id = commit(c.calendar, {}, parse(event_ics("u@x", "Nuevo")), "create");
    ASSERT_TRUE(id) << id.error().full_text();
    EXPECT_EQ(journal_rows(), rows + 1);
    auto all = objects(c.calendar);
    ASSERT_EQ(all.size(), 1u);
    const StoredObject& o = all.front();
    if (c.remote_id) {
      EXPECT_EQ(o.remote_id, c.remote_id);
    } else {
      EXPECT_TRUE(is_local_id(o.remote_id)) << o.remote_id;
    }
    // A local object has no server to go to, so it is stored clean. The others stay dirty with a
    // put queued, and none has a tag yet, since only a server hands one out.
    EXPECT_EQ(o.dirty, c.dirty);
    EXPECT_FALSE(o.etag);
    if (c.dirty) {
      EXPECT_EQ(queued(), (std::vector<Queued>{{c.calendar, o.remote_id, "put", std::nullopt}}));
    } else {
      EXPECT_TRUE(queued().empty());
    }

    // The object was new, so undoing removes it and, as it never reached a
    // server, leaves nothing to push.
    ASSERT_TRUE(engine().undo(*id));
    // The undo also withdraws the put still waiting in the queue. If that row stayed, a later push
    // would refer to an object that is no longer stored. The second undo then fails because the
    // first one used up the journal row.
    EXPECT_TRUE(objects(c.calendar).empty());
    EXPECT_TRUE(queued().empty());
    auto again = engine().undo(*id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().full_text(), "nada que deshacer");
  }
  // The provider is asked with the calendar's remote id and the event's UID.
  auto calls = caldav_->calls();
  ASSERT_FALSE(calls.empty());
  // The local row leaves no call behind on this provider: the first one recorded already belongs
  // to dav:1. The calendar is named by its remote path, not by the id the store uses.
  EXPECT_EQ(calls.front(), (FakeCall{"new_remote_id", {"/remote/dav:1/", "u@x"}}));
}

TEST_F(CommitTest, UpdateOfATaggedObjectQueuesThePutWithTheOldTag) {
  StoredObject old = stored("dav:1", "/a.ics", event_ics("a", "Antes"), "e1");
  VCalendar after = parse(event_ics("a", "Después"));
  auto id = commit("dav:1", {old}, after);
  ASSERT_TRUE(id) << id.error().full_text();

  auto now = object("dav:1", "/a.ics");
  ASSERT_TRUE(now);
  // The stored text is what the writer makes of the new document, so the comparison goes through
  // write_vcalendar as well. The object keeps e1 while dirty, and the queued put carries that same
  // tag.
  EXPECT_EQ(now->ics, ical::write_vcalendar(after));
  EXPECT_TRUE(now->dirty);
  EXPECT_EQ(now->etag, "e1");
  EXPECT_EQ(queued(), (std::vector<Queued>{{"dav:1", "/a.ics", "put", "e1"}}));

  // Undo writes the old text back, presenting the tag the object has now.
  ASSERT_TRUE(store().rename_object("dav:1", "/a.ics", "/a.ics", "e2", std::nullopt));
  // Renaming the object to its own id with e2 stands for a push that the server has answered with
  // a new tag. The undo must present e2, since e1 no longer matches what the server holds.
  // Afterwards the queue has one row, not an e1 row beside an e2 one.
  ASSERT_TRUE(engine().undo(*id));
  now = object("dav:1", "/a.ics");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->ics, old.ics);
  EXPECT_TRUE(now->dirty);
  EXPECT_EQ(queued(), (std::vector<Queued>{{"dav:1", "/a.ics", "put", "e2"}}));
}

TEST_F(CommitTest, ByteIdenticalWriteIsSkippedButJournalled) {
  // The text goes once through the parser and the writer before it is stored. Writing it again
  // then yields the same bytes, whereas a hand-written layout could differ and turn this commit
  // into a real change.
  const std::string text = ical::write_vcalendar(parse(event_ics("a", "Igual")));
  StoredObject old = stored("dav:1", "/a.ics", text, "e1");
  const std::int64_t rows = journal_rows();

  auto id = commit("dav:1", {old}, parse(text));
  ASSERT_TRUE(id) << id.error().full_text();
  EXPECT_EQ(object("dav:1", "/a.ics"), old);  // not even marked dirty
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(journal_rows(), rows + 1);
  // The outer check is for a store error, the inner one for a row that does not exist. The entry
  // records calendar, remote id and earlier text even though nothing was written, so the commit
  // still has a valid id to undo.
  auto step = store().take_journal(*id);
  ASSERT_TRUE(step && *step);
  EXPECT_EQ((*step)->entries, (std::vector<JournalEntry>{{"dav:1", "/a.ics", text}}));
}

TEST_F(CommitTest, RemovalQueuesADeleteOnlyForWhatReachedTheServer) {
  struct Case {
    const char* name;
    const char* calendar;
    const char* remote_id;
    std::optional<std::string> etag;
    std::vector<Queued> expected;
  };
  // Two things decide whether a delete is queued: the object must have a tag, and its id must not
  // be a pending one. The pending:7 row has the tag "x" and still expects no delete, so the tag
  // alone is not enough.
  const Case cases[] = {
      {"local", "local:personal", "local:1", std::nullopt, {}},
      {"CalDAV, tagged", "dav:1", "/a.ics", "e1", {{"dav:1", "/a.ics", "delete", "e1"}}},
      {"CalDAV, never pushed", "dav:1", "/b.ics", std::nullopt, {}},
      {"Microsoft, pending", "ms:1", "pending:7", "x", {}},
      {"Microsoft, on the server", "ms:1", "AAMk1", "ck1", {{"ms:1", "AAMk1", "delete", "ck1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredObject old = stored(c.calendar, c.remote_id, event_ics(c.remote_id, "Borrar"), c.etag);
    const bool local = std::string(c.calendar) == "local:personal";
    if (!local) {
      // A put is already waiting when the removal comes. For /a.ics the delete has to take its
      // place, and for /b.ics and pending:7 it has to vanish with nothing in its stead, or the
      // removed object would still be pushed.
      ASSERT_TRUE(store().queue_outbox(c.calendar, c.remote_id, OutboxOp::put, c.etag));
    }

    auto id = commit(c.calendar, {old}, VCalendar{}, "delete");
    ASSERT_TRUE(id) << id.error().full_text();
    EXPECT_FALSE(object(c.calendar, c.remote_id));
    EXPECT_EQ(queued(), c.expected);

    // Undo puts the text back, pushing it again where it had reached a server.
    ASSERT_TRUE(engine().undo(*id));
    auto back = object(c.calendar, c.remote_id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ics, old.ics);
    // The tag presented is the one the queued delete carried; none when
    // nothing was queued, as the server never had it.
    std::vector<Queued> pushed;
    // For /a.ics the delete carried e1, so the put of the undo carries e1 too. For pending:7 no
    // delete was queued, so its put has no tag, although the object was stored with "x". A local
    // object is not pushed at all.
    if (!local) pushed.push_back({c.calendar, c.remote_id, "put", c.expected.empty() ? std::nullopt : c.etag});
    EXPECT_EQ(queued(), pushed);
    // The calendars are reused by later rows, which compare the entire queue. Both the restored
    // object and its put have to go before the next round.
    ASSERT_TRUE(store().delete_object(c.calendar, c.remote_id));
    for (const OutboxEntry& e : outbox()) ASSERT_TRUE(store().delete_outbox_entry(e.id));
  }
}

TEST_F(CommitTest, GoogleKeepsEachEventOfASeriesAsItsOwnObject) {
  google_->answer_new_remote_id([](const std::string&, const std::string&) { return "gs"; });
  // Only the occurrence of the 3rd gets an id from the provider. For the 5th the answer is empty,
  // and the engine builds one from the series id, an underscore and the original start in UTC:
  // gs_20240305T090000Z.
  google_->answer_instance_remote_id([](const std::string& series, const When& rid) -> std::optional<std::string> {
    if (rid.ical_value() == "20240303T090000Z") return series + "-own";
    return std::nullopt;
  });
  const std::string master = event_ics("s@x", "Serie", "20240301T090000Z", "RRULE:FREQ=DAILY;COUNT=9");
  // The override starts at 11:00 but replaces the occurrence of 09:00. The object's id and the
  // match with its occurrence follow RECURRENCE-ID, not the moved start.
  const std::string moved3 = event_ics("s@x", "Tres", "20240303T110000Z", "RECURRENCE-ID:20240303T090000Z");
  const std::string moved5 = event_ics("s@x", "Cinco", "20240305T110000Z", "RECURRENCE-ID:20240305T090000Z");
  // The order matters below: events[0] is the master, events[1] the override of the 3rd and
  // events[2] that of the 5th.
  VCalendar series = parse(master);
  series.events.push_back(parse(moved3).events.front());
  series.events.push_back(parse(moved5).events.front());

  auto created = commit("g1:1", {}, series, "create");
  ASSERT_TRUE(created) << created.error().full_text();
  std::vector<std::string> ids;
  for (const StoredObject& o : objects("g1:1")) {
    ids.push_back(o.remote_id);
    EXPECT_EQ(parse(o.ics).events.size(), 1u) << o.remote_id;
  }
  // Sorting makes the check independent of the order in which the store lists objects. In ASCII
  // the hyphen comes before the underscore, hence gs-own ahead of gs_20240305T090000Z.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"gs", "gs-own", "gs_20240305T090000Z"}));
  EXPECT_EQ(queued().size(), 3u);
  auto step = store().take_journal(*created);
  ASSERT_TRUE(step && *step);
  EXPECT_EQ((*step)->entries.size(), 3u);

  // The whole series rewritten with one occurrence changed: each override
  // keeps the object that held its occurrence, and only that one is written.
  for (const OutboxEntry& e : outbox()) ASSERT_TRUE(store().delete_outbox_entry(e.id));
  auto before = engine().series_objects(*object("g1:1", "gs"), target("g1:1").account);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->size(), 3u);
  series.events[2].summary = "Cinco bis";
  auto updated = commit("g1:1", *before, series);
  ASSERT_TRUE(updated) << updated.error().full_text();
  EXPECT_EQ(objects("g1:1").size(), 3u);
  // All three events are handed to the commit, but the master and the 3rd serialize to the text
  // already stored and are skipped. The put has no tag because these objects were never pushed.
  EXPECT_EQ(queued(), (std::vector<Queued>{{"g1:1", "gs_20240305T090000Z", "put", std::nullopt}}));
  EXPECT_EQ(parse(object("g1:1", "gs_20240305T090000Z")->ics).events.front().summary, "Cinco bis");

  // Dropping an override removes its object.
  series.events.pop_back();
  // The list is loaded again because the previous commit rewrote the object of the 5th. A stale
  // list would describe a text that is no longer in the store.
  before = engine().series_objects(*object("g1:1", "gs"), target("g1:1").account);
  ASSERT_TRUE(commit("g1:1", *before, series));
  EXPECT_FALSE(object("g1:1", "gs_20240305T090000Z"));
  EXPECT_EQ(objects("g1:1").size(), 2u);
}

// Undo gives back exactly the texts a series had, whatever the commit did
// to each of its objects: rewritten, removed, added or left alone.
TEST_F(CommitTest, UndoRestoresEveryObjectOfAGoogleSeries) {
  stored("g1:1", "gs", event_ics("s@x", "Serie", "20240301T090000Z", "RRULE:FREQ=DAILY;COUNT=9"), "t1");
  stored("g1:1", "gs_3", event_ics("s@x", "Tres", "20240303T110000Z", "RECURRENCE-ID:20240303T090000Z"), "t2");
  stored("g1:1", "gs_5", event_ics("s@x", "Cinco", "20240305T110000Z", "RECURRENCE-ID:20240305T090000Z"), "t3");
  // Only ids and texts are compared. Tags and dirty flags are left out on purpose, because an undo
  // is itself a change to push and marks what it writes as dirty.
  auto texts = [&] {
    std::map<std::string, std::string> out;
    for (const StoredObject& o : objects("g1:1")) out[o.remote_id] = o.ics;
    return out;
  };
  const auto original = texts();

  auto before = engine().series_objects(*object("g1:1", "gs"), target("g1:1").account);
  ASSERT_TRUE(before);
  // Asking for the master's object gives the whole series as one document, with the overrides
  // after the master. That is why events[1] is the 3rd, which has an object of its own.
  auto whole = engine().load_object(*object("g1:1", "gs"));
  ASSERT_TRUE(whole);
  whole->events[0].summary = "Serie bis";  // rewritten
  whole->events.erase(whole->events.begin() + 1);  // the override of the 3rd removed
  whole->events.push_back(parse(event_ics("s@x", "Siete", "20240307T110000Z", "RECURRENCE-ID:20240307T090000Z")).events.front());
  auto id = commit("g1:1", *before, *whole);
  ASSERT_TRUE(id) << id.error().full_text();
  // Makes sure the commit changed something; otherwise the comparison after the undo would hold
  // even if undo did nothing.
  EXPECT_NE(texts(), original);

  ASSERT_TRUE(engine().undo(*id));
  EXPECT_EQ(texts(), original);
}

TEST_F(CommitTest, AProviderThatCannotBeBuiltWritesNothing) {
  caldav_->fail_construction(CoreError::message("dirección inservible"));
  const std::int64_t rows = journal_rows();
  auto id = commit("dav:1", {}, parse(event_ics("a", "A")), "create");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().full_text(), "dirección inservible");
  EXPECT_TRUE(objects("dav:1").empty());
  EXPECT_TRUE(queued().empty());
  // The error reaches the caller unchanged, and the journal has no row either, so there is no id
  // that would undo a commit that never took place.
  EXPECT_EQ(journal_rows(), rows);
}

// A commit that fails part-way leaves no trace: the earlier writes are
// undone with it.
TEST_F(CommitTest, AFailedCommitLeavesNothingHalfWritten) {
  StoredObject gone = stored("dav:1", "/gone.ics", event_ics("g", "G"), "e1");
  VCalendar after = parse(event_ics("g", "Nuevo"));
  // The object is rewritten and its push queued; then the journal row fails.
  sql("CREATE TRIGGER no_journal BEFORE INSERT ON journal BEGIN SELECT RAISE(ABORT, 'diario lleno'); END;");
  auto id = commit("dav:1", {gone}, after);
  ASSERT_FALSE(id);
  // The whole object is compared, so its tag and its dirty flag must be back as well as its text.
  // This needs the object, the queue and the journal to be written in one transaction.
  EXPECT_EQ(object("dav:1", "/gone.ics"), gone);
  EXPECT_TRUE(queued().empty());
}

TEST_F(CommitTest, UndoThatFailsKeepsItsJournalRow) {
  const std::string valid = event_ics("a", "A");
  struct Case {
    const char* name;
    std::vector<JournalEntry> entries;
    const char* error;
  };
  const Case cases[] = {
      {"unreadable text after a good entry",
       {{"local:personal", "a", valid}, {"local:personal", "b", "no es iCalendar"}},
       "objeto iCalendar ilegible"},
      {"calendar gone", {{"local:personal", "a", valid}, {"gone:1", "x", std::nullopt}}, "calendario gone:1 no existe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = store().push_journal("update", c.entries);
    ASSERT_TRUE(id);
    // The second attempt must meet the same error as the first. If the failed undo had used up its
    // row, the answer would be "nada que deshacer" instead.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto undone = engine().undo(*id);
      ASSERT_FALSE(undone);
      EXPECT_TRUE(undone.error().full_text().starts_with(c.error)) << undone.error().full_text();
      EXPECT_FALSE(object("local:personal", "a"));  // the good entry was rolled back too
    }
  }
}

TEST_F(CommitTest, UndoOfARowWithoutEntriesSucceeds) {
  // Deleting a whole Microsoft series leaves such a row without entries. The first undo succeeds
  // with nothing to restore but still consumes the row, so the second one fails.
  auto id = store().push_journal("delete-series", {});
  ASSERT_TRUE(id);
  EXPECT_TRUE(engine().undo(*id));
  EXPECT_FALSE(engine().undo(*id));
}

TEST_F(CommitTest, RestoreLandsInLocalPersonalWhenItsCalendarTakesNoWrites) {
  struct Case {
    const char* name;
    bool remove;  // the calendar is gone; otherwise it became read-only
  };
  const Case cases[] = {{"read-only", false}, {"removed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add_calendar("dav:2", "dav");
    // The item goes into the trash while its calendar still exists and accepts writes. Only
    // afterwards does the calendar change, so the restore has to look at its state at that moment.
    auto item = store().put_trash("dav:2", event_ics("r@x", "Recuperado"), TrashReason::conflict);
    ASSERT_TRUE(item);
    if (c.remove) {
      ASSERT_TRUE(store().delete_calendar("dav:2"));
    } else {
      Calendar ro = *store().calendar("dav:2").value();
      ro.readonly = true;
      ASSERT_TRUE(store().put_calendar(ro));
    }
    const std::int64_t rows = journal_rows();

    ASSERT_TRUE(engine().trash_restore(*item));
    auto restored = objects("local:personal");
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored.front().uid, "r@x");
    EXPECT_FALSE(restored.front().dirty);
    EXPECT_TRUE(objects("dav:2").empty());
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(store().trash_items()->empty());
    EXPECT_EQ(journal_rows(), rows + 1);

    auto again = engine().trash_restore(*item);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().full_text(), "no está en la papelera");
    // The next row expects exactly one object in local:personal and adds dav:2 afresh. In the
    // "removed" case the calendar is already gone, so deleting it a second time has to succeed
    // too.
    ASSERT_TRUE(store().delete_object("local:personal", restored.front().remote_id));
    ASSERT_TRUE(store().delete_calendar("dav:2"));
  }
}

TEST_F(CommitTest, RestoreReplacesTheCopyWithTheSameUidInItsCalendar) {
  StoredObject copy = stored("dav:1", "/r.ics", event_ics("r@x", "Servidor"), "e9");
  auto item = store().put_trash("dav:1", event_ics("r@x", "Mío"), TrashReason::conflict);
  ASSERT_TRUE(item);
  ASSERT_TRUE(engine().trash_restore(*item));
  auto all = objects("dav:1");
  ASSERT_EQ(all.size(), 1u);
  // The match by UID keeps the object's id, so the calendar does not end up with two copies of
  // r@x. The put presents e9, the tag of the server's copy that is being replaced.
  EXPECT_EQ(all.front().remote_id, "/r.ics");
  EXPECT_EQ(parse(all.front().ics).events.front().summary, "Mío");
  EXPECT_EQ(queued(), (std::vector<Queued>{{"dav:1", "/r.ics", "put", "e9"}}));
}

TEST_F(CommitTest, RestoreOfAnUnreadableTextKeepsTheItem) {
  sql("INSERT INTO trash(calendar_id,uid,summary,ics,deleted_at,reason) "
      "VALUES('dav:1','u','s','BEGIN:VCALENDAR',1700000000,'deleted')");
  auto items = store().trash_items();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  auto restored = engine().trash_restore(items->front().id);
  ASSERT_FALSE(restored);
  // The text does not parse, so nothing can be restored, and removing the item would lose the last
  // copy of it.
  EXPECT_EQ(store().trash_items()->size(), 1u);
}

// Latin-1 bytes reach the store from servers, feeds, files and older trash
// rows; once there, the event must stay editable like any other.
TEST_F(CommitTest, TextThatIsNotUtf8IsStoredValidAndStaysEditable) {
  // F3 and E9 are "ó" and "é" in Latin-1. In UTF-8 each would open a longer sequence, but the "n"
  // after it is no continuation byte. Each bad byte becomes one U+FFFD and the "n" survives.
  const std::string latin = event_ics("l@x", "Reuni\xF3n", "20240301T090000Z", "LOCATION:Sal\xE9n");
  enum class Arrives { pulled, restored, older_row };
  struct Case {
    const char* name;
    Arrives how;
  };
  const Case cases[] = {{"pulled as the server sent it", Arrives::pulled},
                        {"restored from a trash row an older version wrote", Arrives::restored},
                        {"a row an older version wrote", Arrives::older_row}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.how == Arrives::pulled) {
      ASSERT_TRUE(store().put_pulled_object("dav:1", "/l.ics", std::string("e1"), latin));
    } else if (c.how == Arrives::restored) {
      sql("INSERT INTO trash(calendar_id,uid,summary,ics,deleted_at,reason) VALUES('dav:1','l@x','s','" + latin +
          "',strftime('%s','now'),'deleted')");
      auto items = store().trash_items();
      ASSERT_TRUE(items && items->size() == 1u);
      auto restored = engine().trash_restore(items->front().id);
      ASSERT_TRUE(restored) << restored.error().full_text();
    } else {
      // Direct SQL goes past the store, so the raw bytes really land in the row. The time columns
      // are filled by hand: 1709283600 is the DTSTART, 9:00 UTC on 1 March 2024, in Unix seconds.
      sql("INSERT INTO objects(calendar_id,remote_id,uid,etag,ics,summary,first_start,last_end) "
          "VALUES('dav:1','/l.ics','l@x','e1','" + latin + "','Reuni\xF3n',1709283600,1709287200)");
    }
    auto all = objects("dav:1");
    ASSERT_EQ(all.size(), 1u);
    // The row inserted by hand still holds its raw bytes here, so only the two texts that came in
    // through the store or the engine are checked. The deletion and undo that follow apply to all
    // three.
    if (c.how != Arrives::older_row) {
      EXPECT_TRUE(suite::utf8::is_valid(all[0].ics));
      EXPECT_EQ(parse(all[0].ics).events.at(0).summary, "Reuni\uFFFDn");
      EXPECT_EQ(parse(all[0].ics).events.at(0).location, "Sal\uFFFDn");
    }

    auto deleted = engine().delete_event(all[0].id, std::nullopt, Scope::All);
    ASSERT_TRUE(deleted) << deleted.error().full_text();
    EXPECT_TRUE(objects("dav:1").empty());
    auto trash = store().trash_items();
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->size(), 1u) << "one copy of the deleted event";
    ASSERT_TRUE(engine().undo(*deleted));
    ASSERT_EQ(objects("dav:1").size(), 1u);
    EXPECT_EQ(parse(objects("dav:1")[0].ics).events.at(0).summary, "Reuni\uFFFDn");

    sql("DELETE FROM objects; DELETE FROM trash; DELETE FROM outbox;");
  }
}

TEST_F(CommitTest, UndoAfterADeletionAndARestoreWritesOverTheRestoredEvent) {
  auto created = commit("local:personal", {}, parse(event_ics("e@x", "Primera")), "create");
  ASSERT_TRUE(created);
  const StoredObject first = objects("local:personal").at(0);
  // The journal row of this edit keeps "Primera" under the object's id at this point. It is the
  // row undone at the end, after newer steps have removed that object and restored the event under
  // another id.
  auto edited = commit("local:personal", {first}, parse(event_ics("e@x", "Segunda")));
  ASSERT_TRUE(edited);
  const StoredObject second = objects("local:personal").at(0);
  ASSERT_TRUE(engine().delete_event(second.id, std::nullopt, Scope::All));
  auto items = store().trash_items();
  ASSERT_TRUE(items && items->size() == 1u);
  // The restore names the event anew: the journal's id of it is stale.
  ASSERT_TRUE(engine().trash_restore(items->front().id));
  ASSERT_NE(objects("local:personal").at(0).remote_id, second.remote_id);

  // The id in the journal finds nothing any more; what still links the entry to the restored event
  // is the UID e@x. Writing the old text back under the stale id would leave two copies of one
  // event.
  ASSERT_TRUE(engine().undo(*edited));
  auto all = objects("local:personal");
  ASSERT_EQ(all.size(), 1u) << "one event, not two";
  EXPECT_EQ(parse(all[0].ics).events.at(0).summary, "Primera");
}

TEST_F(CommitTest, UndoOfACreationWhoseObjectIsGoneSaysSo) {
  auto created = commit("dav:1", {}, parse(event_ics("g@x", "Ida")), "create");
  ASSERT_TRUE(created);
  // The object disappears without the engine or the journal knowing. Undoing a creation means
  // removing its object, so with none left the undo reports a failure instead of a success that
  // did nothing.
  ASSERT_TRUE(store().delete_object("dav:1", objects("dav:1").at(0).remote_id));
  auto undone = engine().undo(*created);
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error().full_text(), "nada que deshacer");
}

}  // namespace
