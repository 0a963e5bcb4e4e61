/*
 * Checks the translation between Google Calendar's JSON event resources and iCalendar, with no
 * network involved. A resource goes through google_event_to_ical to text, read_one parses that
 * text to an Event, and ical_to_google_event turns an Event into the JSON body to send, so a test
 * can start at either side or go full circle. Smaller tests pin the parts: start and end objects,
 * occurrence ids, missing ends, recurrence lines, reminders, answers and RFC 3339 times.
 */
#include "provider/google/google_map.h"

#include <gtest/gtest.h>

#include "ical/document.h"
#include "provider/google/rfc3339.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

tz::Zone zone(const char* name) {
  auto z = tz::lookup(name);
  EXPECT_TRUE(z) << name;
  return z ? *z : tz::Zone::utc();
}

// An ASSERT cannot be used in a function that returns a value, so text that does not parse gives
// an empty Event after the failure is noted, and the caller's own checks still run without
// dereferencing nothing.
Event read_one(const std::string& ics) {
  auto doc = ical::parse_calendar(ics);
  EXPECT_TRUE(doc && doc->events.size() == 1) << ics;
  return doc && !doc->events.empty() ? doc->events.front() : Event{};
}

// A clock reading with no zone attached: wall(2026, 1, 5, 10, 30) is 10:30 on 5 January until
// When::zoned or tz::local_to_utc places it.
tz::WallTime wall(int y, unsigned m, unsigned d, int h, int min) {
  return date::local_days(date::year(y) / m / d) + std::chrono::hours(h) + std::chrono::minutes(min);
}


// The keys ical_to_google_event writes; a resource read and written back
// must give these unchanged.
const char* const kWrittenKeys[] = {"summary",    "description", "location",  "start",     "end",      "iCalUID",
                                    "status",     "transparency", "recurrence", "attendees", "reminders"};

