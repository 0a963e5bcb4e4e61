// Deletion by series scope, for local, CalDAV-like and Microsoft-like
// calendars; the default zone is Europe/Madrid.
#include "engine/engine.h"

#include <functional>

#include <gtest/gtest.h>

#include "edit_fixture.h"

namespace {

using namespace engine_test;

// Takes the time as a clock in Madrid shows it. The series here fall in early March, when Madrid
// is one hour ahead of UTC, so 09:00 is 08:00Z.
When madrid(int y, unsigned m, unsigned d, int h, int min = 0) { return When::zoned("Europe/Madrid", wall(y, m, d, h, min)); }
When day(int y, unsigned m, unsigned d) { return When::on(date::year(y) / m / d); }

// The rule gives 09:00 on each day from 4 to 13 March, and the RDATE adds one more on the 20th.
// The overrides move the 5th and the 9th to 11:00 but are still identified by their original
// 09:00.
const std::string kZonedSeries = calendar_ics(
    {"UID:z1\nDTSTAMP:20240101T000000Z\nSEQUENCE:4\nSUMMARY:Diaria\nDTSTART;TZID=Europe/Madrid:20240304T090000\n"
     "DTEND;TZID=Europe/Madrid:20240304T100000\nRRULE:FREQ=DAILY;COUNT=10\nRDATE:20240320T120000Z",
     "UID:z1\nDTSTAMP:20240101T000000Z\nRECURRENCE-ID;TZID=Europe/Madrid:20240305T090000\n"
     "DTSTART;TZID=Europe/Madrid:20240305T110000\nDURATION:PT1H\nSUMMARY:Martes",
     "UID:z1\nDTSTAMP:20240101T000000Z\nRECURRENCE-ID;TZID=Europe/Madrid:20240309T090000\n"
     "DTSTART;TZID=Europe/Madrid:20240309T110000\nDURATION:PT1H\nSUMMARY:Sábado"});

const std::string kAllDaySeries = calendar_ics(
    {"UID:d1\nDTSTAMP:20240101T000000Z\nSUMMARY:Días\nDTSTART;VALUE=DATE:20240304\nRRULE:FREQ=DAILY;COUNT=10"});

using DeleteTest = EditTest;

TEST_F(DeleteTest, ScopesOfASeries) {
  struct Case {
    const char* name;
    std::string ics;
    std::optional<When> rid;
    Scope scope;
    std::vector<When> exdates;                 // of the master afterwards
    std::optional<std::string> rrule;          // of the master afterwards
    std::vector<std::string> overrides_left;   // their summaries
    std::size_t rdates_left;
  };
  // An occurrence may be given in UTC: 08:00Z on the 7th is excluded as 09:00 in the series' own
  // zone. Cutting at the 8th, 09:00 in Madrid, means 08:00Z less one second, so UNTIL is 075959Z.
  // It replaces COUNT, as iCalendar does not allow both in one rule. The override of the 5th lies
  // before the cut and stays; that of the 9th and the RDATE of the 20th go.
  const Case cases[] = {
      {"this: a zoned EXDATE, other overrides stay", kZonedSeries, When::utc(utc(2024, 3, 7, 8)), Scope::This,
       {madrid(2024, 3, 7, 9)}, "FREQ=DAILY;COUNT=10", {"Martes", "Sábado"}, 1},
      {"this on an override: it goes with the occurrence", kZonedSeries, madrid(2024, 3, 5, 9), Scope::This,
       {madrid(2024, 3, 5, 9)}, "FREQ=DAILY;COUNT=10", {"Sábado"}, 1},
      {"this matching no occurrence still excludes it", kZonedSeries, madrid(2024, 3, 7, 13), Scope::This,
       {madrid(2024, 3, 7, 13)}, "FREQ=DAILY;COUNT=10", {"Martes", "Sábado"}, 1},
      {"this on an all-day series: a date", kAllDaySeries, day(2024, 3, 6), Scope::This, {day(2024, 3, 6)},
       "FREQ=DAILY;COUNT=10", {}, 0},
      {"following: UNTIL the second before, later overrides and dates go", kZonedSeries, madrid(2024, 3, 8, 9),
       Scope::Following, {}, "FREQ=DAILY;UNTIL=20240308T075959Z", {"Martes"}, 0},
      {"following on an all-day series: UNTIL the day before", kAllDaySeries, day(2024, 3, 8), Scope::Following, {},
       "FREQ=DAILY;UNTIL=20240307", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = put("local:personal", "r", c.ics);
    const std::int64_t sequence = parse(c.ics).events.at(0).sequence;
    auto journal = engine().delete_event(id, c.rid, c.scope);
    ASSERT_TRUE(journal) << journal.error().full_text();
    const VCalendar doc = document(id);
    ASSERT_FALSE(doc.events.empty());
    const Event& m = doc.events[0];
    EXPECT_EQ(m.exdates, c.exdates);
    EXPECT_EQ(m.recurrence_rule, c.rrule);
    EXPECT_EQ(m.rdates.size(), c.rdates_left);
    // The count starts from the value in the input, 4 for the zoned series, so the master must end
    // at 5. A partial deletion is an edit of the event and raises SEQUENCE exactly once.
    EXPECT_EQ(m.sequence, sequence + 1);
    std::vector<std::string> left;
    for (std::size_t i = 1; i < doc.events.size(); ++i) left.push_back(doc.events[i].summary);
    EXPECT_EQ(left, c.overrides_left);
    auto trash = store().trash_items();
    ASSERT_TRUE(trash);
    // The object is still there after a partial deletion, so the trash gets no copy. What was cut
    // off comes back through the journal.
    EXPECT_TRUE(trash->empty());
    ASSERT_TRUE(engine().undo(*journal));
  }
}

TEST_F(DeleteTest, WholeObjectsGoThroughTheTrash) {
  struct Case {
    const char* name;
    std::string ics;
    std::optional<When> rid;
    Scope scope;
  };
  // Each row leaves nothing of the event behind. Cutting at the first occurrence keeps none before
  // it, and without a recurrence id, or on an event that does not repeat, "this" can only mean the
  // whole object.
  const Case cases[] = {
      {"following at the first occurrence", kZonedSeries, madrid(2024, 3, 4, 9), Scope::Following},
      {"all", kZonedSeries, madrid(2024, 3, 6, 9), Scope::All},
      {"this without a recurrence id", kZonedSeries, std::nullopt, Scope::This},
      {"this on a single event", event_ics("s1", "Sola"), When::utc(utc(2024, 3, 1, 9)), Scope::This},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = put("dav:1", "/remote/dav:1/x.ics", c.ics, "\"v1\"");
    const std::string stored_text = object("dav:1", "/remote/dav:1/x.ics")->ics;
    auto journal = engine().delete_event(id, c.rid, c.scope);
    ASSERT_TRUE(journal) << journal.error().full_text();
    EXPECT_TRUE(objects("dav:1").empty());
    auto trash = store().trash_items();
    ASSERT_TRUE(trash && trash->size() == 1u);
    EXPECT_EQ((*trash)[0].reason, "deleted");
    // Taking the item also removes it from the trash. The count of one checked above would
    // otherwise fail in the next round.
    auto item = store().take_trash_item((*trash)[0].id);
    ASSERT_TRUE(item && *item);
    EXPECT_EQ(parse((*item)->ics).events, parse(stored_text).events) << "the whole document";
    ASSERT_EQ(outbox().size(), 1u);
    EXPECT_EQ(outbox()[0].op, OutboxOp::remove);
    EXPECT_EQ(outbox()[0].etag, "\"v1\"");
    ASSERT_TRUE(engine().undo(*journal));
    EXPECT_EQ(object("dav:1", "/remote/dav:1/x.ics")->ics, stored_text);
    ASSERT_TRUE(store().delete_object("dav:1", "/remote/dav:1/x.ics"));
    for (const OutboxEntry& e : outbox()) ASSERT_TRUE(store().delete_outbox_entry(e.id));
  }
}

TEST_F(DeleteTest, MicrosoftSeriesGoesOccurrenceByOccurrence) {
  // These occurrences are separate objects with their own UIDs and no RRULE. The series id in the
  // X- property is what ties them together.
  auto occurrence = [](const std::string& day_text, const std::string& series) {
    return calendar_ics({"UID:m-" + day_text + "\nDTSTAMP:20240101T000000Z\nSUMMARY:Serie\nDTSTART:" + day_text +
                         "T080000Z\nDTEND:" + day_text + "T090000Z\nX-ZUMBREL-GRAPH-SERIES:" + series});
  };
  const std::int64_t first = put("ms:1", "o1", occurrence("20240304", "AAA"), "\"1\"");
  put("ms:1", "o2", occurrence("20240305", "AAA"), "\"2\"");
  // A folded line is the same property.
  put("ms:1", "o3",
      calendar_ics({"UID:m3\nDTSTAMP:20240101T000000Z\nSUMMARY:Serie\nDTSTART:20240306T080000Z\n"
                    "X-ZUMBREL-GRAPH-SER\n IES:AAA"}),
      "\"3\"");
  // The id AAAB begins with AAA, so a search by prefix or substring would wrongly delete this
  // object along with the series.
  put("ms:1", "other", occurrence("20240306", "AAAB"), "\"4\"");

  // `following` on one occurrence removes only that one.
  const std::int64_t second = object("ms:1", "o2")->id;
  auto one = engine().delete_event(second, When::utc(utc(2024, 3, 5, 8)), Scope::Following);
  ASSERT_TRUE(one) << one.error().full_text();
  EXPECT_FALSE(object("ms:1", "o2"));
  EXPECT_EQ(objects("ms:1").size(), 3u);
  ASSERT_TRUE(engine().undo(*one));
  ASSERT_TRUE(object("ms:1", "o2"));
  for (const OutboxEntry& e : outbox()) ASSERT_TRUE(store().delete_outbox_entry(e.id));

  auto journal = engine().delete_event(first, std::nullopt, Scope::All);
  ASSERT_TRUE(journal) << journal.error().full_text();
  auto left = objects("ms:1");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].remote_id, "other");
  ASSERT_EQ(outbox().size(), 1u);
  // One delete stands for the whole series, addressed as "series:" and the series id, instead of
  // one per occurrence. It has no tag, since the tags belong to the single occurrences.
  EXPECT_EQ(outbox()[0].remote_id, "series:AAA");
  EXPECT_EQ(outbox()[0].op, OutboxOp::remove);
  EXPECT_FALSE(outbox()[0].etag);
  auto trash = store().trash_items();
  ASSERT_TRUE(trash);
  EXPECT_EQ(trash->size(), 4u);  // the three of the series, and the one deleted before

