// engine_import_add.cpp: creating what an import preview offered
// (import_add).
//
// Each item becomes one object with a journal row of its own, so each can be
// undone alone, as if created one by one; but all of them are written in one
// store transaction, each inside a savepoint of its own, so a large file costs
// one commit and one sync of the disk instead of one per event. A failure
// rolls back only its own item's savepoint; the transaction then commits what
// was created before it. It is a batch transaction: the store's word index
// takes the created objects in afterwards, in the background (text_indexer.h,
// woken by the store when the batch commits), instead of one by one.
//
// What an item becomes (decided by source_document, written by record):
//  - its source object kept by import_ics, when the draft is as previewed:
//    the whole object, overrides and unknown properties included;
//  - that object with only the fields the user changed in the preview;
//  - a new event from the draft, when no source is kept under its key.
#include "engine/engine.h"

#include <algorithm>

#include "base/parallel.h"
#include "engine/engine_edit_internal.h"
#include "base/log.h"
#include "ical/rule_text.h"
#include "provider/traits.h"
#include "base/text.h"

namespace {

using namespace engine_edit;

// Drafts are worked out kItemsAStep at a time, on up to kImportThreads
// threads, one more per kItemsPerThread items.
constexpr std::size_t kItemsAStep = 256;
constexpr std::size_t kItemsPerThread = 32;
constexpr std::size_t kImportThreads = 4;

// An item of import_add as it will be written: its document and text, or
// why its draft is refused.
struct Prepared {
  std::optional<CoreError> refused;
  VCalendar document;
  bool from_source = false;         // the kept source object, not a new event
  std::optional<std::string> text;  // ical::write_vcalendar(document)
};

bool same_times(const EventDraft& a, const EventDraft& b) {
  return a.allDay == b.allDay && a.start == b.start && a.end == b.end && a.tzid == b.tzid;
}

bool is_start_relative(const Alarm& alarm) {
  const auto* relative = std::get_if<Trigger::Relative>(&alarm.trigger.value);
  return relative && !relative->related_end;
}

// The master of `events`, else its first event; nullptr when there is none.
Event* lead_of(std::vector<Event>& events) {
  if (Event* master = master_of(events)) return master;
  return events.empty() ? nullptr : &events.front();
}

}  // namespace

