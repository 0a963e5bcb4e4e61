// Whole objects (a master with its overrides) against an independent peer,
// python-recurring-ical-events, on crafted calendars. Where this calendar
// decides otherwise on purpose (an override whose occurrence the master
// excludes is not shown) the unit tests hold the case instead.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ical/document.h"
#include "ical/recur.h"

namespace {

// Expands the same calendar text twice, once through a Python script run as a child process and
// once through this library, and requires the same list of starts in epoch seconds. Each case
// names a window in UTC; peer_starts passes the text through temporary files, while our_starts
// parses it, groups it by UID and expands each object. If Python or its package is missing the
// test is skipped, not failed.
constexpr const char* kPeer = "/usr/bin/python3";

// An empty list can be a real answer or a peer that failed, so ran tells them apart and must be
// read before the result is used.
std::vector<std::int64_t> peer_starts(const std::string& ics, const char* from, const char* to, bool& ran) {
  // The process id keeps test processes running at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / fmt::format("recur-object-{}", ::getpid());
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "in.ics") << ics; }
  // Error output goes into the same file as the starts, so a message from the peer reaches the
  // parsing below, where a line that does not begin with a number clears ran.
  std::string cmd = fmt::format("{} {}/peers/recurring_events.py {} {} {} > {} 2>&1", kPeer, ZC_TEST_DIR,
                                (dir / "in.ics").string(), from, to, (dir / "out.txt").string());
  ran = std::system(cmd.c_str()) == 0;
  std::vector<std::int64_t> out;
  std::ifstream result(dir / "out.txt");
  for (std::string line; std::getline(result, line);) {
    try {
      out.push_back(std::stoll(line));
    } catch (const std::exception&) {
      ran = false;  // the peer printed an error instead
    }
  }
  std::filesystem::remove_all(dir);
  return out;
}

std::vector<std::int64_t> our_starts(const std::string& ics, const char* from, const char* to) {
  auto doc = ical::parse_calendar(ics);
  EXPECT_TRUE(doc);
  // The zone given to the expansion, used where a time names none; the window bounds are read as
  // UTC.
  const tz::Zone berlin = *tz::lookup("Europe/Berlin");
  auto at = [](const char* v) { return ical::parse_when(v, std::nullopt, std::nullopt)->to_utc(tz::Zone::utc()); };
  std::vector<std::int64_t> out;
  // Splitting by UID brings a master and its overrides into one object, which expand_object needs
  // to replace or drop occurrences.
  for (const auto& object : VCalendar::split_by_uid(std::move(*doc)))
    for (const auto& i : recur::expand_object(object.events, at(from), at(to), berlin))
      out.push_back(i.start.time_since_epoch().count());
  // An override can move an occurrence past its neighbours, and objects are appended one after
  // another, so the starts are put in order before the comparison.
  std::sort(out.begin(), out.end());
  return out;
}

std::string calendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + body + "END:VCALENDAR\r\n";
}

TEST(RecurObjectPeer, AgreesWithRecurringIcalEvents) {
  if (!std::filesystem::exists(kPeer)) GTEST_SKIP() << "no " << kPeer;
  struct Case {
    const char* name;
    std::string ics;
    const char* from;
    const char* to;
  };
  // At 09:00 in Berlin the start is 08:00 UTC in winter and 07:00 in summer, so forty weeks from 4
  // March cross both changes. The EXDATE removes 1 April.
  const std::string master =
      "BEGIN:VEVENT\r\nUID:w@x\r\nDTSTART;TZID=Europe/Berlin:20240304T090000\r\n"
      "DTEND;TZID=Europe/Berlin:20240304T100000\r\nRRULE:FREQ=WEEKLY;COUNT=40\r\n"
      "EXDATE;TZID=Europe/Berlin:20240401T090000\r\nSUMMARY:weekly\r\nEND:VEVENT\r\n";
  // In the second case the override for 18 March names its occurrence as 08:00 UTC, which must be
  // matched to 09:00 Berlin time as the same instant.
  const Case cases[] = {
      {"weekly master across both DST changes", calendar(master), "20240301T000000Z", "20241201T000000Z"},
      {"moved, UTC-id and cancelled overrides",
       calendar(master +
                "BEGIN:VEVENT\r\nUID:w@x\r\nRECURRENCE-ID;TZID=Europe/Berlin:20240311T090000\r\n"
                "DTSTART;TZID=Europe/Berlin:20240312T140000\r\nDTEND;TZID=Europe/Berlin:20240312T150000\r\n"
                "END:VEVENT\r\n"
                "BEGIN:VEVENT\r\nUID:w@x\r\nRECURRENCE-ID:20240318T080000Z\r\n"
                "DTSTART:20240318T160000Z\r\nDTEND:20240318T170000Z\r\nEND:VEVENT\r\n"
                "BEGIN:VEVENT\r\nUID:w@x\r\nRECURRENCE-ID;TZID=Europe/Berlin:20240325T090000\r\n"
                "DTSTART;TZID=Europe/Berlin:20240325T090000\r\nDTEND;TZID=Europe/Berlin:20240325T100000\r\n"
                "STATUS:CANCELLED\r\nEND:VEVENT\r\n"),
       "20240301T000000Z", "20240501T000000Z"},
      {"orphan overrides stand alone",
       calendar("BEGIN:VEVENT\r\nUID:o@x\r\nRECURRENCE-ID:20240110T090000Z\r\nDTSTART:20240111T090000Z\r\n"
                "DTEND:20240111T100000Z\r\nEND:VEVENT\r\n"
                "BEGIN:VEVENT\r\nUID:o@x\r\nRECURRENCE-ID:20240117T090000Z\r\nDTSTART:20240117T120000Z\r\n"
                "DTEND:20240117T130000Z\r\nEND:VEVENT\r\n"),
       "20240101T000000Z", "20240201T000000Z"},
      // 09:00, not the hour that occurs twice: the peer takes the later of
      // the two instants there, this calendar the earlier.
      {"daily New York series over the autumn change",
       calendar("BEGIN:VEVENT\r\nUID:ny@x\r\nDTSTART;TZID=America/New_York:20241030T090000\r\n"
                "DURATION:PT2H\r\nRRULE:FREQ=DAILY;UNTIL=20241106T000000Z\r\nEND:VEVENT\r\n"),
       "20241101T000000Z", "20241110T000000Z"},
      {"window opening inside a long occurrence",
       calendar("BEGIN:VEVENT\r\nUID:l@x\r\nDTSTART;TZID=Europe/Berlin:20240101T220000\r\n"
                "DTEND;TZID=Europe/Berlin:20240103T060000\r\nRRULE:FREQ=WEEKLY\r\nEND:VEVENT\r\n"),
       "20240326T000000Z", "20240410T000000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool ran = false;
    auto theirs = peer_starts(c.ics, c.from, c.to, ran);
    // Skipping returns from the whole test, so the cases after this one are not run either.
    if (!ran) GTEST_SKIP() << "python3-recurring-ical-events did not run (scripts/setup installs it)";
    auto mine = our_starts(c.ics, c.from, c.to);
    // Two empty lists would agree without proving anything, so each case must yield at least one
    // start.
    EXPECT_FALSE(mine.empty());
    EXPECT_EQ(mine, theirs);
  }
}

}  // namespace
