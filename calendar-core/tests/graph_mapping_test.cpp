// Graph event resources to and from the event model.
#include "provider/graph/graph_mapping.h"

#include <gtest/gtest.h>

#include "base/content_hash.h"
#include "ical/document.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Passed to the mapping as the system zone. Madrid is one hour ahead of UTC in winter and two in
// summer, so 14:00 there in June is 12:00 UTC, and a result converted with the wrong zone or
// season shows. The lookup is dereferenced during static initialisation, so the zone database must
// know the name.
const tz::Zone kMadrid = *tz::lookup("Europe/Madrid");
const tz::Zone kUtc = tz::Zone::utc();

// Adds the hours and minutes to midnight UTC of the day, so utc(2026, 6, 17, 14, 3) is 14:03 UTC.
tz::Instant utc(int y, unsigned m, unsigned d, int hh, int mm = 0) {
  return date::sys_days(date::year(y) / m / d) + std::chrono::hours(hh) + std::chrono::minutes(mm);
}
// The same sum on a local day gives a clock reading with no zone. Its type differs from the one
// utc returns, so the two cannot be mixed up in a test.
tz::WallTime wall(int y, unsigned m, unsigned d, int hh, int mm = 0) {
  return date::local_days(date::year(y) / m / d) + std::chrono::hours(hh) + std::chrono::minutes(mm);
}
// Keeps the wall time beside its TZID, so an expected value shows the hour as written here and not
// the UTC hour.
When madrid(int y, unsigned m, unsigned d, int hh) { return When::zoned("Europe/Madrid", wall(y, m, d, hh)); }

// Turns the mapping's iCalendar text back into a model event, so the tests compare fields and not
// the layout of the text. The text must hold exactly one event. A failure is recorded and an event
// is still returned, the first one or an empty one, so the caller's own checks go on running.
Event read_back(const std::optional<std::string>& ics) {
  EXPECT_TRUE(ics);
  // EXPECT_TRUE records a failure without leaving the function, so this return keeps an empty
  // optional from being dereferenced below.
  if (!ics) return {};
  auto doc = ical::parse_calendar(*ics);
  // The text goes into the failure message, since the returned event would not show what the
  // parser was given.
  EXPECT_TRUE(doc && doc->events.size() == 1) << *ics;
  return doc && !doc->events.empty() ? doc->events.front() : Event{};
}

// Gives the first property with exactly this name. An absent property is nullopt and not an empty
// string, so a test can tell "not written" from "written empty".
std::optional<std::string> extra(const Event& e, std::string_view name) {
  for (const auto& p : e.extra_properties)
    if (p.name == name) return p.value;
  return std::nullopt;
}

// The instant comes from the object's own zone, with UTC for a zone that is absent or unknown. A
// dateTime that is absent, unreadable or followed by a stray Z gives no instant.
TEST(GraphDateTime, ReadsTheZoneItNames) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<tz::Instant> want;
  };
  // The first case takes 02:30 on 29 March 2026, an hour that Madrid's clocks skip, so reading it
  // as local time would show. The next two cover both offsets: 14:00 in June is 12:00 UTC at +2,
  // and 14:00 in January is 13:00 UTC at +1.
  const Case kCases[] = {
      {"UTC", R"({"dateTime":"2026-03-29T02:30:00.0000000","timeZone":"UTC"})", utc(2026, 3, 29, 2, 30)},
      {"Windows name", R"({"dateTime":"2026-06-17T14:00:00.0000000","timeZone":"W. Europe Standard Time"})",
       utc(2026, 6, 17, 12)},
      {"IANA in another case", R"({"dateTime":"2026-01-17T14:00:00","timeZone":"europe/madrid"})",
       utc(2026, 1, 17, 13)},
      {"unknown zone reads as UTC", R"({"dateTime":"2026-06-17T14:00:00","timeZone":"Mars/Olympus"})",
       utc(2026, 6, 17, 14)},
      {"no zone", R"({"dateTime":"2026-06-17T14:00:00"})", utc(2026, 6, 17, 14)},
      {"no dateTime", R"({"timeZone":"UTC"})", std::nullopt},
      {"not a date", R"({"dateTime":"mañana","timeZone":"UTC"})", std::nullopt},
      {"junk after the seconds", R"({"dateTime":"2026-06-17T14:00:00Z","timeZone":"UTC"})", std::nullopt},
      {"not an object", R"("2026-06-17T14:00:00")", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // json::parse throws on malformed text, so even the refused cases are valid JSON: the last one
    // is a bare string where an object is expected.
    EXPECT_EQ(graph::graph_date_time(json::parse(c.json)), c.want);
  }
}

