// engine_respond.cpp: the user's answers to invitations (respond,
// respond_event, respond_invite).
//
// An entry of the invitations list is either a synchronised event ("obj:"
// id) or a stored invitation ("inv:" id, or its bare id). A synchronised
// event is answered through its service where the service has an answer
// operation (Microsoft Graph); otherwise the user's PARTSTAT is written into
// the event and pushed like any local change. A stored invitation is
// answered with an iTIP REPLY for the user to mail, and its event is copied
// into a calendar unless the answer is a refusal.
//
// Invariants:
//  AN1. An answer that writes a calendar checks that the calendar takes
//      writes first; a read-only one answers the bare token "readonly" and
//      nothing is written (a push of it would be refused and send the event
//      to the trash).
//  AN2. A stored invitation becomes "responded" in the same transaction as
//      the copy of its event, so a failed copy leaves it unanswered.
#include "engine/engine.h"

#include <algorithm>
#include <cassert>
#include <charconv>

#include <fmt/format.h>

#include "engine/engine_internal.h"
#include "engine/invites.h"
#include "ical/itip.h"
#include "ical/model.h"

namespace {

CoreError error(std::string text) { return CoreError::message(std::move(text)); }

// AN1: the token the front end recognises.
Result<void> writable(const Calendar& calendar) {
  if (calendar.readonly) return tl::unexpected(error("readonly"));
  return {};
}

// The user's entry, found by any of the addresses, answers; RSVP is spent.
void answer_as(Event& event, std::span<const std::string> addresses, PartStat answer) {
  if (Attendee* me = event.find_attendee(addresses)) {
    me->partstat = answer;
    me->rsvp = false;
  }
}

// The series' master: the first event without RECURRENCE-ID, else the first.
const Event* master_of_document(const VCalendar& document) {
  for (const Event& e : document.events)
    if (!e.recurrence_id) return &e;
  return document.events.empty() ? nullptr : &document.events.front();
}

// "obj:{object id}:{recurrence text}": the object id with an optional sign.
Result<std::int64_t> object_id_of(std::string_view digits) {
  std::string_view rest = digits;
  if (rest.starts_with('+') && !rest.substr(1).starts_with('-')) rest.remove_prefix(1);
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size())
    return tl::unexpected(error(fmt::format("id de evento no válido: {}", digits)));
  return id;
}

// The stored copy of an invitation's event that takes the answer: a
// subscription may hold the same UID, and a copy there takes no writes
// (AN1). The target calendar's copy first, else the first writable one;
// with none writable, the first, which answers "readonly".
Result<const StoredObject*> copy_to_answer(Store& store, const std::vector<StoredObject>& copies,
                                           const std::optional<std::string>& target_calendar) {
  assert(!copies.empty());
  auto calendars = store.calendars();
  if (!calendars) return forward_error(calendars);
  auto writable_here = [&](const StoredObject& o) {
    return std::any_of(calendars->begin(), calendars->end(),
                       [&](const Calendar& c) { return c.id == o.calendar_id && !c.readonly; });
  };
  const StoredObject* chosen = nullptr;
  for (const StoredObject& o : copies) {
    if (!writable_here(o)) continue;
    if (target_calendar && o.calendar_id == *target_calendar) return &o;
    if (!chosen) chosen = &o;
  }
  return chosen ? chosen : &copies.front();
}

}  // namespace

Result<RespondOutcome> Engine::respond(std::string_view id, PartStat answer, const std::optional<std::string>& comment,
                                       const std::optional<std::string>& target_calendar) {
  if (id.size() > 3 && id.starts_with("obj:")) {
    std::string_view rest = id.substr(4);
    const std::size_t colon = rest.find(':');
    auto object_id = object_id_of(rest.substr(0, colon));
    if (!object_id) return forward_error(object_id);
    std::optional<When> recurrence_id;
    // An unreadable recurrence text names no occurrence: the whole event is answered.
    if (colon != std::string_view::npos && colon + 1 < rest.size())
      recurrence_id = ical::parse_when(rest.substr(colon + 1), std::nullopt, std::nullopt);
    return respond_event(*object_id, recurrence_id, answer, comment);
  }
  if (id.starts_with("inv:")) id.remove_prefix(4);
  return respond_invite(id, answer, comment, target_calendar);
}

