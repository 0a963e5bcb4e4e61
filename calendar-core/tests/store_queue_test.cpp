// The outbox, the trash, invitations and the undo journal: replacement and
// order rules, the 200-row journal, and operations that leave everything
// as it was when a statement fails part-way.
#include <set>

#include "ical/document.h"
#include "store_fixture.h"

namespace {

using store_test::StoreTest;

// Queuing again gives the object a new row rather than editing the old one. c1/x starts as id 1
// and c2/y as id 2; the second put of c1/x becomes id 3, so it moves behind c2/y.
TEST_F(StoreTest, QueuingReplacesTheEntryOfTheSameObject) {
  ASSERT_TRUE(store().queue_outbox("c1", "x", OutboxOp::put, "e1"));
  ASSERT_TRUE(store().queue_outbox("c2", "y", OutboxOp::put, std::nullopt));
  // Gives row 1 an attempt and an error text, so the 0 and the empty error expected on row 3 prove
  // that neither is carried over to the new entry.
  ASSERT_TRUE(store().outbox_failed(1, "primero"));
  ASSERT_TRUE(store().queue_outbox("c1", "x", OutboxOp::put, "e2"));
  auto all = *store().outbox();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (OutboxEntry{2, "c2", "y", OutboxOp::put, std::nullopt, 0, std::nullopt}));
  EXPECT_EQ(all[1], (OutboxEntry{3, "c1", "x", OutboxOp::put, "e2", 0, std::nullopt})) << "fresh, and pushed last";

  // The op is not part of what identifies an entry: a remove displaces the queued put of the same
  // object, and the count stays at 2 instead of growing to 3.
  ASSERT_TRUE(store().queue_outbox("c1", "x", OutboxOp::remove, std::nullopt));
  auto of_c1 = *store().outbox("c1");
  ASSERT_EQ(of_c1.size(), 1u);
  EXPECT_EQ(of_c1[0].op, OutboxOp::remove);
  EXPECT_EQ(*store().outbox_count(), 2);
}

// The ops and reasons are stored as the texts other builds read: "put",
// "delete" and the trash's words. An op no build writes ("PUT") is pushed
// as a put, which sends the object as it stands and loses nothing.
TEST_F(StoreTest, OutboxOpsAndTrashReasonsKeepTheirStoredTexts) {
  ASSERT_TRUE(store().queue_outbox("c", "a", OutboxOp::put, std::nullopt));
  ASSERT_TRUE(store().queue_outbox("c", "b", OutboxOp::remove, "e"));
  // Written with plain SQL because the OutboxOp parameter of queue_outbox leaves no way to pass a
  // text such as this one.
  sql("INSERT INTO outbox(calendar_id,remote_id,op,created) VALUES('c','z','PUT',1);");
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE remote_id='a' AND op='put'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE remote_id='b' AND op='delete'"), 1);
  std::vector<OutboxOp> ops;
  // The result needs a name: before C++23, a range-for over the dereferenced temporary would walk
  // a vector that is already destroyed.
  const auto queued = store().outbox();
  ASSERT_TRUE(queued);
  for (const OutboxEntry& e : *queued) ops.push_back(e.op);
  EXPECT_EQ(ops, (std::vector<OutboxOp>{OutboxOp::put, OutboxOp::remove, OutboxOp::put}));

  const std::string ics = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:u\r\nDTSTART:20260107T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  for (TrashReason r : {TrashReason::deleted, TrashReason::conflict, TrashReason::gone, TrashReason::readonly,
                        TrashReason::failed})
    ASSERT_TRUE(store().put_trash("c", ics, r));
  // A multiset leaves the listing order out of the comparison, yet still counts duplicates, so two
  // reasons stored under the same word would show.
  std::multiset<std::string> reasons;
  const auto items = store().trash_items();
  ASSERT_TRUE(items);
  for (const TrashItem& item : *items) reasons.insert(item.reason);
  EXPECT_EQ(reasons, (std::multiset<std::string>{"conflict", "deleted", "failed", "gone", "readonly"}));
}