TEST(GraphDateTime, WritesEachKindOfWhen) {
  struct Case {
    const char* name;
    When when;
    const char* json;
  };
  // A Windows name is sent as its IANA zone with the wall time unchanged. A floating 14:00 is
  // taken as Madrid time and sent as 12:00 UTC. An unknown TZID keeps its 14:00 but goes out under
  // the system zone's name.
  const Case kCases[] = {
      {"date", When::on(date::year(2026) / 6 / 17), R"({"dateTime":"2026-06-17T00:00:00","timeZone":"UTC"})"},
      {"utc", When::utc(utc(2026, 6, 17, 14, 3)), R"({"dateTime":"2026-06-17T14:03:00","timeZone":"UTC"})"},
      {"floating, read in the system zone", When::floating(wall(2026, 6, 17, 14)),
       R"({"dateTime":"2026-06-17T12:00:00","timeZone":"UTC"})"},
      {"zoned by a Windows name", When::zoned("Romance Standard Time", wall(2026, 6, 17, 14)),
       R"({"dateTime":"2026-06-17T14:00:00","timeZone":"Europe/Paris"})"},
      {"zoned, unknown TZID", When::zoned("Nowhere", wall(2026, 6, 17, 14)),
       R"({"dateTime":"2026-06-17T14:00:00","timeZone":"Europe/Madrid"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Compared as text, so the key order and the seconds without a fraction are checked as well.
    EXPECT_EQ(graph::graph_date_time_json(c.when, kMadrid).dump(), c.json);
  }
}

TEST(HtmlToText, ReadsABodyAsLines) {
  struct Case {
    const char* name;
    const char* html;
    const char* want;
  };
  // Four breaks between a and b leave a single empty line. Entities are decoded in one pass:
  // "&amp;lt;" becomes "&lt;", while a second pass would turn that into "<". Blanks at the end of
  // a line or of the text are dropped, the &nbsp; of the last case included.
  const Case kCases[] = {
      {"paragraphs and a break", "<p>Hola</p><p>mundo</p><br>Fin &amp; adiós", "Hola\nmundo\n\nFin & adiós"},
      {"empty lines collapse", "a<br><br><br><br>b<div> </div>", "a\n\nb"},
      {"an escaped entity is decoded once", "&amp;lt;b&amp;gt; &lt;ok&gt;", "&lt;b&gt; <ok>"},
      {"tags with attributes, trailing blanks", "<P CLASS=x>uno   </P >\r\n<li>dos</li>", "uno\n\ndos"},
      {"a lone > is text", "3 > 2 &quot;sí&quot; &#39;x&#39;&nbsp;", "3 > 2 \"sí\" 'x'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(graph::html_to_text(c.html), c.want);
  }
}

TEST(RruleToGraph, ExpressesTheRulesGraphHas) {
  // The start fills in what a rule leaves out. From this Wednesday, FREQ=WEEKLY gets daysOfWeek
  // wednesday, FREQ=MONTHLY gets dayOfMonth 17, and FREQ=YEARLY gets day 17 of month 6.
  const When wednesday = madrid(2026, 6, 17, 9);
  struct Case {
    const char* rule;
    When start;
    const char* want;
  };
  // A daily rule with BYDAY is written as weekly, since Graph's daily pattern has no days.
  // UNTIL=20260601T220000Z is midnight of 2 June in Madrid, so endDate is 2026-06-02 and not the
  // UTC date. The last case starts at 23:00 UTC on Tuesday 16 June, already Wednesday in Madrid,
  // and stays on Tuesday because the day is taken in the event's own zone.
  const Case kCases[] = {
      {"FREQ=DAILY", wednesday,
       R"({"pattern":{"type":"daily","interval":1},"range":{"type":"noEnd","startDate":"2026-06-17","recurrenceTimeZone":"Europe/Madrid"}})"},
      {"freq=daily; interval = 3", wednesday,
       R"({"pattern":{"type":"daily","interval":3},"range":{"type":"noEnd","startDate":"2026-06-17","recurrenceTimeZone":"Europe/Madrid"}})"},
      {"FREQ=WEEKLY", wednesday,
       R"({"pattern":{"type":"weekly","interval":1,"daysOfWeek":["wednesday"],"firstDayOfWeek":"monday"},"range":{"type":"noEnd","startDate":"2026-06-17","recurrenceTimeZone":"Europe/Madrid"}})"},
      {"FREQ=WEEKLY;BYDAY=MO,WE,FR;INTERVAL=2;WKST=SU", wednesday,
       R"({"pattern":{"type":"weekly","interval":2,"daysOfWeek":["monday","wednesday","friday"],"firstDayOfWeek":"sunday"},"range":{"type":"noEnd","startDate":"2026-06-17","recurrenceTimeZone":"Europe/Madrid"}})"},
      {"FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=10", wednesday,
       R"({"pattern":{"type":"weekly","interval":1,"daysOfWeek":["monday","tuesday","wednesday","thursday","friday"],"firstDayOfWeek":"monday"},"range":{"type":"numbered","startDate":"2026-06-17","numberOfOccurrences":10,"recurrenceTimeZone":"Europe/Madrid"}})"},
      {"FREQ=MONTHLY;BYDAY=-1FR", wednesday,
       R"({"pattern":{"type":"relativeMonthly","interval":1,"daysOfWeek":["friday"],"index":"last"},"range":{"type":"noEnd","startDate":"2026-06-17","recurrenceTimeZone":"Europe/Madrid"}})"},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1", wednesday,
       R"({"pattern":{"type":"relativeMonthly","interval":1,"daysOfWeek":["monday","tuesday","wednesday","thursday","friday"],"index":"first"},"range":{"type":"noEnd","startDate":"2026-06-17","recurrenceTimeZone":"Europe/Madrid"}})"},
      {"FREQ=MONTHLY", wednesday,
       R"({"pattern":{"type":"absoluteMonthly","interval":1,"dayOfMonth":17},"range":{"type":"noEnd","startDate":"2026-06-17","recurrenceTimeZone":"Europe/Madrid"}})"},
      {"FREQ=MONTHLY;BYMONTHDAY=+20;INTERVAL=2", wednesday,
       R"({"pattern":{"type":"absoluteMonthly","interval":2,"dayOfMonth":20},"range":{"type":"noEnd","startDate":"2026-06-17","recurrenceTimeZone":"Europe/Madrid"}})"},
      {"FREQ=YEARLY;BYMONTH=3;BYDAY=2SU", wednesday,
       R"({"pattern":{"type":"relativeYearly","interval":1,"daysOfWeek":["sunday"],"index":"second","month":3},"range":{"type":"noEnd","startDate":"2026-06-17","recurrenceTimeZone":"Europe/Madrid"}})"},
      {"FREQ=YEARLY;BYMONTH=6;BYMONTHDAY=17", wednesday,
       R"({"pattern":{"type":"absoluteYearly","interval":1,"dayOfMonth":17,"month":6},"range":{"type":"noEnd","startDate":"2026-06-17","recurrenceTimeZone":"Europe/Madrid"}})"},
      {"FREQ=YEARLY", wednesday,
       R"({"pattern":{"type":"absoluteYearly","interval":1,"dayOfMonth":17,"month":6},"range":{"type":"noEnd","startDate":"2026-06-17","recurrenceTimeZone":"Europe/Madrid"}})"},
      {"FREQ=DAILY;UNTIL=20260601T220000Z", madrid(2026, 5, 20, 9),
       R"({"pattern":{"type":"daily","interval":1},"range":{"type":"endDate","startDate":"2026-05-20","endDate":"2026-06-02","recurrenceTimeZone":"Europe/Madrid"}})"},
      {"FREQ=DAILY;UNTIL=20260630", When::on(date::year(2026) / 6 / 17),
       R"({"pattern":{"type":"daily","interval":1},"range":{"type":"endDate","startDate":"2026-06-17","endDate":"2026-06-30","recurrenceTimeZone":"Europe/Madrid"}})"},
      {"FREQ=WEEKLY;COUNT=4", When::utc(utc(2026, 6, 16, 23)),
       R"({"pattern":{"type":"weekly","interval":1,"daysOfWeek":["tuesday"],"firstDayOfWeek":"monday"},"range":{"type":"numbered","startDate":"2026-06-16","numberOfOccurrences":4,"recurrenceTimeZone":"UTC"}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rule);
    // The system zone serves a start that has none, such as the all-day case. The UTC start shows
    // that it does not replace a zone the start brings.
    auto got = graph::rrule_to_graph_recurrence(c.rule, c.start, kMadrid);
    // ASSERT and not EXPECT, because the result is dereferenced next. One refused rule therefore
    // ends the test and leaves the later rules unchecked.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->dump(), c.want);
  }
}

// A rule Graph cannot repeat exactly is refused, never sent as another rule.
TEST(RruleToGraph, RefusesWhatGraphCannotRepeatExactly) {
  // Several of these look convertible. Without BYMONTH, FREQ=YEARLY;BYMONTHDAY=17 means the 17th
  // of each month, though it matches the start's day. 5FR skips months with four Fridays, while
  // Graph's index has first to fourth and last. INTERVAL=2 with BYDAY=MO keeps only Mondays an
  // even number of days from the start. A part the mapping does not know, such as X-SKIP, refuses
  // the rule instead of being dropped.
  const char* kRules[] = {
      "FREQ=HOURLY",
      "INTERVAL=2",
      "FREQ=DAILY;BYHOUR=9,17",
      "FREQ=WEEKLY;BYMINUTE=30",
      "FREQ=YEARLY;BYWEEKNO=20",
      "FREQ=YEARLY;BYYEARDAY=100",
      "FREQ=DAILY;COUNT=5;UNTIL=20261231",
      "FREQ=DAILY;COUNT=abc",
      "FREQ=DAILY;COUNT=0",
      "FREQ=DAILY;UNTIL=tomorrow",
      "FREQ=DAILY;INTERVAL=0",
      "FREQ=DAILY;INTERVAL=x",
      "FREQ=DAILY;INTERVAL=2;BYDAY=MO",
      "FREQ=WEEKLY;BYDAY=1MO",
      "FREQ=WEEKLY;BYDAY=MO,XX",
      "FREQ=MONTHLY;BYDAY=MO",
      "FREQ=MONTHLY;BYDAY=5FR",
      "FREQ=MONTHLY;BYDAY=1MO,3WE",
      "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=2,3",
      "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=-2",
      "FREQ=MONTHLY;BYDAY=1MO;BYSETPOS=1",
      "FREQ=MONTHLY;BYSETPOS=1",
      "FREQ=MONTHLY;BYMONTHDAY=-1",
      "FREQ=MONTHLY;BYMONTHDAY=1,15",
      "FREQ=MONTHLY;BYMONTH=3",
      "FREQ=YEARLY;BYMONTH=3,9",
      "FREQ=YEARLY;BYDAY=SU",
      "FREQ=YEARLY;BYMONTHDAY=15",
      "FREQ=YEARLY;BYMONTHDAY=17",
      "FREQ=DAILY;X-SKIP=FORWARD",
      "FREQ=DAILY;garbage",
  };
  for (const char* rule : kRules) {
    SCOPED_TRACE(rule);
    // Accepted rules use this same start, so a refusal here can come only from the rule.
    EXPECT_FALSE(graph::rrule_to_graph_recurrence(rule, madrid(2026, 6, 17, 9), kMadrid));
  }
}

// A plain one-hour event, 14:00 to 15:00 in Madrid or 12:00 to 13:00 UTC, given no alarm, attendee
// or rule here. Each test edits its own copy.
Event base_event() {
  Event e = Event::create("u1", madrid(2026, 6, 17, 14), madrid(2026, 6, 17, 15), "Reunión");
  e.description = "Orden del día";
  e.location = "Sala 2";
  return e;
}

TEST(IcalToGraphEvent, WritesTheEventsFields) {
  Event e = base_event();
  // Ana's Accepted is not in the expected JSON: an attendee's answer is read from Graph but not
  // written to it. OPT-PARTICIPANT becomes type optional, and an empty role becomes required.
  e.attendees = {Attendee{"ana@x.example", "Ana", PartStat::Accepted, "OPT-PARTICIPANT", true, {}},
                 Attendee{"luis@x.example", "", PartStat::NeedsAction, "", false, {}}};
  // The expected body has no organizer key, so setting one here checks that it is left out.
  e.organizer = Organizer{"yo@x.example", "Yo"};
  // Graph has one reminder, counted in minutes before the start. The -10 is passed over and the 15
  // is sent.
  e.alarms = {Alarm::display(-10), Alarm::display(15)};  // the first is after the start
  auto body = graph::ical_to_graph_event(e, kMadrid, graph::EventWrite::create);
  ASSERT_TRUE(body);
  // The full text is compared, so a key that is added, dropped or moved fails the test.
  EXPECT_EQ(body->dump(),
            R"({"subject":"Reunión","body":{"contentType":"text","content":"Orden del día"},)"
            R"("location":{"displayName":"Sala 2"},"isReminderOn":true,"reminderMinutesBeforeStart":15,)"
            R"("start":{"dateTime":"2026-06-17T14:00:00","timeZone":"Europe/Madrid"},)"
            R"("end":{"dateTime":"2026-06-17T15:00:00","timeZone":"Europe/Madrid"},"isAllDay":false,"showAs":"busy",)"
            R"("attendees":[{"emailAddress":{"address":"ana@x.example","name":"Ana"},"type":"optional"},)"
            R"({"emailAddress":{"address":"luis@x.example","name":""},"type":"required"}]})");

  // change_texts sends the subject, body, location and reminder and leaves out the times, showAs
  // and attendees.
  auto texts = graph::ical_to_graph_event(e, kMadrid, graph::EventWrite::change_texts);
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->dump(),
            R"({"subject":"Reunión","body":{"contentType":"text","content":"Orden del día"},)"
            R"("location":{"displayName":"Sala 2"},"isReminderOn":true,"reminderMinutesBeforeStart":15})");
}

TEST(IcalToGraphEvent, RemindersShowAsAndEnds) {
  struct Case {
    const char* name;
    std::function<void(Event&)> edit;
    const char* key;
    const char* want;  // the key's value, or "absent"
  };
  // Ties the 15 minutes to the end, which a Graph reminder cannot express. std::get throws if
  // Alarm::display does not give a relative trigger.
  auto related_end = [](Event& e) {
    Alarm a = Alarm::display(15);
    std::get<Trigger::Relative>(a.trigger.value).related_end = true;
    e.alarms = {a};
  };
  // TRANSPARENT wins over TENTATIVE, since showAs holds one value. An event without an end gets it
  // from the duration: 14:00 plus 90 minutes is 15:30. The all-day end stays 3 May, because both
  // formats name the day after the last one. An alarm that Graph cannot express sends isReminderOn
  // false.
  const Case kCases[] = {
      {"an alarm after the start only", [](Event& e) { e.alarms = {Alarm::display(-10)}; }, "isReminderOn", "false"},
      {"relative to the end", related_end, "isReminderOn", "false"},
      {"absolute", [](Event& e) { e.alarms = {Alarm{"DISPLAY", "", Trigger{Trigger::Absolute{utc(2026, 6, 17, 9)}}, {}}}; },
       "isReminderOn", "false"},
      {"at the start", [](Event& e) { e.alarms = {Alarm::display(0)}; }, "reminderMinutesBeforeStart", "0"},
      {"no alarm", [](Event&) {}, "reminderMinutesBeforeStart", "absent"},
      {"transparent", [](Event& e) { e.transp = "TRANSPARENT"; e.status = "TENTATIVE"; }, "showAs", "\"free\""},
      {"tentative", [](Event& e) { e.status = "TENTATIVE"; }, "showAs", "\"tentative\""},
      {"end from a duration", [](Event& e) { e.end.reset(); e.duration = Duration::exactly(std::chrono::minutes(90)); },
       "end", R"({"dateTime":"2026-06-17T15:30:00","timeZone":"Europe/Madrid"})"},
      {"all day", [](Event& e) { e.start = When::on(date::year(2026) / 5 / 1); e.end = When::on(date::year(2026) / 5 / 3); },
       "end", R"({"dateTime":"2026-05-03T00:00:00","timeZone":"UTC"})"},
      {"all day flag", [](Event& e) { e.start = When::on(date::year(2026) / 5 / 1); e.end.reset(); }, "isAllDay", "true"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so an edit does not leak into the next one.
    Event e = base_event();
    c.edit(e);
    auto body = graph::ical_to_graph_event(e, kMadrid, graph::EventWrite::create);
    ASSERT_TRUE(body);
    // contains comes first because operator[] on a non-const object would add the key as null. The
    // word absent cannot be mistaken for a value, as a dumped string keeps its quotes.
    EXPECT_EQ(body->contains(c.key) ? (*body)[c.key].dump() : "absent", c.want);
  }
}

TEST(IcalToGraphEvent, ARuleWithoutAGraphFormRefusesTheWrite) {
  Event e = base_event();
  // A Graph pattern has no place for BYHOUR. The mapping gives no body at all, because a create
  // without the rule would make a single event of the series.
  e.recurrence_rule = "FREQ=DAILY;BYHOUR=9";
  EXPECT_FALSE(graph::ical_to_graph_event(e, kMadrid, graph::EventWrite::create));
  EXPECT_FALSE(graph::ical_to_graph_event(e, kMadrid, graph::EventWrite::change));
  EXPECT_TRUE(graph::ical_to_graph_event(e, kMadrid, graph::EventWrite::change_texts));  // no rule sent there
  // The mapping itself returns only an empty result. This call builds the error to report, and it
  // is a failure even when given nullopt.
  auto refused = graph::unsupported_recurrence_error(std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), SyncError::other("repetición que Outlook no admite"));
  // The same event passes once its rule has a Graph form, so the refusals above came from the
  // rule.
  e.recurrence_rule = "FREQ=WEEKLY;COUNT=3";
  auto body = graph::ical_to_graph_event(e, kMadrid, graph::EventWrite::change);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["recurrence"]["range"]["numberOfOccurrences"], 3);
}

