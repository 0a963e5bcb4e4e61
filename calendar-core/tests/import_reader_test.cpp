// The import's one-VEVENT-at-a-time reader against the whole-document
// reading it replaces: the same parts, in the same order, with the same
// repairs, for damaged and odd texts and for every file of a third-party
// test corpus.
#include "engine/import_reader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ical/ical.h"

namespace {

// What a part is, as text: the model's equality would compare the zones a
// file's VTIMEZONE gave by identity.
std::vector<std::string> texts_of(const std::vector<VCalendar>& parts) {
  std::vector<std::string> out;
  for (const VCalendar& part : parts) out.push_back(ical::write_vcalendar(part));
  return out;
}

// Reads the text both ways and compares everything the preview takes.
void expect_same_reading(const std::string& text) {
  auto tree = ical::parse_recovering(text);
  auto streamed = ImportReader::read(text);
  // Fatal, because everything below dereferences both results or takes both errors, which is valid
  // only when the two readers ended the same way.
  ASSERT_EQ(static_cast<bool>(tree), static_cast<bool>(streamed));
  if (!tree) {
    EXPECT_EQ(tree.error(), streamed.error());
    return;
  }
  const VCalendar whole = ical::read_calendar(tree->root);
  // The reference splits all events at once, so its parts and its set_aside count are what the
  // totals gathered group by group must come to.
  VCalendar::Split expected = VCalendar::split_by_uid_counted(whole);
  std::vector<VCalendar> parts;
  std::size_t set_aside = 0;
  // Groups are taken by ascending index and their parts joined end to end, so the comparison
  // covers the order across groups as well as the content of each part. set_aside is reported per
  // group and has to add up to the figure for the whole document.
  for (std::size_t i = 0; i < streamed->group_count(); ++i) {
    VCalendar::Split one = streamed->take_group(i);
    set_aside += one.set_aside;
    for (VCalendar& part : one.parts) parts.push_back(std::move(part));
  }
  EXPECT_EQ(texts_of(parts), texts_of(expected.parts));
  EXPECT_EQ(set_aside, expected.set_aside);
  EXPECT_EQ(streamed->damage(), tree->damage);
  EXPECT_EQ(streamed->method(), whole.method);
  EXPECT_EQ(streamed->event_count(), whole.events.size());
  // The first UID goes by position, while the lead below goes by kind. In the first case of the
  // table, with events in file order, the first UID is s, from an override, but the lead is t, the
  // first event without a RECURRENCE-ID.
  EXPECT_EQ(streamed->first_uid(), whole.events.empty() ? std::string() : whole.events.front().uid);
  // The lead stands for the document: its first master, else its first event.
  ASSERT_EQ(streamed->lead().events.size(), whole.events.empty() ? 0u : 1u);
  if (!whole.events.empty()) {
    // An event without a RECURRENCE-ID counts as a master here. A text with overrides only has
    // none, and the front event takes its place; the enclosing check guarantees that there is one.
    auto master = std::find_if(whole.events.begin(), whole.events.end(), [](const Event& e) { return !e.recurrence_id; });
    const Event& lead = master != whole.events.end() ? *master : whole.events.front();
    // The expected lead is a calendar of that single event plus the document's METHOD, set by hand
    // after from_event. It is compared as written text, for the same reason as the parts.
    EXPECT_EQ(ical::write_vcalendar(streamed->lead()), ical::write_vcalendar([&] {
                VCalendar one = VCalendar::from_event(lead);
                one.method = whole.method;
                return one;
              }()));
  }
}

TEST(ImportReader, GivesThePartsOfTheWholeDocumentReading) {
  // A fixed offset of +03:00, so 10:00 in this zone is 07:00 UTC. The case that uses it places it
  // after the events, so a reader going through the text one event at a time has not yet met the
  // definition when it reaches them.
  const char* zone =
      "BEGIN:VTIMEZONE\nTZID:Hora de Marte\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0300\n"
      "TZOFFSETTO:+0300\nEND:STANDARD\nEND:VTIMEZONE\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"overrides before and after their master, two series interleaved",
       "BEGIN:VCALENDAR\nMETHOD:publish\n"
       "BEGIN:VEVENT\nUID:s\nRECURRENCE-ID:20250103T100000Z\nDTSTART:20250103T110000Z\nSUMMARY:antes\nEND:VEVENT\n"
       "BEGIN:VEVENT\nUID:t\nDTSTART:20250101T090000Z\nEND:VEVENT\n"
       "BEGIN:VEVENT\nUID:s\nDTSTART:20250101T100000Z\nRRULE:FREQ=DAILY\nSUMMARY:serie\nEND:VEVENT\n"
       "BEGIN:VEVENT\nUID:s\nRECURRENCE-ID:20250105T100000Z\nDTSTART:20250105T120000Z\nEND:VEVENT\n"
       "END:VCALENDAR\n"},
      {"duplicates of one occurrence, the later one of a higher sequence",
       "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:d\nDTSTART:20250101T100000Z\nSUMMARY:uno\nEND:VEVENT\n"
       "BEGIN:VEVENT\nUID:d\nDTSTART:20250101T100000Z\nSEQUENCE:2\nSUMMARY:dos\nEND:VEVENT\nEND:VCALENDAR\n"},
      {"events without a UID, and one that does not read, sharing a UID with a later one",
       "BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:20250101T100000Z\nEND:VEVENT\n"
       "BEGIN:VEVENT\nUID:x\nSUMMARY:sin inicio\nEND:VEVENT\n"
       "BEGIN:VEVENT\nUID:y\nDTSTART:20250102T100000Z\nEND:VEVENT\n"
       "BEGIN:VEVENT\nDTSTART:20250103T100000Z\nEND:VEVENT\n"
       "BEGIN:VEVENT\nUID:x\nDTSTART:20250104T100000Z\nEND:VEVENT\nEND:VCALENDAR\n"},
      {"a zone only the file describes, given after the events that use it",
       std::string("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:m\nDTSTART;TZID=Hora de Marte:20250101T100000\nEND:VEVENT\n"
                   "BEGIN:VEVENT\nUID:n\nDTSTART:20250101T100000Z\nEND:VEVENT\n") +
           zone + "END:VCALENDAR\n"},
      {"events outside any calendar, before and after it",
       "BEGIN:VEVENT\nUID:a\nDTSTART:20250101T100000Z\nEND:VEVENT\n"
       "BEGIN:VCALENDAR\nMETHOD:REQUEST\nBEGIN:VEVENT\nUID:b\nDTSTART:20250101T100000Z\nEND:VEVENT\nEND:VCALENDAR\n"
       "BEGIN:VEVENT\nUID:a\nRECURRENCE-ID:20250101T100000Z\nDTSTART:20250101T110000Z\nEND:VEVENT\n"},
      {"two calendars: the second lends its events, not its method",
       "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\nDTSTART:20250101T100000Z\nEND:VEVENT\nEND:VCALENDAR\n"
       "BEGIN:VCALENDAR\nMETHOD:CANCEL\nBEGIN:VEVENT\nUID:a\nRECURRENCE-ID:20250101T100000Z\n"
       "DTSTART:20250101T100000Z\nEND:VEVENT\nEND:VCALENDAR\n"},
      {"damaged: an event without END, a stray END, an alarm closed by its event's END",
       "BEGIN:VCALENDAR\nEND:VTODO\nBEGIN:VEVENT\nUID:a\nDTSTART:20250101T100000Z\n"
       "BEGIN:VEVENT\nUID:b\nDTSTART:20250101T100000Z\nBEGIN:VALARM\nTRIGGER:-PT5M\nACTION:DISPLAY\nEND:VEVENT\n"
       "BEGIN:VEVENT\nUID:c\nDTSTART:20250101T100000Z\n"},
      {"only overrides, the master never given",
       "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:o\nRECURRENCE-ID:20250101T100000Z\nDTSTART:20250101T100000Z\nEND:VEVENT\n"
       "BEGIN:VEVENT\nUID:o\nRECURRENCE-ID:20250102T100000Z\nDTSTART:20250102T100000Z\nEND:VEVENT\nEND:VCALENDAR\n"},
      {"nothing complete", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\n"},
      {"not a calendar", "hola\n"},
      {"an empty calendar", "BEGIN:VCALENDAR\nEND:VCALENDAR\n"},
  };
  for (const auto& [name, text] : cases) {
    // The case name goes into failure messages from the helper. A fatal check in there leaves only
    // the helper, so the remaining cases still run.
    SCOPED_TRACE(name);
    expect_same_reading(text);
  }
}