// Failures add up on the row: three reports leave attempts at 3 and just the last text, "tres".
// The entry of calendar d is there to show that the calls given "c" leave it out.
TEST_F(StoreTest, OutboxFailuresAndRemoval) {
  ASSERT_TRUE(store().queue_outbox("c", "a", OutboxOp::put, std::nullopt));
  ASSERT_TRUE(store().queue_outbox("c", "b", OutboxOp::put, std::nullopt));
  ASSERT_TRUE(store().queue_outbox("d", "z", OutboxOp::put, std::nullopt));
  const std::int64_t first = (*store().outbox())[0].id;
  for (const char* error : {"uno", "dos", "tres"}) ASSERT_TRUE(store().outbox_failed(first, error));
  auto entry = (*store().outbox("c"))[0];
  EXPECT_EQ(entry.attempts, 3);
  EXPECT_EQ(entry.last_error, std::optional<std::string>("tres"));
  EXPECT_EQ(*store().outbox_remote_ids("c"), (std::vector<std::string>{"a", "b"}));

  ASSERT_TRUE(store().delete_outbox_entry(first));
  EXPECT_TRUE(store().delete_outbox_entry(first)) << "a missing row is no error";
  // A failure report for an id that is gone also succeeds. That matters because queuing an object
  // again changes its id, so a caller may still hold the old one.
  EXPECT_TRUE(store().outbox_failed(9999, "x"));
  EXPECT_EQ(*store().outbox_remote_ids("c"), std::vector<std::string>{"b"});
  // Three were queued and one deleted, so b and z remain, both stamped with the fixed time the
  // tests run at.
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE payload='' AND created=1700000000"), 2);
}

// The outbox has no unique key on calendar and remote id, so replacing takes a removal and an
// insert as separate statements. The two must succeed or fail together, or a failed insert would
// lose the change already queued.
TEST_F(StoreTest, QueuingIsWholeOrNothing) {
  ASSERT_TRUE(store().queue_outbox("c", "x", OutboxOp::put, "old"));
  // RAISE(ABORT) undoes just the statement that fired the trigger. A removal made before it would
  // stand unless the store rolls it back as well.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON outbox WHEN NEW.op='delete' BEGIN SELECT RAISE(ABORT, 'full'); END;");
  auto failed = store().queue_outbox("c", "x", OutboxOp::remove, std::nullopt);
  ASSERT_FALSE(failed);
  // The trigger's message arrives as it was raised, with no context put in front of it.
  EXPECT_EQ(failed.error().full_text(), "full");
  auto kept = *store().outbox();
  ASSERT_EQ(kept.size(), 1u) << "the old entry is still queued";
  EXPECT_EQ(kept[0].etag, std::optional<std::string>("old"));
}

// The times 100, 300 and 200 belong to ids 1, 2 and 3, so newest first means 2, 3, 1. Neither
// rising nor falling ids give that order, so a listing sorted by id would fail here.
TEST_F(StoreTest, TrashListsNewestFirstAndTakesOnce) {
  sql("INSERT INTO trash(calendar_id,uid,summary,ics,deleted_at,reason) VALUES"
      "('c','u1','uno','ICS1',100,'deleted'),('c','u2','dos','ICS2',300,'conflict'),('d','u3','','ICS3',200,'gone');");
  auto items = *store().trash_items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (TrashItem{2, "c", "u2", "dos", 300, "conflict"}));
  EXPECT_EQ(items[1].id, 3);
  EXPECT_EQ(items[2].id, 1);

  // Taking hands back the calendar and the text and removes the row in one call. An item already
  // taken and an id that never existed both give a successful result holding nullopt, which keeps
  // "not there" apart from a database error.
  EXPECT_EQ(*store().take_trash_item(2), std::optional<TrashedObject>(TrashedObject{"c", "ICS2"}));
  EXPECT_EQ(*store().take_trash_item(2), std::nullopt);
  EXPECT_EQ(*store().take_trash_item(42), std::nullopt);
  EXPECT_EQ(store().trash_items()->size(), 2u);

  // The row can still be read but not deleted. The take has to report an error instead of
  // returning the object, or the same item could be handed out a second time.
  sql("CREATE TRIGGER keep BEFORE DELETE ON trash BEGIN SELECT RAISE(ABORT, 'locked'); END;");
  EXPECT_FALSE(store().take_trash_item(1));
  EXPECT_EQ(store().trash_items()->size(), 2u) << "a failed take leaves the item";
}

