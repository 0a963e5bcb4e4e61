// Calendar documents: reading, splitting by UID, writing, and the round trip
// over our fixtures and the calendar files that python3-icalendar ships.
#include "ical/document.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "model_test_support.h"
#include "ical/recur.h"

namespace {

namespace fs = std::filesystem;

VCalendar doc(std::string_view text) {
  auto d = ical::parse_calendar(text);
  EXPECT_TRUE(d) << (d ? "" : d.error().text());
  return d ? std::move(*d) : VCalendar{};
}

std::vector<std::string> uids(const VCalendar& d) {
  std::vector<std::string> out;
  for (const auto& e : d.events) out.push_back(e.uid + (e.recurrence_id ? "+" : ""));
  return out;
}

std::vector<std::string> block_tzids(const std::vector<ical::Component>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) out.push_back(b.find("TZID")->value);
  return out;
}

// Captures what the model's logger says while it lives.
class ModelLog {
 public:
  ModelLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16)) {
    spdlog::drop("zentcal_core::model");
    spdlog::register_logger(std::make_shared<spdlog::logger>("zentcal_core::model", sink_));
  }
  ~ModelLog() { spdlog::drop("zentcal_core::model"); }
  std::vector<std::string> lines() { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST(ReadCalendar, SortsChildrenAndDropsWriterOwnedProperties) {
  ModelLog log;
  VCalendar d = doc(
      "BEGIN:VCALENDAR\nPRODID:x\nVERSION:2.0\nMETHOD: request \nX-WR-CALNAME:Mío\nCALSCALE:GREGORIAN\n"
      "BEGIN:VTODO\nUID:t\nEND:VTODO\n"
      "BEGIN:VEVENT\nUID:a\nDTSTART:20240101T090000Z\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:bad\nSUMMARY:no start\nEND:VEVENT\n"
      "BEGIN:VTIMEZONE\nTZID:X\nEND:VTIMEZONE\n"
      "BEGIN:VEVENT\nUID:b\nDTSTART;VALUE=DATE:20240101\nEND:VEVENT\n"
      "END:VCALENDAR\n");
  EXPECT_EQ(uids(d), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d.method, "REQUEST");
  ASSERT_EQ(d.properties.size(), 1u);
  EXPECT_EQ(d.properties[0].name, "X-WR-CALNAME");
  EXPECT_EQ(block_tzids(d.timezones), (std::vector<std::string>{"X"}));
  ASSERT_EQ(d.components.size(), 1u);
  EXPECT_EQ(d.components[0].name, "VTODO");
  auto said = log.lines();
  ASSERT_EQ(said.size(), 1u);  // once, for the one event without a start
  EXPECT_NE(said[0].find("VEVENT sin DTSTART válido: se ignora"), std::string::npos) << said[0];

  EXPECT_FALSE(ical::parse_calendar("no calendar here"));
  EXPECT_TRUE(doc("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:x\nEND:VEVENT\nEND:VCALENDAR\n").events.empty());
}

TEST(MethodKind, Table) {
  struct Case {
    const char* method;
    ItipMethod kind;
  } cases[] = {{nullptr, ItipMethod::Publish}, {"PUBLISH", ItipMethod::Publish}, {"REQUEST", ItipMethod::Request},
               {"REPLY", ItipMethod::Reply},   {"CANCEL", ItipMethod::Cancel},   {"COUNTER", ItipMethod::Other}};
  for (const auto& c : cases) {
    VCalendar d;
    if (c.method) d.method = c.method;
    EXPECT_EQ(d.method_kind(), c.kind) << (c.method ? c.method : "(none)");
  }
  EXPECT_EQ(doc("BEGIN:VCALENDAR\nMETHOD:reply\nEND:VCALENDAR\n").method_kind(), ItipMethod::Reply);
}

constexpr const char* kFeed =
    "BEGIN:VCALENDAR\nMETHOD:request\nX-WR-CALNAME:Equipo\n"
    "BEGIN:VTIMEZONE\nTZID:America/New_York\nEND:VTIMEZONE\n"
    "BEGIN:VTIMEZONE\nTZID:Europe/Berlin\nEND:VTIMEZONE\n"
    "BEGIN:VTODO\nUID:t\nEND:VTODO\n"
    "BEGIN:VEVENT\nUID:m\nDTSTART;TZID=Europe/Berlin:20240310T090000\nRRULE:FREQ=DAILY\nEND:VEVENT\n"
    "BEGIN:VEVENT\nUID:other\nDTSTART:20240310T090000Z\nEND:VEVENT\n"
    "BEGIN:VEVENT\nUID:m\nRECURRENCE-ID;TZID=Europe/Berlin:20240311T090000\n"
    "DTSTART;TZID=Europe/Berlin:20240311T100000\nEND:VEVENT\n"
    "BEGIN:VEVENT\nDTSTART:20240310T090000Z\nSUMMARY:sin uid 1\nEND:VEVENT\n"
    "BEGIN:VEVENT\nUID:\nDTSTART:20240310T090000Z\nSUMMARY:sin uid 2\nEND:VEVENT\n"
    "END:VCALENDAR\n";

// The calendar reader takes each event as soon as its END is read; what it
// gives must be what reading the whole tree first gives, whatever the text's
// shape, and a text refused late must leave no warning behind.
TEST(ReadCalendar, StreamedReadingEqualsTheWholeTreeReading) {
  const char* texts[] = {
      kFeed,
      // events outside any calendar, before and after it, and a second calendar
      "BEGIN:VEVENT\nUID:a\nDTSTART:20240101T090000Z\nEND:VEVENT\n"
      "BEGIN:VCALENDAR\nMETHOD:REQUEST\nX-A:1\nBEGIN:VEVENT\nUID:b\nDTSTART:20240102T090000Z\nEND:VEVENT\n"
      "END:VCALENDAR\nBEGIN:VTODO\nUID:t\nEND:VTODO\n"
      "BEGIN:VCALENDAR\nX-B:2\nBEGIN:VEVENT\nUID:c\nDTSTART:20240103T090000Z\nEND:VEVENT\nEND:VCALENDAR\n",
      "BEGIN:VCALENDAR\nX-A:1\nBEGIN:VEVENT\nUID:b\nDTSTART:20240102\nEND:VEVENT\nEND:VCALENDAR\n"
      "BEGIN:VEVENT\nUID:d\nDTSTART:20240104T090000\nEND:VEVENT\n",
      // texts the reader takes apart: escapes, CRs, blanks, a calendar nested in one
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID: u1 \nDTSTART:20240101T090000Z\nSUMMARY:a\\,b\\;c\\nd\\\\e\\\n"
      "DESCRIPTION:x\ry\\N\nLOCATION:plain\nURL: https://x.example \nRRULE:FREQ=DAILY \nCOLOR:red\n"
      "ATTENDEE;CN=\"Ana, B\";ROLE=CHAIR;X-Y=1;X-Y=2:MAILTO: ana%40x.example \n"
      "ORGANIZER;CN=Jefa:urn:uuid:7\nBEGIN:VALARM\nTRIGGER:-PT5M\nEND:VALARM\n"
      "BEGIN:VALARM\nACTION:AUDIO\nEND:VALARM\nEND:VEVENT\n"
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:inner\nDTSTART:20240101\nEND:VEVENT\nEND:VCALENDAR\n"
      "BEGIN:VEVENT\nUID:nostart\nEND:VEVENT\nEND:VCALENDAR\n",
      // each event read over the lines of an earlier one: at the same places,
      // parameter and value lists that shrink, grow, drop a nameless
      // parameter or change kind, and texts shorter and longer than before
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:the-first-event-has-a-long-uid@x.example\n"
      "DTSTART;X-P=1,2,3;TZID=America/New_York:20240101T090000\n"
      "X-A;P=1,2,3;Q=\"^'a^' b\";R=x:an extra value long enough to need room of its own\n"
      "ATTENDEE;CN=Persona Uno Núñez;PARTSTAT=ACCEPTED;X-K=v1,v2:mailto:uno@x.example\n"
      "SUMMARY:un resumen largo\\, con comas\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:b\nX-A;X-P=9:v\nDTSTART:20240102T090000Z\nATTENDEE:mailto:b@x.example\n"
      "SUMMARY:c\nX-LONG-NAME-OF-AN-EXTENSION;X-P=a long parameter value:x\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:c\nX-C;X-P=9:v\nDTSTART;VALUE=DATE:20240103\nX-A:no parameters\nX-B;=dropped;P=kept:v\n"
      "ATTENDEE;ROLE=CHAIR;CN=\"Tres, T\";RSVP=TRUE:mailto:tres@x.example\nEND:VEVENT\n"
      "BEGIN:VTODO\nUID:t\nX-A;P=1:todo\nEND:VTODO\nEND:VCALENDAR\n",
      // the streamed reader remembers the TZIDs it found zoned across events:
      // a TZID naming UTC, seen before or after them, must still give UTC
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:z1\nDTSTART;TZID=Europe/Berlin:20240101T090000\n"
      "DTEND;TZID=UTC:20240101T100000\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:z2\nDTSTART;TZID=UTC:20240102T090000\nDTEND;TZID=Europe/Berlin:20240102T100000\n"
      "RECURRENCE-ID;TZID=\"UTC\":20240102T090000\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:z3\nDTSTART;TZID=Etc/UTC:20240103T090000\nDTEND;TZID=No/Such_Zone:20240103T100000\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:z4\nDTSTART;TZID=No/Such_Zone:20240104T090000\nDTEND;TZID=Etc/UTC:20240104T100000\n"
      "RDATE;TZID=UTC:20240105T090000\nEND:VEVENT\nEND:VCALENDAR\n",
  };
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  const fs::path peers = "/usr/lib/python3/dist-packages/icalendar/tests";
  if (fs::is_directory(peers))
    for (const auto& entry : fs::directory_iterator(peers)) {
      if (entry.path().extension() != ".ics") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      if (ical::parse(text.str())) all.push_back(text.str());
    }
  for (const std::string& text : all) {
    auto tree = ical::parse(text);
    ASSERT_TRUE(tree) << text;
    auto streamed = ical::parse_calendar(text);
    ASSERT_TRUE(streamed) << text;
    EXPECT_EQ(*streamed, ical::read_calendar(*tree)) << text;
    EXPECT_EQ(ical::write_vcalendar(*streamed), ical::write_vcalendar(ical::read_calendar(*tree))) << text;
  }

  ModelLog log;
  const char* refused_late =
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:nostart\nEND:VEVENT\nBEGIN:VEVENT\nUID:a\nDTSTART:20240101\n"
      "END:VEVENT\nEND:VTODO\nEND:VCALENDAR\n";
  auto refused = ical::parse_calendar(refused_late);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ical::parse(refused_late).error());
  EXPECT_TRUE(log.lines().empty());
}