Result<RespondOutcome> Engine::respond_event(std::int64_t object_id, const std::optional<When>& recurrence_id,
                                             PartStat answer, const std::optional<std::string>& comment) {
  auto my_ids = my_identities();
  if (!my_ids) return forward_error(my_ids);
  const std::vector<std::string>& identities = *my_ids;
  auto object = store_->object_by_id(object_id);
  if (!object) return forward_error(object);
  if (!*object) return tl::unexpected(error("evento no encontrado"));
  auto where = calendar((*object)->calendar_id);
  if (!where) return forward_error(where);
  if (auto ok = writable(where->calendar); !ok) return forward_error(ok);
  auto document = load_object(**object);
  if (!document) return forward_error(document);

  RespondOutcome outcome;
  outcome.viaProvider = true;
  if (!document->events.empty()) outcome.summary = document->events.front().summary;

  const ProviderTraits& traits = provider::traits_of(where->account.kind);
  if (!traits.answer_property.empty()) {
    auto provider = provider_for(where->account);
    if (!provider) return forward_error(provider);
    auto sent = (*provider)->respond(where->calendar.remote_id, (*object)->remote_id, answer, comment.value_or(""));
    if (!sent) return tl::unexpected(CoreError::from(std::move(sent.error())));
    if (*sent) {
      // The service holds the answer already: the object is stored as a
      // pull would leave it, clean, with no push and nothing to undo.
      if (!document->events.empty()) {
        auto& props = document->events.front().extra_properties;
        std::erase_if(props, [&](const ical::Property& p) { return p.name == traits.answer_property; });
        props.emplace_back(std::string(traits.answer_property), traits.answer_word(answer));
      }
      auto put = store_->put_object((*object)->calendar_id, (*object)->remote_id, (*object)->etag,
                                    ical::write_vcalendar(*document), Dirty::no);
      if (!put) return forward_error(put);
      return outcome;
    }
    // Not answered by the service (an answer it has no action for): the
    // status travels in the event, as for every other account.
  }

  // One occurrence when the document overrides it, else the whole event.
  const tz::Zone& z = zone();
  std::vector<Event*> targets;
  if (recurrence_id) {
    const std::int64_t instant = recurrence_id->timestamp(z);
    for (Event& e : document->events) {
      if (e.recurrence_id && e.recurrence_id->timestamp(z) == instant) {
        targets.push_back(&e);
        break;
      }
    }
  }
  if (targets.empty())
    for (Event& e : document->events) targets.push_back(&e);
  const tz::Instant now = engine_detail::now_utc();
  for (Event* e : targets) {
    answer_as(*e, identities, answer);
    e->dtstamp = now;
  }

  auto before = series_objects(**object, where->account);
  if (!before) return forward_error(before);
  auto recorded = commit(where->calendar, where->account, *before, std::move(*document), "respond");
  if (!recorded) return forward_error(recorded);
  return outcome;
}

