// The records the commands exchange with the front end: what the writers
// put out and what the readers accept or refuse.
#include "records/records.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Holds the record writers to exact text and the readers to tables of accepted and refused values.
// A writer is compared with a literal, with the dump of the generic JSON values, or with what its
// reader gives back. The tests build their expected times here and in utc(): one gives a clock
// reading with no zone, the other a fixed instant, and drafts use the first while instances and
// reminders use the second.
tz::WallTime wall(int y, unsigned m, unsigned d, int h = 0, int min = 0) {
  return tz::WallTime(date::local_days(date::year(y) / m / d)) + std::chrono::hours(h) + std::chrono::minutes(min);
}
tz::Instant utc(int y, unsigned m, unsigned d, int h = 0, int min = 0) {
  return tz::Instant(date::sys_days(date::year(y) / m / d)) + std::chrono::hours(h) + std::chrono::minutes(min);
}

// A template because the writers return two kinds of object: json gives its keys sorted,
// ordered_json in the order they were put in. Comparing the list therefore checks the order as
// well.
template <class Json>
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

TEST(RecordWriters, InstanceViewHasEveryKeyInByteOrder) {
  // Only five fields are set; the rest show what an untouched record writes, which is null, false,
  // 0 or an empty text, but never a missing key.
  InstanceView timed;
  timed.objectId = 7;
  timed.calendarId = "local:personal";
  timed.uid = "u1";
  timed.start = utc(2025, 3, 1, 10);
  timed.end = utc(2025, 3, 1, 11);
  const json j = commands::instance_json(timed);
  EXPECT_EQ(j.dump(),
            R"({"accepted":0,"allDay":false,"attendees":0,"calendarId":"local:personal","end":"2025-03-01T11:00:00Z",)"
            R"("endDate":null,"free":false,"hasAlarm":false,"joinLink":null,"location":"","myPartstat":null,)"
            R"("objectId":7,"organizerIsMe":false,"readonly":false,"recurrenceId":null,"recurring":false,)"
            R"("start":"2025-03-01T10:00:00Z","startDate":null,"status":null,"summary":"","uid":"u1"})");

  // Copied from the timed one, so the instants remain and the dates are written next to them.
  InstanceView all_day = timed;
  all_day.allDay = true;
  all_day.startDate = date::year(2025) / 3 / 1;
  all_day.endDate = date::year(2025) / 3 / 3;  // a two-day event: exclusive end
  all_day.recurrenceId = When::on(date::year(2025) / 3 / 1);
  all_day.myPartstat = PartStat::Tentative;
  const json a = commands::instance_json(all_day);
  EXPECT_EQ(a["startDate"], "2025-03-01");
  EXPECT_EQ(a["endDate"], "2025-03-03");
  EXPECT_EQ(a["recurrenceId"], (json{{"date", "2025-03-01"}, {"kind", "date"}}));
  EXPECT_EQ(a["myPartstat"], "tentative");
}

