// The attendee forms sent to Google Calendar and Microsoft Graph.
#include "ical/attendee_json.h"

#include <gtest/gtest.h>

namespace {

// Pins the exact JSON text that an attendee becomes for each service, with one table of rows per
// form and a last test for the list forms. The rows differ only in name, answer and role; the
// address and the extra X-A parameter are the same in each, and no expected text carries that
// parameter. Because dump() output is compared as text, the order of members and the absence of a
// member count as much as the values.
Attendee person(std::string name, PartStat p, std::string role) {
  return Attendee{"ana@x.example", std::move(name), p, std::move(role), true, {ical::Param{"X-A", {"1"}}}};
}

// An empty name leaves displayName out. The lower-case role in the delegated row adds no
// "optional" member, so the role text is matched by case.
TEST(GoogleAttendeeJson, Table) {
  struct Case {
    const char* name;
    Attendee attendee;
    const char* json;
  } cases[] = {
      {"accepted, named, optional", person("Ana", PartStat::Accepted, "OPT-PARTICIPANT"),
       R"({"email":"ana@x.example","responseStatus":"accepted","displayName":"Ana","optional":true})"},
      {"declined", person("", PartStat::Declined, ""), R"({"email":"ana@x.example","responseStatus":"declined"})"},
      {"tentative", person("", PartStat::Tentative, "REQ-PARTICIPANT"),
       R"({"email":"ana@x.example","responseStatus":"tentative"})"},
      {"delegated is not answered", person("", PartStat::Delegated, "opt-participant"),
       R"({"email":"ana@x.example","responseStatus":"needsAction"})"},
      {"needs action", person("", PartStat::NeedsAction, "CHAIR"),
       R"({"email":"ana@x.example","responseStatus":"needsAction"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(attendee_json::google_attendee_json(c.attendee).dump(), c.json) << c.name;
}

// Here an empty name is still written, as an empty string, and the attendee's answer appears
// nowhere in the expected text.
TEST(GraphAttendeeJson, Table) {
  struct Case {
    const char* name;
    Attendee attendee;
    const char* json;
  } cases[] = {
      {"optional", person("Ana", PartStat::Accepted, "OPT-PARTICIPANT"),
       R"({"emailAddress":{"address":"ana@x.example","name":"Ana"},"type":"optional"})"},
      {"no name, required", person("", PartStat::Declined, "REQ-PARTICIPANT"),
       R"({"emailAddress":{"address":"ana@x.example","name":""},"type":"required"})"},
      {"lower-case role is required", person("", PartStat::Tentative, "opt-participant"),
       R"({"emailAddress":{"address":"ana@x.example","name":""},"type":"required"})"},
      {"no role", person("", PartStat::NeedsAction, ""),
       R"({"emailAddress":{"address":"ana@x.example","name":""},"type":"required"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(attendee_json::graph_attendee_json(c.attendee).dump(), c.json) << c.name;
}

TEST(AttendeeLists, KeepOrderAndMayBeEmpty) {
  std::vector<Attendee> none;
  EXPECT_EQ(attendee_json::google_attendees_json(none).dump(), "[]");
  EXPECT_EQ(attendee_json::graph_attendees_json(none).dump(), "[]");
  std::vector<Attendee> two = {person("A", PartStat::Accepted, ""), person("B", PartStat::Declined, "")};
  // A second address tells the two entries apart, so a swapped order would show.
  two[1].email = "bea@x";
  auto g = attendee_json::google_attendees_json(two);
  // Stops the test before g[1] is read from a shorter array.
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[1]["email"], "bea@x");
  EXPECT_EQ(attendee_json::graph_attendees_json(two)[0]["emailAddress"]["name"], "A");
}

}  // namespace
