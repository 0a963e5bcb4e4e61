// The operations on stored objects that read, move and remove rows: the
// window query, search, renames after a push, deletion and the lookups.
// Rows are written directly, as put_object's derived columns would be.
#include <algorithm>

#include <fmt/format.h>

#include "base/content_hash.h"
#include "ical/document.h"
#include "store_fixture.h"

namespace {

using store_test::ObjectRow;
using store_test::StoreTest;

std::vector<std::string> remote_ids(const Result<std::vector<StoredObject>>& rows) {
  std::vector<std::string> ids;
  if (!rows) return {"error: " + rows.error().full_text()};
  for (const auto& r : *rows) ids.push_back(r.remote_id);
  return ids;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

tz::Instant at(std::int64_t unix) { return tz::Instant(std::chrono::seconds(unix)); }

TEST_F(StoreTest, ObjectsInRangeWidensTheWindowByOneDay) {
  add_calendar("work", "local", 1);
  add_calendar("other", "local", 2);
  const std::int64_t from = 1'710'000'000, to = from + 7 * 86'400, day = 86'400;
  struct Row {
    const char* remote_id;
    const char* calendar;
    std::int64_t first_start;
    std::optional<std::int64_t> last_end;
    bool listed;
  };
  const Row rows[] = {
      {"inside", "local:personal", from + 3600, from + 7200, true},
      {"ends a day before from", "local:personal", from - 2 * day, from - day, true},
      {"ends a second earlier", "local:personal", from - 2 * day, from - day - 1, false},
      {"starts at to plus a day", "local:personal", to + day, to + day + 60, false},
      {"starts a second before that", "local:personal", to + day - 1, to + day + 60, true},
      {"endless since long ago", "work", 0, std::nullopt, true},
      {"endless after the window", "work", to + day, std::nullopt, false},
      {"series:master", "work", from, from + 60, false},
      {"series-not-a-master", "work", from, from + 60, true},
      {"calendar not asked", "other", from, from + 60, false},
  };
  std::vector<std::string> expected;
  for (const Row& r : rows) {
    insert_object(ObjectRow(r.remote_id).calendar(r.calendar).start(r.first_start).end(r.last_end));
    if (r.listed) expected.push_back(r.remote_id);
  }
  const std::vector<std::string> calendars = {"work", "local:personal"};
  EXPECT_EQ(sorted(remote_ids(store().objects_in_range(calendars, at(from), at(to)))), sorted(expected));
  EXPECT_EQ(remote_ids(store().objects_in_range({}, at(from), at(to))), std::vector<std::string>{});
  // The widening holds at the ends of time instead of overflowing.
  EXPECT_EQ(store().objects_in_range(calendars, at(INT64_MIN), at(INT64_MAX))->size(), 8u);
}

TEST_F(StoreTest, SearchMatchesWhatAPersonReads) {
  // A summary word, a word cut by a 75-octet fold, an escaped comma, and
  // the LIKE wildcards, which are plain characters taken out of the text.
  const std::string folded =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDESCRIPTION:Una descripción bastante larga para que la pal\r\n abra "
      "presupuesto quede cortada\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  const std::string escaped =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nLOCATION:Madrid\\, Sala 3\\; planta 2\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  const std::string non_ascii =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:équipe\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  insert_object(ObjectRow("summary").summary("Reunión de equipo").start(300));
  insert_object(ObjectRow("folded").ics(folded).start(200));
  insert_object(ObjectRow("escaped").ics(escaped).start(100));
  insert_object(ObjectRow("non-ascii").ics(non_ascii).summary("équipe").start(400));
  // LF line ends, a tab continuation, and an escape cut by a fold.
  insert_object(ObjectRow("lf").ics("BEGIN:VEVENT\nLOCATION:Calle Mayor\\\n ,5 y ca\n\tmino\nEND:VEVENT\n").start(50));

  struct Case {
    const char* text;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"EQUIPO", {"summary"}},
      {"palabra presupuesto", {"folded"}},
      {"Madrid, Sala 3; planta", {"escaped"}},
      {"Madrid\\,", {}},  // the escape itself is not what a person reads
      {"Mayor,5 y camino", {"lf"}},
      {"Reu%ni_ón", {"summary"}},
      {"R%n", {}},  // no wildcard: "Rn" is nowhere
      {"ÉQUIPE", {}},  // letters outside ASCII keep their case
      {"équipe", {"non-ascii"}},
      {"VEVENT", {"non-ascii", "folded", "escaped", "lf"}},  // property names are text too
      {"", {"non-ascii", "summary", "folded", "escaped", "lf"}},  // newest start first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(remote_ids(store().search(c.text, 10)), c.found);
  }
  EXPECT_EQ(remote_ids(store().search("", 2)), (std::vector<std::string>{"non-ascii", "summary"}));
}

// The word index must answer exactly as reading every row does: the same
// rows, in the same order, cut at the same limit, whoever wrote them.
TEST_F(StoreTest, SearchByWordIndexGivesWhatTheScanGives) {
  add_calendar("work", "local", 1);
  auto event = [](const std::string& lines) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:u\r\nDTSTART:20240301T100000Z\r\n" + lines +
           "END:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  // Our own writes, parsed and indexed by the store.
  const std::pair<const char*, std::string> own[] = {
      {"own-accents", event("SUMMARY:Réunion à l'Éden\r\nLOCATION:Cañón del Río\r\n")},
      {"own-fold", event("DESCRIPTION:Presupuesto trimestral del departamento de ventas y marketing inter\r\n "
                         "nacional\r\n")},
      {"own-escapes", event("SUMMARY:Cena\\, copas\\; baile\r\nDESCRIPTION:Línea uno\\nLínea dos \\\\ fin\r\n")},
      {"own-quotes", event("SUMMARY:\"Plan\" AND (NEAR) x*y ^z: col\r\n")},
  };
  for (const auto& [remote_id, ics] : own) ASSERT_TRUE(store().put_object("work", remote_id, std::nullopt, ics, Dirty::no));
  // Rows written by another connection, texts the reader would refuse too.
  insert_object(ObjectRow("raw-upper").summary("REUNIÓN ANUAL").ics("SUMMARY:REUNIÓN ANUAL\r\n").start(500));
  insert_object(ObjectRow("raw-lf-fold").ics("DESCRIPTION:cam\n\tino re\n al\\\n ,x\nNOTE:ab\\Nc\n").start(500));
  insert_object(ObjectRow("raw-crlf-escape").ics("X:Madrid\\\r\n , sala\r\nY:tab\there\r\n").start(100));
  insert_object(ObjectRow("raw-summary-only").summary("Cañón oculto").ics("X:y").start(700));
  insert_object(ObjectRow("raw-not-utf8").summary("cafe\x80 solo").ics("X:leche\xbf\x80, pan\r\n").start(600));
  insert_object(ObjectRow("raw-updated").summary("antes").ics("X:texto viejo").start(300));
  insert_object(ObjectRow("raw-deleted").summary("borrada").ics("X:borrada").start(300));
  insert_object(ObjectRow("raw-cascade").calendar("work").summary("en cascada").ics("X:cascada").start(900));
  for (int i = 0; i < 6; ++i)  // equal starts: the order falls to the id
    insert_object(ObjectRow(fmt::format("same-{}", i)).summary(fmt::format("Reunión {}", i)).start(200));
  sql("UPDATE objects SET summary='después', ics='X:texto nuevo' WHERE remote_id='raw-updated';"
      "DELETE FROM objects WHERE remote_id='raw-deleted';");

  const char* queries[] = {
      "reunión", "REUNIÓN", "Reunión 3", "réunion", "RÉUNION", "éden", "l'Éd", "cañón", "CAÑÓN", "río",
      "internacional", "marketing internacional", "trimestral del", "cena, copas; baile", "copas\\;",
      "línea uno\nlínea", "uno\\nlínea", "dos \\ fin", "\\", "camino", "reAL", "al,x", "abnc", "ab\nc",
      "madrid, sala", "tab\there", "\"plan\"", "\"", "and (near)", "x*y", "^z:", "col", "texto nuevo",
      "texto viejo", "después", "antes", "borrada", "cascada", "vevent", "r%eu_n", "%%%", "x", "re", "ñ", "ña",
      "ión", "n 1", "zzz", "", "cafe", "ucafe", "leche", "a leche", "pan",
  };
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(store().search("x", 1));  // a short needle builds the object index
    for (const char* q : queries) {
      // A connection that has built nothing takes the rows newest first from
      // the file; one whose object index is current, from the index.
      auto fresh = Store::open(db_path().string(), tz::Zone::utc(), [] { return std::int64_t{0}; });
      ASSERT_TRUE(fresh);
      // No limit: the index alone; 1: a few newest rows read, then the index.
      for (std::int64_t limit : {std::int64_t{-1}, std::int64_t{1}, std::int64_t{3}}) {
        SCOPED_TRACE(fmt::format("round {} query [{}] limit {}", round, q, limit));
        const auto scanned = remote_ids(store().search(q, limit, Store::Lookup::scan));
        EXPECT_EQ(remote_ids(store().search(q, limit)), scanned);
        EXPECT_EQ(remote_ids(fresh->search(q, limit)), scanned);
      }
    }
    // The second round after a cascade from another process's delete.
    ASSERT_EQ(store_test::run_sqlite3(db_path(), "PRAGMA foreign_keys=ON; DELETE FROM calendars WHERE id='work';"), 0);
  }
  // The fixture is what it means to be: these do find rows.
  EXPECT_EQ(remote_ids(store().search("texto nuevo", -1)), std::vector<std::string>{"raw-updated"});
  EXPECT_EQ(remote_ids(store().search("camino", -1)), std::vector<std::string>{"raw-lf-fold"});
  EXPECT_EQ(remote_ids(store().search("reunión 3", -1)), std::vector<std::string>{"same-3"});
  EXPECT_EQ(remote_ids(store().search("cañón", -1)), std::vector<std::string>{"raw-summary-only"});
  EXPECT_EQ(remote_ids(store().search("cascada", -1)), std::vector<std::string>{});
}

