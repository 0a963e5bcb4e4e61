// The front end's JSON forms, compared as written text: key order, nulls
// and value shapes are the contract with the page.
#include "records/front_json.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace date::literals;
using namespace std::chrono_literals;

// Adds a time of day to a calendar day and attaches no zone, so the tests can use the same value
// as a floating time, as the local side of a zoned one, or as a bare count of seconds for a UTC
// instant.
tz::WallTime wall(date::year_month_day d, std::chrono::seconds time) { return date::local_days(d) + time; }

// Checks both directions for each case: the value must write exactly the given text, and reading
// that text must give back an equal value. A form that loses something on the way out fails the
// second half.
TEST(WhenJson, EachKindInItsForm) {
  const auto t = wall(2025_y / 3 / 3, 9h + 5min);
  struct Case {
    const char* name;
    When when;
    const char* text;
  };
  // The zone name is carried as plain text: a Windows name, odd letter case and even embedded
  // quotes come out unchanged, with the quotes only escaped as JSON requires. Years are padded to
  // four digits, so year 9 becomes 0009. The last case is one second before the epoch, a count of
  // -1, which must round down to 1969-12-31 and leave 23:59:59 rather than a negative time of day.
  const Case cases[] = {
      {"floating", When::floating(t), R"({"kind":"floating","local":"2025-03-03T09:05:00"})"},
      {"zoned", When::zoned("Europe/Madrid", t),
       R"({"kind":"zoned","local":"2025-03-03T09:05:00","tzid":"Europe/Madrid"})"},
      {"zoned Windows name", When::zoned("W. Europe Standard Time", t),
       R"({"kind":"zoned","local":"2025-03-03T09:05:00","tzid":"W. Europe Standard Time"})"},
      {"zoned quoted odd case", When::zoned("\"/mozilla.org/EUROPE/madrid\"", t),
       R"({"kind":"zoned","local":"2025-03-03T09:05:00","tzid":"\"/mozilla.org/EUROPE/madrid\""})"},
      {"utc", When::utc(tz::Instant(date::sys_days(2025_y / 3 / 3)) + 8h + 5min + 7s),
       R"({"kind":"utc","at":"2025-03-03T08:05:07Z"})"},
      {"date", When::on(2025_y / 3 / 3), R"({"kind":"date","date":"2025-03-03"})"},
      {"year 9", When::on(date::year(9) / 1 / 2), R"({"kind":"date","date":"0009-01-02"})"},
      {"before 1970", When::utc(tz::Instant(date::sys_days(1969_y / 12 / 31)) + 23h + 59min + 59s),
       R"({"kind":"utc","at":"1969-12-31T23:59:59Z"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison is on the dumped text because comparing JSON objects would ignore key order.
    // Here "kind" comes before "at" and "date", which alphabetical sorting would reverse.
    EXPECT_EQ(front_json::when_json(c.when).dump(), c.text);
    auto back = front_json::read_when(json::parse(c.text));
    ASSERT_TRUE(back) << back.error().full_text();
    EXPECT_EQ(*back, c.when);
  }
}

TEST(WhenJson, ReadingAcceptsFractionsAndIgnoresOtherKeys) {
  const auto t = wall(2025_y / 3 / 3, 9h + 5min);
  // Both clocks count from 1970-01-01 00:00, so reusing the wall time's count as an instant gives
  // 09:05:00 UTC with no zone conversion.
  EXPECT_EQ(front_json::read_when(json::parse(R"({"kind":"utc","at":"2025-03-03T09:05:00.000Z"})")),
            When::utc(tz::Instant(t.time_since_epoch())));
  // Nine fraction digits are accepted and dropped, not rounded into the result: the value equals
  // 09:05:00 exactly. The keys are also in the opposite order here, since reading goes by name.
  EXPECT_EQ(front_json::read_when(json::parse(R"({"local":"2025-03-03T09:05:00.123456789","kind":"floating"})")),
            When::floating(t));
  EXPECT_EQ(front_json::read_when(json::parse(R"({"kind":"date","date":"2025-03-03","extra":1})")),
            When::on(2025_y / 3 / 3));
}