TEST_F(StoreTest, InvitationsUpsertAndStates) {
  ASSERT_TRUE(store().put_invite({"i1", "uid-1", "ICS-A", "import", 100, "pending", std::nullopt}));
  ASSERT_TRUE(store().put_invite({"i2", "uid-2", "ICS-B", "link", 300, "cancelled", std::nullopt}));
  // The second put of i1 carries a later time, 500. Had it replaced the stored 100, i1 would sort
  // ahead of i2, which was received at 300.
  ASSERT_TRUE(store().put_invite({"i1", "uid-other", "ICS-A2", "mail", 500, "responded", "ACCEPTED"}));
  auto all = *store().invites();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (Invite{"i2", "uid-2", "ICS-B", "link", 300, "cancelled", std::nullopt})) << "newest received first";
  EXPECT_EQ(all[1], (Invite{"i1", "uid-1", "ICS-A2", "mail", 100, "responded", "ACCEPTED"}))
      << "first uid and received stay; text, source, state and answer change";

  ASSERT_TRUE(store().set_invite_state("i1", "dismissed", std::nullopt));
  EXPECT_EQ((*store().invites())[1].responded, std::nullopt) << "dismissing clears the answer";
  EXPECT_EQ((*store().invites())[1].state, "dismissed");
  // An unknown id matches no row, and that counts as success, as it does for the outbox calls.
  EXPECT_TRUE(store().set_invite_state("nobody", "pending", std::nullopt));
}

// Servers, feeds and files send bytes that are not UTF-8; whatever writes
// them, the store keeps text every JSON writer can carry.
TEST_F(StoreTest, TextsEnterAsUtf8WithBadBytesReplaced) {
  // \xF3 is an accented o in Latin-1. In UTF-8 it would open a four-byte sequence, but the n after
  // it is no continuation byte, so that single byte becomes U+FFFD and the n is kept.
  const std::string latin =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:l@x\r\nDTSTART:20240301T090000Z\r\nSUMMARY:Reuni\xF3n\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  const std::string repaired =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:l@x\r\nDTSTART:20240301T090000Z\r\nSUMMARY:Reuni\uFFFDn\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  // The same bad text goes through each call that stores it, since the repair has to hold
  // whichever way a text comes in. Objects o and p differ just in the call that writes them.
  ASSERT_TRUE(store().put_object("local:personal", "o", std::nullopt, latin, Dirty::no));
  ASSERT_TRUE(store().put_pulled_object("local:personal", "p", std::string("e1"), latin));
  ASSERT_TRUE(store().put_trash("local:personal", latin, TrashReason::deleted));
  ASSERT_TRUE(store().put_invite({"i1", "l@x", latin, "import", 100, "pending", std::nullopt}));
  ASSERT_TRUE(store().queue_outbox("local:personal", "o", OutboxOp::put, std::nullopt));
  ASSERT_TRUE(store().outbox_failed(store().outbox()->at(0).id, "Graph 500: Reuni\xF3n"));

  for (const char* id : {"o", "p"}) {
    SCOPED_TRACE(id);
    auto row = store().object_by_remote_id("local:personal", id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->ics, repaired);
    auto document = store().parsed(**row);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->events.at(0).summary, "Reuni\uFFFDn");
  }
  // The summary column is filled from the calendar text and must hold the repaired form too, once
  // for o and once for p.
  EXPECT_EQ(count("SELECT count(*) FROM objects WHERE summary='Reuni\uFFFDn'"), 2);
  EXPECT_EQ(store().trash_items()->at(0).summary, "Reuni\uFFFDn");
  // Taking removes the row, so this has to come after the check of the listed summary.
  EXPECT_EQ(store().take_trash_item(store().trash_items()->at(0).id)->value().ics, repaired);
  EXPECT_EQ(store().invites()->at(0).ics, repaired);
  EXPECT_EQ(store().outbox()->at(0).last_error, "Graph 500: Reuni\uFFFDn");
}