// A batch leaves what it writes pending in the word index, to be taken in
// later; every kind of write inside it, and the rows the index held before,
// must come out as the row triggers would have left them, for this
// connection and others, before and after the pending rows are taken in.
TEST_F(StoreTest, BatchLeavesTheWordIndexAsRowByRowWritesDo) {
  // Every row is in the word index or pending, never both, and only rows
  // of objects are in either; FTS5 finds its own structure sound.
  auto expect_word_index_whole = [&] {
    EXPECT_EQ(count("SELECT COUNT(*) FROM objects_text_docsize d JOIN objects_text_pending p ON p.id = d.id"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM objects WHERE id NOT IN (SELECT id FROM objects_text_docsize) "
                    "AND id NOT IN (SELECT id FROM objects_text_pending)"),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT id FROM objects_text_docsize UNION ALL "
                    "SELECT id FROM objects_text_pending) WHERE id NOT IN (SELECT id FROM objects)"),
              0);
    sql("INSERT INTO objects_text(objects_text) VALUES('integrity-check')");
  };
  add_calendar("work", "local", 1);
  auto event = [](const std::string& summary) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + summary +
           "\r\nDTSTART:20240301T100000Z\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  auto put = [&](const char* remote_id, const std::string& summary) {
    return store().put_object("work", remote_id, std::nullopt, event(summary), Dirty::no).has_value();
  };
  ASSERT_TRUE(put("kept", "guardada antes"));
  ASSERT_TRUE(put("rewritten", "vieja reescrita"));
  ASSERT_TRUE(put("removed", "quitada luego"));
  {
    auto batch = store().batch_transaction();
    ASSERT_TRUE(batch);
    ASSERT_TRUE(put("new", "nueva importada"));
    ASSERT_TRUE(put("new-then-changed", "primera versión"));
    ASSERT_TRUE(put("new-then-changed", "segunda versión"));
    ASSERT_TRUE(put("new-then-gone", "efímera"));
    ASSERT_TRUE(store().delete_object("work", "new-then-gone"));
    ASSERT_TRUE(put("rewritten", "nueva reescrita"));
    ASSERT_TRUE(store().delete_object("work", "removed"));
    {  // an item that failed: its savepoint undone, the batch goes on
      auto item = store().transaction();
      ASSERT_TRUE(item);
      ASSERT_TRUE(put("undone", "deshecha"));
    }
    ASSERT_TRUE(batch->commit());
  }
  {  // a batch dropped whole leaves index and triggers as they were
    auto batch = store().batch_transaction();
    ASSERT_TRUE(batch);
    ASSERT_TRUE(put("dropped", "abandonada"));
    ASSERT_TRUE(store().delete_object("work", "kept"));
  }
  ASSERT_TRUE(put("after", "escrita después"));
  ASSERT_TRUE(put("pending-changed", "x"));
  ASSERT_TRUE(put("pending-gone", "x"));
  {  // two more rows left pending, for another process to change
    auto batch = store().batch_transaction();
    ASSERT_TRUE(batch);
    ASSERT_TRUE(put("pending-changed", "pendiente cambiada"));
    ASSERT_TRUE(put("pending-gone", "pendiente borrada"));
    ASSERT_TRUE(batch->commit());
  }
  // What the batches wrote and is still there: nothing else.
  EXPECT_EQ(*store().unindexed_rows(), 5);
  expect_word_index_whole();

  const char* queries[] = {"guardada", "vieja", "reescrita", "nueva", "quitada", "importada", "primera",
                           "segunda", "versión", "efímera", "deshecha", "abandonada", "después", "vevent",
                           "pendiente", "de fuera", "x", "cambiada"};
  auto expect_as_scan = [&](const char* stage) {
    for (const char* q : queries) {
      SCOPED_TRACE(fmt::format("{}: [{}]", stage, q));
      EXPECT_EQ(remote_ids(store().search(q, -1)), remote_ids(store().search(q, -1, Store::Lookup::scan)));
    }
  };
  expect_as_scan("pending");
  EXPECT_EQ(sorted(remote_ids(store().search("nueva", -1))), (std::vector<std::string>{"new", "rewritten"}));
  EXPECT_EQ(remote_ids(store().search("versión", -1)), std::vector<std::string>{"new-then-changed"});
  EXPECT_EQ(remote_ids(store().search("guardada", -1)), std::vector<std::string>{"kept"});
  // The stored triggers are back: another process's writes are indexed,
  // and a pending row it changes or deletes is no longer pending.
  ASSERT_EQ(store_test::run_sqlite3(db_path(), "UPDATE objects SET summary='de fuera' WHERE remote_id='kept';"
                                               "UPDATE objects SET summary='cambiada fuera' WHERE "
                                               "remote_id='pending-changed';"
                                               "DELETE FROM objects WHERE remote_id='pending-gone';"),
            0);
  EXPECT_EQ(*store().unindexed_rows(), 3);
  expect_word_index_whole();
  expect_as_scan("changed by another process");
  EXPECT_EQ(remote_ids(store().search("de fuera", -1)), std::vector<std::string>{"kept"});
  EXPECT_EQ(remote_ids(store().search("cambiada", -1)), std::vector<std::string>{"pending-changed"});

  // Taken in a few at a time, lowest ids first, until none is left.
  auto left = store().index_pending(2);
  ASSERT_TRUE(left) << left.error().full_text();
  EXPECT_EQ(*left, 1);
  expect_word_index_whole();
  expect_as_scan("one left");
  left = store().index_pending(2);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, 0);
  EXPECT_EQ(*store().index_pending(2), 0);
  expect_word_index_whole();
  expect_as_scan("all taken in");
  // Rows taken in leave the index as any other when rewritten or deleted.
  ASSERT_TRUE(put("new", "otra vez"));
  ASSERT_TRUE(store().delete_object("work", "rewritten"));
  expect_word_index_whole();
  expect_as_scan("rewritten after");
}

