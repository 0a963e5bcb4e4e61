// The read views answer from the store's in-memory object index and parse
// cache: every way the stored objects change (the store's own writes, another
// connection or process on the same file, a calendar disabled or deleted, a
// rolled-back transaction, an undo) must show in the very next read. The
// listings here go through a listing cache, as the engine's do.
#include "engine/reads.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ical/document.h"
#include "engine/engine.h"
#include "engine/listing_brief.h"
#include "engine/listing_cache.h"
#include "reads_test_support.h"

namespace {

using namespace reads_test;

std::string meeting(const std::string& uid, const std::string& summary) {
  return cal(ev("UID:" + uid + "\r\nDTSTART:20240101T100000Z\r\nDURATION:PT1H\r\nSUMMARY:" + summary + "\r\n"));
}

class FreshnessTest : public ObjectsTest {
 protected:
  // The summaries of the day's occurrences, in listing order.
  std::vector<std::string> listed(Store& s) {
    auto r = reads::instances(s, me_, tz::Zone::utc(), at("20240101T000000Z"), at("20240102T000000Z"), &listings_);
    EXPECT_TRUE(r) << r.error().full_text();
    std::vector<std::string> out;
    if (r)
      for (const InstanceView& v : *r) out.push_back(v.summary);
    return out;
  }
  std::vector<std::string> listed() { return listed(store()); }
  std::vector<std::string> found(const std::string& query) {
    auto r = reads::search(store(), me_, tz::Zone::utc(), query, at("20240101T000000Z"));
    EXPECT_TRUE(r) << r.error().full_text();
    std::vector<std::string> out;
    if (r)
      for (const InstanceView& v : *r) out.push_back(v.summary);
    return out;
  }
  // Reads once, so that the index and the caches are warm before the change.
  void warm() {
    listed();
    found("x");
  }
  // The first listing of the window by a fresh store (from the briefs of
  // the objects it has not read), and its second, from what the cache kept:
  // both give the records the parsed texts give.
  std::vector<InstanceView> first_listing_from_briefs(tz::Instant from, tz::Instant to) {
    auto texts = reads::instances(store(), me_, tz::Zone::utc(), from, to);  // parsed texts, no briefs
    EXPECT_TRUE(texts) << texts.error().full_text();
    if (!texts) return {};
    EXPECT_FALSE(texts->empty());
    auto fresh = Store::open(db_path().string(), tz::Zone::utc());
    EXPECT_TRUE(fresh) << fresh.error().full_text();
    if (!fresh) return {};
    reads::ListingCache cache;
    auto first = reads::instances(*fresh, me_, tz::Zone::utc(), from, to, &cache);
    EXPECT_TRUE(first) << first.error().full_text();
    if (!first) return {};
    EXPECT_EQ(*first, *texts);
    auto again = reads::instances(*fresh, me_, tz::Zone::utc(), from, to, &cache);
    EXPECT_TRUE(again) << again.error().full_text();
    if (again) {
      EXPECT_EQ(*again, *texts);
    }
    // The invitations' read of a fresh store decides from the briefs too,
    // and reads the texts of those that ask.
    auto asking_texts = reads::asking_me(store(), me_, tz::Zone::utc(), from, to);
    auto fresh_asking = Store::open(db_path().string(), tz::Zone::utc());
    EXPECT_TRUE(asking_texts && fresh_asking);
    if (asking_texts && fresh_asking) {
      auto asking_briefs = reads::asking_me(*fresh_asking, me_, tz::Zone::utc(), from, to);
      EXPECT_TRUE(asking_briefs) << asking_briefs.error().full_text();
      if (asking_briefs) EXPECT_EQ(*asking_briefs, *asking_texts);
    }
    return *first;
  }
  std::vector<std::string> me_ = {"yo@example.com"};
  reads::ListingCache listings_;
};

TEST_F(FreshnessTest, TheStoresOwnWritesShowAtOnce) {
  put("local:personal", "a", meeting("a", "primero"));
  warm();
  put("local:personal", "a", meeting("a", "editado"));
  put("local:personal", "b", meeting("b", "nuevo"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"editado", "nuevo"}));
  EXPECT_EQ(found("editado"), (std::vector<std::string>{"editado"}));
  EXPECT_TRUE(found("primero").empty());