Result<RespondOutcome> Engine::respond_invite(std::string_view invite_id, PartStat answer,
                                              const std::optional<std::string>& comment,
                                              const std::optional<std::string>& target_calendar) {
  auto my_ids = my_identities();
  if (!my_ids) return forward_error(my_ids);
  const std::vector<std::string>& identities = *my_ids;
  auto kept = store_->invites();
  if (!kept) return forward_error(kept);
  auto row = std::find_if(kept->begin(), kept->end(), [&](const Invite& i) { return i.id == invite_id; });
  if (row == kept->end()) return tl::unexpected(error("invitación no encontrada"));
  auto parsed = ical::parse_calendar(row->ics);
  if (!parsed) return tl::unexpected(CoreError::from(std::move(parsed.error())));
  VCalendar document = std::move(*parsed);
  const std::string answer_text(model::partstat_text(answer));

  const Event* first = document.events.empty() ? nullptr : &document.events.front();
  std::string address;
  if (const Attendee* me = first ? first->find_attendee(identities) : nullptr)
    address = me->email;
  else if (!identities.empty())
    address = identities.front();

  // The event already lives in a calendar (synchronised, or copied by an
  // earlier answer): the answer goes to that copy, and so does the
  // invitation's content when it is a later revision of the event.
  auto same_uid = store_->objects_by_uid(row->uid);
  if (!same_uid) return forward_error(same_uid);
  if (!same_uid->empty()) {
    auto copy = copy_to_answer(*store_, *same_uid, target_calendar);
    if (!copy) return forward_error(copy);
    auto revised = answer_revision(**copy, std::move(document), address, answer, row->id, answer_text);
    if (!revised) return forward_error(revised);
    if (*revised) return std::move(**revised);
    auto outcome = respond_event((*copy)->id, std::nullopt, answer, comment);
    if (!outcome) return outcome;
    if (auto state = store_->set_invite_state(row->id, "responded", answer_text); !state)
      return forward_error(state);
    return outcome;
  }

  RespondOutcome outcome;
  if (first) {
    outcome.summary = first->summary;
    if (first->organizer) outcome.organizer = first->organizer->email;
    outcome.replyIcs = itip::build_itip_reply(*first, address, "", answer, comment.value_or(""));
  }

  if (answer != PartStat::Declined) {
    const std::string mine[] = {address};
    for (Event& e : document.events) answer_as(e, mine, answer);
    // Read even when a target is given: a store that cannot say its default
    // calendar is not one to write into.
    auto fallback = default_calendar();
    if (!fallback) return forward_error(fallback);
    auto where = calendar(target_calendar ? *target_calendar : *fallback);
    if (!where) return forward_error(where);
    if (auto ok = writable(where->calendar); !ok) return forward_error(ok);
    // The copy is the user's own calendar object, no longer a message: a
    // METHOD has no place in a calendar collection (RFC 4791 4.1), and
    // servers refuse the push of an object that carries one.
    document.method.reset();

    auto provider = provider_for(where->account);
    if (!provider) return forward_error(provider);
    auto tx = store_->transaction();  // AN2
    if (!tx) return forward_error(tx);
    auto recorded = record(provider->get(), where->calendar, where->account, {}, std::move(document), "respond");
    if (!recorded) return forward_error(recorded);
    if (auto state = store_->set_invite_state(row->id, "responded", answer_text); !state)
      return forward_error(state);
    if (auto done = tx->commit(); !done) return forward_error(done);
    return outcome;
  }

  if (auto state = store_->set_invite_state(row->id, "responded", answer_text); !state)
    return forward_error(state);
  return outcome;
}

Result<std::optional<RespondOutcome>> Engine::answer_revision(const StoredObject& copy, VCalendar invitation,
                                                              const std::string& address, PartStat answer,
                                                              const std::string& invite_id,
                                                              const std::string& answer_text) {
  auto where = calendar(copy.calendar_id);
  if (!where) return forward_error(where);
  // A service that keeps the event and applies the organizer's revisions
  // itself: its copy here follows with the next pull.
  if (provider::traits_of(where->account.kind).applies_revisions) return std::optional<RespondOutcome>();
  auto stored = load_object(copy);
  if (!stored) return forward_error(stored);
  const Event* kept = master_of_document(*stored);
  const Event* offered = master_of_document(invitation);
  // RFC 5546: a higher SEQUENCE is a revision of the event (new times,
  // place, text); anything else only asks for the answer again.
  if (!kept || !offered || offered->sequence <= kept->sequence) return std::optional<RespondOutcome>();
  if (auto ok = writable(where->calendar); !ok) return forward_error(ok);

  RespondOutcome outcome;
  outcome.viaProvider = true;
  outcome.summary = offered->summary;
  const std::string mine[] = {address};
  for (Event& e : invitation.events) answer_as(e, mine, answer);
  invitation.method.reset();  // a calendar object, not a message

  auto before = series_objects(copy, where->account);
  if (!before) return forward_error(before);
  auto provider = provider_for(where->account);
  if (!provider) return forward_error(provider);
  auto tx = store_->transaction();  // AN2
  if (!tx) return forward_error(tx);
  auto recorded = record(provider->get(), where->calendar, where->account, *before, std::move(invitation), "respond");
  if (!recorded) return forward_error(recorded);
  if (auto state = store_->set_invite_state(invite_id, "responded", answer_text); !state)
    return forward_error(state);
  if (auto done = tx->commit(); !done) return forward_error(done);
  return std::optional<RespondOutcome>(std::move(outcome));
}
