// model.h: the event model: one VEVENT as a plain value (Event) with its
// people (Organizer, Attendee, PartStat) and reminders (Alarm, Trigger), and
// the few questions the rest of the system asks of an event.
//
// The model knows no text format: ical::read_vevent and ical::write_vevent
// (vevent.h) map it to and from the component tree. Whatever the reader does
// not model travels in extra_properties and extra_components, in document
// order, so an event read from a server and written back keeps what this
// system does not understand. Copies are deep; there are no back-pointers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ical/event_values.h"
#include "ical/ical.h"
#include "ical/tz.h"
#include "ical/when.h"

// Participation status, in the order of the iCalendar PARTSTAT values.
enum class PartStat { NeedsAction, Accepted, Declined, Tentative, Delegated };

// Calendar-user addresses (Organizer::email, Attendee::email) hold an e-mail
// address without its "mailto:" scheme, percent escapes decoded. An address
// written with any other scheme (urn:uuid:..., http:...) is held whole,
// scheme included, and written back as it was.
struct Organizer {
  std::string email;
  std::string name;  // the CN parameter; empty when there is none
  bool operator==(const Organizer&) const = default;
};

struct Attendee {
  std::string email;
  std::string name;  // the CN parameter; empty when there is none
  PartStat partstat = PartStat::NeedsAction;
  std::string role;  // the ROLE parameter as written; empty when there is none
  bool rsvp = false;
  std::vector<ical::Param> params;  // every other parameter, in order, with all its values
  bool operator==(const Attendee&) const = default;
};

struct Trigger {
  struct Relative {
    std::int64_t minutes;  // negative: before
    bool related_end;      // relative to the event's end rather than its start
    bool operator==(const Relative&) const = default;
  };
  struct Absolute {
    tz::Instant at;
    bool operator==(const Absolute&) const = default;
  };
  std::variant<Relative, Absolute> value;  // value-initialised: 0 minutes before the start

  bool operator==(const Trigger&) const = default;
};

struct Alarm {
  std::string action;       // upper case
  std::string description;  // empty when there is none
  Trigger trigger;
  std::vector<ical::Property> extra_properties;  // the VALARM's other properties, in order

  // A DISPLAY alarm the given number of minutes before the start.
  static Alarm display(std::int64_t minutes_before);

  bool operator==(const Alarm&) const = default;
};

// One VEVENT: the master of a series, an override of one occurrence, or a
// single event. UTC date-times have whole seconds. When both end and duration
// are present (both were written), end wins when writing.
struct Event {
  std::string uid;
  std::optional<When> recurrence_id;
  bool this_and_future = false;  // RANGE=THISANDFUTURE on the RECURRENCE-ID
  std::string summary;
  std::string description;
  std::string location;
  std::optional<std::string> url;
  When start;
  std::optional<When> end;
  std::optional<Duration> duration;
  std::optional<std::string> recurrence_rule;  // the RRULE text as written
  std::vector<When> rdates;
  // The RDATE;VALUE=PERIOD values, each an occurrence with its own length.
  // Each start is in rdates too, where the series arithmetic and the series
  // edits see it; a period whose start is no longer there is not written.
  std::vector<Period> rdate_periods;
  std::vector<When> exdates;
  std::optional<std::string> status;          // upper case
  std::optional<std::string> transp;          // upper case
  std::optional<std::string> classification;  // CLASS, upper case
  std::optional<Organizer> organizer;
  std::vector<Attendee> attendees;
  std::vector<Alarm> alarms;
  std::int64_t sequence = 0;
  std::vector<std::string> categories;
  std::optional<std::string> color;
  std::optional<tz::Instant> created;
  std::optional<tz::Instant> last_modified;
  std::optional<tz::Instant> dtstamp;
  std::vector<ical::Property> extra_properties;  // every property not modelled above, in order
  std::vector<ical::Component> extra_components;  // every sub-component not read as an alarm, in order

  // Every field at its default. Written out, not left to the compiler: an
  // event made in place (a document's list, std::optional) is
  // value-initialised, which for a constructor the compiler writes first
  // clears the whole event, near a kilobyte, before each member sets its
  // own bytes again. Nothing is then cleared for a member that does not
  // clear itself: a plain number or flag added above needs its initialiser.
  Event() noexcept {}

  // An event with these four values (the end present) and every other field
  // at its default.
  static Event create(std::string uid, When start, When end, std::string summary);

  // The event's length. (The field `duration` holds the DURATION as written;
  // this is what the event lasts, whichever way it was written.)
  std::chrono::seconds length(const tz::Zone& default_zone) const;
  // The length of the occurrence that starts at `occurrence`: a period's own
  // when an RDATE period starts there; else the event's, with the nominal
  // days of a DURATION counted on that occurrence's wall clock.
  std::chrono::seconds length_at(const When& occurrence, const tz::Zone& default_zone) const;
  // The RDATE period that starts at that occurrence, or nullptr.
  const Period* period_at(const When& occurrence, const tz::Zone& default_zone) const;

  // The first attendee, in list order, whose address equals one of the user's
  // addresses without regard to ASCII case; nullptr when none does.
  const Attendee* find_attendee(std::span<const std::string> identities) const;
  Attendee* find_attendee(std::span<const std::string> identities);

  // The kept texts' values (ical/event_values.h); none when absent.
  std::optional<EventStatus> status_value() const;
  std::optional<Transp> transp_value() const;
  std::optional<Classification> classification_value() const;
  bool is_cancelled() const { return status_value() == EventStatus::cancelled; }
  bool is_transparent() const { return transp_value() == Transp::transparent; }
  // Sets the value's own text.
  void set_status(EventStatus s) { status = std::string(model::text_of(s)); }
  void set_transp(Transp t) { transp = std::string(model::text_of(t)); }

  bool operator==(const Event&) const = default;
};

namespace model {

// The PARTSTAT text written for a status.
std::string_view partstat_text(PartStat p);
// A PARTSTAT text (ASCII case ignored, not trimmed); anything unknown,
// NEEDS-ACTION included, is NeedsAction.
PartStat parse_partstat(std::string_view text);

// A random version-4 UUID in its hyphenated lower-case form.
std::string new_uuid();
// A new UID: a random version-4 UUID, "@", and the maker's domain.
std::string new_uid();

// The master of an object's events: the first without RECURRENCE-ID, or
// nullptr when every event is an override.
const Event* master_of(const std::vector<Event>& events);

}  // namespace model