TEST(ImportReader, ReadsEveryFileOfPythonIcalendarsTestDataAsTheWholeDocument) {
  const std::filesystem::path folder = "/usr/lib/python3/dist-packages/icalendar/tests";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << folder << " is absent (python3-icalendar)";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() != ".ics") continue;
    SCOPED_TRACE(entry.path().string());
    // Binary mode hands over the bytes as stored, so the line endings of the file reach both
    // readers untouched.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    expect_same_reading(text.str());
    ++files;
  }
  // Without this, a folder holding no .ics file would pass with nothing compared.
  EXPECT_GT(files, 0u);
}

// The streamed tree reading hands out exactly the children the whole tree
// holds, and keeps the root's own properties.
TEST(ImportReader, StreamedTreeHandsOutTheRootsChildrenInOrder) {
  // The texts vary what surrounds the root: another component type among its children, an event
  // ahead of the calendar, a calendar closed while an event and its alarm are still open, and a
  // second calendar begun inside an unclosed one.
  const std::vector<std::string> texts = {
      "BEGIN:VCALENDAR\nX-A:1\nBEGIN:VEVENT\nUID:a\nEND:VEVENT\nBEGIN:VTODO\nUID:t\nEND:VTODO\nEND:VCALENDAR\n",
      "BEGIN:VEVENT\nUID:a\nEND:VEVENT\nBEGIN:VCALENDAR\nX-B:2\nBEGIN:VEVENT\nUID:b\nEND:VEVENT\nEND:VCALENDAR\n",
      "BEGIN:VCALENDAR\nX-C:3\nBEGIN:VEVENT\nUID:a\nBEGIN:VALARM\nEND:VCALENDAR\nBEGIN:VEVENT\nUID:z\nEND:VEVENT\n",
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\nEND:VEVENT\nBEGIN:VCALENDAR\nX-D:4\nBEGIN:VEVENT\nUID:b\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto whole = ical::parse_recovering(text);
    ASSERT_TRUE(whole);
    std::vector<ical::Component> children;
    // The callback moves each component it is given into the vector, so the list records the order
    // of the calls.
    auto streamed = ical::parse_recovering_streamed(text, [&](ical::Component&& c) { children.push_back(std::move(c)); });
    ASSERT_TRUE(streamed);
    EXPECT_EQ(children, whole->root.children);
    // The equality above would still hold if the root also kept its children, so their absence is
    // checked on its own.
    EXPECT_TRUE(streamed->root.children.empty());
    EXPECT_EQ(streamed->root.properties, whole->root.properties);
    EXPECT_EQ(streamed->damage, whole->damage);
  }
}

}  // namespace
