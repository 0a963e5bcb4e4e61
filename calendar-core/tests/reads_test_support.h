// reads_test_support.h: what the tests of the read views share: calendar
// texts from their lines, UTC instants from iCalendar values, and a store
// test that keeps objects as a pull would.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "store_fixture.h"
#include "ical/when.h"

namespace reads_test {

inline std::string cal(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + events + "END:VCALENDAR\r\n";
}
inline std::string ev(const std::string& lines) { return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n"; }

inline tz::Instant at(const char* v) {
  return ical::parse_when(v, std::nullopt, std::nullopt)->to_utc(tz::Zone::utc());
}

class ObjectsTest : public store_test::StoreTest {
 protected:
  // Stores the text, clean; its object id.
  std::int64_t put(const std::string& calendar, const std::string& remote_id, const std::string& ics) {
    auto id = store().put_object(calendar, remote_id, std::nullopt, ics, Dirty::no);
    EXPECT_TRUE(id) << id.error().full_text();
    return id ? *id : -1;
  }
};

}  // namespace reads_test
