// edit_fixture.h: what the tests of event editing share: an engine whose
// default zone is Europe/Madrid (so dates, floating and zoned times differ
// from UTC), one calendar of each account kind, drafts built in a line, and
// a snapshot of every stored object to compare before and after an undo.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"

namespace engine_test {

inline tz::WallTime wall(int y, unsigned m, unsigned d, int h = 0, int min = 0) {
  return tz::WallTime(date::local_days(date::year(y) / m / d)) + std::chrono::hours(h) + std::chrono::minutes(min);
}

inline tz::Instant utc(int y, unsigned m, unsigned d, int h = 0, int min = 0) {
  return tz::Instant(date::sys_days(date::year(y) / m / d)) + std::chrono::hours(h) + std::chrono::minutes(min);
}

inline EventDraft timed_draft(std::string calendar_id, tz::WallTime start, tz::WallTime end,
                              std::optional<std::string> tzid = "Europe/Madrid") {
  EventDraft d;
  d.calendarId = std::move(calendar_id);
  d.summary = "Reunión";
  d.start = start;
  d.end = end;
  d.tzid = std::move(tzid);
  return d;
}

inline Attendee attendee(std::string email, PartStat partstat = PartStat::NeedsAction) {
  Attendee a;
  a.email = std::move(email);
  a.partstat = partstat;
  return a;
}

// A calendar text of the given VEVENT bodies (LF-separated content lines),
// each wrapped in BEGIN/END:VEVENT.
inline std::string calendar_ics(const std::vector<std::string>& events) {
  std::string s = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
  for (const std::string& body : events) {
    s += "BEGIN:VEVENT\r\n";
    std::size_t pos = 0;
    while (pos < body.size()) {
      std::size_t end = body.find('\n', pos);
      if (end == std::string::npos) end = body.size();
      if (end > pos) s += body.substr(pos, end - pos) + "\r\n";
      pos = end + 1;
    }
    s += "END:VEVENT\r\n";
  }
  return s + "END:VCALENDAR\r\n";
}

class EditTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ::setenv("TZ", "Europe/Madrid", 1);
    open_engine();
    add_account("dav", "caldav", {{"user", "yo@example.org"}}, "");
    add_calendar("dav:1", "dav");
    add_account("g1", "google", nlohmann::json::object(), "yo@gmail.com");
    add_calendar("g1:1", "g1");
    add_account("ms", "microsoft", nlohmann::json::object(), "yo@outlook.com");
    add_calendar("ms:1", "ms");
    add_calendar("dav:ro", "dav", /*readonly=*/true);
  }

  void TearDown() override { ::setenv("TZ", "UTC", 1); }

  // Every stored object's text by (calendar, remote id), across calendars.
  std::map<std::pair<std::string, std::string>, std::string> snapshot() {
    std::map<std::pair<std::string, std::string>, std::string> out;
    auto calendars = store().calendars();
    EXPECT_TRUE(calendars);
    if (!calendars) return out;
    for (const Calendar& c : *calendars)
      for (const StoredObject& o : objects(c.id)) out[{o.calendar_id, o.remote_id}] = o.ics;
    return out;
  }

  VCalendar document(std::int64_t object_id) {
    auto row = store().object_by_id(object_id);
    EXPECT_TRUE(row && *row);
    return row && *row ? parse((*row)->ics) : VCalendar{};
  }

  // The only object of a calendar, parsed.
  VCalendar only_document(const std::string& calendar_id) {
    auto rows = objects(calendar_id);
    EXPECT_EQ(rows.size(), 1u) << calendar_id;
    return rows.empty() ? VCalendar{} : parse(rows.front().ics);
  }

  std::int64_t put(const std::string& calendar_id, const std::string& remote_id, const std::string& ics,
                   std::optional<std::string> etag = std::nullopt) {
    return stored(calendar_id, remote_id, ics, std::move(etag)).id;
  }

  const tz::Zone& zone() { return engine().zone(); }
};

}  // namespace engine_test