// Pushes up to 200 only add; each later one also drops the oldest row. After 250 pushes, 50 rows
// are gone and ids 51 to 250 remain.
TEST_F(StoreTest, JournalKeepsTheNewest200) {
  for (int i = 1; i <= 250; ++i) {
    auto id = store().push_journal("create", {{"c", "r" + std::to_string(i), std::nullopt}});
    ASSERT_TRUE(id);
    ASSERT_EQ(*id, i);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal"), 200);
  EXPECT_EQ(count("SELECT MIN(id) FROM journal"), 51);
  // A pruned step looks like one already taken: success with nullopt, not an error.
  EXPECT_EQ(*store().take_journal(50), std::nullopt);
  auto taken = *store().take_journal(51);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, (JournalStep{"create", {{"c", "r51", std::nullopt}}}));
  EXPECT_EQ(*store().take_journal(51), std::nullopt);

  // Ids are SQLite row ids: the newest taken, the next push gets it again.
  ASSERT_TRUE(store().take_journal(250));
  EXPECT_EQ(*store().push_journal("update", {}), 250);
  EXPECT_EQ(count("SELECT ts FROM journal WHERE id=250"), 1'700'000'000);
}

// The stored JSON is compared as a whole string, which fixes the key order, the escaping and the
// explicit null for an object that had no earlier text.
TEST_F(StoreTest, JournalEntriesSurviveAsWritten) {
  const std::vector<JournalEntry> entries = {
      {"local:personal", "a", "BEGIN:VCALENDAR\r\nSUMMARY:\"comillas\" y \\barras\\\nEND:VCALENDAR\r\n"},
      {"local:personal", "b", std::nullopt},
  };
  auto id = store().push_journal("delete-series", entries);
  ASSERT_TRUE(id);
  auto text = raw_->prepare("SELECT entries FROM journal");
  ASSERT_TRUE(*text->step());
  EXPECT_EQ(text->column_text(0),
            "[{\"calendarId\":\"local:personal\",\"remoteId\":\"a\",\"before\":\"BEGIN:VCALENDAR\\r\\nSUMMARY:"
            "\\\"comillas\\\" y \\\\barras\\\\\\nEND:VCALENDAR\\r\\n\"},"
            "{\"calendarId\":\"local:personal\",\"remoteId\":\"b\",\"before\":null}]");
  // The raw statement above is still open on its row here. In WAL mode a reader does not block a
  // writer, so the take can delete the row from the other connection.
  EXPECT_EQ(*store().take_journal(*id), std::optional<JournalStep>(JournalStep{"delete-series", entries}));
}

// The entry names calendarId twice, which the reader refuses. The row must outlive that error,
// because deleting it would destroy the undo step without having returned it.
TEST_F(StoreTest, UnreadableJournalRowStays) {
  sql("INSERT INTO journal(id,ts,label,entries) VALUES(7,1,'update','[{\"calendarId\":\"c\",\"calendarId\":\"d\","
      "\"remoteId\":\"x\"}]');");
  auto taken = store().take_journal(7);
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().full_text().find("calendarId"), std::string::npos) << taken.error().full_text();
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal WHERE id=7"), 1);

  // And a row whose DELETE fails stays too.
  sql("UPDATE journal SET entries='[]' WHERE id=7;"
      "CREATE TRIGGER keep BEFORE DELETE ON journal BEGIN SELECT RAISE(ABORT, 'locked'); END;");
  // The entries are now a readable empty list, so this failure can come only from the refused
  // DELETE.
  EXPECT_FALSE(store().take_journal(7));
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal WHERE id=7"), 1);
}