TEST(SplitByUid, OneDocumentPerUidWithItsZonesAndTheMethod) {
  VCalendar whole = doc(kFeed);
  ASSERT_EQ(whole.properties.size(), 1u);  // X-WR-CALNAME stays in the unsplit document
  auto groups = VCalendar::split_by_uid(whole);
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(uids(groups[0]), (std::vector<std::string>{"m", "m+"}));
  EXPECT_EQ(uids(groups[1]), (std::vector<std::string>{"other"}));
  // Events without a UID are not merged into one object: each stands alone.
  EXPECT_EQ(groups[2].events.at(0).summary, "sin uid 1");
  EXPECT_EQ(groups[3].events.at(0).summary, "sin uid 2");
  for (const auto& g : groups) {
    EXPECT_EQ(g.method, "REQUEST");
    EXPECT_TRUE(g.properties.empty());
    EXPECT_TRUE(g.components.empty());
  }
  EXPECT_EQ(block_tzids(groups[0].timezones), (std::vector<std::string>{"Europe/Berlin"}));
  EXPECT_TRUE(groups[1].timezones.empty());
}

// Two events for one occurrence of one UID cannot both stand: the higher
// SEQUENCE wins (then the later LAST-MODIFIED, then DTSTAMP), in the place of
// the first written; other occurrences are untouched.
TEST(SplitByUid, SetsAsideAllButOneEventPerOccurrence) {
  auto ev = [](const char* summary, const char* extra) {
    return std::string("BEGIN:VEVENT\nUID:u\nDTSTART:20240301T090000Z\nSUMMARY:") + summary + "\n" + extra +
           "END:VEVENT\n";
  };
  auto split = VCalendar::split_by_uid_counted(doc(
      "BEGIN:VCALENDAR\n" + ev("master", "SEQUENCE:1\n") +
      ev("override", "RECURRENCE-ID:20240308T090000Z\n") + ev("other master", "DTSTAMP:20240105T000000Z\n") +
      ev("newer override", "RECURRENCE-ID:20240308T090000Z\nDTSTAMP:20240102T000000Z\n") +
      ev("stamped master", "SEQUENCE:1\nDTSTAMP:20240101T000000Z\n") + "END:VCALENDAR\n"));
  ASSERT_EQ(split.parts.size(), 1u);
  std::vector<std::string> kept;
  for (const Event& e : split.parts[0].events) kept.push_back(e.summary);
  EXPECT_EQ(kept, (std::vector<std::string>{"stamped master", "newer override"}));
  EXPECT_EQ(split.set_aside, 3u);
}