  ASSERT_TRUE(store().delete_object("local:personal", "a"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"nuevo"}));
  EXPECT_TRUE(found("editado").empty());

  // A move to a bookkeeping id takes the object out of window listings.
  ASSERT_TRUE(store().rename_object("local:personal", "b", "series:b", std::nullopt, std::nullopt));
  EXPECT_TRUE(listed().empty());
}

TEST_F(FreshnessTest, WritesOfAnotherConnectionShowAtTheNextRead) {
  put("local:personal", "a", meeting("a", "primero"));
  warm();

  // A second store on the same file, as a second process would hold.
  auto other = Store::open(db_path().string(), tz::Zone::utc());
  ASSERT_TRUE(other) << other.error().full_text();
  ASSERT_TRUE(other->put_object("local:personal", "a", std::nullopt, meeting("a", "ajeno"), Dirty::no));
  ASSERT_TRUE(other->put_object("local:personal", "b", std::nullopt, meeting("b", "otro"), Dirty::no));
  EXPECT_EQ(listed(), (std::vector<std::string>{"ajeno", "otro"}));
  EXPECT_EQ(found("ajeno"), (std::vector<std::string>{"ajeno"}));

  // Raw SQL on the test's own connection: same row id, a new text.
  sql("UPDATE objects SET ics='" + meeting("a", "por sql") + "', summary='por sql' WHERE remote_id='a'");
  EXPECT_EQ(listed(), (std::vector<std::string>{"otro", "por sql"}));
  EXPECT_EQ(found("por sql"), (std::vector<std::string>{"por sql"}));
  sql("DELETE FROM objects WHERE remote_id='b'");
  EXPECT_EQ(listed(), (std::vector<std::string>{"por sql"}));
  EXPECT_TRUE(found("otro").empty());
  // The second store, warm too, sees the first one's writes.
  EXPECT_EQ(listed(*other), (std::vector<std::string>{"por sql"}));
  put("local:personal", "c", meeting("c", "desde el primero"));
  EXPECT_EQ(listed(*other), (std::vector<std::string>{"desde el primero", "por sql"}));
}

TEST_F(FreshnessTest, DisabledAndDeletedCalendarsAndAccounts) {
  add_account("work", 1);
  add_calendar("work:main", "work", 0);
  add_calendar("work:other", "work", 1);
  put("local:personal", "a", meeting("a", "personal"));
  put("work:main", "b", meeting("b", "trabajo"));
  put("work:other", "c", meeting("c", "otro"));
  warm();
  EXPECT_EQ(listed(), (std::vector<std::string>{"otro", "personal", "trabajo"}));

  auto main = store().calendar("work:main");
  ASSERT_TRUE(main && *main);
  Calendar off = **main;
  off.enabled = false;
  ASSERT_TRUE(store().put_calendar(off));
  EXPECT_EQ(listed(), (std::vector<std::string>{"otro", "personal"}));
  EXPECT_EQ(found("trabajo"), (std::vector<std::string>{"trabajo"}));  // search still finds it

  // A calendar made read-only marks its kept records so at once.
  auto personal = store().calendar("local:personal");
  ASSERT_TRUE(personal && *personal);
  Calendar locked = **personal;
  locked.readonly = true;
  ASSERT_TRUE(store().put_calendar(locked));
  auto records = reads::instances(store(), me_, tz::Zone::utc(), at("20240101T000000Z"), at("20240102T000000Z"),
                                  &listings_);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  for (const InstanceView& v : *records) EXPECT_EQ(v.readonly, v.calendarId == "local:personal") << v.summary;

  ASSERT_TRUE(store().delete_calendar("work:other"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"personal"}));
  EXPECT_TRUE(found("otro").empty());

  ASSERT_TRUE(store().delete_account("work"));
  EXPECT_TRUE(found("trabajo").empty());
  // Ids freed by the cascade may be handed out again: a new row is read afresh.
  put("local:personal", "d", meeting("d", "reutilizado"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"personal", "reutilizado"}));
}

