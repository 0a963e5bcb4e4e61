/*
 * Decides whether a received calendar wants an answer from the user, and writes that answer. Both
 * halves look the user up with Event::find_attendee. The reply is a fresh Event filled field by
 * field, wrapped in a VCalendar and serialised, so a property not copied here never reaches the
 * organiser.
 */
#include "ical/itip.h"

#include <chrono>

#include "base/text.h"

namespace itip {

bool is_invitation_for(const VCalendar& calendar, std::span<const std::string> identities) {
  if (calendar.events.empty()) return false;
  // Stays on the first event when every one has a recurrence_id, as when only a single changed
  // occurrence was sent.
  const Event* master = &calendar.events.front();
  for (const Event& e : calendar.events) {
    if (!e.recurrence_id) {
      master = &e;
      break;
    }
  }
  if (master->organizer) {
    for (const std::string& id : identities)
      if (text::iequals(master->organizer->email, id)) return false;  // the user organised it
  }
  switch (calendar.method_kind()) {
    case ItipMethod::Request: return true;
    case ItipMethod::Publish: {
      // A published event asks nothing, unless it lists the user as not having answered.
      const Attendee* me = master->find_attendee(identities);
      return me != nullptr && me->partstat == PartStat::NeedsAction;
    }
    default: return false;
  }
}

std::string build_itip_reply(const Event& event, std::string_view address, std::string_view name,
                             PartStat partstat, std::string_view comment) {
  auto now = date::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return build_itip_reply(event, address, name, partstat, comment, now);
}

std::string build_itip_reply(const Event& event, std::string_view address, std::string_view name,
                             PartStat partstat, std::string_view comment, tz::Instant now) {
  // Only what identifies the answered occurrence travels back: the organiser
  // needs no copy of the rule, the other guests or the user's alarms.
  Event reply;
  reply.uid = event.uid;
  reply.start = event.start;
  // At most one of the two is set: an end wins over a duration, and with neither both stay empty.
  if (event.end)
    reply.end = event.end;
  else
    reply.duration = event.duration;
  reply.recurrence_id = event.recurrence_id;
  reply.summary = event.summary;
  reply.organizer = event.organizer;
  reply.sequence = event.sequence;
  reply.dtstamp = now;

  const std::string own_address(address);
  Attendee me;
  // A listed attendee is copied whole, so the name argument counts only when the address is not on
  // the list.
  if (const Attendee* listed = event.find_attendee(std::span(&own_address, 1))) {
    me = *listed;
  } else {
    me.email = own_address;
    me.name = std::string(name);
  }
  me.partstat = partstat;
  me.rsvp = false;
  reply.attendees.push_back(std::move(me));

  // Property values are held as written, so the text is escaped here: "yes, late" becomes "yes\,
  // late". A comment that trims to nothing adds no property.
  if (auto c = text::trim(comment); !c.empty()) reply.extra_properties.emplace_back("COMMENT", ical::escape_text(c));

  VCalendar doc = VCalendar::from_event(std::move(reply));
  doc.method = "REPLY";
  return ical::write_vcalendar(doc);
}

}  // namespace itip