TEST(GoogleMap, ResourceThroughICalendarAndBackIsStable) {
  struct Case {
    const char* name;
    const char* resource;  // written as we write: UTC instants with +00:00 and an IANA zone
  };
  // Times are in UTC with the zone beside them: 09:30+00:00 in Europe/Madrid is 10:30 on the clock
  // in January, hence the 103000 in the EXDATE of the weekly series. An all-day end is exclusive,
  // so 5 to 8 January is three days. Keys left out matter too: the two single occurrences have no
  // recurrence, and the writer must not add one.
  const Case cases[] = {
      {"timed in a zone",
       R"({"id":"e1","iCalUID":"u1@google.com","summary":"Reunión","description":"Notas, con coma; y punto y coma",
          "location":"Sala 2","status":"confirmed","transparency":"opaque",
          "start":{"dateTime":"2026-01-05T09:30:00+00:00","timeZone":"Europe/Madrid"},
          "end":{"dateTime":"2026-01-05T10:30:00+00:00","timeZone":"Europe/Madrid"},
          "recurrence":[],"attendees":[],"reminders":{"useDefault":false,"overrides":[]}})"},
      {"all-day multi-day",
       R"({"id":"e2","iCalUID":"u2","summary":"Viaje","description":"","location":"","transparency":"transparent",
          "start":{"date":"2026-01-05"},"end":{"date":"2026-01-08"},
          "recurrence":[],"attendees":[],"reminders":{"useDefault":true}})"},
      {"UTC instant",
       R"({"id":"e3","iCalUID":"u3","summary":"UTC","description":"","location":"",
          "start":{"dateTime":"2026-03-29T01:30:00+00:00","timeZone":"UTC"},
          "end":{"dateTime":"2026-03-29T02:30:00+00:00","timeZone":"UTC"},
          "recurrence":[],"attendees":[],"reminders":{"useDefault":true}})"},
      {"weekly series with an exception date and an extra date",
       R"({"id":"s1","iCalUID":"series@google.com","summary":"Semanal","description":"","location":"",
          "start":{"dateTime":"2026-01-05T09:30:00+00:00","timeZone":"Europe/Madrid"},
          "end":{"dateTime":"2026-01-05T10:00:00+00:00","timeZone":"Europe/Madrid"},
          "recurrence":["RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=10","EXDATE;TZID=Europe/Madrid:20260119T103000",
                        "RDATE;VALUE=DATE:20260301"],
          "attendees":[],"reminders":{"useDefault":true}})"},
      {"an occurrence moved",
       R"({"id":"s1_20260112T093000Z","iCalUID":"series@google.com","recurringEventId":"s1",
          "originalStartTime":{"dateTime":"2026-01-12T09:30:00+00:00","timeZone":"Europe/Madrid"},
          "summary":"Semanal, movida","description":"","location":"",
          "start":{"dateTime":"2026-01-13T11:00:00+00:00","timeZone":"Europe/Madrid"},
          "end":{"dateTime":"2026-01-13T11:30:00+00:00","timeZone":"Europe/Madrid"},
          "attendees":[],"reminders":{"useDefault":true}})"},
      {"an occurrence cancelled",
       R"({"id":"s1_20260126T093000Z","iCalUID":"series@google.com","recurringEventId":"s1","status":"cancelled",
          "originalStartTime":{"dateTime":"2026-01-26T09:30:00+00:00","timeZone":"Europe/Madrid"},
          "summary":"","description":"","location":"",
          "start":{"dateTime":"2026-01-26T09:30:00+00:00","timeZone":"Europe/Madrid"},
          "end":{"dateTime":"2026-01-26T09:30:00+00:00","timeZone":"Europe/Madrid"},
          "attendees":[],"reminders":{"useDefault":true}})"},
      {"attendees with their answers",
       R"({"id":"e4","iCalUID":"u4","summary":"Con gente","description":"","location":"",
          "start":{"dateTime":"2026-02-02T08:00:00+00:00","timeZone":"Europe/Berlin"},
          "end":{"dateTime":"2026-02-02T09:00:00+00:00","timeZone":"Europe/Berlin"},"recurrence":[],
          "attendees":[{"email":"ana@example.com","responseStatus":"accepted","displayName":"Ana"},
                       {"email":"bo@example.com","responseStatus":"declined"},
                       {"email":"cy@example.com","responseStatus":"tentative","optional":true},
                       {"email":"di@example.com","responseStatus":"needsAction","displayName":"Di","optional":true}],
          "reminders":{"useDefault":true}})"},
      {"reminders overridden",
       R"({"id":"e5","iCalUID":"u5","summary":"Avisos","description":"","location":"",
          "start":{"dateTime":"2026-02-02T08:00:00+00:00","timeZone":"America/New_York"},
          "end":{"dateTime":"2026-02-02T09:00:00+00:00","timeZone":"America/New_York"},"recurrence":[],"attendees":[],
          "reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":10},{"method":"email","minutes":1440}]}})"},
      {"a Meet link",
       R"({"id":"e6","iCalUID":"u6","summary":"Videollamada","description":"","location":"",
          "hangoutLink":"https://meet.google.com/abc-defg-hij",
          "start":{"dateTime":"2026-02-02T08:00:00+00:00","timeZone":"Europe/Madrid"},
          "end":{"dateTime":"2026-02-02T09:00:00+00:00","timeZone":"Europe/Madrid"},"recurrence":[],"attendees":[],
          "reminders":{"useDefault":true}})"},
      {"a colour id",
       R"({"id":"e7","iCalUID":"u7","summary":"Color","description":"","location":"","colorId":"5",
          "start":{"date":"2026-02-02"},"end":{"date":"2026-02-03"},"recurrence":[],"attendees":[],
          "reminders":{"useDefault":true}})"},
  };
  // The fallback zone for floating times. No case here has one, so the Berlin and New York cases
  // would show it if it leaked in.
  const tz::Zone madrid = zone("Europe/Madrid");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json resource = json::parse(c.resource);
    auto ics = google::google_event_to_ical(resource);
    ASSERT_TRUE(ics);
    const Event event = read_one(*ics);
    // The text is the writer's fixed form: a second read and write changes nothing.
    EXPECT_EQ(ical::write_vcalendar(VCalendar::from_event(event)), *ics);

    const json back = json(google::ical_to_google_event(event, madrid));
    for (const char* key : kWrittenKeys) {
      SCOPED_TRACE(key);
      // value() with a null default makes an unwritten key an ordinary mismatch, where indexing a
      // const object by a missing key is undefined. A key the resource lacks must be absent, not
      // null or empty.
      if (resource.contains(key)) EXPECT_EQ(back.value(key, json()), resource[key]);
      else EXPECT_FALSE(back.contains(key)) << back.dump();
    }
    // The colour is the calendar's, read from the calendar list; an event's
    // own colour stays at Google because the update is a PATCH without it.
    EXPECT_FALSE(back.contains("colorId"));
  }
}