// Each text breaks one rule, and the message tells how far reading got: object, then "kind", then
// a known kind, then that kind's own field as a text, then the form of the text itself.
TEST(WhenJson, ReadingRefusesWhatIsNotTheForm) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  // The field is chosen by the kind, so a floating value holding only "at" is reported as lacking
  // "local". Messages about the form repeat the rejected text whole. 2025-02-29 fails because 2025
  // is not a leap year, and ten fraction digits are one more than the nine accepted above.
  const Case cases[] = {
      {"not an object", R"("2025-03-03")", "fecha no válida: se esperaba un objeto"},
      {"no kind", R"({"date":"2025-03-03"})", "fecha sin \"kind\""},
      {"unknown kind", R"({"kind":"Date","date":"2025-03-03"})",
       "tipo de fecha desconocido: Date; se esperaba date, floating, utc o zoned"},
      {"field missing", R"({"kind":"zoned","local":"2025-03-03T09:05:00"})",
       "fecha de tipo zoned sin el texto \"tzid\""},
      {"field of the wrong kind", R"({"kind":"floating","at":"2025-03-03T09:05:00"})",
       "fecha de tipo floating sin el texto \"local\""},
      {"field not a text", R"({"kind":"date","date":20250303})", "fecha de tipo date sin el texto \"date\""},
      {"no such day", R"({"kind":"date","date":"2025-02-29"})", "fecha de tipo date no válida: 2025-02-29"},
      {"no seconds", R"({"kind":"floating","local":"2025-03-03T09:05"})",
       "fecha de tipo floating no válida: 2025-03-03T09:05"},
      {"hour 24", R"({"kind":"floating","local":"2025-03-03T24:00:00"})",
       "fecha de tipo floating no válida: 2025-03-03T24:00:00"},
      {"offset on a floating time", R"({"kind":"floating","local":"2025-03-03T09:05:00+01:00"})",
       "fecha de tipo floating no válida: 2025-03-03T09:05:00+01:00"},
      {"UTC without Z", R"({"kind":"utc","at":"2025-03-03T09:05:00"})",
       "fecha de tipo utc no válida: 2025-03-03T09:05:00"},
      {"ten fraction digits", R"({"kind":"utc","at":"2025-03-03T09:05:00.1234567890Z"})",
       "fecha de tipo utc no válida: 2025-03-03T09:05:00.1234567890Z"},
      {"empty fraction", R"({"kind":"utc","at":"2025-03-03T09:05:00.Z"})",
       "fecha de tipo utc no válida: 2025-03-03T09:05:00.Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = front_json::read_when(json::parse(c.text));
    // Stops the test if the read succeeded, because the next line asks for the error, which exists
    // only after a failure.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().full_text(), c.message);
  }
}

TEST(PartStatJson, FiveNamesExactly) {
  // Paired by index with the names below; a new state needs an entry at the same place in both
  // arrays and a larger loop bound.
  const PartStat all[] = {PartStat::NeedsAction, PartStat::Accepted, PartStat::Declined, PartStat::Tentative,
                          PartStat::Delegated};
  const char* names[] = {"needs-action", "accepted", "declined", "tentative", "delegated"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(front_json::partstat_json(all[i]), names[i]);
    EXPECT_EQ(front_json::read_partstat(names[i]), all[i]);
  }
  // Matching is exact in letter case, and an empty text or a number is refused too instead of
  // falling back to needs-action.
  for (const json& wrong : {json("Accepted"), json("NEEDS-ACTION"), json(""), json(1)}) {
    SCOPED_TRACE(wrong.dump());
    auto read = front_json::read_partstat(wrong);
    ASSERT_FALSE(read);
    // The message shows the value as JSON, so a wrong text appears in quotes, "Accepted", while
    // the number appears as a bare 1.
    EXPECT_EQ(read.error().full_text(),
              "estado de participación desconocido: " + wrong.dump() +
                  "; se esperaba needs-action, accepted, declined, tentative o delegated");
  }
}

// Unset name and role are written as empty texts, not null. The extra parameter given to the first
// attendee must not appear in the output.
TEST(AttendeeJson, AllFiveKeysAlwaysTexts) {
  Attendee bare;
  bare.email = "ana@example.com";
  bare.params = {ical::Param{"X-FOO", {"bar"}}};
  EXPECT_EQ(front_json::attendee_json(bare).dump(),
            R"({"email":"ana@example.com","name":"","partstat":"needs-action","role":"","rsvp":false})");
  Attendee full{"bo@example.com", "Bo", PartStat::Tentative, "OPT-PARTICIPANT", true, {}};
  EXPECT_EQ(front_json::attendee_json(full).dump(),
            R"({"email":"bo@example.com","name":"Bo","partstat":"tentative","role":"OPT-PARTICIPANT","rsvp":true})");
  EXPECT_EQ(front_json::organizer_json(Organizer{"ana@example.com", ""}).dump(),
            R"({"email":"ana@example.com","name":""})");
}