Engine::ImportAdded Engine::import_add(std::span<const EventDraft> drafts, std::span<const std::string> sources,
                                       std::string_view calendar_id) {
  ImportAdded added;
  if (drafts.empty()) return added;
  const auto stop = [&added](CoreError error) {
    added.error = std::move(error);
    return std::move(added);
  };

  auto where = calendar(calendar_id);
  if (!where) return stop(std::move(where.error()));
  if (where->calendar.readonly) return stop(readonly_error());
  // One provider for the whole import: building one per event would cost
  // more than writing it.
  auto provider = provider_for(where->account);
  if (!provider) return stop(std::move(provider.error()));

  auto tx = store_->batch_transaction();
  if (!tx) return stop(std::move(tx.error()));
  const auto finish = [&](std::optional<CoreError> error) {
    if (auto done = tx->commit(); !done) {
      // Nothing of this import reached the disk.
      added.created = 0;
      error = std::move(done.error());
    }
    added.error = std::move(error);
    return std::move(added);
  };

  // What each item becomes, and its text, is worked out a few hundred
  // items at a time on a few threads; the writes then go one by one, in
  // order, so a failure still leaves the items before it created and the
  // later ones untried. A provider that keeps each event of a series as an
  // object of its own writes its texts itself.
  const bool whole_objects =
      provider::traits_of(where->account.kind).series != ProviderTraits::Series::object_per_event;
  std::vector<Prepared> prepared;
  for (std::size_t first = 0; first < drafts.size(); first += kItemsAStep) {
    const std::size_t n = std::min(kItemsAStep, drafts.size() - first);
    prepared.assign(n, Prepared());
    parallel::for_each_index(n, kItemsPerThread, kImportThreads, [&](std::size_t i) {
      const std::size_t at = first + i;
      Prepared& out = prepared[i];
      EventDraft draft = drafts[at];
      draft.calendarId = std::string(calendar_id);
      if (auto checked = check_draft(draft); !checked) {
        out.refused = std::move(checked.error());
        return;
      }
      if (at < sources.size() && !sources[at].empty()) out.document = source_document(sources[at], draft);
      out.from_source = !out.document.events.empty();
      if (!out.from_source) out.document = VCalendar::from_event(event_from_draft(draft, where->account));
      if (whole_objects) out.text = ical::write_vcalendar(out.document);
    });

    for (Prepared& item : prepared) {
      if (item.refused) return finish(std::move(*item.refused));
      if (item.from_source) {
        // The source's UID, unless this calendar holds it already (an
        // earlier item of this import too): then the copy is an object of
        // its own, as a second import always was.
        auto rows = store_->objects_by_uid(item.document.events.front().uid);
        if (!rows) return finish(std::move(rows.error()));
        const bool taken = std::any_of(rows->begin(), rows->end(),
                                       [&](const StoredObject& row) { return row.calendar_id == calendar_id; });
        if (taken) {
          const std::string uid = model::new_uid();
          for (Event& event : item.document.events) event.uid = uid;
          item.text.reset();  // it names the old UID
        }
      }

      // The item's savepoint ends here, rolled back unless it committed,
      // before the transaction around it commits.
      auto written = [&]() -> Result<void> {
        auto savepoint = store_->transaction();
        if (!savepoint) return forward_error(savepoint);
        auto journal = record(provider->get(), where->calendar, where->account, {}, std::move(item.document),
                              "create", SameText::skip, std::move(item.text));
        if (!journal) return forward_error(journal);
        return savepoint->commit();
      }();
      if (!written) return finish(std::move(written.error()));
      ++added.created;
    }
  }
  return finish(std::nullopt);
}

VCalendar Engine::source_document(std::string_view key, const EventDraft& wanted) const {
  auto text = import_sources_.find(key);
  if (!text) {
    zlog::module("zentcal_core::engine")->info("importar: el original de un borrador ya no se guarda");
    return {};
  }
  auto parsed = ical::parse_calendar(*text);
  if (!parsed) return {};
  VCalendar part = std::move(*parsed);
  auto shown = draft_of_event(wanted.calendarId, part);
  Event* lead = lead_of(part.events);
  if (!shown || !lead || *shown == wanted) return part;

  // Only what the user changed in the preview; the rest of the object stays
  // as the file wrote it, whatever the draft could not show.
  Event drafted = *lead;
  apply_draft(drafted, wanted, Times::set);
  Event& event = *lead;
  if (wanted.summary != shown->summary) event.summary = drafted.summary;
  if (wanted.location != shown->location) event.location = drafted.location;
  if (wanted.description != shown->description) event.description = drafted.description;
  if (!same_times(wanted, *shown)) {
    event.start = drafted.start;
    event.end = drafted.end;
    event.duration = drafted.duration;
  }
  if (wanted.rrule != shown->rrule) event.recurrence_rule = rule_text::normalize(wanted.rrule);
  if (wanted.alarms != shown->alarms) {
    // The preview listed every start-relative alarm, EMAIL ones too.
    std::erase_if(event.alarms, is_start_relative);
    for (std::int64_t minutes : wanted.alarms) event.alarms.push_back(Alarm::display(minutes));
  }
  if (wanted.attendees != shown->attendees) {
    // The preview shows no attendees, so a change can only add some: the
    // file's own stay, answers included.
    for (const Attendee& attendee : drafted.attendees) {
      const bool known = std::any_of(event.attendees.begin(), event.attendees.end(),
                                     [&](const Attendee& a) { return text::iequals(a.email, attendee.email); });
      if (!known) event.attendees.push_back(attendee);
    }
  }
  if (wanted.free != shown->free) event.transp = drafted.transp;
  event.dtstamp = drafted.dtstamp;
  event.last_modified = drafted.last_modified;
  event.sequence = drafted.sequence;
  return part;
}
