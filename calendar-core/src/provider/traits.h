// provider/traits.h: what the engine's algorithms must know of an account
// kind's service, so that they name no service: how it stores a recurring
// series, how an answer to an invitation is kept, whose calendar names win.
//
// Traits belong to the kind, not to a provider object: the engine reads them
// for stored rows without building a provider (which may need a sign-in),
// and a test that serves a kind with a fake keeps the kind's traits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ical/model.h"
#include "provider/mod.h"

struct ProviderTraits {
  // How a recurring series lies in the store.
  enum class Series {
    // One object holds the master and its overrides (iCalendar's own form).
    one_object,
    // Each event of the series is an object of its own under the series'
    // UID; an override keeps the remote id of the object that held the same
    // occurrence. The engine shows and rewrites the objects as one document.
    object_per_event,
    // The service keeps the master: each occurrence is an object of its own
    // naming its series in `series_property`, and the series is changed or
    // deleted as a whole through the remote id `series_prefix` + that name.
    // A series cannot be split, and its rule is not edited here.
    service_master,
  };

  OAuthService oauth = OAuthService::None;
  Series series = Series::one_object;
  std::string_view series_property;  // service_master: the property naming the series
  std::string_view series_prefix;    // service_master: the remote id prefix of a series
  // The service sends answers itself (Provider::respond) and the stored
  // event then records the answer in `answer_property`, in the service's
  // word for it (`answer_word`). Empty: answers go out as iTIP replies.
  std::string_view answer_property;
  std::string (*answer_word)(PartStat) = nullptr;
  // What a pulled event's `answer_property` says of the user's answer,
  // where the service decides it; none where it leaves it to the attendee
  // entry (an unknown word, or an event that asks nobody).
  std::optional<PartStat> (*answer_said)(std::string_view word, const Event& event) = nullptr;
  // The property by which a pulled event follows its calendar's default
  // alarms instead of its own; empty when the service has none.
  std::string_view default_alarms_property;
  // The service applies an organiser's revisions of an invitation to its own
  // copy, which the next pull brings: an answer never merges one in here.
  bool applies_revisions = false;
  // The service's calendar names replace the stored ones on each listing; a
  // kind without it keeps the name the user gave.
  bool names_calendars = true;

  // The series an event of a service_master kind belongs to; empty for any
  // other kind or an event outside a series.
  std::string series_of(const Event& event) const;
};

namespace provider {

// The traits of `kind`: those of its provider, else the defaults (also for
// "local" and unknown kinds).
const ProviderTraits& traits_of(std::string_view kind);
// Whether the event is an occurrence some service keeps the series of
// (ProviderTraits::Series::service_master), in whatever calendar it lies now.
bool in_service_series(const Event& event);
// Whether the event carries some service_master kind's series property at
// all, whatever its value: an occurrence of a series, as a listing shows it.
bool names_service_series(const Event& event);
// The user's answer as the service that decides it recorded it in the
// event (ProviderTraits::answer_said); none when no service does.
std::optional<PartStat> service_answer(const Event& event);
// Whether the property is some kind's default_alarms_property: the mark
// an event loses once its alarms are its own.
bool marks_default_alarms(const ical::Property& property);
// Whether names_service_series or service_answer read this property of an
// event (ASCII case ignored).
bool read_by_listings(const ical::Property& property);

}  // namespace provider
