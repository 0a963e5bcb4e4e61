// Join links: where they are looked for, and which links count.
#include "ical/meeting.h"

#include <gtest/gtest.h>

#include "model_test_support.h"

namespace {

// Adds the DTSTART line and reads the rest as content lines of one VEVENT. In the tables "\n"
// therefore starts a new property, while "\\n" is the iCalendar escape for a line break inside a
// value.
std::optional<std::string> link_of(std::string_view lines) {
  return meeting::join_link(model_test::read(std::string("DTSTART:20240101T090000Z\n") + std::string(lines)));
}

TEST(IsMeetingLink, OnlyTheServicesOwnHosts) {
  struct Case {
    const char* word;
    bool expected;
  } cases[] = {
      {"https://meet.google.com/abc-defg-hij", true},
      {"https://teams.microsoft.com/l/meetup-join/x", true},
      {"https://teams.live.com/meet/123", true},
      {"https://zoom.us/j/123", true},
      {"https://us02web.zoom.us/j/123?pwd=x", true},
      {"https://ostrelsystems.com/talk/sala-7", true},
      {"zenttalk:sala-7", true},
      {"https://whereby.com/equipo", true},
      {"https://meet.jit.si/Equipo", true},
      {"https://meet.google.com:443/abc", true},
      {"https://meet.google.com", true},
      {"http://meet.google.com/abc", false},                 // not encrypted
      {"https://evil.example/meet.google.com/x", false},     // the name in a path
      {"https://zoom.us.evil.example/", false},              // a look-alike host
      {"https://evilzoom.us/j/1", false},                    // not below zoom.us
      {"https://meet.google.com@evil.example/x", false},     // the name as user information
      {"https://evil.example?meet.google.com", false},
      {"https://evil.example#zoom.us", false},
      {"https://evil.example\\.zoom.us/", false},            // a backslash some read as a slash
      {"https://ostrelsystems.com/other/talk/x", false},     // not the meeting path
      {"https://calendar.example/zenttalk:x", false},
      {"ftp://meet.google.com/x", false},
  };
  // The word is printed on failure because the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(meeting::is_meeting_link(c.word), c.expected) << c.word;
}

// The rows fix two orders. Between kinds of property the rank decides, wherever they stand in the
// event: X-ZUMBREL-JOIN beats an earlier DESCRIPTION, and URL beats an earlier LOCATION. Among
// extension properties the first in the document wins. A candidate whose host does not count is
// passed over and the search goes on. SUMMARY is not searched.
TEST(JoinLink, CandidatesAndWords) {
  struct Case {
    const char* name;
    const char* lines;
    // No value means that no property gave a link that counts; the text found is never returned as
    // a doubtful link.
    std::optional<std::string> expected;
  } cases[] = {
      {"room and a link in parentheses", "LOCATION:Sala 3 (https://zoom.us/j/123).",
       "https://zoom.us/j/123"},
      {"the first link of a description", "DESCRIPTION:Zoom: https://zoom.us/j/1\\nMeet: https://meet.google.com/a",
       "https://zoom.us/j/1"},
      {"join property before the description",
       "DESCRIPTION:https://zoom.us/j/1\nX-ZUMBREL-JOIN:https://meet.google.com/a", "https://meet.google.com/a"},
      {"extension properties in document order",
       "X-MICROSOFT-SKYPETEAMSMEETINGURL:https://teams.microsoft.com/l/1\nCONFERENCE:https://meet.google.com/a",
       "https://teams.microsoft.com/l/1"},
      {"unlisted host in CONFERENCE is passed over",
       "CONFERENCE;VALUE=URI:https://video.example/r/1\nURL:https://whereby.com/x", "https://whereby.com/x"},
      {"URL before LOCATION", "LOCATION:https://meet.jit.si/a\nURL:https://zoom.us/j/2", "https://zoom.us/j/2"},
      {"quotes and angle brackets end words", "DESCRIPTION:<a href=\"https://meet.google.com/q\">unirse</a>",
       "https://meet.google.com/q"},
      {"trailing punctuation", "DESCRIPTION:ver https://meet.jit.si/Equipo;,. gracias", "https://meet.jit.si/Equipo"},
      {"Unicode blanks end words", "LOCATION:sala\u00A0https://zoom.us/j/9\u3000más", "https://zoom.us/j/9"},
      {"the talk scheme", "LOCATION:zenttalk:abc", "zenttalk:abc"},
      {"a look-alike is no link", "LOCATION:https://zoom.us.evil.example/j/1", std::nullopt},
      {"plain http is no link", "DESCRIPTION:http://zoom.us/j/1", std::nullopt},
      {"nothing", "SUMMARY:https://zoom.us/j/1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The link is compared whole, so a closing parenthesis, quote or full stop left on its end
    // fails the row.
    EXPECT_EQ(link_of(c.lines), c.expected);
  }
}

}  // namespace
