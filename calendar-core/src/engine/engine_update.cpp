// engine_update.cpp: applying a draft to a stored event by series scope
// (update_event) and moving an event to another calendar.
//
// Every path works on the parsed document in memory and hands the result to
// commit (or commit_parts, for the two-commit split and move), so a failure
// before that leaves the store as it was. The Microsoft series-wide edit
// writes the series master itself, as the provider keeps it.
#include "engine/engine.h"

#include <algorithm>

#include "engine/engine_edit_internal.h"
#include "ical/rule_text.h"

namespace {

using namespace engine_edit;
using namespace std::chrono;

CoreError error(std::string text) { return CoreError::message(std::move(text)); }

date::local_days day_of(tz::WallTime t) { return date::floor<date::days>(t); }

// A value moved in time with its series: a date by whole days (calendar
// arithmetic, whatever the zone's offsets do), any other kind by the span,
// keeping its kind and TZID.
When shifted(const When& w, seconds span, date::days days, const tz::Zone& zone) {
  if (const auto* d = w.as<When::Date>()) return When::on(date::year_month_day{date::sys_days(d->date) + days});
  return w.same_kind_at(w.to_utc(zone) + span, zone);
}

// Puts a copy of a series' event (an override in the making, the head of a
// new series) at one of its occurrences, in the master's kinds, so a draft
// that shows that occurrence unchanged keeps them.
void place_at(Event& e, const Event& master, const When& at, const tz::Zone& zone) {
  e.start = at;
  if (!master.end) return;  // a DURATION, or the implied length, travels as it is
  if (const auto* from = master.start.as<When::Date>(); from && at.is_date() && master.end->is_date()) {
    const date::days offset = date::sys_days(at.as<When::Date>()->date) - date::sys_days(from->date);
    e.end = shifted(*master.end, seconds{0}, offset, zone);
    return;
  }
  e.end = master.end->same_kind_at(master.end->to_utc(zone) + (at.to_utc(zone) - master.start.to_utc(zone)), zone);
}

// The exception dates of a series whose all-day state changed, in the new
// kind, so the occurrences they removed stay removed: a time becomes its
// date, a date becomes the new start's time of day on that date.
void convert_exdates(Event& master, const tz::Zone& zone) {
  for (When& x : master.exdates) {
    if (master.start.is_date() && !x.is_date()) {
      x = When::on(date::year_month_day{day_of(x.local_in(zone))});
    } else if (!master.start.is_date() && x.is_date()) {
      const tz::WallTime start_wall = master.start.local_in(zone);
      const tz::WallTime at = tz::WallTime(date::local_days(x.as<When::Date>()->date)) + (start_wall - day_of(start_wall));
      x = master.start.same_kind_at(tz::local_to_utc(at, master.start.zone(zone)), zone);
    }
  }
}

void drop_overrides(VCalendar& document) {
  std::erase_if(document.events, [](const Event& e) { return e.recurrence_id.has_value(); });
}

// The update paths, one per shape of edit; each ends in a commit.
class Updater {
 public:
  Updater(Engine& engine, EditTarget target, const EventDraft& draft)
      : engine_(engine),
        zone_(engine.zone()),
        row_(std::move(target.row)),
        where_(std::move(target.where)),
        traits_(provider::traits_of(where_.account.kind)),
        rows_(std::move(target.rows)),
        document_(std::move(target.document)),
        draft_(draft) {}

  Result<std::int64_t> run(const std::optional<When>& rid, Scope scope);

 private:
  Result<std::int64_t> commit() {
    return engine_.commit(where_.calendar, where_.account, rows_, std::move(document_), "update");
  }
  Result<std::int64_t> service_series(Scope scope);
  Result<std::int64_t> move(const std::optional<When>& rid, bool recurring);
  Result<std::int64_t> single();
  Result<std::int64_t> occurrence(const When& rid);
  Result<std::int64_t> whole_series(const std::optional<When>& rid);
  void rewrite_series(const std::optional<When>& rid);
  Result<std::int64_t> split(const When& rid);