TEST_F(FreshnessTest, ARolledBackTransactionLeavesNoTrace) {
  put("local:personal", "a", meeting("a", "antes"));
  warm();
  {
    auto tx = store().transaction();
    ASSERT_TRUE(tx);
    put("local:personal", "a", meeting("a", "deshecho"));
    put("local:personal", "b", meeting("b", "nunca"));
    ASSERT_TRUE(store().delete_object("local:personal", "a"));
  }  // dropped without commit
  EXPECT_EQ(listed(), (std::vector<std::string>{"antes"}));
  EXPECT_EQ(found("antes"), (std::vector<std::string>{"antes"}));
  EXPECT_TRUE(found("nunca").empty());
}

// A listing takes the records of a text the cache already holds without
// reading the text; what changes around that text must still show.
TEST_F(FreshnessTest, AKnownTextMeetsWhatChangedAroundIt) {
  const std::int64_t master =
      put("local:personal", "m",
          cal(ev("UID:s\r\nDTSTART:20240101T100000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=DAILY;COUNT=3\r\n"
                 "SUMMARY:serie\r\nORGANIZER:mailto:jefa@example.com\r\n"
                 "ATTENDEE;PARTSTAT=ACCEPTED:mailto:yo@example.com\r\n"
                 "ATTENDEE;PARTSTAT=DECLINED:mailto:otra@example.com\r\n")));
  const auto from = at("20240101T000000Z"), to = at("20240104T000000Z");
  auto list = [&](const std::vector<std::string>& me) {
    auto r = reads::instances(store(), me, tz::Zone::utc(), from, to, &listings_);
    EXPECT_TRUE(r) << r.error().full_text();
    return r ? *r : std::vector<InstanceView>{};
  };
  ASSERT_EQ(list(me_).size(), 3u);
  ASSERT_EQ(list(me_).size(), 3u);  // now from the kept records

  // Other identities: the kept records do not answer for them.
  const auto as_other = list({"otra@example.com"});
  ASSERT_EQ(as_other.size(), 3u);
  EXPECT_EQ(as_other[0].myPartstat, PartStat::Declined);

  // An override stored apart joins the known text's group.
  const std::int64_t moved = put("local:personal", "o",
                                 cal(ev("UID:s\r\nRECURRENCE-ID:20240102T100000Z\r\nDTSTART:20240102T150000Z\r\n"
                                        "DURATION:PT1H\r\nSUMMARY:movida\r\n")));
  const auto merged = list(me_);
  std::vector<std::pair<std::string, std::int64_t>> seen;
  for (const InstanceView& v : merged) seen.emplace_back(v.summary, v.objectId);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::int64_t>>{
                      {"serie", master}, {"movida", moved}, {"serie", master}}));
  EXPECT_EQ(merged[0].myPartstat, PartStat::Accepted);
}

// The first listing of a fresh store reads many texts at once, on several
// threads; what it answers is what one at a time would give.
TEST_F(FreshnessTest, ManyUnreadTextsAtOnce) {
  constexpr int kObjects = 1500;
  for (int i = 0; i < kObjects; ++i) put("local:personal", "n" + std::to_string(i), meeting("n" + std::to_string(i), "x"));
  // A text no reader accepts, written past the store: it is left out.
  sql("UPDATE objects SET ics='no es iCalendar' WHERE remote_id='n700'");
  auto fresh = Store::open(db_path().string(), tz::Zone::utc());
  ASSERT_TRUE(fresh) << fresh.error().full_text();
  const auto from = at("20240101T000000Z"), to = at("20240102T000000Z");
  // With a cache the records are built on several threads too.
  auto r = reads::instances(*fresh, me_, tz::Zone::utc(), from, to, &listings_);
  ASSERT_TRUE(r) << r.error().full_text();
  std::set<std::string> uids;
  for (const InstanceView& v : *r) uids.insert(v.uid);
  EXPECT_EQ(uids.size(), static_cast<std::size_t>(kObjects - 1));
  EXPECT_EQ(uids.count("n700"), 0u);
  EXPECT_EQ(r->size(), uids.size());
  auto alone = reads::instances(*fresh, me_, tz::Zone::utc(), from, to);  // no cache, one thread
  ASSERT_TRUE(alone) << alone.error().full_text();
  EXPECT_EQ(*alone, *r);
}

