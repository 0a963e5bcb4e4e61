// What the store reads out of iCalendar texts: put_object's derived columns
// and upsert, put_trash's uid and summary with the 30-day purge, and the
// parse cache seen from the store, through the document reader and the
// object spans behind store_document.
#include <atomic>
#include <thread>

#include "store_fixture.h"

namespace {

using store_test::run_sqlite3;
using store_test::StoreTest;

// The events must bring their own CRLF line ends: nothing is added before the END line, so a
// missing one would join two lines into one.
std::string calendar_of(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + events + "END:VCALENDAR\r\n";
}

std::string event(const std::string& lines) { return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n"; }

const std::string kSingle = calendar_of(event(
    "UID:u1\r\nDTSTART:20240501T090000Z\r\nDTEND:20240501T100000Z\r\nSUMMARY:Uno\r\n"));
// An override first, then its weekly master of three occurrences.
const std::string kSeries = calendar_of(
    event("UID:s\r\nRECURRENCE-ID:20240508T090000Z\r\nDTSTART:20240508T110000Z\r\nDTEND:20240508T120000Z\r\n"
          "SUMMARY:Movida\r\n") +
    event("UID:s\r\nDTSTART:20240501T090000Z\r\nDTEND:20240501T100000Z\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n"
          "SUMMARY:Serie\r\n"));
// Neither override has a DTEND, so each ends at its own start. The last end is therefore the
// second one's start, 15 May 11:00 UTC, or 1715770800.
const std::string kOverridesOnly = calendar_of(
    event("UID:o\r\nRECURRENCE-ID:20240508T090000Z\r\nDTSTART:20240508T110000Z\r\nSUMMARY:Primera\r\n") +
    event("UID:o\r\nRECURRENCE-ID:20240515T090000Z\r\nDTSTART:20240515T110000Z\r\nSUMMARY:Segunda\r\n"));
// With no DTEND the event lasts its one day, to 2 May 00:00 UTC, 1714608000. The stored end is a
// further 86400 seconds on, 1714694400.
const std::string kAllDay = calendar_of(event("UID:d\r\nDTSTART;VALUE=DATE:20240501\r\nSUMMARY:Fiesta\r\n"));
const std::string kEndless = calendar_of(
    event("UID:e\r\nDTSTART:20240501T090000Z\r\nDTEND:20240501T100000Z\r\nRRULE:FREQ=DAILY\r\n"));
const std::string kNoEvents = calendar_of("BEGIN:VTODO\r\nUID:t\r\nEND:VTODO\r\n");
// The END names a component that was never opened, which makes the parser refuse the whole text.
const std::string kUnreadable = "BEGIN:VCALENDAR\r\nEND:VEVENT\r\n";

class StoreDocumentsTest : public StoreTest {
 protected:
  struct Columns {
    std::string uid, summary;
    std::int64_t first_start;
    std::optional<std::int64_t> last_end;
    bool recurring, dirty;
    std::optional<std::string> etag;
    bool operator==(const Columns&) const = default;
  };
  // Reads through the second connection, so the comparison is with what reached the file and not
  // with anything the store holds in memory.
  Columns columns(std::int64_t id) {
    auto st = raw_->prepare("SELECT uid,summary,first_start,last_end,recurring,dirty,etag FROM objects WHERE id=?");
    st->bind(1, id);
    EXPECT_TRUE(*st->step());
    return {st->column_text(0),          st->column_text(1), st->column_int64(2),        st->column_optional_int64(3),
            st->column_bool(4),          st->column_bool(5), st->column_optional_text(6)};
  }
};

TEST_F(StoreDocumentsTest, PutObjectDerivesItsColumns) {
  struct Case {
    const char* name;
    const std::string& ics;
    Columns expected;
  };
  // The three weekly occurrences of the series fall on 1, 8 and 15 May, so its last end is 15 May
  // 10:00 UTC, 1715767200; the override moved to 8 May 11:00 lies inside that span. A rule with
  // neither COUNT nor UNTIL has no last end, stored as NULL.
  const Case cases[] = {
      {"single", kSingle, {"u1", "Uno", 1714554000, 1714557600, false, false, std::nullopt}},
      {"master summary though an override comes first", kSeries,
       {"s", "Serie", 1714554000, 1715767200, true, false, std::nullopt}},
      {"overrides only: not recurring, first summary", kOverridesOnly,
       {"o", "Primera", 1715166000, 1715770800, false, false, std::nullopt}},
      {"all-day: a day more at the end", kAllDay, {"d", "Fiesta", 1714521600, 1714694400, false, false, std::nullopt}},
      {"endless series", kEndless, {"e", "", 1714554000, std::nullopt, true, false, std::nullopt}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A remote id of its own for each case, r0 to r4, makes every put an insert; a shared one
    // would update the previous case's row.
    auto id = store().put_object("local:personal", "r" + std::to_string(n++), std::nullopt, c.ics, Dirty::no);
    ASSERT_TRUE(id) << id.error().full_text();
    EXPECT_EQ(columns(*id), c.expected);
  }
}

TEST_F(StoreDocumentsTest, PutObjectUpsertKeepsTheId) {
  auto first = store().put_object("local:personal", "x", "e1", kSingle, Dirty::yes);
  ASSERT_TRUE(first);
  // Moving the clock from 1700000000 to 1700000060 lets the check on updated tell the second
  // write's time from the first's.
  set_now(now() + 60);
  auto second = store().put_object("local:personal", "x", "e2", kSeries, Dirty::no);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(columns(*first), (Columns{"s", "Serie", 1714554000, 1715767200, true, false, "e2"}));
  EXPECT_EQ((*store().object_by_id(*first))->ics, kSeries);
  EXPECT_EQ(count("SELECT updated FROM objects WHERE id=" + std::to_string(*first)), now());
  EXPECT_EQ(count("SELECT COUNT(*) FROM objects"), 1);
}

TEST_F(StoreDocumentsTest, PutObjectRefusesWhatItCannotStore) {
  // The refusal carries its own short message with the parser's error as its cause. The orphan
  // below parses well and is stopped by SQLite, whose message comes through unwrapped. Neither
  // leaves a row behind.
  auto unreadable = store().put_object("local:personal", "x", std::nullopt, kUnreadable, Dirty::no);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().short_text(), "objeto iCalendar ilegible");
  ASSERT_NE(unreadable.error().cause(), nullptr);
  auto orphan = store().put_object("no-such-calendar", "x", std::nullopt, kSingle, Dirty::no);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().full_text(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM objects"), 0);
}

TEST_F(StoreDocumentsTest, ParsedIsServedFromTheCache) {
  auto id = store().put_object("local:personal", "x", std::nullopt, kSingle, Dirty::no);
  ASSERT_TRUE(id);
  // Parses are counted from here, after the put, so the figures below do not depend on how many
  // the put itself needed.
  const std::uint64_t after_put = store().documents_parsed();
  auto row = **store().object_by_id(*id);
  auto doc = store().parsed(row);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(store().parsed(row), doc);
  EXPECT_EQ(store().documents_parsed(), after_put) << "put_object seeded the cache";

  // Another process rewrites the text: the next read parses the new text.
  ASSERT_EQ(run_sqlite3(db_path(), "UPDATE objects SET ics=replace(ics,'SUMMARY:Uno','SUMMARY:Dos') WHERE id=" +
                                       std::to_string(*id) + ";"),
            0);
  auto changed = **store().object_by_id(*id);
  // Guards against a replace() that matched nothing. Uno and Dos have the same length, so a cache
  // that went by the id or the text's size alone would still serve the old document.
  ASSERT_NE(changed.ics, row.ics);
  auto reparsed = store().parsed(changed);
  ASSERT_NE(reparsed, nullptr);
  EXPECT_NE(reparsed, doc);
  EXPECT_EQ(store().documents_parsed(), after_put + 1);
  EXPECT_EQ(store().parsed(changed), reparsed);
  EXPECT_EQ(store().documents_parsed(), after_put + 1);

  // An unreadable text is no error and is tried again every time.
  sql("UPDATE objects SET ics='" + kUnreadable + "' WHERE id=" + std::to_string(*id) + ";");
  auto broken = **store().object_by_id(*id);
  EXPECT_EQ(store().parsed(broken), nullptr);
  EXPECT_EQ(store().parsed(broken), nullptr);
  // One parse for the changed text and one for each failed attempt: a null result is not cached,
  // and attempts that fail are counted too.
  EXPECT_EQ(store().documents_parsed(), after_put + 3);
}

TEST_F(StoreDocumentsTest, CascadesEmptyTheCache) {
  add_account("remote", 1);
  add_calendar("remote:1", "remote", 0);
  auto id = store().put_object("local:personal", "x", std::nullopt, kSingle, Dirty::no);
  ASSERT_TRUE(id);
  auto row = **store().object_by_id(*id);
  const std::uint64_t before = store().documents_parsed();
  // The object belongs to another account and its row survives, yet its document has to be parsed
  // again. Deleting an account drops the whole cache, not just the entries of the objects that
  // went with it.
  ASSERT_TRUE(store().delete_account("remote"));
  EXPECT_NE(store().parsed(row), nullptr);
  EXPECT_EQ(store().documents_parsed(), before + 1);
}

TEST_F(StoreDocumentsTest, ConcurrentReadersShareTheCache) {
  std::vector<StoredObject> rows;
  for (int i = 0; i < 20; ++i) {
    auto id = store().put_object("local:personal", "r" + std::to_string(i), std::nullopt, kSeries, Dirty::no);
    ASSERT_TRUE(id);
    rows.push_back(**store().object_by_id(*id));
  }
  ASSERT_TRUE(store().delete_calendar("nothing"));  // empties the cache; the rows stay
  std::atomic<bool> missing = false;
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    // Eight threads go over the same 20 rows 50 times, starting from an empty cache, so they
    // compete to fill the same entries. How many parses that takes is left open; the requirement
    // is that no lookup returns null. The flag is atomic because several threads may set it, and
    // it is read only after the joins.
    readers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        for (const auto& row : rows) {
          if (!store().parsed(row)) missing = true;
        }
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_FALSE(missing);
}

TEST_F(StoreDocumentsTest, PutTrashTakesUidAndSummaryAndPurges) {
  // 2'592'000 is 30 times 86'400. With the clock at 1700000000, kept is 1697408000 and purged one
  // second earlier, so the two rows lie on either side of the limit.
  const std::int64_t kept = now() - 2'592'000, purged = kept - 1;
  sql("INSERT INTO trash(calendar_id,uid,summary,ics,deleted_at,reason) VALUES('c','old','','x'," +
      std::to_string(kept) + ",'deleted'),('c','older','','x'," + std::to_string(purged) + ",'deleted');");
  auto series = store().put_trash("local:personal", kSeries, TrashReason::conflict);
  ASSERT_TRUE(series) << series.error().full_text();
  // A text without events is accepted, unlike an unreadable one, and is stored with an empty uid
  // and summary.
  auto empty = store().put_trash("local:personal", kNoEvents, TrashReason::deleted);
  ASSERT_TRUE(empty);
  auto items = *store().trash_items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash WHERE uid='older'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash WHERE uid='old'"), 1) << "exactly 30 days old stays";
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash WHERE uid='s' AND summary='Serie' AND reason='conflict'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash WHERE uid='' AND summary='' AND id=" + std::to_string(*empty)), 1);
  EXPECT_EQ(*store().take_trash_item(*series), std::optional<TrashedObject>(TrashedObject{"local:personal", kSeries}));

  // Ten days on, the old row is 40 days old and due to go, so a put that purged before refusing
  // the text, without undoing it, would lose that row.
  set_now(now() + 10 * 86'400);
  EXPECT_FALSE(store().put_trash("local:personal", kUnreadable, TrashReason::deleted));
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash WHERE uid='old'"), 1) << "nothing purged by a refused text";
}

}  // namespace