// The first 200 pushes need no pruning. Push 201 has to delete row 1, which the trigger forbids,
// so its own insert must be undone as well and the highest id stays 200.
TEST_F(StoreTest, FailedPruneLeavesNoRow) {
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(store().push_journal("create", {}));
  sql("CREATE TRIGGER keep BEFORE DELETE ON journal BEGIN SELECT RAISE(ABORT, 'locked'); END;");
  EXPECT_FALSE(store().push_journal("create", {})) << "the push that must prune row 1";
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal"), 200);
  EXPECT_EQ(count("SELECT MAX(id) FROM journal"), 200) << "no row the caller was told failed";
}

TEST_F(StoreTest, TransactionSpansSeveralCalls) {
  {
    // Each call below succeeds on its own, yet its work lasts only if this object is committed;
    // its destructor rolls back.
    auto tx = store().transaction();
    ASSERT_TRUE(tx) << tx.error().full_text();
    ASSERT_TRUE(store().queue_outbox("c", "x", OutboxOp::put, std::nullopt));
    ASSERT_TRUE(store().push_journal("create", {{"c", "x", std::nullopt}}));
    ASSERT_TRUE(store().set_setting("k", "v"));
    // Dropped without commit: everything goes.
  }
  EXPECT_EQ(*store().outbox_count(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal"), 0);
  EXPECT_EQ(*store().setting("k"), std::nullopt);

  sql("CREATE TRIGGER refuse BEFORE INSERT ON outbox WHEN NEW.op='delete' BEGIN SELECT RAISE(ABORT, 'x'); END;");
  {
    // The put is queued, then the remove that should replace it is refused. The put survives
    // because the failing call goes back to its own starting point, not to the start of this
    // transaction, and the later commit saves it together with the setting.
    auto tx = store().transaction();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(store().queue_outbox("c", "x", OutboxOp::put, std::nullopt));
    // A failing call inside undoes only itself; the caller decides the rest.
    EXPECT_FALSE(store().queue_outbox("c", "x", OutboxOp::remove, std::nullopt));
    ASSERT_TRUE(store().set_setting("k", "v"));
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(tx->commit()) << "a transaction commits once";
  }
  ASSERT_EQ(store().outbox()->size(), 1u);
  EXPECT_EQ((*store().outbox())[0].op, OutboxOp::put);
  EXPECT_EQ(*store().setting("k"), std::optional<std::string>("v"));
}

// An inner transaction that is dropped takes only its own writes with it, so "inner" vanishes
// while "outer" stays.
TEST_F(StoreTest, NestedTransactionsAreSavepoints) {
  auto outer = store().transaction();
  ASSERT_TRUE(outer);
  ASSERT_TRUE(store().set_setting("outer", "1"));
  {
    auto inner = store().transaction();
    ASSERT_TRUE(inner);
    ASSERT_TRUE(store().set_setting("inner", "1"));
  }
  {
    auto inner = store().transaction();
    ASSERT_TRUE(inner);
    ASSERT_TRUE(store().set_setting("kept", "1"));
    // This commit merely hands "kept" over to the outer transaction; the write reaches the file
    // with the outer commit.
    ASSERT_TRUE(inner->commit());
  }
  ASSERT_TRUE(outer->commit());
  EXPECT_EQ(*store().setting("outer"), std::optional<std::string>("1"));
  EXPECT_EQ(*store().setting("inner"), std::nullopt);
  EXPECT_EQ(*store().setting("kept"), std::optional<std::string>("1"));
}

}  // namespace