// The first window read of a fresh store picks its rows from the table
// rather than from the object index, which later reads build: both must
// give the very records, in the very order, for every kind of object.
TEST_F(FreshnessTest, TheFirstListingOfAFreshStoreAgreesWithTheIndex) {
  add_account("work", 1);
  add_calendar("work:main", "work", 0);
  add_calendar("work:hidden", "work", 1);
  const std::string madrid = ";TZID=Europe/Madrid";
  // A weekly series with an exception date, one override in its own object
  // and one in a separate object of the same UID.
  put("local:personal", "s",
      cal(ev("UID:s\r\nDTSTART" + madrid + ":20240102T090000\r\nDURATION:PT1H\r\nRRULE:FREQ=WEEKLY\r\n"
             "EXDATE" + madrid + ":20240109T090000\r\nSUMMARY:semanal\r\n") +
          ev("UID:s\r\nRECURRENCE-ID" + madrid + ":20240116T090000\r\nDTSTART" + madrid +
             ":20240116T120000\r\nDURATION:PT1H\r\nSUMMARY:movida\r\n")));
  put("local:personal", "s-o",
      cal(ev("UID:s\r\nRECURRENCE-ID" + madrid + ":20240123T090000\r\nDTSTART" + madrid +
             ":20240123T100000\r\nDURATION:PT1H\r\nSUMMARY:aparte\r\n")));
  // Overrides whose master is a bookkeeping object, left out of windows.
  put("work:main", "series:m", cal(ev("UID:m\r\nDTSTART:20240101T080000Z\r\nDURATION:PT30M\r\n"
                                      "RRULE:FREQ=DAILY;COUNT=40\r\nSUMMARY:diaria\r\n")));
  put("work:main", "m-1", cal(ev("UID:m\r\nRECURRENCE-ID:20240103T080000Z\r\nDTSTART:20240103T081500Z\r\n"
                                 "DURATION:PT30M\r\nSUMMARY:diaria tarde\r\n")));
  // Floating, all-day, an endless series from far ahead, no UID (twice),
  // and a calendar that is not shown.
  put("local:personal", "f", cal(ev("UID:f\r\nDTSTART:20240104T100000\r\nDTEND:20240104T110000\r\nSUMMARY:flotante\r\n")));
  put("local:personal", "d", cal(ev("UID:d\r\nDTSTART;VALUE=DATE:20240104\r\nSUMMARY:todo el día\r\n")));
  put("work:main", "y", cal(ev("UID:y\r\nDTSTART:20310301T100000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=YEARLY\r\n"
                               "SUMMARY:lejana\r\n")));
  put("work:main", "n1", cal(ev("DTSTART:20240105T100000Z\r\nDURATION:PT1H\r\nSUMMARY:sin uid\r\n")));
  put("work:main", "n2", cal(ev("DTSTART:20240105T100000Z\r\nDURATION:PT1H\r\nSUMMARY:sin uid\r\n")));
  put("work:hidden", "h", cal(ev("UID:h\r\nDTSTART:20240105T100000Z\r\nDURATION:PT1H\r\nSUMMARY:oculta\r\n")));
  auto hidden = store().calendar("work:hidden");
  ASSERT_TRUE(hidden && *hidden);
  Calendar off = **hidden;
  off.enabled = false;
  ASSERT_TRUE(store().put_calendar(off));
  warm();  // this store's own first read is behind it: it answers from its index

  const std::vector<std::pair<tz::Instant, tz::Instant>> windows = {
      {at("20240101T000000Z"), at("20240201T000000Z")},
      {at("20240102T000000Z"), at("20240105T000000Z")},
      {at("20350101T000000Z"), at("20350401T000000Z")},
  };
  for (const auto& [from, to] : windows) {
    auto indexed = reads::instances(store(), me_, tz::Zone::utc(), from, to);
    ASSERT_TRUE(indexed) << indexed.error().full_text();
    ASSERT_FALSE(indexed->empty()) << "window from " << from.time_since_epoch().count();
    for (const bool with_cache : {false, true}) {
      auto fresh = Store::open(db_path().string(), tz::Zone::utc());
      ASSERT_TRUE(fresh) << fresh.error().full_text();
      reads::ListingCache cache;
      reads::ListingCache* kept = with_cache ? &cache : nullptr;
      auto first = reads::instances(*fresh, me_, tz::Zone::utc(), from, to, kept);
      ASSERT_TRUE(first) << first.error().full_text();
      EXPECT_EQ(*first, *indexed) << "first listing, cache " << with_cache;
      // The next read builds the index, and sees what another writer did meanwhile.
      ASSERT_TRUE(store().put_object("local:personal", "late", std::nullopt,
                                     cal(ev("UID:late\r\nDTSTART:20350102T100000Z\r\nDURATION:PT1H\r\n"
                                            "RRULE:FREQ=MONTHLY\r\nSUMMARY:tardía\r\n")),
                                     Dirty::no));
      auto now_indexed = reads::instances(store(), me_, tz::Zone::utc(), from, to);
      ASSERT_TRUE(now_indexed) << now_indexed.error().full_text();
      auto second = reads::instances(*fresh, me_, tz::Zone::utc(), from, to, kept);
      ASSERT_TRUE(second) << second.error().full_text();
      EXPECT_EQ(*second, *now_indexed) << "second listing, cache " << with_cache;
      ASSERT_TRUE(store().delete_object("local:personal", "late"));
    }
  }
}

