// engine_delete.cpp: deleting an event, an occurrence, a tail of a series
// or a whole series (delete_event).
//
// An occurrence goes with an EXDATE and a tail with an UNTIL, both through
// commit; a whole object is copied to the trash first, so that a failing
// commit leaves at worst a spare trash item beside the object, never an
// object lost. A series the service keeps (one object per occurrence here)
// follows its own path.
#include "engine/engine.h"

#include <algorithm>

#include "engine/engine_edit_internal.h"
#include "engine/engine_internal.h"
#include "ical/rule_text.h"

namespace {

using namespace engine_edit;

// The series the service keeps that the object's first event belongs to,
// or none.
std::optional<std::string> service_series(const ProviderTraits& traits, const VCalendar& document) {
  if (document.events.empty()) return std::nullopt;
  std::string series = traits.series_of(document.events.front());
  return series.empty() ? std::nullopt : std::optional(std::move(series));
}

bool in_series(const ProviderTraits& traits, const VCalendar& document, const std::string& series) {
  return std::any_of(document.events.begin(), document.events.end(),
                     [&](const Event& e) { return traits.series_of(e) == series; });
}

}  // namespace

Result<std::int64_t> Engine::delete_event(std::int64_t object_id, const std::optional<When>& rid, Scope scope) {
  auto target = edit_target(*this, object_id);
  if (!target) return forward_error(target);
  const StoredObject& row = target->row;
  const std::vector<StoredObject>& rows = target->rows;
  VCalendar& document = target->document;
  const Calendar& cal = target->where.calendar;
  const Account& account = target->where.account;
  const tz::Zone& z = zone();

  const ProviderTraits& traits = provider::traits_of(account.kind);
  if (traits.series == ProviderTraits::Series::service_master) {
    const std::optional<std::string> series = service_series(traits, document);
    if (scope == Scope::All && series) {
      // Every occurrence object of the series goes, each through the
      // trash; one push deletes the series on the server. One transaction,
      // so a failure part-way removes nothing.
      auto tx = store_->transaction();
      if (!tx) return forward_error(tx);
      auto all = store_->objects_of_calendar(cal.id);
      if (!all) return forward_error(all);
      for (const StoredObject& o : *all) {
        auto parsed = store_->parsed(o);
        if (!parsed || !in_series(traits, *parsed, *series)) continue;
        if (auto trashed = store_->put_trash(cal.id, o.ics, TrashReason::deleted); !trashed)
          return forward_error(trashed);
        if (auto gone = store_->delete_object(cal.id, o.remote_id); !gone) return forward_error(gone);
      }
      if (auto queued = store_->queue_outbox(cal.id, std::string(traits.series_prefix) + *series, OutboxOp::remove, std::nullopt); !queued)
        return forward_error(queued);
      auto id = store_->push_journal("delete-series", {});
      if (!id) return id;
      if (auto committed = tx->commit(); !committed) return forward_error(committed);
      return id;
    }
    // One occurrence object, whatever the scope asked.
    if (auto trashed = store_->put_trash(cal.id, row.ics, TrashReason::deleted); !trashed)
      return forward_error(trashed);
    return commit(cal, account, rows, engine_detail::calendar_level(document), "delete");
  }

  Event* master = master_of(document.events);
  Scope effective = rid && is_recurring(master) ? scope : Scope::All;
  if (effective == Scope::Following && rid->timestamp(z) == master->start.timestamp(z)) effective = Scope::All;

  switch (effective) {
    case Scope::This: {
      const std::int64_t instant = rid->timestamp(z);
      master->exdates.push_back(occurrence_value(master->start, *rid, z));
      master->sequence += 1;
      master->dtstamp = now_utc();
      std::erase_if(document.events,
                    [&](const Event& e) { return e.recurrence_id && e.recurrence_id->timestamp(z) == instant; });
      break;
    }
    case Scope::Following: {
      const tz::Instant split = rid->to_utc(z);
      const auto from_split = [&](const When& w) { return w.to_utc(z) >= split; };
      if (master->recurrence_rule)
        master->recurrence_rule = rule_text::set_until(*master->recurrence_rule, master->start, split, z);
      std::erase_if(master->rdates, from_split);
      master->sequence += 1;
      master->dtstamp = now_utc();
      std::erase_if(document.events, [&](const Event& e) { return e.recurrence_id && from_split(*e.recurrence_id); });
      break;
    }
    case Scope::All: {
      if (auto trashed = store_->put_trash(cal.id, ical::write_vcalendar(document), TrashReason::deleted); !trashed)
        return forward_error(trashed);
      document.events.clear();
      break;
    }
  }
  return commit(cal, account, rows, std::move(document), "delete");
}