// The body leaves only with a changed description, so an HTML body from
// another client survives an edit of the title here.
TEST(IcalToGraphEvent, SendsTheBodyOnlyWhenTheDescriptionChanged) {
  // The pulled body is HTML while the model keeps plain text, so sending the description back
  // would lose the bold.
  json pulled = {{"id", "e1"},
                 {"subject", "Reunión"},
                 {"body", {{"contentType", "html"}, {"content", "<p><b>Orden</b> del día</p>"}}},
                 {"start", {{"dateTime", "2026-06-17T12:00:00"}, {"timeZone", "UTC"}}},
                 {"end", {{"dateTime", "2026-06-17T13:00:00"}, {"timeZone", "UTC"}}}};
  // Reading also stores a hash of the description in X-ZUMBREL-GRAPH-BODY, from which a later
  // write can tell whether the text is still the one that was pulled.
  Event e = read_back(graph::graph_event_to_ical(pulled));
  EXPECT_EQ(e.description, "Orden del día");
  e.summary = "Reunión nueva";
  for (auto write : {graph::EventWrite::change, graph::EventWrite::change_texts}) {
    auto body = graph::ical_to_graph_event(e, kMadrid, write);
    ASSERT_TRUE(body);
    // The key has to be absent: a PATCH leaves alone what it does not name, while a body sent as
    // text would replace the HTML.
    EXPECT_FALSE(body->contains("body")) << body->dump();
    EXPECT_EQ((*body)["subject"], "Reunión nueva");
  }
  // A copy created elsewhere carries the mark too, and must bring its text.
  EXPECT_TRUE(graph::ical_to_graph_event(e, kMadrid, graph::EventWrite::create)->contains("body"));
  // Now the text and its mark differ, so the body goes out with the new text.
  e.description = "Orden del día, revisado";
  auto changed = graph::ical_to_graph_event(e, kMadrid, graph::EventWrite::change);
  EXPECT_EQ((*changed)["body"]["content"], "Orden del día, revisado");
  // An event never pulled has no mark: its body always goes.
  EXPECT_TRUE(graph::ical_to_graph_event(base_event(), kMadrid, graph::EventWrite::change)->contains("body"));
}