// The first listing of a fresh store takes the brief of each object whose
// text it has not read (listing_brief.h): it must give the very records the
// texts give, over several windows, for every kind of event a brief is made
// for, and read the texts of the objects that have none.
TEST_F(FreshnessTest, TheFirstListingFromBriefsAgreesWithTheTexts) {
  const std::string island =
      "BEGIN:VTIMEZONE\r\nTZID:Hora de la isla\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
      "TZOFFSETFROM:-0130\r\nTZOFFSETTO:-0130\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  const std::string madrid = ";TZID=Europe/Madrid";
  const std::vector<std::pair<std::string, std::string>> objects = {
      // Briefs of their own: zones named and file-defined, floating, all-day,
      // a length both ways, extra dates with their own lengths, exceptions.
      {"zoned", cal(ev("UID:zoned\r\nDTSTART" + madrid + ":20240102T090000\r\nDURATION:PT1H\r\nRRULE:FREQ=WEEKLY\r\n"
                       "EXDATE" + madrid + ":20240109T090000\r\nSUMMARY:semanal\r\nLOCATION:Sala 3\\; planta 2\r\n"))},
      {"island", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + island +
                     ev("UID:island\r\nDTSTART;TZID=Hora de la isla:20240103T090000\r\nDURATION:PT90M\r\n"
                        "RRULE:FREQ=DAILY;COUNT=20\r\nSUMMARY:isla\r\n") +
                     "END:VCALENDAR\r\n"},
      {"floating", cal(ev("UID:floating\r\nDTSTART:20240104T100000\r\nDTEND:20240104T110000\r\nSUMMARY:flotante\r\n"))},
      {"day", cal(ev("UID:day\r\nDTSTART;VALUE=DATE:20240104\r\nSUMMARY:todo el día\r\nTRANSP:TRANSPARENT\r\n"))},
      {"both", cal(ev("UID:both\r\nDTSTART:20240105T100000Z\r\nDTEND:20240105T103000Z\r\nDURATION:PT2H\r\n"
                      "SUMMARY:fin y duración\r\n"))},
      {"periods", cal(ev("UID:periods\r\nDTSTART:20240106T080000Z\r\nDURATION:PT1H\r\n"
                         "RDATE;VALUE=PERIOD:20240110T080000Z/PT3H,20240112T150000Z/20240112T153000Z\r\n"
                         "RDATE:20240114T080000Z\r\nSUMMARY:periodos\r\n"))},
      // What a record takes of people, answers, status, alarms and links.
      {"asked", cal(ev("UID:asked\r\nDTSTART:20240107T090000Z\r\nDURATION:PT1H\r\nSUMMARY:invitación\r\n"
                       "ORGANIZER;CN=Jefa:mailto:jefa@example.com\r\n"
                       "ATTENDEE;CN=Yo;PARTSTAT=TENTATIVE;RSVP=TRUE:mailto:YO@example.com\r\n"
                       "ATTENDEE;CN=Otra;PARTSTAT=ACCEPTED:mailto:otra@example.com\r\n"
                       "DESCRIPTION:Entrad por https://meet.google.com/abc-defg-hij cuando queráis\r\n"
                       "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Aviso\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"))},
      {"declined", cal(ev("UID:declined\r\nDTSTART:20240108T090000Z\r\nDURATION:PT1H\r\nSUMMARY:no voy\r\n"
                          "ORGANIZER:mailto:jefa@example.com\r\nATTENDEE;PARTSTAT=DECLINED:mailto:yo@example.com\r\n"))},
      {"cancelled", cal(ev("UID:cancelled\r\nDTSTART:20240108T120000Z\r\nDURATION:PT1H\r\nSUMMARY:anulada\r\n"
                           "STATUS:CANCELLED\r\nURL:zenttalk:sala-7\r\n"))},
      {"linked", cal(ev("UID:linked\r\nDTSTART:20240109T120000Z\r\nDURATION:PT1H\r\nSUMMARY:enlace\r\n"
                        "X-ZUMBREL-JOIN:https://teams.microsoft.com/l/meetup-join/x\r\n"))},
      {"far", cal(ev("UID:far\r\nDTSTART:20310301T100000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=YEARLY\r\nSUMMARY:lejana\r\n"))},
      // A master whose override lies in another object: its brief stands
      // until the listing meets the override, then its text is read.
      {"s", cal(ev("UID:s\r\nDTSTART:20240102T070000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=DAILY;COUNT=30\r\nSUMMARY:diaria\r\n"))},
      // No brief: an override, a master with one in its own object.
      {"s-o", cal(ev("UID:s\r\nRECURRENCE-ID:20240106T070000Z\r\nDTSTART:20240106T090000Z\r\nDURATION:PT1H\r\n"
                     "SUMMARY:aparte\r\n"))},
      {"own", cal(ev("UID:own\r\nDTSTART:20240102T170000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=DAILY;COUNT=9\r\n"
                     "SUMMARY:tarde\r\n") +
                  ev("UID:own\r\nRECURRENCE-ID:20240104T170000Z\r\nDTSTART:20240104T180000Z\r\nDURATION:PT1H\r\n"
                     "SUMMARY:más tarde\r\n"))},
      // Two events of no UID, never merged.
      {"n1", cal(ev("DTSTART:20240105T100000Z\r\nDURATION:PT1H\r\nSUMMARY:sin uid\r\n"))},
      {"n2", cal(ev("DTSTART:20240105T100000Z\r\nDURATION:PT1H\r\nSUMMARY:sin uid\r\n"))},
  };
  for (const auto& [remote_id, text] : objects) put("local:personal", remote_id, text);
  const Store::BriefMaker make = [](const VCalendar& document) { return listing_brief::of(document, tz::Zone::utc()); };
  auto left = store().fill_briefs(100, make);
  ASSERT_TRUE(left) << left.error().full_text();
  EXPECT_EQ(*left, 0);
  std::vector<std::string> without;  // objects whose texts the listing reads
  auto st = raw_->prepare("SELECT o.remote_id FROM objects_brief b JOIN objects o ON o.id = b.id WHERE b.brief = '' "
                          "ORDER BY 1");
  ASSERT_TRUE(st);
  while (*st->step()) without.push_back(st->column_text(0));
  EXPECT_EQ(without, (std::vector<std::string>{"own", "s-o"}));

  const std::vector<std::pair<tz::Instant, tz::Instant>> windows = {
      {at("20240101T000000Z"), at("20240201T000000Z")},
      {at("20240104T000000Z"), at("20240106T000000Z")},
      {at("20350101T000000Z"), at("20350401T000000Z")},
  };
  for (const auto& [from, to] : windows) {
    SCOPED_TRACE(from.time_since_epoch().count());
    first_listing_from_briefs(from, to);
  }
  // The fixture holds what it means to: a tentative answer, a link from the
  // description, an alarm, and a cancelled occurrence left out; and two
  // occurrences that ask the user for an answer.
  auto fresh = Store::open(db_path().string(), tz::Zone::utc());
  ASSERT_TRUE(fresh);
  auto asking = reads::asking_me(*fresh, me_, tz::Zone::utc(), at("20240101T000000Z"), at("20240201T000000Z"));
  ASSERT_TRUE(asking);
  std::vector<std::string> asking_uids;
  for (const InstanceView& v : *asking) asking_uids.push_back(v.uid);
  EXPECT_EQ(asking_uids, (std::vector<std::string>{"asked", "declined"}));
  reads::ListingCache cache;
  auto week = reads::instances(*fresh, me_, tz::Zone::utc(), at("20240107T000000Z"), at("20240108T000000Z"), &cache);
  ASSERT_TRUE(week);
  auto asked = std::find_if(week->begin(), week->end(), [](const InstanceView& v) { return v.uid == "asked"; });
  ASSERT_NE(asked, week->end());
  EXPECT_EQ(asked->myPartstat, PartStat::Tentative);
  EXPECT_EQ(asked->joinLink, std::optional<SharedText>("https://meet.google.com/abc-defg-hij"));
  EXPECT_TRUE(asked->hasAlarm);
  EXPECT_EQ(asked->attendees, 2u);
  EXPECT_EQ(asked->accepted, 1u);
}

