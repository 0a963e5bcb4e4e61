// Helpers shared by the model tests: building a VEVENT from its lines, and the
// round trip that every event the reader gives must survive.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ical/ical.h"
#include "ical/model.h"
#include "ical/vevent.h"

// Failures show an event as the writer writes it, plus the fields the
// writer normalises away.
inline void PrintTo(const Event& e, std::ostream* os) {
  *os << "\n" << ical::write_vevent(e).to_ical() << "(duration " << (e.duration ? e.duration->nominal_length().count() : -1)
      << "s, sequence " << e.sequence << ", dtstamp " << (e.dtstamp ? "set" : "absent") << ")";
}

namespace model_test {

// The VEVENT whose content lines are given (LF-separated, without BEGIN/END).
inline ical::Component vevent(std::string_view lines) {
  auto tree = ical::parse("BEGIN:VEVENT\n" + std::string(lines) + "\nEND:VEVENT\n");
  EXPECT_TRUE(tree) << tree.error().text();
  return tree ? tree->children.at(0) : ical::Component("VEVENT");
}

inline Event read(std::string_view lines) {
  auto e = ical::read_vevent(vevent(lines));
  EXPECT_TRUE(e.has_value());
  return e.value_or(Event{});
}

// The event as the writer's fixed rules make it: a DTSTAMP always present,
// DTEND winning over DURATION, no SEQUENCE at or below zero, and the event's
// summary as the description of an alarm without one. Anything else the
// writer loses is a fault.
inline Event normalized(Event e) {
  if (!e.dtstamp) e.dtstamp = e.last_modified ? e.last_modified : e.created ? e.created : tz::Instant{};
  if (e.end) e.duration.reset();
  if (e.sequence < 0) e.sequence = 0;
  for (Alarm& a : e.alarms)
    if (a.description.empty()) a.description = e.summary;
  return e;
}

// Read, write, read, write: the second reading is the first up to the
// writer's normalisations, and the second text is the first byte for byte.
inline void expect_stable(const Event& first) {
  ical::Component written = ical::write_vevent(first);
  std::string text1 = written.to_ical();
  std::string streamed;
  ical::write_vevent_to(first, streamed);
  EXPECT_EQ(streamed, text1);  // the text writer and the tree writer agree
  auto reparsed = ical::parse(text1);
  ASSERT_TRUE(reparsed) << text1;
  auto second = ical::read_vevent(reparsed->children.at(0));
  ASSERT_TRUE(second) << text1;
  EXPECT_EQ(*second, normalized(first)) << text1;
  EXPECT_EQ(ical::write_vevent(*second).to_ical(), text1);
}

}  // namespace model_test