// A TZID that names no known zone (Outlook writes display names and
// "Customized Time Zone") is read in the zone its VTIMEZONE describes: the
// database zone with the same changes when there is one, else the block's
// own rules. The TZID and the block are written back as they came.
TEST(FileZones, ATzidDefinedOnlyByItsVtimezone) {
  auto block = [](const char* tzid, const char* std_from, const char* std_to, const char* std_rule,
                  const char* dst_rule) {
    return fmt::format(
        "BEGIN:VTIMEZONE\r\nTZID:{0}\r\nBEGIN:STANDARD\r\nDTSTART:16010101T030000\r\nTZOFFSETFROM:{2}\r\n"
        "TZOFFSETTO:{1}\r\nRRULE:{3}\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\n"
        "TZOFFSETFROM:{1}\r\nTZOFFSETTO:{2}\r\nRRULE:{4}\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n",
        tzid, std_from, std_to, std_rule, dst_rule);
  };
  auto event = [](const char* uid, const char* tzid, const char* start) {
    return fmt::format("BEGIN:VEVENT\r\nUID:{}\r\nDTSTART;TZID=\"{}\":{}\r\nEND:VEVENT\r\n", uid, tzid, start);
  };
  const char* outlook = "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna";
  const char* custom = "Customized Time Zone";
  const std::string text =
      "BEGIN:VCALENDAR\r\n" +
      block(outlook, "+0100", "+0200", "FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10", "FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3") +
      // +01:30 with summer time from the first Sunday of May to the first of September: no real zone.
      block(custom, "+0130", "+0230", "FREQ=YEARLY;BYDAY=1SU;BYMONTH=9", "FREQ=YEARLY;BYDAY=1SU;BYMONTH=5") +
      event("a", outlook, "20240710T090000") + event("b", outlook, "20240110T090000") +
      event("c", custom, "20240710T090000") + event("d", custom, "20240110T090000") +
      event("e", "Nowhere", "20240710T090000") + "END:VCALENDAR\r\n";
  const tz::Zone utc = tz::Zone::utc();
  VCalendar d = doc(text);
  ASSERT_EQ(d.events.size(), 5u);
  auto at = [&](std::size_t i) { return When::utc(d.events[i].start.to_utc(utc)).ical_value(); };
  EXPECT_EQ(d.events[0].start.zone(utc).name(), "Europe/Berlin");
  EXPECT_EQ(at(0), "20240710T070000Z");
  EXPECT_EQ(at(1), "20240110T080000Z");
  EXPECT_EQ(d.events[2].start.zone(utc).name(), custom);
  EXPECT_EQ(at(2), "20240710T063000Z");
  EXPECT_EQ(at(3), "20240110T073000Z");
  EXPECT_EQ(at(4), "20240710T090000Z");  // no block: the default zone
  // The TZID stays as written, and so does each object's own block.
  auto parts = VCalendar::split_by_uid(d);
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].events[0].start.as<When::Zoned>()->tzid, outlook);
  const std::string written = ical::write_vcalendar(parts[2]);
  EXPECT_NE(written.find(std::string("TZID:") + custom), std::string::npos);
  VCalendar again = doc(written);
  EXPECT_EQ(When::utc(again.events[0].start.to_utc(utc)).ical_value(), "20240710T063000Z");
  EXPECT_EQ(ical::write_vcalendar(again), written);
}