// A window of many briefs of one calendar reads them walking the rows
// between their first starts, short spans and long ones apart: the walk
// passes the rows no candidate wants, reads the texts of the objects with
// an empty brief or none yet, and once it has passed too many rows the
// rest are looked up one by one. The records are the texts' all the same.
TEST_F(FreshnessTest, AWindowOfManyBriefsAgreesWithTheTexts) {
  const auto hour = [](const std::string& day, int i) {
    return fmt::format("{}T{:02}{:02}00Z", day, i % 24, i / 24);
  };
  auto single = [&](const std::string& uid, const std::string& start) {
    return cal(ev("UID:" + uid + "\r\nDTSTART:" + start + "\r\nDURATION:PT1H\r\nSUMMARY:" + uid + "\r\n"));
  };
  auto series = [&](const std::string& uid, const std::string& start, const std::string& rule) {
    return cal(ev("UID:" + uid + "\r\nDTSTART:" + start + "\r\nDURATION:PT30M\r\nRRULE:" + rule +
                  "\r\nSUMMARY:" + uid + "\r\n"));
  };
  // The window is the first week of March 2024.
  for (int i = 0; i < 40; ++i) put("local:personal", fmt::format("w{}", i), single(fmt::format("w{}", i), hour("20240303", i)));
  // Short spans of the week before, over before the window: passed.
  for (int i = 0; i < 20; ++i) put("local:personal", fmt::format("p{}", i), single(fmt::format("p{}", i), hour("20240226", i)));
  // Long spans: series from long before, a few hundred of them over long
  // before the window (so many the walk stops), the rest still running.
  for (int i = 0; i < 10; ++i)
    put("local:personal", fmt::format("early{}", i), series(fmt::format("early{}", i), hour("20220103", i), "FREQ=WEEKLY"));
  for (int i = 0; i < 450; ++i)
    put("local:personal", fmt::format("old{}", i), series(fmt::format("old{}", i), hour("20230102", i % 100) , "FREQ=WEEKLY;COUNT=3"));
  for (int i = 0; i < 30; ++i)
    put("local:personal", fmt::format("late{}", i), series(fmt::format("late{}", i), hour("20240101", i), "FREQ=DAILY"));
  // An empty brief: a master with its override.
  put("local:personal", "own",
      cal(ev("UID:own\r\nDTSTART:20240302T170000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=DAILY;COUNT=5\r\nSUMMARY:own\r\n") +
          ev("UID:own\r\nRECURRENCE-ID:20240304T170000Z\r\nDTSTART:20240304T180000Z\r\nDURATION:PT1H\r\n"
             "SUMMARY:own moved\r\n")));
  const Store::BriefMaker make = [](const VCalendar& document) { return listing_brief::of(document, tz::Zone::utc()); };
  auto left = store().fill_briefs(10'000, make);
  ASSERT_TRUE(left) << left.error().full_text();
  ASSERT_EQ(*left, 0);
  // No brief yet: written after the briefs were made.
  put("local:personal", "w5", single("w5", "20240304T113000Z"));
  put("local:personal", "fresh", single("fresh", "20240305T080000Z"));
  put("local:personal", "early3", series("early3", "20220103T090000Z", "FREQ=WEEKLY;BYDAY=MO,TH"));

  std::set<std::string> uids;
  for (const InstanceView& v : first_listing_from_briefs(at("20240301T000000Z"), at("20240308T000000Z")))
    uids.insert(v.uid);
  EXPECT_EQ(uids.size(), 40u + 10u + 30u + 2u);  // w*, early*, late*, own, fresh
  EXPECT_EQ(uids.count("p0") + uids.count("old0"), 0u);
}

// Undo writes the old text back through the engine's store.
TEST(EngineFreshness, UndoShowsInTheNextRead) {
  store_test::TempDir dir;
  ::setenv("ZENTCAL_KEYRING", "off", 1);
  auto engine = Engine::open(dir.path(), std::nullopt, std::nullopt);
  ASSERT_TRUE(engine) << engine.error().full_text();
  Engine& e = **engine;
  ASSERT_TRUE(e.store().put_object("local:personal", "x", std::nullopt, meeting("x", "original"), Dirty::no));
  const auto from = at("20240101T000000Z"), to = at("20240102T000000Z");
  auto summaries = [&] {
    std::vector<std::string> out;
    auto list = e.instances(from, to);
    EXPECT_TRUE(list) << list.error().full_text();
    if (list)
      for (const InstanceView& v : *list) out.push_back(v.summary);
    return out;
  };
  EXPECT_EQ(summaries(), (std::vector<std::string>{"original"}));

  auto target = e.calendar("local:personal");
  ASSERT_TRUE(target) << target.error().full_text();
  auto before = e.store().object_by_remote_id("local:personal", "x");
  ASSERT_TRUE(before && *before);
  auto after = ical::parse_calendar(meeting("x", "cambiado"));
  ASSERT_TRUE(after);
  auto step = e.commit(target->calendar, target->account, {**before}, std::move(*after), "editar");
  ASSERT_TRUE(step) << step.error().full_text();
  EXPECT_EQ(summaries(), (std::vector<std::string>{"cambiado"}));

  ASSERT_TRUE(e.undo(*step));
  EXPECT_EQ(summaries(), (std::vector<std::string>{"original"}));
  auto hits = e.search("original");
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 1u);
}