// Looks at the Event in the middle of the path. The round trip above cannot notice a field lost on
// reading unless it is one of the written keys.
TEST(GoogleMap, ReadOnlyFieldsBecomeProperties) {
  const json resource = json::parse(R"({
    "id":"s1_20260112T093000Z","iCalUID":"series@google.com","recurringEventId":"s1","sequence":3,
    "originalStartTime":{"dateTime":"2026-01-12T09:30:00+00:00","timeZone":"Europe/Madrid"},
    "start":{"dateTime":"2026-01-13T11:00:00+00:00","timeZone":"Europe/Madrid"},
    "created":"2025-12-01T10:00:00.000Z","updated":"2025-12-02T11:00:00.123Z",
    "organizer":{"email":"jefa@example.com","displayName":"La Jefa"},
    "conferenceData":{"entryPoints":[{"entryPointType":"phone","uri":"tel:+34-900"},
                                     {"entryPointType":"video","uri":"https://meet.google.com/xyz"}]},
    "htmlLink":"https://www.google.com/calendar/event?eid=abc",
    "reminders":{"useDefault":true,"overrides":[{"method":"popup","minutes":5}]}})");
  auto ics = google::google_event_to_ical(resource);
  ASSERT_TRUE(ics);
  const Event e = read_one(*ics);
  // 09:30 UTC is 10:30 in Madrid in January. The original start becomes the recurrence id, and the
  // moved time, 11:00 UTC or 12:00 local, becomes the start.
  EXPECT_EQ(e.recurrence_id, When::zoned("Europe/Madrid", wall(2026, 1, 12, 10, 30)));
  EXPECT_EQ(e.start, When::zoned("Europe/Madrid", wall(2026, 1, 13, 12, 0)));
  EXPECT_FALSE(e.end);
  EXPECT_EQ(e.sequence, 3);
  // Fractions are dropped: the update time below loses its .123 and is kept as 11:00:00.
  EXPECT_EQ(e.created, rfc3339::parse("2025-12-01T10:00:00Z"));
  EXPECT_EQ(e.last_modified, rfc3339::parse("2025-12-02T11:00:00Z"));
  ASSERT_TRUE(e.organizer);
  EXPECT_EQ(*e.organizer, (Organizer{"jefa@example.com", "La Jefa"}));
  EXPECT_TRUE(e.alarms.empty());  // default reminders win over overrides
  std::vector<std::string> names;
  for (const auto& p : e.extra_properties) names.push_back(p.name + "=" + p.value);
  // The comparison covers the order of the properties as well. Of the two conference entry points
  // the video one is taken, although the phone one is listed first.
  EXPECT_EQ(names, (std::vector<std::string>{"X-ZUMBREL-GOOGLE-SERIES=s1", "X-ZUMBREL-GOOGLE-DEFAULT-REMINDERS=TRUE",
                                             "X-GOOGLE-CONFERENCE=https://meet.google.com/xyz",
                                             "X-ZUMBREL-WEB=https://www.google.com/calendar/event?eid=abc"}));

  // An override is sent without recurrence, and the organizer never.
  const json back = json(google::ical_to_google_event(e, tz::Zone::utc()));
  EXPECT_FALSE(back.contains("recurrence"));
  EXPECT_FALSE(back.contains("organizer"));
  EXPECT_EQ(back["reminders"], json::parse(R"({"useDefault":true})"));
}