// The occurrences of a series in such a zone are read in it too, not in
// the default zone that the bare TZID would give.
TEST(FileZones, ASeriesKeepsItsFileZone) {
  const std::string text =
      "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Customized Time Zone\r\nBEGIN:STANDARD\r\n"
      "DTSTART:16010101T030000\r\nTZOFFSETFROM:+0230\r\nTZOFFSETTO:+0130\r\nRRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=9\r\n"
      "END:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:+0130\r\nTZOFFSETTO:+0230\r\n"
      "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=5\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\nUID:s\r\nDTSTART;TZID=Customized Time Zone:20240710T090000\r\n"
      "DTEND;TZID=Customized Time Zone:20240710T100000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n"
      "EXDATE;TZID=Customized Time Zone:20240717T090000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  const tz::Zone utc = tz::Zone::utc();
  VCalendar d = doc(text);
  ASSERT_EQ(d.events.size(), 1u);
  auto instances = recur::expand_object(d.events, d.events[0].start.to_utc(utc) - std::chrono::hours(1),
                                        d.events[0].start.to_utc(utc) + std::chrono::days(30), utc);
  std::vector<std::string> starts, ends;
  for (const recur::Instance& i : instances) {
    starts.push_back(When::utc(i.start).ical_value());
    ends.push_back(When::utc(i.end).ical_value());
  }
  EXPECT_EQ(starts, (std::vector<std::string>{"20240710T063000Z", "20240724T063000Z"}));
  EXPECT_EQ(ends, (std::vector<std::string>{"20240710T073000Z", "20240724T073000Z"}));
  const auto series = recur::expand_series(d.events[0], instances.front().start, instances.back().start, utc);
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(When::utc(series[1].to_utc(utc)).ical_value(), "20240724T063000Z");
}