// A small event as Graph sends it, with the test's members laid over it. By the rules of
// merge_patch a null removes its key, so a null end drops the end, and nested objects are merged
// key by key.
json graph_event(json members) {
  json e = {{"id", "AAMk/1+="},
            {"start", {{"dateTime", "2026-06-17T12:00:00.0000000"}, {"timeZone", "UTC"}}},
            {"end", {{"dateTime", "2026-06-17T13:00:00.0000000"}, {"timeZone", "UTC"}}}};
  e.merge_patch(members);
  return e;
}

TEST(GraphEventToIcal, ReadsTheEventsFields) {
  json g = graph_event({{"iCalUId", "040000008200E0"},
                        {"subject", "Revisión"},
                        {"body", {{"contentType", "text"}, {"content", "Traer <datos>"}}},
                        {"location", {{"displayName", "Sala 1"}}},
                        {"showAs", "free"},
                        {"isCancelled", true},
                        {"createdDateTime", "2026-06-01T08:00:00.1234567Z"},
                        {"lastModifiedDateTime", "2026-06-02T10:00:00+02:00"},
                        {"organizer", {{"emailAddress", {{"address", "jefa@x.example"}, {"name", "Jefa"}}}}},
                        {"attendees", json::array({{{"emailAddress", {{"address", "ana@x.example"}, {"name", "Ana"}}},
                                                    {"type", "optional"},
                                                    {"status", {{"response", "tentativelyAccepted"}}}}})},
                        {"isOrganizer", false},
                        {"responseStatus", {{"response", "accepted"}}},
                        {"isReminderOn", true},
                        {"reminderMinutesBeforeStart", 30},
                        {"onlineMeeting", {{"joinUrl", "https://teams.example/l/1"}}},
                        {"type", "exception"},
                        {"seriesMasterId", "AAMk/master="},
                        {"webLink", "https://outlook.example/?id=1\r\nATTENDEE:mailto:x@evil.example"}});
  // Goes through the iCalendar text and the parser, so escaping is tested together with the
  // mapping.
  Event e = read_back(graph::graph_event_to_ical(g));
  EXPECT_EQ(e.uid, "040000008200E0");
  EXPECT_EQ(e.summary, "Revisión");
  EXPECT_EQ(e.description, "Traer <datos>");
  EXPECT_EQ(e.location, "Sala 1");
  EXPECT_EQ(e.start, When::utc(utc(2026, 6, 17, 12)));
  EXPECT_EQ(e.end, When::utc(utc(2026, 6, 17, 13)));
  // isCancelled sets the status, while showAs free sets transp on its own.
  EXPECT_EQ(e.status, "CANCELLED");
  EXPECT_EQ(e.transp, "TRANSPARENT");
  // The fraction .1234567 is dropped. Below, 10:00 at +02:00 becomes 08:00 UTC.
  EXPECT_EQ(e.created, utc(2026, 6, 1, 8));
  EXPECT_EQ(e.last_modified, utc(2026, 6, 2, 8));
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(e.organizer, (Organizer{"jefa@x.example", "Jefa"}));
  ASSERT_EQ(e.attendees.size(), 1u);
  EXPECT_EQ(e.attendees[0].email, "ana@x.example");
  EXPECT_EQ(e.attendees[0].partstat, PartStat::Tentative);
  EXPECT_EQ(e.attendees[0].role, "OPT-PARTICIPANT");
  // Nothing in the Graph attendee says so: the mapping sets rsvp itself.
  EXPECT_TRUE(e.attendees[0].rsvp);
  ASSERT_EQ(e.alarms.size(), 1u);
  EXPECT_EQ(e.alarms[0].trigger, Alarm::display(30).trigger);
  std::vector<std::string> names;
  for (const auto& p : e.extra_properties) names.push_back(p.name);
  // The list is compared in the order written, so a property that the mapping adds or moves has to
  // change here too.
  EXPECT_EQ(names, (std::vector<std::string>{"X-ZUMBREL-GRAPH-RESPONSE", "X-MICROSOFT-SKYPETEAMSMEETINGURL",
                                             "X-ZUMBREL-GRAPH-TYPE", "X-ZUMBREL-GRAPH-SERIES", "X-ZUMBREL-WEB",
                                             "X-ZUMBREL-GRAPH-BODY"}));
  EXPECT_EQ(extra(e, "X-ZUMBREL-GRAPH-RESPONSE"), "accepted");
  EXPECT_EQ(extra(e, "X-ZUMBREL-GRAPH-TYPE"), "exception");
  EXPECT_EQ(extra(e, "X-ZUMBREL-GRAPH-SERIES"), "AAMk/master=");
  // A line break inside a value cannot smuggle a property in.
  EXPECT_EQ(extra(e, "X-ZUMBREL-WEB"), "https://outlook.example/?id=1ATTENDEE:mailto:x@evil.example");
  // Had the link's line break survived, the ATTENDEE text after it would have been parsed as a
  // second attendee.
  EXPECT_EQ(e.attendees.size(), 1u);
  // The mark is the decimal hash of the description as it reads back, angle brackets included. A
  // hash of any other form of the text would make an untouched description look changed.
  EXPECT_EQ(extra(e, "X-ZUMBREL-GRAPH-BODY"), content_hash::decimal("Traer <datos>"));
}

