// The event model and the VEVENT reader and writer.
#include "ical/vevent.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "model_test_support.h"

namespace {

using namespace std::chrono;
using date::local_days;
using date::sys_days;
using date::year;
using model_test::expect_stable;
using model_test::read;
using model_test::vevent;

// The zone in which the length tests read floating times. The static is filled on the first call
// and handed out by reference afterwards, so the zone is looked up once per run.
const tz::Zone& madrid() {
  static const tz::Zone z = *tz::lookup("Europe/Madrid");
  return z;
}

// The content lines of a written VEVENT, without BEGIN/END and unfolded.
std::vector<std::string> lines_of(const Event& e) {
  // The event goes through text and back through the parser, so the tests compare what the text
  // really carries and not the writer's tree. Parameter values come back without their quotes, and
  // child components such as alarms are left out, so tests about those look at write_vevent's
  // children instead.
  std::vector<std::string> out;
  auto tree = ical::parse(ical::write_vevent(e).to_ical());
  for (const auto& p : tree->children.at(0).properties) {
    std::string line = p.name;
    for (const auto& param : p.params) {
      line += ";" + param.name + "=";
      for (std::size_t i = 0; i < param.values.size(); ++i) line += (i ? "," : "") + param.values[i];
    }
    out.push_back(line + ":" + p.value);
  }
  return out;
}

// STATUS, TRANSP and CLASS read as their values, and a text this system
// does not know is `other` yet is written back as it came.
TEST(ReadVevent, StatusTranspAndClassValues) {
  struct Case {
    const char* lines;
    std::optional<EventStatus> status;
    std::optional<Transp> transp;
    std::optional<Classification> klass;
  };
  // The rows mix upper and lower case because the match ignores case. CANCELED with one L is not
  // the standard spelling and so counts as unknown, while a missing line gives nullopt, which is a
  // different answer from `other`.
  const Case cases[] = {
      {"STATUS:TENTATIVE\nTRANSP:TRANSPARENT\nCLASS:PUBLIC", EventStatus::tentative, Transp::transparent,
       Classification::public_},
      {"STATUS:confirmed\nTRANSP:OPAQUE\nCLASS:CONFIDENTIAL", EventStatus::confirmed, Transp::opaque,
       Classification::confidential},
      {"STATUS:CANCELED\nTRANSP:X-BUSY\nCLASS:X-SECRET", EventStatus::other, Transp::other, Classification::other},
      {"SUMMARY:none of them", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const Event e = read(std::string("UID:1\nDTSTART:20240310T090000Z\n") + c.lines);
    EXPECT_EQ(e.status_value(), c.status);
    EXPECT_EQ(e.transp_value(), c.transp);
    EXPECT_EQ(e.classification_value(), c.klass);
    // An absent or unknown TRANSP compares unequal to transparent, so such an event counts as
    // taking up time.
    EXPECT_EQ(e.is_transparent(), c.transp == Transp::transparent);
    expect_stable(e);
  }
  // The enum value `other` has lost the original word, so the written lines must come from the
  // text kept in the event.
  const Event unknown = read("UID:1\nDTSTART:20240310T090000Z\nSTATUS:CANCELED\nTRANSP:X-BUSY\nCLASS:X-SECRET");
  const auto lines = lines_of(unknown);
  for (const char* kept : {"STATUS:CANCELED", "TRANSP:X-BUSY", "CLASS:X-SECRET"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), kept), lines.end()) << kept;
}

// DTSTART is the one thing the reader insists on: with none, an unreadable one, or a date cut off
// after the year, it returns nothing rather than an event with a made-up start.
TEST(ReadVevent, WithoutUsableStartIsNoEvent) {
  for (const char* lines : {"UID:1\nSUMMARY:x", "UID:1\nDTSTART:garbage", "DTSTART;VALUE=DATE:2024"}) {
    SCOPED_TRACE(lines);
    EXPECT_FALSE(ical::read_vevent(vevent(lines)));
  }
}

TEST(ReadVevent, FieldsAndDefaults) {
  // One event with an oddity on nearly every line: blanks around values, mixed case, an escaped
  // comma, a signed number, a bad timestamp and a repeated property. The expectations below tell
  // which of these are tidied, kept or ignored.
  Event e = read(
      "UID: abc \nDTSTART;TZID=Europe/Berlin:20240310T090000\nDTEND;TZID=Europe/Berlin:20240310T100000\n"
      "SUMMARY:Caf\\u00e9\\, s\\;\nSTATUS: cancelled \nTRANSP:opaque\nCLASS:private\nCOLOR:dark red \n"
      "URL: https://x.example/ \nRRULE:FREQ=DAILY;COUNT=2 \nSEQUENCE:+7\nCATEGORIES:a,b\\,c\nCATEGORIES:d\n"
      "CREATED:20240101T000000Z\nLAST-MODIFIED:bad\nRECURRENCE-ID;RANGE=thisandfuture:20240311T090000Z\n"
      "DURATION:PT15M\nSUMMARY:second one is dropped");
  EXPECT_EQ(e.uid, "abc");
  // The text holds a backslash followed by u00e9, not the accented letter. Backslash-u is no
  // iCalendar escape, so the backslash goes and the letters after it stay. The value is also that
  // of the first SUMMARY line, not the second.
  EXPECT_EQ(e.summary, "Cafu00e9, s;");
  EXPECT_EQ(e.start, When::zoned("Europe/Berlin", local_days(year{2024} / 3 / 10) + 9h));
  EXPECT_EQ(e.end, When::zoned("Europe/Berlin", local_days(year{2024} / 3 / 10) + 10h));
  // Both the end and the duration are held when both are given. Choosing between them is left to
  // the writer, which puts out DTEND alone.
  EXPECT_EQ(e.duration, Duration::exactly(minutes(15)));
  EXPECT_EQ(e.status, "CANCELLED");
  EXPECT_TRUE(e.is_cancelled());
  EXPECT_EQ(e.transp, "OPAQUE");
  EXPECT_EQ(e.classification, "PRIVATE");
  EXPECT_EQ(e.color, "dark red ");  // exactly as written
  EXPECT_EQ(e.url, "https://x.example/");
  EXPECT_EQ(e.recurrence_rule, "FREQ=DAILY;COUNT=2");
  EXPECT_EQ(e.sequence, 7);
  // The split happens at bare commas, so the escaped one stays inside "b,c", and a second
  // CATEGORIES line adds to the list instead of replacing it.
  EXPECT_EQ(e.categories, (std::vector<std::string>{"a", "b,c", "d"}));
  EXPECT_EQ(e.created, sys_days(year{2024} / 1 / 1));
  // A timestamp that cannot be read leaves its field empty and does not cost the whole event.
  EXPECT_FALSE(e.last_modified);
  EXPECT_FALSE(e.dtstamp);
  EXPECT_EQ(e.recurrence_id, When::utc(sys_days(year{2024} / 3 / 11) + 9h));
  EXPECT_TRUE(e.this_and_future);
  // Neither the dropped second SUMMARY nor the unreadable LAST-MODIFIED ends up among the extras,
  // where the writer would put it out again beside the modelled field.
  EXPECT_TRUE(e.extra_properties.empty());

  // With DTSTART alone the event is still read: a missing UID is an empty string, not a failure.
  Event bare = read("DTSTART:20240310T090000");
  EXPECT_EQ(bare.uid, "");
  EXPECT_EQ(bare.summary, "");
  EXPECT_FALSE(bare.is_cancelled());
  EXPECT_EQ(bare.sequence, 0);
  // An unreadable RECURRENCE-ID reads as a master.
  EXPECT_FALSE(read("DTSTART:20240310T090000\nRECURRENCE-ID:x").recurrence_id);
}

// A name one byte from a modelled one, in the middle where the reader's
// lookup does not look, is carried through as it is.
TEST(ReadVevent, NamesOneByteFromAFieldAreCarriedThrough) {
  for (std::string name : {"ATTENDEE", "CLASS", "CATEGORIES", "COLOR", "CREATED", "DTSTART", "DTEND", "DTSTAMP",
                           "DESCRIPTION", "DURATION", "EXDATE", "LOCATION", "LAST-MODIFIED", "ORGANIZER",
                           "RECURRENCE-ID", "RRULE", "RDATE", "SUMMARY", "STATUS", "SEQUENCE", "TRANSP"}) {
    // The length and both ends of the name stay as they were: CLASS becomes CL0SS and DTEND
    // becomes DT0ND. A lookup that trusted length and outer letters without comparing the whole
    // name would take these for fields.
    name[name.size() / 2] = '0';
    SCOPED_TRACE(name);
    // A proper DTSTART goes first, so the event can be read even when the altered name is the one
    // made from DTSTART.
    const Event e = read("DTSTART:20240310T090000\nUID:1\n" + name + ":x");
    ASSERT_EQ(e.extra_properties.size(), 1u);
    EXPECT_EQ(e.extra_properties[0].name, name);
    EXPECT_EQ(e.extra_properties[0].value, "x");
  }
}

// DTEND and RECURRENCE-ID are read after DTSTART: a TZID of their own is
// resolved whatever the start's was, one naming UTC giving a UTC value.
TEST(ReadVevent, EndAndRecurrenceIdZonesBesideTheStart) {
  struct Case {
    const char* name;
    const char* start_tzid;
    const char* tzid;
    std::optional<When> expected;
  };
  const auto t = local_days(year{2024} / 3 / 10) + 10h;
  // The rows vary whether the second zone equals the start's and on which side UTC stands. A
  // reader that reuses the start's zone for speed would pass the first row and fail the third and
  // the last.
  const Case kCases[] = {
      {"the start's zone", "Europe/Berlin", "Europe/Berlin", When::zoned("Europe/Berlin", t)},
      {"UTC after a zone", "Europe/Berlin", "UTC", When::utc(sys_days(year{2024} / 3 / 10) + 10h)},
      {"another zone", "Europe/Berlin", "America/New_York", When::zoned("America/New_York", t)},
      {"UTC after UTC", "UTC", "UTC", When::utc(sys_days(year{2024} / 3 / 10) + 10h)},
      {"a zone after UTC", "Etc/UTC", "Europe/Berlin", When::zoned("Europe/Berlin", t)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string lines = std::string("DTSTART;TZID=") + c.start_tzid + ":20240310T090000\n";
    // The same zone and time are tried as an end and as a recurrence id, so both must resolve them
    // alike.
    EXPECT_EQ(read(lines + "DTEND;TZID=" + c.tzid + ":20240310T100000").end, c.expected);
    EXPECT_EQ(read(lines + "RECURRENCE-ID;TZID=" + c.tzid + ":20240310T100000").recurrence_id, c.expected);
  }
}

TEST(ReadVevent, Sequence) {
  struct Case {
    const char* value;
    // Blanks around the number are dropped and a sign is accepted, but the rest must be a number
    // as a whole: "1x" gives 0, not 1. Twenty nines do not fit in 64 bits and give 0 as well, not
    // a clamped value.
    std::int64_t expected;
  } cases[] = {{"3", 3}, {" -2 ", -2}, {"abc", 0}, {"", 0}, {"99999999999999999999", 0}, {"1x", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(read(std::string("DTSTART:20240310T090000\nSEQUENCE:") + c.value).sequence, c.expected);
  }
}

TEST(WriteVevent, FixedOrderAndUnknownsKeptInTheirOrder) {
  // The input is shuffled on purpose, so the order expected below can come only from the writer.
  // It also carries parameters the model does not hold, SENT-BY on the organizer and LANGUAGE on
  // the summary, and these are gone from the output.
  Event e = read(
      "X-B:2\nCATEGORIES:k\nLOCATION:Sala\nUID:u1\nBEGIN:X-THING\nA:1\nEND:X-THING\nSEQUENCE:2\n"
      "ORGANIZER;CN=Ana;SENT-BY=\"mailto:b@x\":mailto:ana@x.example\nDTSTART:20240310T090000Z\n"
      "X-A;LANGUAGE=es:1\nBEGIN:VALARM\nTRIGGER:-PT5M\nEND:VALARM\nBEGIN:VTODO\nEND:VTODO\n"
      "SUMMARY;LANGUAGE=es:Hola\nDTEND:20240310T100000Z\nDURATION:PT1H\nRDATE:20240311T090000Z,20240312T090000Z,"
      "20240313T090000Z\nRDATE;VALUE=PERIOD:20240301T090000Z/PT1H\nEXDATE:20240314T090000Z\n"
      "ATTENDEE;X-Z=1;RSVP=true;PARTSTAT=accepted;ROLE=CHAIR;CN=Bea;DELEGATED-FROM=\"mailto:c@x\":mailto:bea@x\n"
      "LAST-MODIFIED:20240102T000000Z\nCREATED:20240101T000000Z\nDESCRIPTION:d");
  // One RDATE line with three values is written as three lines, while the PERIOD form keeps its
  // own line and parameter. An attendee's known parameters come first in a fixed order with
  // PARTSTAT in upper case, and then the unknown ones in the order they were read: X-Z before
  // DELEGATED-FROM.
  EXPECT_EQ(lines_of(e), (std::vector<std::string>{
                             "UID:u1",
                             "DTSTAMP:20240102T000000Z",  // from LAST-MODIFIED
                             "DTSTART:20240310T090000Z",
                             "DTEND:20240310T100000Z",  // DURATION is not written beside it
                             "RDATE:20240311T090000Z",
                             "RDATE:20240312T090000Z",
                             "RDATE:20240313T090000Z",
                             "RDATE;VALUE=PERIOD:20240301T090000Z/PT1H",
                             "EXDATE:20240314T090000Z",
                             "SUMMARY:Hola",
                             "DESCRIPTION:d",
                             "LOCATION:Sala",
                             "ORGANIZER;CN=Ana:mailto:ana@x.example",
                             "ATTENDEE;CN=Bea;PARTSTAT=ACCEPTED;ROLE=CHAIR;RSVP=TRUE;X-Z=1;DELEGATED-FROM=mailto:c@x:"
                             "mailto:bea@x",
                             "SEQUENCE:2",
                             "CATEGORIES:k",
                             "CREATED:20240101T000000Z",
                             "LAST-MODIFIED:20240102T000000Z",
                             "X-B:2",
                             "X-A;LANGUAGE=es:1",
                         }));
  // Alarms are written before the other components, so VALARM moves ahead of X-THING although it
  // was read after it. X-THING and VTODO keep their order between themselves.
  auto written = ical::write_vevent(e);
  ASSERT_EQ(written.children.size(), 3u);
  EXPECT_EQ(written.children[0].name, "VALARM");
  EXPECT_EQ(written.children[1].name, "X-THING");
  EXPECT_EQ(written.children[2].name, "VTODO");
  expect_stable(e);
}

TEST(WriteVevent, OptionalLines) {
  // UID and SUMMARY are written even when empty. With no LAST-MODIFIED to borrow from, DTSTAMP
  // falls back to the epoch rather than to the current time, so the same event gives the same text
  // on each run. A SEQUENCE of 0 is left out.
  Event e = read("DTSTART;VALUE=DATE:20240510\nSEQUENCE:0\nDURATION:P2D");
  EXPECT_EQ(lines_of(e), (std::vector<std::string>{"UID:", "DTSTAMP:19700101T000000Z", "DTSTART;VALUE=DATE:20240510",
                                                    "DURATION:P2D", "SUMMARY:"}));
  // The four lines are UID, DTSTAMP, DTSTART and SUMMARY. The reader accepts a negative sequence,
  // but the writer drops it.
  EXPECT_EQ(lines_of(read("DTSTART:20240510T090000\nSEQUENCE:-2")).size(), 4u);  // no SEQUENCE, no DURATION

  Event r = read("DTSTART:20240510T090000\nRECURRENCE-ID;TZID=Europe/Berlin;RANGE=THISANDFUTURE:20240510T090000");
  // Index 2 also fixes the position: RECURRENCE-ID follows UID and DTSTAMP and comes before
  // DTSTART.
  EXPECT_EQ(lines_of(r)[2], "RECURRENCE-ID;TZID=Europe/Berlin;RANGE=THISANDFUTURE:20240510T090000");
}

TEST(Alarms, ReadAndWrite) {
  // An alarm needs a trigger that can be held as whole minutes or as an absolute time. A missing
  // ACTION becomes DISPLAY, and a missing DESCRIPTION is taken from the event's summary, here
  // "Cita". In the last row the first TRIGGER is unusable and the good one after it does not
  // rescue the alarm.
  struct Case {
    const char* name;
    const char* valarm;
    std::vector<std::string> written;  // the VALARM's lines; empty: carried as an extra component
  } cases[] = {
      {"seconds truncate toward zero", "TRIGGER:-PT30S", {"TRIGGER:PT0S", "ACTION:DISPLAY", "DESCRIPTION:Cita"}},
      {"related to the end", "TRIGGER;RELATED=end:PT5M\nACTION:audio\nDESCRIPTION:x\nX-A:1",
       {"TRIGGER;RELATED=END:PT5M", "ACTION:AUDIO", "DESCRIPTION:x", "X-A:1"}},
      {"absolute", "TRIGGER;VALUE=DATE-TIME:20240101T090000Z",
       {"TRIGGER;VALUE=DATE-TIME:20240101T090000Z", "ACTION:DISPLAY", "DESCRIPTION:Cita"}},
      {"absolute without VALUE", "TRIGGER:20240101T090000Z",
       {"TRIGGER;VALUE=DATE-TIME:20240101T090000Z", "ACTION:DISPLAY", "DESCRIPTION:Cita"}},
      {"months are no trigger", "TRIGGER:P1M\nACTION:DISPLAY", {}},
      {"no trigger", "ACTION:DISPLAY", {}},
      {"unreadable absolute", "TRIGGER;VALUE=DATE-TIME:x", {}},
      {"unreadable, with more", "DESCRIPTION:a\\, b\nX-A;P=1:x\nTRIGGER:P1M\nACTION:AUDIO\nTRIGGER:-PT5M", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text =
        std::string("DTSTART:20240310T090000\nSUMMARY:Cita\nBEGIN:VALARM\n") + c.valarm + "\nEND:VALARM";
    Event e = read(text);
    auto written = ical::write_vevent(e);
    ASSERT_EQ(written.children.size(), 1u);
    std::vector<std::string> lines;
    // Just the first parameter and its first value are shown, which is enough for the rows
    // compared as lines. The carried components are compared whole instead.
    for (const auto& p : written.children[0].properties)
      lines.push_back(p.name + (p.params.empty() ? "" : ";" + p.params[0].name + "=" + p.params[0].values[0]) + ":" +
                      p.value);
    if (c.written.empty()) {
      EXPECT_TRUE(e.alarms.empty());
      EXPECT_EQ(e.extra_components.size(), 1u);
      // Travels as it was read: nothing of it is taken for an alarm.
      EXPECT_EQ(e.extra_components[0], vevent(text).children.at(0));
      // Together with the check above, this ties input to output: the kept component equals a
      // fresh parse of the text, and the written one equals the kept one, with its parameters,
      // escapes and order.
      EXPECT_EQ(written.children[0], e.extra_components[0]);
    } else {
      EXPECT_EQ(lines, c.written);
    }
    expect_stable(e);
  }
  // Ninety seconds before the start is -1.5 minutes and becomes -1. Rounding down would give -2,
  // which is what this case rules out and what the -PT30S row, giving 0, shows in the same way.
  EXPECT_EQ(read("DTSTART:20240310T090000\nBEGIN:VALARM\nTRIGGER:-PT90S\nEND:VALARM").alarms.at(0).trigger,
            (Trigger{Trigger::Relative{-1, false}}));
  // display takes the minutes before the start as a positive number and stores them negated, the
  // sign a TRIGGER read from text has.
  EXPECT_EQ(Alarm::display(15).trigger, (Trigger{Trigger::Relative{-15, false}}));
  EXPECT_EQ(Alarm::display(15).action, "DISPLAY");
}

TEST(Attendees, Parameters) {
  // The first attendee has CN twice, and the first one counts. The second has a PARTSTAT from
  // outside the known set and an explicit RSVP=false, and the third has no parameters.
  Event e = read(
      "DTSTART:20240310T090000\n"
      "ATTENDEE;PARTSTAT=accepted;CN=A;CN=B;ROLE=OPT-PARTICIPANT;RSVP=TRUE:mailto:a@x\n"
      "ATTENDEE;PARTSTAT=IN-PROCESS;RSVP=false:mailto:b@x\n"
      "ATTENDEE:mailto:c@x");
  ASSERT_EQ(e.attendees.size(), 3u);
  EXPECT_EQ(e.attendees[0], (Attendee{"a@x", "A", PartStat::Accepted, "OPT-PARTICIPANT", true, {}}));
  EXPECT_EQ(e.attendees[1].partstat, PartStat::NeedsAction);
  EXPECT_FALSE(e.attendees[1].rsvp);
  EXPECT_EQ(e.attendees[2].partstat, PartStat::NeedsAction);
  // Index 5 is the second attendee, after UID, DTSTAMP, DTSTART, SUMMARY and the first attendee.
  // Unlike an unknown STATUS, the unknown PARTSTAT is not kept as text: it is written as
  // NEEDS-ACTION, and a false RSVP is not written.
  EXPECT_EQ(lines_of(e)[5], "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:b@x");

  // Case is ignored but blanks are not trimmed, so " ACCEPTED" falls back to NeedsAction. An
  // answer that is not understood thus counts as no answer yet, not as a yes.
  for (auto [text, p] : std::initializer_list<std::pair<const char*, PartStat>>{
           {"accepted", PartStat::Accepted}, {"DECLINED", PartStat::Declined}, {"Tentative", PartStat::Tentative},
           {"delegated", PartStat::Delegated}, {"NEEDS-ACTION", PartStat::NeedsAction},
           {" ACCEPTED", PartStat::NeedsAction}, {"", PartStat::NeedsAction}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(model::parse_partstat(text), p);
  }
}

// Addresses keep their form across any number of round trips.
TEST(Addresses, SurviveRoundTrips) {
  // Reading strips the mailto scheme and undoes percent escapes once. Writing puts the scheme back
  // and turns a percent sign into %25. So a%2540b is held as a%40b and written as a%2540b again,
  // where decoding twice would give a@b, another address. Text with a different scheme keeps its
  // escapes, and text with no scheme is taken for a mail address.
  struct Case {
    const char* name;
    // Raw control characters are dropped and blanks trimmed after that, so "urn:x", a control
    // character, a blank and another control character leave "urn:x". Where a row splits a literal
    // in two, as in "\x80" "b", it is because a hex escape takes in as many hex digits as follow
    // and would swallow the b.
    const char* value;
    const char* email;    // what the model holds
    const char* written;  // what the writer writes back
  } cases[] = {
      {"plain", "mailto:ana@x.example", "ana@x.example", "mailto:ana@x.example"},
      {"upper-case scheme, escaped character", "MAILTO:Ana%40X.example", "Ana@X.example", "mailto:Ana@X.example"},
      {"mixed-case scheme", "Mailto:ana@x.example", "ana@x.example", "mailto:ana@x.example"},
      {"another scheme", "urn:uuid:6f1a-22", "urn:uuid:6f1a-22", "urn:uuid:6f1a-22"},
      {"another scheme, escapes kept", "http://x.example/a%20b", "http://x.example/a%20b", "http://x.example/a%20b"},
      {"no scheme", "ana@x.example", "ana@x.example", "mailto:ana@x.example"},
      {"decoded once", "mailto:a%2540b", "a%40b", "mailto:a%2540b"},
      {"malformed escape", "mailto:a%zz%4", "a%zz%4", "mailto:a%25zz%254"},
      // Escapes that decode to control characters stay undecoded: a CR LF
      // must never reach an address that a mail hand-off will use.
      {"control characters stay escaped", "mailto:a%0D%0Ab%01c", "a%0D%0Ab%01c", "mailto:a%250D%250Ab%2501c"},
      {"raw CR dropped", "mailto:a\rb@x", "ab@x", "mailto:ab@x"},
      {"not UTF-8", "mailto:a%FFb", "a\uFFFDb", "mailto:a\uFFFDb"},
      {"blanks", "  mailto: %20ana@x ", "ana@x", "mailto:ana@x"},
      {"raw bytes that are not UTF-8", "mailto:a\x80" "b", "a\uFFFDb", "mailto:a\uFFFDb"},
      {"another scheme with a control character", "urn:x\x01y", "urn:xy", "urn:xy"},
      {"another scheme ending in a blank between control characters", "urn:x\x01 \x01", "urn:x", "urn:x"},
      // Long addresses, with the one byte that needs care early, late or in
      // the middle of them.
      {"long, escape first", "mailto:%41na.maria@long.example", "Ana.maria@long.example",
       "mailto:Ana.maria@long.example"},
      {"long, escape last", "mailto:ana.maria@long.exampl%65", "ana.maria@long.example",
       "mailto:ana.maria@long.example"},
      {"long, control character late", "mailto:ana.maria@long.exam\x01ple", "ana.maria@long.example",
       "mailto:ana.maria@long.example"},
      {"long, DEL last", "mailto:ana.maria@long.example.org\x7F", "ana.maria@long.example.org",
       "mailto:ana.maria@long.example.org"},
      {"long, not UTF-8 late", "mailto:ana.maria@long.ex\x80mple", "ana.maria@long.ex\uFFFDmple",
       "mailto:ana.maria@long.ex\uFFFDmple"},
      {"longer, escape in the middle", "mailto:abcdefghijklmnop%41bcdefghijklmnopqrstu@x",
       "abcdefghijklmnopAbcdefghijklmnopqrstu@x", "mailto:abcdefghijklmnopAbcdefghijklmnopqrstu@x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The function is checked alone first and then through ORGANIZER and ATTENDEE, so a reader
    // that treated the two properties differently would show up.
    EXPECT_EQ(ical::mailto_address(c.value), c.email);
    Event e = read(std::string("DTSTART:20240310T090000\nORGANIZER:") + c.value + "\nATTENDEE:" + c.value);
    ASSERT_TRUE(e.organizer);
    EXPECT_EQ(e.organizer->email, c.email);
    EXPECT_EQ(e.attendees.at(0).email, c.email);
    auto written = ical::write_vevent(e);
    EXPECT_EQ(written.find("ORGANIZER")->value, c.written);
    EXPECT_EQ(written.find("ATTENDEE")->value, c.written);
    EXPECT_EQ(written.to_ical().find_first_of("\x01"), std::string::npos);
    // A row that decoded %0D%0A into a real line break would fail here as well as in the
    // comparison with the expected address.
    EXPECT_EQ(e.organizer->email.find_first_of("\r\n\x01"), std::string::npos);
    expect_stable(e);
  }
}

// A lone CR is no line break to the reader, so it can sit inside a value.
// Written as the "\n" escape, an upper-cased value would come back as "\N".
TEST(WriteVevent, RawBreaksInUpperCaseValuesBecomeBlanks) {
  Event e = read("DTSTART:20240310T090000\nSTATUS:can\rcelled\nBEGIN:VALARM\nTRIGGER:-PT5M\nACTION:a\rb\nEND:VALARM");
  // The model keeps the CR as it came and only raises the letters to upper case. The blank appears
  // on writing, so the event read back holds "CAN CELLED" and from then on no longer changes.
  EXPECT_EQ(e.status, "CAN\rCELLED");
  auto written = ical::write_vevent(e);
  EXPECT_EQ(written.find("STATUS")->value, "CAN CELLED");
  EXPECT_EQ(written.children.at(0).find("ACTION")->value, "A B");
}

TEST(EventLength, Cases) {
  // DTEND is exclusive, so the 10th to the 13th is three days, yet an all-day event lasts at least
  // one. Madrid's clocks go forward on 31 March 2024: P1D from 09:00 on the 30th ends at 09:00 the
  // next day, 23 hours later, while PT24H is 24 real hours. An end before the start counts as 0,
  // but a negative DURATION stays negative. Across zones, 09:00 in Berlin in May is 07:00 UTC,
  // which gives 2 hours.
  struct Case {
    const char* name;
    const char* lines;
    seconds expected;
  } cases[] = {
      {"all-day, same day", "DTSTART;VALUE=DATE:20240510\nDTEND;VALUE=DATE:20240510", 86'400s},
      {"all-day, three days", "DTSTART;VALUE=DATE:20240510\nDTEND;VALUE=DATE:20240513", 3 * 86'400s},
      {"all-day without end", "DTSTART;VALUE=DATE:20240510", 86'400s},
      {"timed without end", "DTSTART:20240510T090000", 0s},
      {"duration as written", "DTSTART:20240510T090000\nDURATION:-PT5M", -300s},
      {"a nominal day across the change", "DTSTART:20240330T090000\nDURATION:P1D", 23h},
      {"exact hours across the change", "DTSTART:20240330T090000\nDURATION:PT24H", 24h},
      {"end before start", "DTSTART:20240510T090000\nDTEND:20240510T080000", 0s},
      {"across zones", "DTSTART;TZID=Europe/Berlin:20240510T090000\nDTEND:20240510T090000Z", 2h},
      {"across the change to summer time", "DTSTART:20240331T000000\nDTEND:20240331T040000", 3h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.lines).length(madrid()), c.expected);
  }
}

TEST(EventFindAttendee, IgnoresAsciiCaseAndTakesListOrder) {
  Event e = read("DTSTART:20240310T090000\nATTENDEE;CN=1:mailto:Ana@X.example\nATTENDEE;CN=2:mailto:bea@x");
  // The ids are given in the opposite order to the attendees, and both match. The result must be
  // the attendee who comes first in the event, so the order in which a user's own addresses are
  // listed does not matter.
  std::vector<std::string> ids = {"bea@x", "ana@x.EXAMPLE"};
  ASSERT_NE(e.find_attendee(ids), nullptr);
  EXPECT_EQ(e.find_attendee(ids)->name, "1");
  // No ids means no match, reported as a null pointer, so callers have to check before using the
  // result.
  EXPECT_EQ(e.find_attendee(std::vector<std::string>{}), nullptr);
  EXPECT_EQ(e.find_attendee(std::vector<std::string>{"carla@x"}), nullptr);
}

TEST(EventCreate, SetsTheFourValues) {
  When s = When::floating(local_days(year{2024} / 5 / 10) + 9h), t = When::floating(local_days(year{2024} / 5 / 10) + 10h);
  Event e = Event::create("u", s, t, "Cita");
  // Comparing with a default event that has four fields set also proves that create leaves the
  // other fields at their defaults.
  Event expected;
  expected.uid = "u";
  expected.start = s;
  expected.end = t;
  expected.summary = "Cita";
  EXPECT_EQ(e, expected);
  Event copy = e;
  copy.extra_properties.emplace_back("X-A", "1");
  EXPECT_TRUE(e.extra_properties.empty());  // copies are deep
}

// 8-4-4-4-12 lower-case hexadecimal, version 4, RFC 4122 variant, the domain.
bool is_uid_form(const std::string& uid) {
  const std::string_view kDomain = "@ostrelsystems.com";
  // The size is checked first because the loop and the last line index up to position 35 without
  // checks of their own.
  if (uid.size() != 36 + kDomain.size() || !uid.ends_with(kDomain)) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = uid[i];
    // One comparison catches both mistakes, a dash where a digit belongs and a digit where a dash
    // belongs.
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Position 14 opens the third group and holds the version. Position 19 opens the fourth, whose
  // top two bits must be 1 and 0, which leaves the digits 8, 9, a and b.
  return uid[14] == '4' && std::string_view("89ab").find(uid[19]) != std::string_view::npos;
}

TEST(NewUid, RandomVersion4UuidAtTheMakersDomain) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string uid = model::new_uid();
    EXPECT_TRUE(is_uid_form(uid)) << uid;
    seen.insert(uid);
  }
  // The set folds repeats together, so a count below 100 means that some uid was handed out twice.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