TEST(UsedTzids, OrderOfFirstAppearanceAcrossAllValues) {
  VCalendar d = doc(
      "BEGIN:VEVENT\nDTSTART;TZID=A:20240101T090000\nDTEND;TZID=B:20240101T100000\n"
      "RECURRENCE-ID;TZID=C:20240101T090000\nRDATE;TZID=E:20240102T090000\nEXDATE;TZID=D:20240103T090000\n"
      "END:VEVENT\nBEGIN:VEVENT\nDTSTART;TZID=A:20240101T090000\nDTEND;TZID=F:20240101T100000Z\n"
      "RDATE;VALUE=DATE:20240101\nEND:VEVENT\n");
  EXPECT_EQ(d.used_tzids(), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
}

TEST(WriteVcalendar, HeaderGeneratedZonesAndOrder) {
  VCalendar d = doc(
      "BEGIN:VCALENDAR\nVERSION:1.0\nPRODID:other\nCALSCALE:JULIAN\nX-A:1\n"
      "BEGIN:VTODO\nUID:t\nEND:VTODO\n"
      "BEGIN:VTIMEZONE\nTZID:europe/berlin\nEND:VTIMEZONE\n"
      "BEGIN:VEVENT\nUID:a\nDTSTART;TZID=Europe/Berlin:20240310T090000\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:b\nDTSTART;TZID=Nowhere/Land:20230310T090000\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:c\nDTSTART;TZID=Europe/Berlin:20240311T090000\nEND:VEVENT\n"
      "END:VCALENDAR\n");
  std::string text = ical::write_vcalendar(d);
  EXPECT_TRUE(text.starts_with(
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel Systems//Zumbrel Calendar//EN\r\nCALSCALE:GREGORIAN\r\n"
      "X-A:1\r\nBEGIN:VTIMEZONE\r\nTZID:europe/berlin\r\n"))
      << text;
  auto tree = ical::parse(text);
  ASSERT_TRUE(tree);
  std::vector<std::string> children;
  for (const auto& c : tree->children) children.push_back(c.name + (c.find("TZID") ? ":" + c.find("TZID")->value : ""));
  // The stored block names another text (comparison is exact), so one more
  // is generated; the unknown zone gets none.
  EXPECT_EQ(children, (std::vector<std::string>{"VTIMEZONE:europe/berlin", "VTIMEZONE:Europe/Berlin", "VEVENT",
                                                "VEVENT", "VEVENT", "VTODO"}));
  // Built from the earliest start's year, 2023, whichever zone it is in.
  EXPECT_EQ(tree->children[1].children.at(0).find("DTSTART")->value, "20230326T020000");
  EXPECT_EQ(text.find("METHOD"), std::string::npos);
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at) ASSERT_EQ(text[at - 1], '\r');
}

TEST(WriteVcalendar, GeneratesOneBlockPerZoneBeforeTheEvents) {
  Event e = Event::create("u", When::zoned("Europe/Berlin", date::local_days(date::year{2024} / 3 / 10) + std::chrono::hours(9)),
                          When::zoned("Europe/Berlin", date::local_days(date::year{2024} / 3 / 10) + std::chrono::hours(10)),
                          "Cita");
  std::string text = ical::write_vcalendar(VCalendar::from_event(e));
  auto tree = ical::parse(text);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->children.size(), 2u);
  EXPECT_EQ(tree->children[0].name, "VTIMEZONE");
  EXPECT_EQ(tree->children[0].children.at(0).find("DTSTART")->value, "20240331T020000");
  EXPECT_EQ(tree->children[1].name, "VEVENT");
  EXPECT_EQ(text.find("METHOD"), std::string::npos);  // from_event carries no method
}

