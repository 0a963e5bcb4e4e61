// document.h: calendar documents. A VCalendar is one iCalendar document in
// model form: its events, the VTIMEZONE blocks it carried, its iTIP method and
// whatever else it held at calendar level.
//
// The store keeps one document per UID (a recurring master with its
// overrides, or a single event); imported files and feeds are cut into such
// documents with VCalendar::split_by_uid. Every text the system stores or
// sends is written by ical::write_vcalendar, which stamps this program's
// PRODID and generates a VTIMEZONE for each zone the events use and the
// document does not describe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "ical/ical.h"
#include "ical/model.h"

// The method of a document as the invitation handling sees it.
enum class ItipMethod { Publish, Request, Reply, Cancel, Other };

struct VCalendar {
  std::vector<Event> events;                   // the VEVENTs that read as events, in order
  std::vector<ical::Component> timezones;      // the VTIMEZONE children, whole, in order
  std::vector<ical::Property> properties;      // calendar-level, less PRODID, VERSION, CALSCALE, METHOD
  std::vector<ical::Component> components;     // every other child, whole, in order
  std::optional<std::string> method;           // trimmed, upper case

  // One document per UID, in order of first appearance, each with the
  // document's method and the VTIMEZONE blocks its events use. An event
  // without a UID is a document of its own: nothing ties it to any other.
  //
  // Within one UID, two events for the same occurrence (two masters, as
  // broken exporters write unrelated events under one UID, or two overrides
  // of one RECURRENCE-ID) cannot both stand: the one with the highest
  // SEQUENCE is kept, then the latest LAST-MODIFIED, then the latest
  // DTSTAMP, then the first written; the others are set aside, with a
  // warning in the log.
  static std::vector<VCalendar> split_by_uid(VCalendar document);
  // As split_by_uid, without the warning: the caller reports how many events
  // were set aside.
  struct Split {
    std::vector<VCalendar> parts;
    std::size_t set_aside = 0;
  };
  static Split split_by_uid_counted(VCalendar document);
  // A document holding that one event and nothing else.
  static VCalendar from_event(Event event);

  // Publish also when there is no METHOD.
  ItipMethod method_kind() const;
  // The TZID texts of the events' zoned values (start, end, recurrence id,
  // exception dates, extra dates), each once, in order of first appearance.
  std::vector<std::string> used_tzids() const;

  bool operator==(const VCalendar&) const = default;
};

namespace ical {

// The warning logged, under the module "zentcal_core::model", for each VEVENT
// that has no usable DTSTART and is left out.
inline constexpr std::string_view kSkippedEventWarning = "VEVENT sin DTSTART válido: se ignora";

// parse, then read_calendar on the root.
tl::expected<VCalendar, ParseError> parse_calendar(std::string_view text);
// parse_recovering, then read_calendar: a damaged text gives what is
// complete in it, and the repairs made.
struct RecoveredCalendar {
  VCalendar document;
  std::vector<std::string> damage;
};
tl::expected<RecoveredCalendar, ParseError> parse_calendar_recovering(std::string_view text);
// The document of a VCALENDAR component; never fails.
VCalendar read_calendar(const Component& root);
VCalendar read_calendar(Component&& root);
// The document as text: CR LF line breaks, folded at 75 octets.
std::string write_vcalendar(const VCalendar& document);

}  // namespace ical