// Every object has a listing brief made from its text as it is now, or is
// pending, never both (B1, B2), whoever writes the file: the store's own
// writes, another connection, and a brief made from a text that changed
// before it was stored never stands.
TEST_F(StoreTest, ListingBriefsFollowEveryWriter) {
  auto expect_briefs_whole = [&](const char* stage) {
    SCOPED_TRACE(stage);
    EXPECT_EQ(count("SELECT COUNT(*) FROM objects_brief b JOIN objects_brief_pending p ON p.id = b.id"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM objects WHERE id NOT IN (SELECT id FROM objects_brief) "
                    "AND id NOT IN (SELECT id FROM objects_brief_pending)"),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT id FROM objects_brief UNION ALL "
                    "SELECT id FROM objects_brief_pending) WHERE id NOT IN (SELECT id FROM objects)"),
              0);
    // Each brief under its object's key, of its object's current text.
    auto st = raw_->prepare(
        "SELECT o.ics, b.hash, b.uid = o.uid AND b.first_start = o.first_start AND b.calendar_id = o.calendar_id "
        "AND b.long_span = (o.last_end IS NULL OR o.last_end - o.first_start > 604800) FROM objects_brief b "
        "JOIN objects o ON o.id = b.id");
    ASSERT_TRUE(st);
    while (*st->step()) {
      EXPECT_EQ(static_cast<std::uint64_t>(st->column_int64(1)), content_hash::of(st->column_text(0)));
      EXPECT_TRUE(st->column_bool(2));
    }
  };
  auto event = [](const std::string& summary, const std::string& more = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + summary +
           "\r\nDTSTART:20240301T100000Z\r\n" + more + "SUMMARY:" + summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  // A brief per summary; none for "sin breve".
  std::vector<std::string> made;
  const Store::BriefMaker make = [&](const VCalendar& document) {
    const std::string summary = document.events.at(0).summary;
    made.push_back(summary);
    return summary == "sin breve" ? std::string() : "breve de " + summary;
  };
  auto put = [&](const char* remote_id, const std::string& text) {
    return store().put_object("local:personal", remote_id, std::nullopt, text, Dirty::no).has_value();
  };
  ASSERT_TRUE(put("a", event("uno")));
  ASSERT_TRUE(put("b", event("dos", "RRULE:FREQ=DAILY\r\n")));  // endless: a long span
  ASSERT_TRUE(put("c", event("sin breve")));
  ASSERT_TRUE(put("series:d", event("apunte")));  // bookkeeping: never made, never listed
  expect_briefs_whole("written");
  EXPECT_EQ(*store().unbriefed_rows(), 4);

  EXPECT_EQ(*store().fill_briefs(2, make), 2);
  EXPECT_EQ(*store().fill_briefs(10, make), 0);
  EXPECT_EQ(made, (std::vector<std::string>{"uno", "dos", "sin breve"}));
  expect_briefs_whole("made");
  EXPECT_EQ(count("SELECT COUNT(*) FROM objects_brief WHERE brief = ''"), 2);
  EXPECT_EQ(count("SELECT long_span FROM objects_brief WHERE uid = 'dos'"), 1);

  // Rewritten by the store, moved by another connection, deleted: pending
  // again or gone, and made again from the new text.
  ASSERT_TRUE(put("a", event("uno", "LOCATION:otra\r\n")));
  sql("UPDATE objects SET last_end = first_start + 3600 WHERE uid = 'dos'");
  ASSERT_TRUE(store().delete_object("local:personal", "c"));
  expect_briefs_whole("changed");
  EXPECT_EQ(*store().unbriefed_rows(), 2);
  made.clear();
  EXPECT_EQ(*store().fill_briefs(10, make), 0);
  EXPECT_EQ(made, (std::vector<std::string>{"uno", "dos"}));
  expect_briefs_whole("made again");
  EXPECT_EQ(count("SELECT long_span FROM objects_brief WHERE uid = 'dos'"), 0);

  // A text rewritten while its brief was being made: that brief is not
  // stored, and the object stays pending for the next step.
  ASSERT_TRUE(put("a", event("uno", "LOCATION:tercera\r\n")));
  const Store::BriefMaker racing = [&](const VCalendar& document) {
    EXPECT_TRUE(put("a", event("uno", "LOCATION:cuarta\r\n")));
    return "breve de " + document.events.at(0).summary;
  };
  EXPECT_EQ(*store().fill_briefs(10, racing), 1);
  expect_briefs_whole("raced");
  EXPECT_EQ(*store().fill_briefs(10, make), 0);
  expect_briefs_whole("after the race");

  // Briefs that do not stand as written (a trigger gone) are made again on
  // open, every object pending.
  sql("DROP TRIGGER objects_brief_update");
  auto reopened = Store::open(db_path().string(), tz::Zone::utc());
  ASSERT_TRUE(reopened) << reopened.error().full_text();
  EXPECT_EQ(*reopened->unbriefed_rows(), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM objects_brief"), 0);
  expect_briefs_whole("made again on open");
}

TEST_F(StoreTest, RenameAfterAPush) {
  const std::string ics = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
  const std::uint64_t same = content_hash::of(ics), other = content_hash::of(ics + " ");
  struct Case {
    const char* name;
    const char* new_remote_id;
    std::optional<std::uint64_t> pushed_hash;
    bool dirty_after;
  };
  const Case cases[] = {
      {"hash of the stored text clears dirty", "new", same, false},
      {"text changed while pushing stays dirty", "new", other, true},
      {"no hash clears dirty", "new", std::nullopt, false},
      {"same id changes only tag and dirty", "old", other, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM objects; DELETE FROM outbox;");
    const std::int64_t id = insert_object(ObjectRow("old").ics(ics).etag("e1").dirty());
    ASSERT_TRUE(store().queue_outbox("local:personal", "old", OutboxOp::put, "e1"));
    ASSERT_TRUE(store().queue_outbox("other-cal", "old", OutboxOp::put, std::nullopt));

    ASSERT_TRUE(store().rename_object("local:personal", "old", c.new_remote_id, "e2", c.pushed_hash));
    auto moved = *store().object_by_id(id);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->remote_id, c.new_remote_id);
    EXPECT_EQ(moved->etag, std::optional<std::string>("e2"));
    EXPECT_EQ(moved->dirty, c.dirty_after);
    EXPECT_EQ(moved->ics, ics);
    // Queued entries of the object follow it; another calendar's stay.
    EXPECT_EQ(*store().outbox_remote_ids("local:personal"), std::vector<std::string>{c.new_remote_id});
    EXPECT_EQ(*store().outbox_remote_ids("other-cal"), std::vector<std::string>{"old"});
  }
  EXPECT_TRUE(store().rename_object("local:personal", "missing", "x", std::nullopt, std::nullopt));
  EXPECT_EQ(count("SELECT COUNT(*) FROM objects WHERE remote_id='x'"), 0);
}

TEST_F(StoreTest, RenameIsWholeOrNothing) {
  insert_object(ObjectRow("old"));
  ASSERT_TRUE(store().queue_outbox("local:personal", "old", OutboxOp::put, std::nullopt));
  sql("CREATE TRIGGER no_move BEFORE UPDATE ON outbox BEGIN SELECT RAISE(ABORT, 'outbox refused'); END;");
  auto renamed = store().rename_object("local:personal", "old", "new", "e", std::nullopt);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().full_text(), "outbox refused");
  EXPECT_TRUE(store().object_by_remote_id("local:personal", "old")->has_value());
  EXPECT_EQ(*store().outbox_remote_ids("local:personal"), std::vector<std::string>{"old"});

  // A duplicate (calendar, remote id) is SQLite's constraint error.
  sql("DROP TRIGGER no_move;");
  insert_object(ObjectRow("taken"));
  auto clash = store().rename_object("local:personal", "old", "taken", std::nullopt, std::nullopt);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().innermost<sqlite::SqliteError>()->primary_code(), 19);  // SQLITE_CONSTRAINT
}