// Read, write, read, write of every document: each event's second reading
// is its first up to the writer's normalisations; the texts are identical.
void expect_document_stable(std::string_view source, const std::string& name) {
  SCOPED_TRACE(name);
  auto first = ical::parse_calendar(source);
  ASSERT_TRUE(first) << first.error().text();
  std::string text1 = ical::write_vcalendar(*first);
  auto second = ical::parse_calendar(text1);
  ASSERT_TRUE(second) << text1;
  ASSERT_EQ(second->events.size(), first->events.size());
  for (std::size_t i = 0; i < first->events.size(); ++i)
    EXPECT_EQ(second->events[i], model_test::normalized(first->events[i])) << "event " << i;
  EXPECT_EQ(second->properties, first->properties);
  EXPECT_EQ(second->components, first->components);
  EXPECT_EQ(second->method, first->method);
  std::string text2 = ical::write_vcalendar(*second);
  EXPECT_EQ(text2, text1);
  // The same holds object by object, as the store keeps them.
  for (const VCalendar& group : VCalendar::split_by_uid(std::move(*first))) {
    std::string g1 = ical::write_vcalendar(group);
    auto again = ical::parse_calendar(g1);
    ASSERT_TRUE(again);
    EXPECT_EQ(ical::write_vcalendar(*again), g1);
  }
}

