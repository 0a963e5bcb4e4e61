// Invitations: recognising one addressed to the user, and the iTIP reply.
#include "ical/itip.h"

#include <gtest/gtest.h>

#include "model_test_support.h"

namespace {

// The second address has mixed case and the tests write both in other cases, so matching must not
// depend on it.
const std::vector<std::string> kMe = {"yo@x.example", "Otra@X.example"};

// A null method leaves METHOD unset; the cases named publish cover both that and an explicit
// PUBLISH.
VCalendar calendar(const char* method, std::string_view event_lines) {
  VCalendar d;
  if (method) d.method = method;
  d.events.push_back(model_test::read(event_lines));
  return d;
}

// A REQUEST counts unless the user organises it, even with no ATTENDEE line. With PUBLISH or no
// METHOD, the user must be an attendee who has not answered. REPLY and CANCEL do not count.
TEST(IsInvitationFor, Table) {
  struct Case {
    const char* name;
    const char* method;
    const char* lines;
    bool expected;
  } cases[] = {
      {"request", "REQUEST", "DTSTART:20240101T090000Z\nORGANIZER:mailto:jefa@x", true},
      {"request organised by me", "REQUEST", "DTSTART:20240101T090000Z\nORGANIZER:mailto:OTRA@x.example", false},
      {"publish, I have not answered", nullptr,
       "DTSTART:20240101T090000Z\nATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:yo@x.example", true},
      {"publish, no status means not answered", "PUBLISH", "DTSTART:20240101T090000Z\nATTENDEE:mailto:YO@x.example",
       true},
      {"publish, accepted", nullptr, "DTSTART:20240101T090000Z\nATTENDEE;PARTSTAT=ACCEPTED:mailto:yo@x.example",
       false},
      {"publish, not an attendee", nullptr, "DTSTART:20240101T090000Z\nATTENDEE:mailto:otro@x", false},
      {"reply", "REPLY", "DTSTART:20240101T090000Z\nATTENDEE:mailto:yo@x.example", false},
      {"cancel", "CANCEL", "DTSTART:20240101T090000Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(itip::is_invitation_for(calendar(c.method, c.lines), kMe), c.expected);
  }
  // No events means nothing to answer, even with a METHOD that would otherwise count.
  VCalendar empty;
  empty.method = "REQUEST";
  EXPECT_FALSE(itip::is_invitation_for(empty, kMe));

  // The master decides, wherever it stands among the overrides.
  VCalendar series = calendar("REQUEST", "DTSTART:20240102T090000Z\nRECURRENCE-ID:20240102T090000Z\n"
                                         "ORGANIZER:mailto:jefa@x");
  // The override alone would give true, like the first row of the table. The master added after it
  // is organised by the user and turns the result to false.
  series.events.push_back(model_test::read("DTSTART:20240101T090000Z\nORGANIZER:mailto:yo@x.example"));
  EXPECT_FALSE(itip::is_invitation_for(series, kMe));
}

const tz::Instant kNow = date::sys_days(date::year{2024} / 2 / 1) + std::chrono::hours(8);

// Writes the reply and parses it again, so the tests look at what a recipient would read from the
// text. The name is fixed and shows up only where the event has no entry for the address.
VCalendar reply_to(std::string_view lines, std::string_view address, PartStat answer, std::string_view comment) {
  Event e = model_test::read(lines);
  auto parsed = ical::parse_calendar(itip::build_itip_reply(e, address, "Yo Misma", answer, comment, kNow));
  EXPECT_TRUE(parsed);
  EXPECT_EQ(parsed->events.size(), 1u);
  return parsed ? *parsed : VCalendar{};
}

// Carries many properties that a reply must leave out, such as the recurrence rule, the
// description and the alarm, plus a second attendee.
constexpr const char* kRequest =
    "UID:s@x\nDTSTART;TZID=Europe/Berlin:20240310T090000\nDTEND;TZID=Europe/Berlin:20240310T100000\n"
    "RRULE:FREQ=DAILY\nRDATE:20240401T090000Z\nEXDATE:20240311T080000Z\nSUMMARY:Serie\nDESCRIPTION:d\n"
    "LOCATION:l\nURL:https://x\nSTATUS:CONFIRMED\nTRANSP:OPAQUE\nCLASS:PUBLIC\nCOLOR:red\nCATEGORIES:c\n"
    "SEQUENCE:3\nCREATED:20240101T000000Z\nLAST-MODIFIED:20240101T000000Z\nX-A:1\n"
    "ORGANIZER;CN=Jefa:mailto:jefa@x\nATTENDEE;CN=Otro:mailto:otro@x\n"
    "ATTENDEE;CN=Yo;ROLE=OPT-PARTICIPANT;RSVP=TRUE;X-NUM-GUESTS=1:mailto:YO@x.example\n"
    "BEGIN:VALARM\nTRIGGER:-PT5M\nEND:VALARM\nBEGIN:X-C\nEND:X-C";

TEST(BuildItipReply, CopiesOnlyWhatIdentifiesTheEvent) {
  VCalendar r = reply_to(kRequest, "yo@x.example", PartStat::Accepted, "  Allí estaré, seguro  ");
  EXPECT_EQ(r.method, "REPLY");
  const Event& e = r.events[0];
  // Starts from an empty event and sets only what may appear, so the full comparison below fails
  // on any extra field the reply copies.
  Event expected;
  expected.uid = "s@x";
  expected.start = model_test::read(kRequest).start;
  expected.end = model_test::read(kRequest).end;
  expected.summary = "Serie";
  expected.organizer = Organizer{"jefa@x", "Jefa"};
  expected.sequence = 3;
  expected.dtstamp = kNow;
  // The user's own entry, as it was, with the answer and without RSVP.
  expected.attendees = {Attendee{"YO@x.example", "Yo", PartStat::Accepted, "OPT-PARTICIPANT", false,
                                 {ical::Param{"X-NUM-GUESTS", {"1"}}}}};
  // The outer spaces are trimmed and the comma is escaped, since the property holds its value as
  // it stands in the text.
  expected.extra_properties = {ical::Property("COMMENT", "Allí estaré\\, seguro")};
  EXPECT_EQ(e, expected);
  ASSERT_EQ(r.timezones.size(), 1u);  // the zone the reply uses is described
  EXPECT_EQ(r.timezones[0].find("TZID")->value, "Europe/Berlin");
}

TEST(BuildItipReply, OverridesDurationsStrangersAndBlankComments) {
  VCalendar r = reply_to(
      "UID:s@x\nRECURRENCE-ID;RANGE=THISANDFUTURE:20240311T090000Z\nDTSTART:20240311T100000Z\nDURATION:PT30M\n"
      "SUMMARY:Una",
      "nueva@x", PartStat::Declined, " \t ");
  const Event& e = r.events[0];
  EXPECT_EQ(e.recurrence_id, When::utc(date::sys_days(date::year{2024} / 3 / 11) + std::chrono::hours(9)));
  // The range is dropped, so the answer names a single occurrence.
  EXPECT_FALSE(e.this_and_future);
  EXPECT_EQ(e.duration, Duration::exactly(std::chrono::minutes(30)));
  EXPECT_FALSE(e.recurrence_rule);
  // With no entry to copy, a new one is made from the address and name given, with an empty role.
  EXPECT_EQ(e.attendees, (std::vector<Attendee>{Attendee{"nueva@x", "Yo Misma", PartStat::Declined, "", false, {}}}));
  EXPECT_TRUE(e.extra_properties.empty());  // no COMMENT
  // The times are all in UTC, so no VTIMEZONE has to go along.
  EXPECT_TRUE(r.timezones.empty());
}

}  // namespace