TEST_F(StoreTest, LookupsAndDeletion) {
  add_calendar("work", "local", 1);
  const std::int64_t a = insert_object(ObjectRow("a").uid("same").etag("ea").dirty());
  insert_object(ObjectRow("b").calendar("work").uid("same"));
  insert_object(ObjectRow("c").uid("alone"));

  auto by_id = store().object_by_id(a);
  ASSERT_TRUE(by_id && *by_id);
  EXPECT_EQ(**by_id, (StoredObject{a, "local:personal", "a", "same", "ea", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", true}));
  EXPECT_FALSE(store().object_by_id(a + 100)->has_value());
  EXPECT_FALSE(store().object_by_remote_id("work", "a")->has_value());
  EXPECT_EQ(sorted(remote_ids(store().objects_by_uid("same"))), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sorted(remote_ids(store().objects_of_calendar("local:personal"))), (std::vector<std::string>{"a", "c"}));
  using Tags = std::map<std::string, std::optional<std::string>>;
  EXPECT_EQ(*store().etags("local:personal"), (Tags{{"a", "ea"}, {"c", std::nullopt}}));

  ASSERT_TRUE(store().queue_outbox("local:personal", "a", OutboxOp::remove, "ea"));
  ASSERT_TRUE(store().delete_object("local:personal", "a"));
  EXPECT_FALSE(store().object_by_id(a)->has_value());
  EXPECT_EQ(store().outbox()->size(), 1u) << "outbox entries are the caller's";
  EXPECT_TRUE(store().delete_object("local:personal", "never-there"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM objects"), 2);
}

}  // namespace