// The writer's exact bytes, whatever road it takes to them: the store
// keeps texts as written and compares them to tell a change, so a writer
// that folds, escapes, quotes or replaces a raw break differently would
// change every object it touches. Each line here exercises one of those
// rules (raw CRs in TEXT, non-TEXT and VALUE-typed values, caret escapes
// and quoting in parameters, folds that would split a UTF-8 character, an
// alarm without a description).
TEST(WriteVcalendar, KeepsTheWrittenBytes) {
  const std::string text =
      "BEGIN:VCALENDAR\r\n"
      "PRODID:x\r\n"
      "X-WR-CALNAME:Cal\rendario\r\n"
      "METHOD:request\r\n"
      "BEGIN:VEVENT\r\n"
      "UID: u1@x \r\n"
      "DTSTAMP:20240101T000000Z\r\n"
      "DTSTART;TZID=\"Mi\rZona\":20240310T090000\r\n"
      "DTEND:20240310T100000Z\r\n"
      "RRULE:FREQ=WEEKLY\r;COUNT=3\r\n"
      "RDATE;VALUE=PERIOD:20240401T100000Z/PT1H\r\n"
      "EXDATE;VALUE=DATE:20240317\r\n"
      "SUMMARY:a\\\\b\\;c\\,d\\ne\rf éééééééééééééééééééééééééééééé\r\n"
      "DESCRIPTION:ñ東ñ東ñ東ñ東ñ東ñ東ñ東ñ東ñ東ñ東ñ東ñ東ñ東ñ東ñ東ñ東\r\n"
      "URL: http://a/b \r\n"
      "STATUS:conf\rirmed\r\n"
      "ORGANIZER;CN=\"Jefa ^'x^' ^^ ^n\";SENT-BY=\"mailto:s@x\":mailto:jefa%0D%0A@x\r\n"
      "ATTENDEE;CN=\" lead\";X-A=\"a,b\",c;PARTSTAT=declined;RSVP=true:MAILTO:b%25c@x\r\n"
      "ATTENDEE:urn:uuid:1234\r\n"
      "CATEGORIES:a\\,b,c;d\r\n"
      "X-RAW:one\rtwo\r\n"
      "X-URI;VALUE=URI:http://x/\ry\r\n"
      "X-E;VALUE:v\rw\r\n"
      "X-LONG;P1=vvvvvvvvvv;P2=vvvvvvvvvv;P3=vvvvvvvvvv:zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\r\n"
      "BEGIN:VALARM\r\n"
      "TRIGGER;VALUE=DATE-TIME:20240309T080000Z\r\n"
      "ACTION:email\r\r\n"
      "END:VALARM\r\n"
      "BEGIN:VALARM\r\n"
      "TRIGGER;RELATED=END:-P2DT3H\r\n"
      "ACTION:AUDIO\r\n"
      "END:VALARM\r\n"
      "END:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  const std::string expected =
      "BEGIN:VCALENDAR\r\n"
      "VERSION:2.0\r\n"
      "PRODID:-//Ostrel Systems//Zumbrel Calendar//EN\r\n"
      "CALSCALE:GREGORIAN\r\n"
      "METHOD:REQUEST\r\n"
      "X-WR-CALNAME:Cal\\nendario\r\n"
      "BEGIN:VEVENT\r\n"
      "UID:u1@x\r\n"
      "DTSTAMP:20240101T000000Z\r\n"
      "DTSTART;TZID=Mi Zona:20240310T090000\r\n"
      "DTEND:20240310T100000Z\r\n"
      "RRULE:FREQ=WEEKLY ;COUNT=3\r\n"
      "RDATE;VALUE=PERIOD:20240401T100000Z/PT1H\r\n"
      "EXDATE;VALUE=DATE:20240317\r\n"
      "SUMMARY:a\\\\b\\;c\\,d\\nef éééééééééééééééééééééééééé\r\n"
      " éééé\r\n"
      "DESCRIPTION:ñ東ñ東ñ東ñ東ñ東ñ東ñ東ñ東ñ東ñ東ñ東ñ東ñ\r\n"
      " 東ñ東ñ東ñ東\r\n"
      "URL:http://a/b\r\n"
      "STATUS:CONF IRMED\r\n"
      "ORGANIZER;CN=Jefa ^'x^' ^ ^n:mailto:jefa%250D%250A@x\r\n"
      "ATTENDEE;CN=\" lead\";PARTSTAT=DECLINED;RSVP=TRUE;X-A=\"a,b\",c:mailto:b%25c@x\r\n"
      "ATTENDEE;PARTSTAT=NEEDS-ACTION:urn:uuid:1234\r\n"
      "CATEGORIES:a\\,b,c\\;d\r\n"
      "X-RAW:one\\ntwo\r\n"
      "X-URI;VALUE=URI:http://x/ y\r\n"
      "X-E;VALUE=:v\\nw\r\n"
      "X-LONG;P1=vvvvvvvvvv;P2=vvvvvvvvvv;P3=vvvvvvvvvv:zzzzzzzzzzzzzzzzzzzzzzzzzz\r\n"
      " zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\r\n"
      "BEGIN:VALARM\r\n"
      "TRIGGER;VALUE=DATE-TIME:20240309T080000Z\r\n"
      "ACTION:EMAIL \r\n"
      "DESCRIPTION:a\\\\b\\;c\\,d\\nef éééééééééééééééééééééééé\r\n"
      " éééééé\r\n"
      "END:VALARM\r\n"
      "BEGIN:VALARM\r\n"
      "TRIGGER;RELATED=END:-P2DT3H\r\n"
      "ACTION:AUDIO\r\n"
      "DESCRIPTION:a\\\\b\\;c\\,d\\nef éééééééééééééééééééééééé\r\n"
      " éééééé\r\n"
      "END:VALARM\r\n"
      "END:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  auto doc = ical::parse_calendar(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(ical::write_vcalendar(*doc), expected);
  // The tree writer, which generated zones and unknown components go
  // through, writes the same lines the same way.
  auto tree = ical::parse(expected);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->to_ical(), expected);
}