  const auto after = snapshot();
  ASSERT_TRUE(engine().undo(*journal));
  // The undo succeeds, but its row has no entries, so the state stays as the deletion left it. The
  // occurrences remain available in the trash, which holds a copy of each.
  EXPECT_EQ(snapshot(), after) << "a row without entries restores nothing";
}

TEST_F(DeleteTest, Refusals) {
  const std::int64_t ro = put("dav:ro", "x", event_ics("ro1", "Ajena"));
  auto refused = engine().delete_event(ro, std::nullopt, Scope::All);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "readonly");
  auto missing = engine().delete_event(4242, std::nullopt, Scope::All);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "evento no encontrado");
  // The refusal comes before any write, so the event in the read-only calendar is still there.
  EXPECT_EQ(objects("dav:ro").size(), 1u);
}

// Every create, update (each scope), move and delete, undone by its one
// journal id, leaves every stored object's text as it was.
TEST_F(DeleteTest, EveryEditIsUndoneExactly) {
  // The same kind of series in three forms: one object in a local calendar, one object with a tag,
  // and a Google series whose override is an object of its own. Each has an override on the 5th,
  // so one list of operations fits all three.
  put("local:personal", "z", kZonedSeries);
  put("dav:1", "/remote/dav:1/z.ics", kZonedSeries, "\"dz\"");
  put("g1:1", "gz", calendar_ics({"UID:gz\nDTSTAMP:20240101T000000Z\nSUMMARY:G\nDTSTART:20240304T080000Z\n"
                                  "DTEND:20240304T090000Z\nRRULE:FREQ=DAILY;COUNT=10"}),
      "\"g\"");
  put("g1:1", "gz_20240305T080000Z",
      calendar_ics({"UID:gz\nDTSTAMP:20240101T000000Z\nRECURRENCE-ID:20240305T080000Z\nSUMMARY:G2\n"
                    "DTSTART:20240305T100000Z\nDTEND:20240305T110000Z"}),
      "\"g2\"");
  const auto initial = snapshot();

  struct Op {
    const char* name;
    std::function<Result<std::int64_t>(std::int64_t id)> run;
  };
  // Builds an operation that works like an editor: it loads the draft for the occurrence, changes
  // it and sends it back. The captures are copies because the returned function runs after this
  // call has ended.
  auto update = [this](std::optional<When> rid, Scope scope, std::function<void(EventDraft&)> change) {
    return [=, this](std::int64_t id) -> Result<std::int64_t> {
      auto detail = engine().event_detail(id, rid);
      if (!detail) return tl::unexpected(detail.error());
      EventDraft d = detail->draft;
      change(d);
      return engine().update_event(id, rid, scope, d);
    };
  };
  auto later = [](EventDraft& d) {
    d.summary = "Cambio";
    d.start += std::chrono::hours(2);
    d.end += std::chrono::hours(2);
  };
  // Picks a destination that is never the current calendar: from dav:1 to local:personal, and from
  // the other two to dav:1. A move to the same place would change nothing.
  auto elsewhere = [](EventDraft& d) { d.calendarId = d.calendarId == "dav:1" ? "local:personal" : "dav:1"; };
  // 08:00Z on the 6th is 09:00 in Madrid, so this names the third occurrence of the zoned series
  // and of the Google one alike.
  const When third = When::utc(utc(2024, 3, 6, 8));
  const When override_rid = When::utc(utc(2024, 3, 5, 8));
  const Op ops[] = {
      {"create", [this](std::int64_t) -> Result<std::int64_t> {
         auto c = engine().create_event(timed_draft("dav:1", wall(2024, 5, 1, 9), wall(2024, 5, 1, 10)));
         if (!c) return tl::unexpected(c.error());
         return c->journal_id;
       }},
      {"update this, new override", update(third, Scope::This, later)},
      {"update this, existing override", update(override_rid, Scope::This, later)},
      {"update following: split", update(third, Scope::Following, later)},
      {"update all: shift", update(third, Scope::All, later)},
      {"update all: new rule", update(third, Scope::All, [](EventDraft& d) { d.rrule = "FREQ=WEEKLY"; })},
      {"move the series", update(third, Scope::All, elsewhere)},
      {"delete this", [this, third](std::int64_t id) { return engine().delete_event(id, third, Scope::This); }},
      {"delete following", [this, third](std::int64_t id) { return engine().delete_event(id, third, Scope::Following); }},
      {"delete all", [this](std::int64_t id) { return engine().delete_event(id, std::nullopt, Scope::All); }},
  };
  const std::pair<const char*, const char*> objects_of[] = {
      {"local:personal", "z"}, {"dav:1", "/remote/dav:1/z.ics"}, {"g1:1", "gz"}};
  for (const auto& [calendar_id, remote_id] : objects_of) {
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(calendar_id) + ": " + op.name);
      // The row id is looked up anew for each operation, as an undone move or deletion may have
      // stored the object again under another one.
      auto journal = op.run(object(calendar_id, remote_id)->id);
      ASSERT_TRUE(journal) << journal.error().full_text();
      // Without this check, an operation that did nothing would pass as perfectly undone. The
      // comparison after the undo also guarantees that the next operation starts from the initial
      // state.
      EXPECT_NE(snapshot(), initial);
      ASSERT_TRUE(engine().undo(*journal));
      EXPECT_EQ(snapshot(), initial);
    }
  }
}

}  // namespace