TEST(AttendeeJson, ReadingSkipsUnknownKeys) {
  // "params" is ignored even though its content is not a list of parameters, and the attendee read
  // back has none.
  auto read = front_json::read_attendee(json::parse(
      R"({"email":"bo@example.com","name":"Bo","partstat":"accepted","role":"CHAIR","rsvp":true,"params":[1]})"));
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(*read, (Attendee{"bo@example.com", "Bo", PartStat::Accepted, "CHAIR", true, {}}));
  // Only the email is required. A null name counts as absent, and the missing keys take the
  // defaults: needs-action, an empty role and no rsvp.
  auto minimal = front_json::read_attendee(json::parse(R"({"email":"a@b.c","name":null})"));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, (Attendee{"a@b.c", "", PartStat::NeedsAction, "", false, {}}));
}

// Optional keys may be absent, but a value that is present must have the right type: "yes" is not
// converted to true, nor 3 to a text.
TEST(AttendeeJson, ReadingRefusesBadValues) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"no email", R"({"name":"Bo"})", "participante sin \"email\""},
      {"name not a text", R"({"email":"a@b.c","name":3})", "participante: \"name\" no es un texto"},
      {"rsvp not a boolean", R"({"email":"a@b.c","rsvp":"yes"})", "participante: \"rsvp\" no es un booleano"},
      {"partstat capitalised", R"({"email":"a@b.c","partstat":"Accepted"})",
       "estado de participación desconocido: \"Accepted\"; se esperaba needs-action, accepted, declined, tentative "
       "o delegated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = front_json::read_attendee(json::parse(c.text));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().full_text(), c.message);
  }
}

TEST(RecordJson, AccountCalendarAndTrashInOrderWithNulls) {
  // The two empty optionals are the last sync and the last error; both keys must still be written,
  // as null.
  Account never{"caldav-1", "caldav", "Trabajo", "ana@example.com", json{{"url", "https://x"}, {"user", "ana"}},
                std::nullopt, std::nullopt, 2};
  EXPECT_EQ(front_json::account_json(never).dump(),
            R"({"id":"caldav-1","kind":"caldav","name":"Trabajo","email":"ana@example.com",)"
            R"("config":{"url":"https://x","user":"ana"},"lastSync":null,"lastError":null,"position":2})");
  Account synced = never;
  // A null config is written as null, not as an empty object, so the two stay distinguishable.
  synced.config = nullptr;  // the stored text was not JSON
  synced.last_sync = 1700000000;
  synced.last_error = "sin conexión: x";
  EXPECT_EQ(front_json::account_json(synced).dump(),
            R"({"id":"caldav-1","kind":"caldav","name":"Trabajo","email":"ana@example.com",)"
            R"("config":null,"lastSync":1700000000,"lastError":"sin conexión: x","position":2})");

  // The missing colour becomes null while the empty name stays an empty text, and the empty sync
  // state is written as {}.
  Calendar calendar{"local:personal", "local", "personal", "", std::nullopt, "verde", false, true, true,
                    json::object(), 0};
  EXPECT_EQ(front_json::calendar_json(calendar).dump(),
            R"({"id":"local:personal","accountId":"local","remoteId":"personal","name":"","color":null,)"
            R"("ink":"verde","readonly":false,"enabled":true,"isDefault":true,"syncState":{},"position":0})");
  calendar.color = "#ff0000";
  calendar.sync_state = nullptr;
  EXPECT_EQ(front_json::calendar_json(calendar)["color"], "#ff0000");
  EXPECT_TRUE(front_json::calendar_json(calendar)["syncState"].is_null());

  TrashItem item{7, "local:personal", "u1@x", "Cena", 1700000000, "conflict"};
  EXPECT_EQ(front_json::trash_item_json(item).dump(),
            R"({"id":7,"calendarId":"local:personal","uid":"u1@x","summary":"Cena","deletedAt":1700000000,)"
            R"("reason":"conflict"})");
}

}  // namespace