  Engine& engine_;
  const tz::Zone zone_;
  const StoredObject row_;
  const Engine::CalendarWithAccount where_;
  const ProviderTraits& traits_;
  const std::vector<StoredObject> rows_;
  VCalendar document_;
  const EventDraft& draft_;  // the caller's, which outlives the updater
};

Result<std::int64_t> Updater::run(const std::optional<When>& rid, Scope scope) {
  if (traits_.series == ProviderTraits::Series::service_master) return service_series(scope);
  const Event* master = master_of(document_.events);
  const bool recurring = is_recurring(master);
  // One occurrence or a tail cannot live in another calendar than its
  // series: those edits stay where they are.
  if (draft_.calendarId != row_.calendar_id && (!recurring || scope == Scope::All)) return move(rid, recurring);
  if (!recurring) return single();
  if (!rid || scope == Scope::All ||
      (scope == Scope::Following && rid->timestamp(zone_) == master->start.timestamp(zone_)))
    return whole_series(rid);
  if (scope == Scope::This) return occurrence(*rid);
  return split(*rid);
}

// The service keeps the series master, under the series prefix and its id,
// and each occurrence is an object of its own here; a series-wide edit
// changes only the master's texts, and the provider's push carries them to
// every occurrence.
Result<std::int64_t> Updater::service_series(Scope scope) {
  if (document_.events.empty()) return tl::unexpected(error("vacío"));
  Event& first = document_.events.front();
  const std::string series = traits_.series_of(first);
  if (scope == Scope::This || series.empty()) {
    engine_.apply_draft(first, draft_, Engine::Times::set);
    return commit();
  }
  const std::string remote_id = std::string(traits_.series_prefix) + series;
  engine_.apply_draft(first, draft_, Engine::Times::keep);
  Store& store = engine_.store();
  auto tx = store.transaction();
  if (!tx) return forward_error(tx);
  const std::optional<std::string> tag = "series";
  if (auto put = store.put_object(where_.calendar.id, remote_id, tag, ical::write_vcalendar(document_), Dirty::yes);
      !put)
    return forward_error(put);
  if (auto queued = store.queue_outbox(where_.calendar.id, remote_id, OutboxOp::put, tag); !queued)
    return forward_error(queued);
  // No entries: the server applies the edit to occurrences this store
  // does not hold, so there is no earlier state here to put back.
  auto id = store.push_journal("update", {});
  if (!id) return id;
  if (auto done = tx->commit(); !done) return forward_error(done);
  return id;
}

// The whole document goes to the target calendar under its UID, then leaves
// the source; both under one journal row, so an undo brings it back whole.
Result<std::int64_t> Updater::move(const std::optional<When>& rid, bool recurring) {
  auto target = engine_.calendar(draft_.calendarId);
  if (!target) return forward_error(target);
  if (target->calendar.readonly) return tl::unexpected(readonly_error());
  Event* master = master_of(document_.events);
  if (!master) return tl::unexpected(error("vacío"));
  if (recurring) {
    // The draft shows the occurrence the editor was opened at: written
    // into the master as it is, it would start the series there and drop
    // the occurrences before it. Applied as to the whole series, a draft
    // with the times it showed keeps the series' own start and rule, and
    // one with new times shifts the series by the change.
    rewrite_series(rid);
  } else {
    engine_.apply_draft(*master, draft_, Engine::Times::set);
    master->recurrence_rule = rule_text::normalize(draft_.rrule);
  }
  std::vector<Engine::ChangePart> parts;
  parts.push_back({target->calendar, target->account, {}, std::move(document_)});
  parts.push_back({where_.calendar, where_.account, rows_, VCalendar{}});
  return engine_.commit_parts(std::move(parts), "move");
}

Result<std::int64_t> Updater::single() {
  Event* master = master_of(document_.events);
  if (!master) return tl::unexpected(error("vacío"));
  engine_.apply_draft(*master, draft_, Engine::Times::set);
  master->recurrence_rule = rule_text::normalize(draft_.rrule);  // a rule makes it a series
  return commit();
}

Result<std::int64_t> Updater::occurrence(const When& rid) {
  if (Event* existing = override_at(document_.events, rid, zone_)) {
    engine_.apply_draft(*existing, draft_, Engine::Times::set);
    return commit();
  }
  const Event& master = *master_of(document_.events);
  Event added = master;
  added.recurrence_id = occurrence_value(master.start, rid, zone_);
  added.this_and_future = false;
  added.recurrence_rule.reset();
  added.rdates.clear();
  added.exdates.clear();
  place_at(added, master, *added.recurrence_id, zone_);
  engine_.apply_draft(added, draft_, Engine::Times::set);  // SEQUENCE: the master's plus one
  document_.events.push_back(std::move(added));
  return commit();
}

Result<std::int64_t> Updater::whole_series(const std::optional<When>& rid) {
  rewrite_series(rid);
  return commit();
}

// The draft applied to the master of a recurring series, the edited
// occurrence `rid` (none: the first) standing for every occurrence.
void Updater::rewrite_series(const std::optional<When>& rid) {
  Event& master = *master_of(document_.events);
  // The shift is what the user moved the edited occurrence by: measured from
  // the start the editor showed for it (an override's own start), not from
  // where the rule would have put it.
  tz::Instant anchor = master.start.to_utc(zone_);
  if (rid) {
    const Event* shown = override_at(document_.events, *rid, zone_);
    anchor = shown ? shown->start.to_utc(zone_) : rid->to_utc(zone_);
  }
  const When new_start = engine_.draft_when(draft_, draft_.start, Engine::Edge::start);
  const When new_end = engine_.draft_when(draft_, draft_end(draft_), Engine::Edge::end);
  const seconds length = new_end.to_utc(zone_) - new_start.to_utc(zone_);
  const seconds old_length = master.length(zone_);
  const bool kind_kept = master.start.is_date() == draft_.allDay;

  seconds shift{0};
  date::days day_shift{0};
  if (kind_kept && draft_.allDay) {
    day_shift = day_of(draft_.start) - day_of(tz::utc_to_local(anchor, zone_));
    shift = day_shift;
  } else if (kind_kept) {
    shift = new_start.to_utc(zone_) - anchor;
  }

  engine_.apply_draft(master, draft_, Engine::Times::keep);

  if (kind_kept) {
    if (shift != seconds{0}) master.start = shifted(master.start, shift, day_shift, zone_);
    // A zone the user picked re-expresses the start there; the zone it is
    // already in (under any of its names) leaves it as written.
    bool reexpressed = false;
    if (draft_.tzid && master.start.is<When::Zoned>()) {
      auto picked = tz::resolve_tzid(*draft_.tzid);
      if (picked && picked->name() != master.start.zone(zone_).name()) {
        master.start = When::zoned(picked->name(), tz::utc_to_local(master.start.to_utc(zone_), *picked));
        reexpressed = true;
      }
    }
    seconds wanted = length;
    date::days wanted_days{0};
    if (draft_.allDay) {
      wanted_days = date::days(std::max<std::int64_t>((day_of(draft_end(draft_)) - day_of(draft_.start)).count() + 1, 1));
      wanted = wanted_days;
    }
    // An unchanged length keeps the end as written: a DURATION moves with
    // the start, a DTEND only while the start stays put.
    const bool end_kept = wanted == old_length && (!master.end || (shift == seconds{0} && !reexpressed));
    if (!end_kept) {
      if (const auto* d = master.start.as<When::Date>())
        master.end = When::on(date::year_month_day{date::sys_days(d->date) + wanted_days});
      else
        master.end = master.start.same_kind_at(master.start.to_utc(zone_) + length, zone_);
      master.duration.reset();
    }
    if (shift != seconds{0})
      for (When& x : master.exdates) x = shifted(x, shift, day_shift, zone_);
  } else {
    // Timed to all-day or back: the series keeps its first day and takes
    // the draft's time of day; an all-day series becomes one day long.
    const tz::WallTime s = tz::WallTime(day_of(master.start.local_in(zone_))) + (draft_.start - day_of(draft_.start));
    master.start = engine_.draft_when(draft_, s, Engine::Edge::start);
    master.end = engine_.draft_when(draft_, draft_.allDay ? s : s + length, Engine::Edge::end);
    master.duration.reset();
    convert_exdates(master, zone_);
  }

  std::optional<std::string> rule = rule_text::normalize(draft_.rrule);
  const bool rule_changed = rule != master.recurrence_rule;
  if (!rule_changed && shift != seconds{0}) rule = rule_text::shift_until(rule, shift);
  master.recurrence_rule = std::move(rule);
  // Overrides no longer line up with occurrences that moved, changed rule
  // or changed between dates and times.
  if (rule_changed || shift != seconds{0} || !kind_kept) drop_overrides(document_);
}

Result<std::int64_t> Updater::split(const When& rid) {
  const tz::Instant split = rid.to_utc(zone_);
  Event& master = *master_of(document_.events);
  const Event base = master;
  const std::optional<std::int64_t> count = rule_text::remaining_count(base.recurrence_rule, base, split, zone_);
  const auto from_split = [&](const When& w) { return w.to_utc(zone_) >= split; };

  // The existing series ends before the occurrence.
  if (master.recurrence_rule)
    master.recurrence_rule = rule_text::set_until(*master.recurrence_rule, master.start, split, zone_);
  std::erase_if(master.rdates, from_split);
  master.sequence += 1;
  master.dtstamp = now_utc();
  std::erase_if(document_.events, [&](const Event& e) { return e.recurrence_id && from_split(*e.recurrence_id); });

  // A new series starts there, under a UID of its own.
  Event next = base;
  next.uid = model::new_uid();
  next.recurrence_id.reset();
  next.this_and_future = false;
  std::erase_if(next.exdates, [&](const When& w) { return !from_split(w); });
  std::erase_if(next.rdates, [&](const When& w) { return !from_split(w); });
  place_at(next, base, occurrence_value(base.start, rid, zone_), zone_);
  engine_.apply_draft(next, draft_, Engine::Times::set);
  next.sequence = 0;
  next.recurrence_rule = rule_text::set_count(rule_text::normalize(draft_.rrule), count);

  std::vector<Engine::ChangePart> parts;
  parts.push_back({where_.calendar, where_.account, rows_, std::move(document_)});
  parts.push_back({where_.calendar, where_.account, {}, VCalendar::from_event(std::move(next))});
  return engine_.commit_parts(std::move(parts), "update");
}

}  // namespace

Result<std::int64_t> Engine::update_event(std::int64_t object_id, const std::optional<When>& rid, Scope scope,
                                          const EventDraft& draft) {
  if (auto checked = check_draft(draft); !checked) return forward_error(checked);
  auto target = edit_target(*this, object_id);
  if (!target) return forward_error(target);
  Updater updater(*this, std::move(*target), draft);
  return updater.run(rid, scope);
}