TEST(GoogleMap, EventsWithoutStartOrIdAreNotStored) {
  // In order: no start, month 13, a time without T, seconds or offset, no id, and JSON that is not
  // an object. Each must give an empty result, not an exception.
  const char* const resources[] = {
      R"({"id":"a"})",
      R"({"id":"a","start":{"date":"2026-13-01"}})",
      R"({"id":"a","start":{"dateTime":"2026-01-05 10:00"}})",
      R"({"start":{"date":"2026-01-05"}})",
      R"([1,2])",
  };
  for (const char* r : resources) EXPECT_FALSE(google::google_event_to_ical(json::parse(r))) << r;
  // Without iCalUID the id is the UID.
  auto ics = google::google_event_to_ical(json::parse(R"({"id":"only-id","start":{"date":"2026-01-05"}})"));
  ASSERT_TRUE(ics);
  EXPECT_EQ(read_one(*ics).uid, "only-id");
}

TEST(GoogleMap, StartAndEndObjectsNeverReadFloating) {
  struct Case {
    const char* name;
    const char* value;
    std::optional<When> expected;
  };
  // The offset fixes the instant and the zone decides how it is kept. 10:30+01:00 is 09:30 UTC:
  // with a zone that resolves it is stored as 10:30 on that zone's clock, and with an unknown or
  // missing zone as the instant 09:30 UTC, so the moment is right either way. Without an offset
  // the value is refused, even beside a valid timeZone.
  const Case cases[] = {
      {"zone", R"({"dateTime":"2026-01-05T10:30:00+01:00","timeZone":"Europe/Madrid"})",
       When::zoned("Europe/Madrid", wall(2026, 1, 5, 10, 30))},
      {"Windows zone name", R"({"dateTime":"2026-01-05T10:30:00+01:00","timeZone":"Romance Standard Time"})",
       When::zoned("Europe/Paris", wall(2026, 1, 5, 10, 30))},
      {"UTC zone", R"({"dateTime":"2026-01-05T10:30:00+01:00","timeZone":"UTC"})",
       When::utc(tz::local_to_utc(wall(2026, 1, 5, 9, 30), tz::Zone::utc()))},
      {"unknown zone", R"({"dateTime":"2026-01-05T10:30:00+01:00","timeZone":"Mars/Olympus"})",
       When::utc(tz::local_to_utc(wall(2026, 1, 5, 9, 30), tz::Zone::utc()))},
      {"no zone", R"({"dateTime":"2026-01-05T10:30:00+01:00"})",
       When::utc(tz::local_to_utc(wall(2026, 1, 5, 9, 30), tz::Zone::utc()))},
      {"date", R"({"date":"2026-01-05"})", When::on(date::year(2026) / 1 / 5)},
      {"date wins over dateTime", R"({"date":"2026-01-05","dateTime":"2026-01-05T10:30:00Z"})",
       When::on(date::year(2026) / 1 / 5)},
      {"no offset", R"({"dateTime":"2026-01-05T10:30:00","timeZone":"Europe/Madrid"})", std::nullopt},
      {"null", "null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(google::google_date_time(json::parse(c.value)), c.expected);
  }
}

TEST(GoogleMap, WhenToStartObject) {
  const tz::Zone madrid = zone("Europe/Madrid");
  struct Case {
    const char* name;
    When when;
    const char* expected;
  };
  // Madrid is one hour ahead of UTC in January, so 10:30 becomes 09:30, and two hours ahead in
  // July, so 10:00 becomes 08:00. A floating time and a zone that cannot be resolved both take the
  // default zone passed in, while a Windows name is replaced by its IANA zone.
  const Case cases[] = {
      {"floating in the default zone", When::floating(wall(2026, 1, 5, 10, 30)),
       R"({"dateTime":"2026-01-05T09:30:00+00:00","timeZone":"Europe/Madrid"})"},
      {"UTC", When::utc(tz::local_to_utc(wall(2026, 1, 5, 10, 30), tz::Zone::utc())),
       R"({"dateTime":"2026-01-05T10:30:00+00:00","timeZone":"UTC"})"},
      {"Windows zone name", When::zoned("W. Europe Standard Time", wall(2026, 7, 1, 10, 0)),
       R"({"dateTime":"2026-07-01T08:00:00+00:00","timeZone":"Europe/Berlin"})"},
      {"unknown zone", When::zoned("Nowhere", wall(2026, 7, 1, 10, 0)),
       R"({"dateTime":"2026-07-01T08:00:00+00:00","timeZone":"Europe/Madrid"})"},
      {"date", When::on(date::year(2026) / 1 / 5), R"({"date":"2026-01-05"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json(google::google_date_time_json(c.when, madrid)), json::parse(c.expected));
  }
}

// An id is the series id, an underscore and the original start, in UTC for a timed event or as a
// bare date for an all-day one. Madrid 10:30 and UTC 09:30 are the same occurrence, so they must
// give the same id.
TEST(GoogleMap, InstanceIds) {
  EXPECT_EQ(google::google_instance_id("abc", When::utc(tz::local_to_utc(wall(2026, 1, 5, 9, 30), tz::Zone::utc()))),
            "abc_20260105T093000Z");
  EXPECT_EQ(google::google_instance_id("abc", When::on(date::year(2026) / 1 / 5)), "abc_20260105");
  EXPECT_EQ(google::google_instance_id("abc", When::zoned("Europe/Madrid", wall(2026, 1, 5, 10, 30))),
            "abc_20260105T093000Z");
  // A Windows zone name is resolved like any TZID.
  EXPECT_EQ(google::google_instance_id("abc", When::zoned("Romance Standard Time", wall(2026, 1, 5, 10, 30))),
            "abc_20260105T093000Z");
  // No default zone is passed to this function, so a floating time is stamped as if it were UTC:
  // 10:30 stays 103000Z.
  EXPECT_EQ(google::google_instance_id("abc", When::floating(wall(2026, 1, 5, 10, 30))), "abc_20260105T103000Z");
}

TEST(GoogleMap, EndsOfEventsWithoutDtend) {
  Event all_day;
  all_day.uid = "a";
  all_day.start = When::on(date::year(2026) / 1 / 5);
  // The end date is exclusive, so a single day on the 5th ends on the 6th.
  EXPECT_EQ(json(google::ical_to_google_event(all_day, tz::Zone::utc())["end"]), json::parse(R"({"date":"2026-01-06"})"));
  // Three days from the 5th are the 5th, 6th and 7th, so the exclusive end is the 8th.
  all_day.duration = Duration{3, std::chrono::seconds(0)};
  EXPECT_EQ(json(google::ical_to_google_event(all_day, tz::Zone::utc())["end"]), json::parse(R"({"date":"2026-01-08"})"));

  Event timed;
  timed.uid = "t";
  timed.start = When::zoned("Europe/Madrid", wall(2026, 1, 5, 10, 30));
  const auto body = google::ical_to_google_event(timed, tz::Zone::utc());
  // With neither end nor duration a timed event takes no time: the end repeats the start, zone
  // included.
  EXPECT_EQ(body["end"], body["start"]);
  // 10:30 plus 45 minutes is 11:15 in Madrid, which is 10:15 UTC.
  timed.duration = Duration::exactly(std::chrono::minutes(45));
  EXPECT_EQ(json(google::ical_to_google_event(timed, tz::Zone::utc())["end"]),
            json::parse(R"({"dateTime":"2026-01-05T10:15:00+00:00","timeZone":"Europe/Madrid"})"));
}

// Google knows IANA names only: an exception date in a Windows-named zone
// or in a zone of the file's own must still fall on the occurrence we skip.
TEST(GoogleMap, RecurrenceDatesCarryResolvedZones) {
  Event e;
  e.uid = "s";
  // The start and the first exception share a Windows zone name, so both must come out as
  // Europe/Berlin to stay on the same clock.
  e.start = When::zoned("W. Europe Standard Time", wall(2026, 1, 5, 10, 0));
  e.recurrence_rule = "FREQ=DAILY;COUNT=5";
  e.exdates.push_back(When::zoned("W. Europe Standard Time", wall(2026, 1, 6, 10, 0)));
  // This zone's name means nothing outside its file, but the value carries the rules to use, here
  // Asia/Tokyo's. The exception is therefore written as an instant: 10:00 at nine hours ahead is
  // 01:00 UTC.
  When::Zoned own{"Hora de Mi Casa", wall(2026, 1, 7, 10, 0), zone("Asia/Tokyo")};
  e.exdates.push_back(When{own});
  e.exdates.push_back(When::on(date::year(2026) / 1 / 8));
  e.rdates.push_back(When::utc(tz::local_to_utc(wall(2026, 2, 1, 9, 0), tz::Zone::utc())));
  // A floating extra date is written bare: the default zone, UTC in this call, adds neither a Z
  // nor a TZID.
  e.rdates.push_back(When::floating(wall(2026, 2, 2, 9, 0)));
  const json body = json(google::ical_to_google_event(e, tz::Zone::utc()));
  EXPECT_EQ(body["start"]["timeZone"], "Europe/Berlin");
  // Array order counts here: the rule, then the exceptions, then the extra dates. Each date has
  // its own line, since TZID and VALUE apply to a whole line.
  EXPECT_EQ(body["recurrence"], json::parse(R"([
    "RRULE:FREQ=DAILY;COUNT=5",
    "EXDATE;TZID=Europe/Berlin:20260106T100000",
    "EXDATE:20260107T010000Z",
    "EXDATE;VALUE=DATE:20260108",
    "RDATE:20260201T090000Z",
    "RDATE:20260202T090000"])"));
}

TEST(GoogleMap, RemindersAndAnswers) {
  Event e;
  e.uid = "r";
  e.start = When::on(date::year(2026) / 1 / 5);
  // With no alarms in the event, FALSE here does not switch reminders off: useDefault is still
  // sent as true.
  e.extra_properties.emplace_back("X-ZUMBREL-GOOGLE-DEFAULT-REMINDERS", "FALSE");
  EXPECT_EQ(json(google::ical_to_google_event(e, tz::Zone::utc())["reminders"]), json::parse(R"({"useDefault":true})"));

  Alarm email = Alarm::display(30);
  email.action = "EMAIL";
  Alarm after = Alarm::display(-30);  // 30 minutes after the start
  Alarm at_end = Alarm::display(15);
  // std::get throws unless the trigger holds the Relative form, so this relies on display()
  // building one.
  std::get<Trigger::Relative>(at_end.trigger.value).related_end = true;
  Alarm absolute;
  absolute.action = "DISPLAY";
  absolute.trigger.value = Trigger::Absolute{tz::Instant{}};
  // Overrides count minutes back from the start, so two of the five alarms survive: the popup at 0
  // and the e-mail at 30. The one after the start, the one tied to the end and the one at a fixed
  // instant are left out, not sent with a changed time. Zero is a real value and must not be taken
  // for a missing one.
  e.alarms = {Alarm::display(0), email, after, at_end, absolute};
  EXPECT_EQ(json(google::ical_to_google_event(e, tz::Zone::utc())["reminders"]),
            json::parse(R"({"useDefault":false,"overrides":[{"method":"popup","minutes":0},
                                                          {"method":"email","minutes":30}]})"));

  // The delegated answer is sent as needsAction, and the empty name gives no displayName key at
  // all.
  Attendee delegated{"x@example.com", "", PartStat::Delegated, "opt-participant", false, {}};
  e.attendees = {delegated};
  EXPECT_EQ(json(google::ical_to_google_event(e, tz::Zone::utc())["attendees"]),
            json::parse(R"([{"email":"x@example.com","responseStatus":"needsAction"}])"));

  // Now the reading direction. An answer that is not recognised, such as bogus, becomes
  // NeedsAction and costs neither the attendee nor the event.
  auto ics = google::google_event_to_ical(json::parse(R"({"id":"a","start":{"date":"2026-01-05"},
      "attendees":[{"email":"n@example.com","responseStatus":"needsAction","optional":true},
                   {"email":"m@example.com","responseStatus":"bogus"}]})"));
  ASSERT_TRUE(ics);
  const Event read = read_one(*ics);
  ASSERT_EQ(read.attendees.size(), 2u);
  EXPECT_EQ(read.attendees[0].partstat, PartStat::NeedsAction);
  EXPECT_EQ(read.attendees[0].role, "OPT-PARTICIPANT");
  EXPECT_TRUE(read.attendees[0].rsvp);
  EXPECT_EQ(read.attendees[1].partstat, PartStat::NeedsAction);
  EXPECT_EQ(read.attendees[1].role, "REQ-PARTICIPANT");
}

// The two formats write these words in different case, so Confirmed must go out as confirmed and
// tentative must come in as TENTATIVE.
TEST(GoogleMap, StatusAndTransparencyCase) {
  Event e;
  e.uid = "s";
  e.start = When::on(date::year(2026) / 1 / 5);
  e.status = "Confirmed";
  e.transp = "TRANSPARENT";
  const auto body = google::ical_to_google_event(e, tz::Zone::utc());
  EXPECT_EQ(body["status"], "confirmed");
  EXPECT_EQ(body["transparency"], "transparent");
  auto ics = google::google_event_to_ical(json::parse(R"({"id":"a","start":{"date":"2026-01-05"},"status":"tentative"})"));
  ASSERT_TRUE(ics);
  EXPECT_EQ(read_one(*ics).status, "TENTATIVE");
}

TEST(Rfc3339, ReadsAndWrites) {
  const tz::Instant base = tz::local_to_utc(wall(2026, 1, 5, 9, 30), tz::Zone::utc());
  EXPECT_EQ(rfc3339::parse("2026-01-05T09:30:00Z"), base);
  // A lower-case t is accepted, the fraction is cut off and not rounded up to the next second, and
  // the offset is subtracted: 10:30 minus 01:00 is 09:30.
  EXPECT_EQ(rfc3339::parse("2026-01-05t10:30:00.999+01:00"), base);
  // A negative offset is added back, minutes included: 04:00 plus 05:30 is 09:30.
  EXPECT_EQ(rfc3339::parse("2026-01-05T04:00:00-05:30"), base);
  // Refused in turn: no time, no seconds, a day that does not exist, no offset, an offset without
  // its colon, trailing text, and hour 24.
  for (const char* bad : {"2026-01-05", "2026-01-05T09:30Z", "2026-02-30T09:30:00Z", "2026-01-05T09:30:00",
                          "2026-01-05T09:30:00+0100", "2026-01-05T09:30:00Zjunk", "2026-01-05T24:00:00Z"})
    EXPECT_FALSE(rfc3339::parse(bad)) << bad;
  // UTC is written as +00:00, not Z. The round-trip cases above compare these strings as text, so
  // they depend on this form.
  EXPECT_EQ(rfc3339::format_utc(base), "2026-01-05T09:30:00+00:00");
}

}  // namespace