// An imported daily series whose title is megabytes long: every record
// carries only the beginning a view can show, cut between characters, so a
// listing of 400 days stays smaller than the one stored text, on every road
// a listing takes (the texts, the briefs, the cache); the store keeps it whole.
TEST_F(FreshnessTest, AHugeTitleIsCutInEveryRecordInsteadOfMultiplied) {
  std::string summary = "a";  // then two-byte characters: byte 4096 is inside one
  summary.reserve(20'000'001);
  for (int i = 0; i < 10'000'000; ++i) summary += "ñ";
  const std::string location(1'000'000, 'l');
  put("local:personal", "big",
      cal(ev("UID:big\r\nDTSTART:20240101T090000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=DAILY\r\nSUMMARY:" + summary +
             "\r\nLOCATION:" + location + "\r\n")));
  const Store::BriefMaker make = [](const VCalendar& document) { return listing_brief::of(document, tz::Zone::utc()); };
  ASSERT_TRUE(store().fill_briefs(10, make));

  auto listed = first_listing_from_briefs(at("20240101T000000Z"), at("20250204T000000Z"));
  ASSERT_EQ(listed.size(), 400u);
  std::size_t carried = 0;
  for (const InstanceView& v : listed) carried += v.summary.size() + v.location.size();
  EXPECT_LT(carried, summary.size()) << "the answer carries " << carried << " bytes of text";
  const InstanceView& first = listed.front();
  EXPECT_EQ(first.summary.size(), 4095u);
  EXPECT_TRUE(summary.starts_with(first.summary.view()));
  EXPECT_TRUE(first.summary.view().ends_with("ñ"));
  EXPECT_EQ(first.location.size(), 4096u);

  auto row = store().object_by_remote_id("local:personal", "big");
  ASSERT_TRUE(row && *row);
  auto document = store().parsed(**row);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->events.at(0).summary.size(), summary.size());
  EXPECT_EQ(document->events.at(0).location.size(), location.size());
}

}  // namespace
