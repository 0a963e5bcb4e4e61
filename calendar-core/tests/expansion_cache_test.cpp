// The expansion cache answers every window as the expander would, and an
// edited object is expanded afresh.
#include "store/expansion_cache.h"

#include <gtest/gtest.h>

#include "ical/document.h"
#include "recur_test_support.h"

namespace {

using namespace recur_test;

std::shared_ptr<const VCalendar> document(const std::string& rule, const std::string& more = "") {
  auto doc = ical::parse_calendar("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:s\r\nDTSTART:20240101T090000Z\r\n"
                                  "DURATION:PT1H\r\nRRULE:" + rule + "\r\nEND:VEVENT\r\n" + more + "END:VCALENDAR\r\n");
  EXPECT_TRUE(doc);
  return std::make_shared<const VCalendar>(*doc);
}

TEST(ExpansionCache, AnswersAsTheExpanderDoes) {
  ExpansionCache cache;
  const tz::Zone zone = tz::Zone::utc();
  auto doc = document("FREQ=DAILY;COUNT=500",
                      "BEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID:20240305T090000Z\r\nDTSTART:20240305T150000Z\r\n"
                      "DURATION:PT1H\r\nEND:VEVENT\r\n");
  const std::pair<const char*, const char*> windows[] = {
      {"20240301T000000Z", "20240315T000000Z"},  // fills the entry
      {"20240305T100000Z", "20240306T000000Z"},  // inside it: answered by filtering
      {"20240201T000000Z", "20240420T000000Z"},  // reaches past it
      {"20250101T000000Z", "20260101T000000Z"},  // too long to keep
  };
  for (const auto& [from, to] : windows) {
    SCOPED_TRACE(from);
    EXPECT_EQ(cache.instances(7, doc, utc(from), utc(to), zone), recur::expand_object(doc->events, utc(from), utc(to), zone));
  }
  EXPECT_GT(cache.size(), 0u);

  // The same object edited: its new document is expanded, not the old one's entry.
  auto edited = document("FREQ=WEEKLY;COUNT=5");
  EXPECT_EQ(cache.instances(7, edited, utc("20240301T000000Z"), utc("20240315T000000Z"), zone),
            recur::expand_object(edited->events, utc("20240301T000000Z"), utc("20240315T000000Z"), zone));
}

}  // namespace