TEST(DocumentRoundTrip, Fixtures) {
  const std::pair<const char*, const char*> fixtures[] = {
      {"feed", kFeed},
      {"everything",
       "BEGIN:VCALENDAR\nPRODID:x\nX-WR-TIMEZONE:Europe/Madrid\nBEGIN:VEVENT\nUID:1@x\nDTSTAMP:20240101T000000Z\n"
       "DTSTART;TZID=\"W. Europe Standard Time\":20240310T090000\nDURATION:PT1H\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE\n"
       "EXDATE;TZID=\"W. Europe Standard Time\":20240311T090000,20240313T090000\nRDATE;VALUE=DATE:20240401\n"
       "SUMMARY;LANGUAGE=es:Reunión\\, semanal\\nde equipo\nDESCRIPTION:Enlace: https://meet.google.com/abc-defg-hij"
       " y un texto largo que se pliega más allá de los setenta y cinco octetos de una línea\n"
       "LOCATION:Sala 4\\; planta 2\nURL:https://x.example/e/1\nSTATUS:TENTATIVE\nTRANSP:TRANSPARENT\nCLASS:PUBLIC\n"
       "COLOR:turquoise\nORGANIZER;CN=\"Jefa, Ana\";SENT-BY=\"mailto:s@x\":MAILTO:jefa%40x.example\n"
       "ATTENDEE;CUTYPE=ROOM;CN=Sala;PARTSTAT=ACCEPTED:urn:uuid:0f5c\n"
       "ATTENDEE;CN=Bea;ROLE=OPT-PARTICIPANT;RSVP=TRUE;X-NUM-GUESTS=0:mailto:bea@x.example\n"
       "SEQUENCE:4\nCATEGORIES:trabajo,equipo\nCATEGORIES:a\\,b\nCREATED:20231201T101010Z\n"
       "LAST-MODIFIED:20231202T101010Z\nX-MICROSOFT-CDO-BUSYSTATUS:BUSY\nX-ALT-DESC;FMTTYPE=text/html:<b>x</b>\n"
       "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;RELATED=END:-PT10M\nEND:VALARM\n"
       "BEGIN:VALARM\nACTION:EMAIL\nTRIGGER;VALUE=DATE-TIME:20240309T080000Z\nATTENDEE:mailto:a@x\n"
       "SUMMARY:aviso\nDESCRIPTION:texto\nEND:VALARM\n"
       "BEGIN:VALARM\nTRIGGER:P1M\nEND:VALARM\nBEGIN:X-CHILD\nX-P:1\nEND:X-CHILD\nEND:VEVENT\n"
       "BEGIN:VEVENT\nUID:1@x\nRECURRENCE-ID;TZID=\"W. Europe Standard Time\";RANGE=THISANDFUTURE:20240318T090000\n"
       "DTSTART;TZID=\"W. Europe Standard Time\":20240318T100000\nDTEND:20240318T100000Z\nSUMMARY:movida\n"
       "SEQUENCE:-1\nEND:VEVENT\n"
       "BEGIN:VEVENT\nUID:2@x\nDTSTART;VALUE=DATE:20240510\nDTEND;VALUE=DATE:20240511\nSUMMARY:día\nEND:VEVENT\n"
       "BEGIN:VJOURNAL\nUID:j\nEND:VJOURNAL\nEND:VCALENDAR\n"},
  };
  for (const auto& [name, text] : fixtures) expect_document_stable(text, name);
}

TEST(DocumentRoundTrip, PythonIcalendarTestFiles) {
  const fs::path dir = "/usr/lib/python3/dist-packages/icalendar/tests";
  std::vector<fs::path> files;
  if (fs::is_directory(dir))
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == ".ics") files.push_back(entry.path());
  if (files.empty()) GTEST_SKIP() << "python3-icalendar's test calendars are not installed in " << dir;
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // One of them is deliberately broken (an END line naming no open
    // component): no document to carry through, which the reader must say.
    if (auto tree = ical::parse(text.str()); !tree) {
      std::cout << "not a calendar: " << path.filename() << ": " << tree.error().text() << "\n";
      continue;
    }
    expect_document_stable(text.str(), path.filename().string());
  }
}

}  // namespace

namespace {

// A TZID that arrives with bare CRs, inside quotes or not, is read as it will be
// written, with blanks: it names the same zone after a round trip, and its
// generated VTIMEZONE the same text the parameter is written with, so a
// second write adds none.
TEST(DocumentWrite, TzidWithLineBreaksStaysPairedWithItsVtimezone) {
  const struct {
    const char* name;
    const char* tzid;
    const char* read_as;
    bool quoted = true;
  } cases[] = {
      {"trailing breaks", "W. Europe Standard Time\r\r", "W. Europe Standard Time  "},
      {"a break between words", "W. Europe\rStandard Time", "W. Europe Standard Time"},
      {"a caret-escaped break", "W. Europe^nStandard Time", "W. Europe Standard Time"},
      {"a break without quotes", "W. Europe\rStandard Time", "W. Europe Standard Time", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string quote = c.quoted ? "\"" : "";
    auto doc = ical::parse_calendar(std::string("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a@b\r\nDTSTART;TZID=") + quote +
                                    c.tzid + quote + ":20240115T090000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->events.size(), 1u);
    const auto* zoned = doc->events[0].start.as<When::Zoned>();
    ASSERT_TRUE(zoned);
    EXPECT_EQ(zoned->tzid, c.read_as);
    std::string first = ical::write_vcalendar(*doc);
    auto again = ical::parse_calendar(first);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->events[0].start, doc->events[0].start);
    EXPECT_EQ(ical::write_vcalendar(*again), first);
    EXPECT_NE(first.find(std::string("TZID:") + c.read_as + "\r\n"), std::string::npos) << first;
  }
}

}  // namespace