TEST(GraphEventToIcal, EdgeCasesOfTheFields) {
  struct Case {
    const char* name;
    json members;
    // A function and not an expected value, because the cases look at different fields.
    std::function<void(const Event&)> check;
  };
  // A reminder count that is absent or has a fraction, such as 7.5, falls back to 15 minutes,
  // while -5 is kept as an alarm after the start. isReminderOn false wins over the minutes. The
  // organiser's own response is not stored, and someone else's absent one becomes "none".
  const Case kCases[] = {
      {"all day of no length lasts a day",
       {{"isAllDay", true},
        {"start", {{"dateTime", "2026-05-01T00:00:00"}, {"timeZone", "UTC"}}},
        {"end", {{"dateTime", "2026-05-01T00:00:00"}, {"timeZone", "UTC"}}}},
       [](const Event& e) {
         EXPECT_EQ(e.start, When::on(date::year(2026) / 5 / 1));
         // An all-day end excludes its own day, so an end equal to the start would cover nothing.
         // It moves from 1 May to 2 May.
         EXPECT_EQ(e.end, When::on(date::year(2026) / 5 / 2));
       }},
      {"no end is the start", {{"end", nullptr}}, [](const Event& e) { EXPECT_EQ(e.end, e.start); }},
      {"organiser: no answer kept", {{"isOrganizer", true}, {"responseStatus", {{"response", "organizer"}}}},
       [](const Event& e) { EXPECT_FALSE(extra(e, "X-ZUMBREL-GRAPH-RESPONSE")); }},
      {"not organiser, no answer", {{"isOrganizer", false}},
       [](const Event& e) { EXPECT_EQ(extra(e, "X-ZUMBREL-GRAPH-RESPONSE"), "none"); }},
      {"no organiser flag", json::object(), [](const Event& e) {
         // An absent isOrganizer differs from false: no answer is written, where false above gives
         // "none".
         EXPECT_FALSE(extra(e, "X-ZUMBREL-GRAPH-RESPONSE"));
         EXPECT_EQ(extra(e, "X-ZUMBREL-GRAPH-TYPE"), "singleInstance");
         // With no iCalUId, the Graph id serves as the uid.
         EXPECT_EQ(e.uid, "AAMk/1+=");
       }},
      {"reminder without minutes", {{"isReminderOn", true}},
       [](const Event& e) { EXPECT_EQ(e.alarms, std::vector<Alarm>{Alarm::display(15)}); }},
      {"reminder with a fraction", {{"isReminderOn", true}, {"reminderMinutesBeforeStart", 7.5}},
       [](const Event& e) { EXPECT_EQ(e.alarms, std::vector<Alarm>{Alarm::display(15)}); }},
      {"negative reminder", {{"isReminderOn", true}, {"reminderMinutesBeforeStart", -5}},
       [](const Event& e) { EXPECT_EQ(e.alarms, std::vector<Alarm>{Alarm::display(-5)}); }},
      {"reminder off", {{"isReminderOn", false}, {"reminderMinutesBeforeStart", 5}},
       [](const Event& e) { EXPECT_TRUE(e.alarms.empty()); }},
      {"tentative", {{"showAs", "tentative"}}, [](const Event& e) {
         EXPECT_EQ(e.status, "TENTATIVE");
         // Tentative changes the status only, and transp stays unset.
         EXPECT_FALSE(e.transp);
       }},
      {"meeting url without onlineMeeting", {{"onlineMeetingUrl", "https://meet.example/1"}},
       [](const Event& e) { EXPECT_EQ(extra(e, "X-MICROSOFT-SKYPETEAMSMEETINGURL"), "https://meet.example/1"); }},
      {"unreadable dates of change", {{"createdDateTime", "ayer"}, {"lastModifiedDateTime", 3}},
       [](const Event& e) {
         // Text that is no date and a number in place of text both leave the field empty, and the
         // rest of the event is still read.
         EXPECT_FALSE(e.created);
         EXPECT_FALSE(e.last_modified);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.check(read_back(graph::graph_event_to_ical(graph_event(c.members))));
  }
}

TEST(GraphEventToIcal, AttendeeAnswers) {
  struct Case {
    json status;
    PartStat want;
  };
  // The answer "organizer" counts as accepted. An attendee who has not responded and one with no
  // status are both NeedsAction.
  const Case kCases[] = {
      {{{"response", "accepted"}}, PartStat::Accepted},   {{{"response", "organizer"}}, PartStat::Accepted},
      {{{"response", "tentativelyAccepted"}}, PartStat::Tentative}, {{{"response", "declined"}}, PartStat::Declined},
      {{{"response", "notResponded"}}, PartStat::NeedsAction},      {nullptr, PartStat::NeedsAction},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status.dump());
    json a = {{"emailAddress", {{"address", "ana@x.example"}}}};
    // A null case leaves the key out, so the mapping meets an attendee with no status at all.
    if (!c.status.is_null()) a["status"] = c.status;
    Event e = read_back(graph::graph_event_to_ical(graph_event({{"attendees", json::array({a})}})));
    ASSERT_EQ(e.attendees.size(), 1u);
    EXPECT_EQ(e.attendees[0].partstat, c.want);
    // The attendee has only an address, so this role and the empty name are the defaults for an
    // absent type and name.
    EXPECT_EQ(e.attendees[0].role, "REQ-PARTICIPANT");
    EXPECT_EQ(e.attendees[0].name, "");
  }
  // Three inputs that give no event: the first has no id, the second a start that is not a date,
  // and the third is not an object.
  EXPECT_FALSE(graph::graph_event_to_ical(json::parse(R"({"start":{"dateTime":"2026-06-17T12:00:00"}})")));
  EXPECT_FALSE(graph::graph_event_to_ical(json::parse(R"({"id":"x","start":{"dateTime":"no"}})")));
  EXPECT_FALSE(graph::graph_event_to_ical(json::array()));
}

// A model event sent to Graph and echoed back as the service stores it
// comes home with every field the mapping carries.
TEST(GraphRoundTrip, EveryMappedFieldComesBack) {
  struct Case {
    const char* name;
    std::function<void(Event&)> edit;
  };
  // The values here survive both directions. The attendees say NeedsAction because answers are not
  // sent, and they name their role because an empty one would come back as REQ-PARTICIPANT.
  const Case kCases[] = {
      {"zoned times", [](Event&) {}},
      {"utc times", [](Event& e) { e.start = When::utc(utc(2026, 6, 17, 9)); e.end = When::utc(utc(2026, 6, 17, 10)); }},
      {"all day", [](Event& e) { e.start = When::on(date::year(2026) / 5 / 1); e.end = When::on(date::year(2026) / 5 / 3); }},
      {"reminder", [](Event& e) { e.alarms = {Alarm::display(45)}; }},
      {"free", [](Event& e) { e.transp = "TRANSPARENT"; }},
      {"tentative", [](Event& e) { e.status = "TENTATIVE"; }},
      {"attendees", [](Event& e) {
         e.attendees = {Attendee{"ana@x.example", "Ana", PartStat::NeedsAction, "OPT-PARTICIPANT", true, {}},
                        Attendee{"luis@x.example", "Luis", PartStat::NeedsAction, "REQ-PARTICIPANT", true, {}}};
       }},
      {"texts", [](Event& e) { e.summary = "Año nuevo; coma, y \\ barra"; e.description = "línea 1\nlínea 2"; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Event sent = base_event();
    c.edit(sent);
    auto body = graph::ical_to_graph_event(sent, kMadrid, graph::EventWrite::create);
    ASSERT_TRUE(body);
    // Dumping and parsing takes the body through its JSON text, as a real exchange does.
    json echoed = json::parse(body->dump());
    // The service assigns these, and the body sent has neither. Without iCalUId the uid would read
    // back as the id.
    echoed["id"] = "AAMk=";
    echoed["iCalUId"] = sent.uid;
    Event back = read_back(graph::graph_event_to_ical(echoed));
    EXPECT_EQ(back.uid, sent.uid);
    EXPECT_EQ(back.summary, sent.summary);
    EXPECT_EQ(back.description, sent.description);
    EXPECT_EQ(back.location, sent.location);
    // Times are compared as instants, since 14:00 in Madrid may come back as 12:00 UTC. is_date is
    // checked apart, because a date and a timed midnight can be the same instant.
    EXPECT_EQ(back.start.to_utc(kMadrid), sent.start.to_utc(kMadrid));
    EXPECT_EQ(back.end->to_utc(kMadrid), sent.end->to_utc(kMadrid));
    EXPECT_EQ(back.start.is_date(), sent.start.is_date());
    // ASSERT stops here if the sizes differ, before the loop indexes past the shorter list.
    ASSERT_EQ(back.alarms.size(), sent.alarms.size());
    for (std::size_t i = 0; i < sent.alarms.size(); ++i) EXPECT_EQ(back.alarms[i].trigger, sent.alarms[i].trigger);
    EXPECT_EQ(back.transp, sent.transp);
    EXPECT_EQ(back.status, sent.status);
    ASSERT_EQ(back.attendees.size(), sent.attendees.size());
    for (std::size_t i = 0; i < sent.attendees.size(); ++i) {
      EXPECT_EQ(back.attendees[i].email, sent.attendees[i].email);
      EXPECT_EQ(back.attendees[i].name, sent.attendees[i].name);
      EXPECT_EQ(back.attendees[i].role, sent.attendees[i].role);
    }
  }
}

}  // namespace