// The listing commands answer with the text written straight from the
// records: it must be, byte for byte, the generic values' own text, over
// every optional field, every kind of time and every text that needs
// escaping or replacing.
TEST(RecordWriters, InstancesTextIsTheGenericValuesText) {
  InstanceView base;
  // This is 2^53 + 1, the first whole number a double cannot hold: a writer that went through one
  // would put out a number ending in 992.
  base.objectId = 9'007'199'254'740'993;
  base.calendarId = "caldav:a/b";
  base.uid = "u@example.com";
  base.start = utc(2025, 3, 1, 10);
  base.end = utc(2025, 3, 1, 11, 30);
  base.attendees = 12;
  base.accepted = 3;

  std::vector<InstanceView> list;
  list.push_back(base);
  // The opposite of the base: a negative id, the flags true and the optional fields filled, so
  // that both branches of each are written.
  InstanceView every = base;
  every.objectId = -4;
  every.allDay = true;
  every.startDate = date::year(2025) / 3 / 1;
  every.endDate = date::year(2025) / 3 / 3;
  every.status = SharedText("TENTATIVE");
  every.joinLink = SharedText("https://meet.example/x?a=1&b=\"2\"");
  every.myPartstat = PartStat::NeedsAction;
  every.recurring = every.free = every.hasAlarm = every.organizerIsMe = every.readonly = true;
  list.push_back(every);
  // One record for each kind a recurrence id may have: a date, a time without zone, a UTC time and
  // a time in a named zone.
  for (const When& when : {When::on(date::year(2025) / 3 / 1), When::floating(wall(2025, 3, 1, 9, 15)),
                           When::utc(utc(2025, 3, 1, 8)), When::zoned("Europe/Madrid", wall(2025, 3, 1, 9))}) {
    InstanceView v = base;
    v.recurrenceId = when;
    list.push_back(v);
  }
  // Mixes texts that must pass unchanged with byte sequences that are not valid UTF-8, such as a
  // Latin-1 é, a character cut short or a surrogate. The two with a NUL inside give their length,
  // 12, because a literal without it would end at the NUL.
  const std::vector<std::string> texts = {
      "Revisión del año · 会議 😀",
      "quote \" backslash \\ slash /",
      std::string("controls \b\f\n\r\t \x01 \x1f \x7f end"),
      std::string("nul \0 inside", 12),
      std::string("nul \0 and é", 12),
      "latin-1 caf\xe9 and a cut \xe2\x82",
      "\xed\xa0\x80 surrogate, \xc0\xaf overlong, \xf4\x90\x80\x80 above the range",
      "noncharacters \xef\xbf\xbe \xf4\x8f\xbf\xbf",
      "\xff",
      "ends in a lead byte \xc3",
      "",
  };
  for (const std::string& text : texts) {
    InstanceView v = base;
    v.summary = SharedText(text);
    v.location = SharedText(text);
    v.uid = SharedText(text);
    list.push_back(v);
  }

  // The default error handler throws on invalid UTF-8; replace puts U+FFFD in its place, and the
  // direct writer has to do so at the same points and as many times.
  const auto generic = [](const std::vector<InstanceView>& l) {
    return commands::instances_json(l).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  EXPECT_EQ(commands::instances_text(list), generic(list));
  EXPECT_EQ(commands::instances_text({}), "[]");
  // Each record alone as well, so a difference shows up in one short text and not only in the long
  // list.
  for (const InstanceView& one : list) EXPECT_EQ(commands::instances_text({one}), generic({one}));
}

TEST(RecordWriters, DraftWrittenIsReadBackUnchanged) {
  EventDraft d;
  d.calendarId = "local:personal";
  d.summary = "Revisión";
  d.start = wall(2025, 3, 1, 9);
  d.end = wall(2025, 3, 1, 10, 30);
  d.tzid = "Europe/Madrid";
  d.rrule = "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10";
  // Neither sorted nor all positive, so a reader or writer that put them in order or dropped the
  // zero or the negative would fail the comparison below.
  d.alarms = {10, 0, -5};
  Attendee guest;
  guest.email = "ana@example.org";
  guest.partstat = PartStat::Accepted;
  guest.role = "REQ-PARTICIPANT";
  d.attendees = {guest};
  const nlohmann::ordered_json j = commands::draft_json(d);
  // There is no "source" here: that key is in the drafts of an import preview only.
  EXPECT_EQ(keys(j), (std::vector<std::string>{"calendarId", "summary", "location", "description", "allDay", "start",
                                               "end", "tzid", "rrule", "alarms", "attendees", "free"}));
  EXPECT_EQ(j["start"], "2025-03-01T09:00:00");
  EXPECT_EQ(keys(j["attendees"][0]), (std::vector<std::string>{"email", "name", "partstat", "role", "rsvp"}));
  auto back = commands::read_draft(j);
  ASSERT_TRUE(back) << back.error().full_text();
  // Compares whole drafts, so a field that one side forgets is caught without being named.
  EXPECT_EQ(*back, d);

  EventDraft plain = d;
  plain.tzid.reset();
  plain.rrule.reset();
  const nlohmann::ordered_json p = commands::draft_json(plain);
  // A value that is not set is written as null and its key stays, so the front end finds the same
  // keys in each draft.
  EXPECT_TRUE(p["tzid"].is_null());
  EXPECT_TRUE(p["rrule"].is_null());
}

TEST(RecordWriters, ReminderPayloadKeepsFieldOrder) {
  DueReminder r;
  // The two numbers match the times below in Unix seconds: 1740823200 is 10:00 and 1740822600 is
  // ten minutes, or 600 seconds, earlier.
  r.key = "u1:1740823200:1740822600";
  r.summary = "Dentista";
  r.start = utc(2025, 3, 1, 10);
  r.at = utc(2025, 3, 1, 9, 50);
  EXPECT_EQ(commands::due_reminder_text(r),
            R"({"key":"u1:1740823200:1740822600","summary":"Dentista","start":"2025-03-01T10:00:00Z",)"
            R"("allDay":false,"location":"","join":null,"at":"2025-03-01T09:50:00Z"})");
}

TEST(RecordWriters, TrashItemWithoutItsText) {
  // The values go by position, so they depend on the order in which TrashItem declares its fields.
  TrashItem item{3, "local:personal", "u1", "Cena", 1740823200, "conflict"};
  EXPECT_EQ(commands::trash_item_json(item).dump(),
            R"({"calendarId":"local:personal","deletedAt":1740823200,"id":3,"reason":"conflict","summary":"Cena","uid":"u1"})");
}

// ---- readers ----

const json kMinimal = {{"calendarId", "local:personal"},
                       {"summary", "Cita"},
                       {"start", "2025-03-01T10:00:00"},
                       {"end", "2025-03-01T11:00:00"}};

// Takes the object by value, so kMinimal stays as it is for the next case. A key already there is
// replaced and a new one added.
json with(json base, const char* key, json value) {
  base[key] = std::move(value);
  return base;
}
json without(json base, const char* key) {
  base.erase(key);
  return base;
}

TEST(DraftReader, MinimalObjectTakesTheDefaults) {
  auto d = commands::read_draft(kMinimal);
  ASSERT_TRUE(d) << d.error().full_text();
  EventDraft expected;
  expected.calendarId = "local:personal";
  expected.summary = "Cita";
  expected.start = wall(2025, 3, 1, 10);
  expected.end = wall(2025, 3, 1, 11);
  EXPECT_EQ(*d, expected);  // empty texts, not all-day, no zone, rule, alarms or guests, not free
}

TEST(DraftReader, AcceptsAndRefuses) {
  struct Case {
    const char* name;
    json value;
    bool accepted;
  };
  // The array form gives the fields by position, in the order of the keys draft_json writes:
  // calendar, title, location, description, all-day flag, start and end. These seven are the
  // fewest accepted.
  const json arr7 = {"local:personal", "Cita", "", "", false, "2025-03-01T10:00:00", "2025-03-01T11:00:00"};
  json arr12 = arr7;
  // Adds the optional five: zone, rule, alarms, attendees and the free flag. The attendee is an
  // array too, with only its email.
  for (json v : {json(nullptr), json(nullptr), json::array({5}), json::array({json::array({"a@b.c"})}), json(true)})
    arr12.push_back(v);
  json arr13 = arr12;
  arr13.push_back(1);
  // Index 6 is the end, which has no default, so the array becomes too short.
  json arr6 = arr7;
  arr6.erase(6);
  // Each row changes one thing in a draft that is otherwise good, so the name says what decides
  // the result. The large alarm is 2^64 - 1, which a signed 64-bit number cannot hold and which
  // must not wrap round to -1.
  const Case cases[] = {
      {"start without seconds", with(kMinimal, "start", "2025-03-01T10:00"), false},
      {"lower-case separator", with(kMinimal, "start", "2025-03-01t10:00:00"), true},
      {"fraction of a second", with(kMinimal, "start", "2025-03-01T10:00:00.5"), true},
      {"bare date", with(kMinimal, "start", "2025-03-01"), false},
      {"UTC designator", with(kMinimal, "end", "2025-03-01T11:00:00Z"), false},
      {"offset", with(kMinimal, "end", "2025-03-01T11:00:00+01:00"), false},
      {"missing calendarId", without(kMinimal, "calendarId"), false},
      {"missing end", without(kMinimal, "end"), false},
      {"summary not a text", with(kMinimal, "summary", 5), false},
      {"tzid null", with(kMinimal, "tzid", nullptr), true},
      {"tzid a number", with(kMinimal, "tzid", 1), false},
      {"allDay a text", with(kMinimal, "allDay", "yes"), false},
      {"fractional alarm", with(kMinimal, "alarms", {1.5}), false},
      {"negative alarm", with(kMinimal, "alarms", {-10}), true},
      {"alarm above the signed range", with(kMinimal, "alarms", {18446744073709551615ull}), false},
      {"attendee without email", with(kMinimal, "attendees", {{{"name", "Ana"}}}), false},
      {"attendee partstat upper case", with(kMinimal, "attendees", {{{"email", "a@b.c"}, {"partstat", "ACCEPTED"}}}),
       false},
      {"attendee partstat", with(kMinimal, "attendees", {{{"email", "a@b.c"}, {"partstat", "accepted"}}}), true},
      {"array of seven", arr7, true},
      {"array of twelve", arr12, true},
      {"array of six", arr6, false},
      {"array of thirteen", arr13, false},
      {"a text", "draft", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = commands::read_draft(c.value);
    // On a mismatch this prints the reader's own reason, or "accepted" where a refusal was
    // expected.
    EXPECT_EQ(bool(d), c.accepted) << (d ? std::string("accepted") : d.error().full_text());
  }
}

// The start is 2 March and the end 1 March, so both must read as 2 March: such a draft is accepted
// and corrected, not refused. The attendee shows the positional form going on to the name and the
// answer.
TEST(DraftReader, ArrayFormAndEndBeforeStart) {
  const json arr = {"c",   "S",     "L",   "D",          true, "2025-03-02T00:00:00", "2025-03-01T00:00:00",
                    "UTC", nullptr, {-10}, {{"x@y.z", "X", "declined"}}, true};
  auto d = commands::read_draft(arr);
  ASSERT_TRUE(d) << d.error().full_text();
  EXPECT_EQ(d->location, "L");
  EXPECT_TRUE(d->allDay);
  EXPECT_EQ(d->end, d->start);  // an end before the start reads as the start
  EXPECT_EQ(d->tzid, "UTC");
  EXPECT_EQ(d->alarms, std::vector<std::int64_t>{-10});
  ASSERT_EQ(d->attendees.size(), 1u);
  EXPECT_EQ(d->attendees[0].name, "X");
  EXPECT_EQ(d->attendees[0].partstat, PartStat::Declined);
  EXPECT_TRUE(d->free);
}

TEST(InstantReader, Rfc3339WithZoneOnly) {
  struct Case {
    const char* text;
    std::optional<tz::Instant> at;
  };
  // The accepted rows all name the same instant: 10:30 at +01:30 is 09:00 UTC, and 23:00 on the
  // 4th at -10:00 is 09:00 on the 5th. The nine-digit fraction is dropped, leaving the whole
  // second. Seconds and a zone with its colon are required, and a date that does not exist, like
  // 30 February, is refused rather than moved on to March.
  const Case cases[] = {
      {"2026-01-05T09:00:00.000Z", utc(2026, 1, 5, 9)},
      {"2026-01-05T09:00:00Z", utc(2026, 1, 5, 9)},
      {"2026-01-05t09:00:00z", utc(2026, 1, 5, 9)},
      {"2026-01-05T10:30:00+01:30", utc(2026, 1, 5, 9)},
      {"2026-01-04T23:00:00-10:00", utc(2026, 1, 5, 9)},
      {"2026-01-05T09:00:00.123456789-00:00", utc(2026, 1, 5, 9)},
      {"2026-01-05", std::nullopt},
      {"2026-01-05T09:00:00", std::nullopt},
      {"2026-01-05T09:00Z", std::nullopt},
      {"2026-01-05T09:00:00.Z", std::nullopt},
      {"2026-01-05T09:00:00+0100", std::nullopt},
      {"2026-01-05T09:00:00+24:00", std::nullopt},
      {"2026-02-30T09:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto at = commands::read_instant(c.text);
    if (c.at) {
      // Stops the test before the value is read, since a refused text has none.
      ASSERT_TRUE(at) << at.error().full_text();
      EXPECT_EQ(*at, *c.at);
    } else {
      EXPECT_FALSE(at);
    }
  }
}

TEST(ScopeReader, OnlyTheThreeWords) {
  EXPECT_EQ(commands::read_scope("this"), Scope::This);
  EXPECT_EQ(commands::read_scope("following"), Scope::Following);
  EXPECT_EQ(commands::read_scope("all"), Scope::All);
  // The words are matched by exact case, and a number is refused too, so a scope cannot be given
  // by its position in the enum.
  for (json bad : {json("All"), json("series"), json(2), json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(commands::read_scope(bad));
  }
}

}  // namespace
