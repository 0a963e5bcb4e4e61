#include "ical/recur.h"

#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/log.h"
#include "ical/rrule.h"
#include "ical/span_range.h"
#include "base/text.h"

namespace recur {
namespace {

using std::chrono::seconds;
constexpr seconds kDay{86'400};

// ---- the event facts this module reads ----

seconds length_of(const Event& ev, const tz::Zone& default_zone) { return ev.length(default_zone); }
bool is_cancelled(const Event& ev) { return ev.is_cancelled(); }
bool is_master(const Event& ev) { return !ev.recurrence_id.has_value(); }

// ---- rule text ----

std::string format_utc(tz::Instant t) { return When::utc(t).ical_value(); }

tz::Instant utc_midnight(date::year_month_day d) { return tz::Instant(date::sys_days(d)); }

// The UNTIL limit as an instant, following the kinds of DTSTART and UNTIL.
tz::Instant until_limit(const When& until, const When& dtstart, const tz::Zone& default_zone) {
  const bool start_is_date = dtstart.is_date();
  const tz::Zone zone = dtstart.zone(default_zone);
  if (const auto* d = until.as<When::Date>()) {
    if (start_is_date) return utc_midnight(d->date);
    return tz::local_to_utc(date::local_days(d->date) + std::chrono::hours(23) + std::chrono::minutes(59) + seconds(59),
                            zone);
  }
  if (const auto* f = until.as<When::Floating>()) {
    if (start_is_date) return tz::Instant(f->local.time_since_epoch());
    return tz::local_to_utc(f->local, zone);
  }
  const auto at = until.as<When::Utc>()->at;  // parse_when without a TZID gives no Zoned value
  if (start_is_date) return tz::Instant(date::floor<date::days>(at));
  return at;
}

struct NormalisedRule {
  std::string text;
  bool until_dropped = false;  // an UNTIL was written but could not be read
};

NormalisedRule normalise_rule(std::string_view rule, const When& dtstart, const tz::Zone& default_zone) {
  std::string_view s = text::trim(rule);
  while (s.starts_with("RRULE:")) s.remove_prefix(6);
  NormalisedRule out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t semi = s.find(';', start);
    std::string_view part = s.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    start = semi == std::string_view::npos ? s.size() + 1 : semi + 1;
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = text::to_ascii_upper(text::trim(part.substr(0, eq)));
    if (name.empty() || name.starts_with("X-")) continue;
    std::string value = text::to_ascii_upper(text::trim(part.substr(eq + 1)));
    if (name == "UNTIL") {
      auto until = ical::parse_when(value, std::nullopt, std::nullopt);
      if (!until) {
        out.until_dropped = true;
        continue;
      }
      value = format_utc(until_limit(*until, dtstart, default_zone));
    }
    if (!out.text.empty()) out.text += ';';
    out.text += name;
    out.text += '=';
    out.text += value;
  }
  return out;
}

// ---- expansion ----

struct Expansion {
  std::vector<When> starts;
  // The series goes on past `to` (or past the cap): its true end is unknown.
  bool truncated = false;
};

std::vector<When> single_occurrence(const Event& master, tz::Instant from, tz::Instant to,
                                    const tz::Zone& default_zone) {
  std::vector<When> list;
  list.push_back(master.start);
  list.insert(list.end(), master.rdates.begin(), master.rdates.end());
  std::vector<When> out;
  for (const When& w : list) {
    const auto ts = w.timestamp(default_zone);
    bool excluded = std::any_of(master.exdates.begin(), master.exdates.end(),
                                [&](const When& ex) { return ex.timestamp(default_zone) == ts; });
    if (excluded) continue;
    const auto at = w.to_utc(default_zone);
    if (at >= from && at <= to) out.push_back(w);
  }
  return out;
}

// Whether the rule gives any start, UNTIL included, within the horizon a
// bounded series is expanded over: a rule of dates that never exist ends
// after a calendar cycle, or at the horizon for a sub-daily one.
template <class ToInstant>
bool gives_any_start(const rrule::Rule& rule, date::local_seconds wall_start, bool is_date,
                     std::optional<tz::Instant> until, const ToInstant& to_instant) {
  rrule::Expander probe(rule, wall_start, is_date);
  const auto first = probe.next(wall_start + kSpanHorizon);
  return first && !(until && to_instant(*first) > *until);
}

Expansion expand(const Event& master, tz::Instant from, tz::Instant to, const tz::Zone& default_zone) {
  static const auto log = zlog::module("zentcal_core::recur");
  if (!master.recurrence_rule) return {single_occurrence(master, from, to, default_zone), false};

  const When& dtstart = master.start;
  const bool is_date = dtstart.is_date();
  const NormalisedRule rule = normalise_rule(*master.recurrence_rule, dtstart, default_zone);

  auto parsed = rrule::parse(rule.text);
  if (!parsed) {
    log->warn("RRULE ilegible ({}): {}; solo la primera", rule.text, parsed.error().full_text());
    return {single_occurrence(master, from, to, default_zone), false};
  }
  if (auto valid = rrule::validate(*parsed); !valid) {
    log->warn("RRULE no válida ({}): {}; solo la primera", rule.text, valid.error().full_text());
    return {single_occurrence(master, from, to, default_zone), false};
  }

  // The series runs in the wall-clock time of DTSTART's zone; dates run in UTC.
  const tz::Zone zone = is_date ? tz::Zone::utc() : dtstart.zone(default_zone);
  // Every start of a series is converted with one zone: the span of its
  // current offset is remembered from one occurrence to the next.
  tz::ZoneClock clock(zone);
  const date::local_seconds wall_start =
      is_date ? date::local_days(dtstart.as<When::Date>()->date) : clock.to_local(dtstart.to_utc(default_zone));
  auto to_instant = [&](date::local_seconds wall) {
    return is_date ? tz::Instant(wall.time_since_epoch()) : clock.to_utc(wall);
  };

  // UNTIL is applied here, on instants: the expander knows no zones.
  std::optional<tz::Instant> until;
  if (parsed->until) until = tz::Instant(parsed->until->value.time_since_epoch());

  // Bounds, inclusive. A date series widens them by a day each way, taken
  // from the dates of the window in the default zone.
  tz::Instant after = from, before = to;
  if (is_date) {
    auto first_day = date::floor<date::days>(tz::utc_to_local(from, default_zone));
    auto last_day = date::floor<date::days>(tz::utc_to_local(to, default_zone));
    after = tz::Instant(first_day.time_since_epoch() - date::days(1));
    before = tz::Instant(last_day.time_since_epoch() + date::days(1));
  }

  rrule::Expander expander(*parsed, wall_start, is_date);

  std::vector<tz::Instant> extra, excluded;
  for (const When& r : master.rdates)
    if (auto t = expander_time(r, dtstart, default_zone)) extra.push_back(*t);
  for (const When& x : master.exdates)
    if (auto t = expander_time(x, dtstart, default_zone)) excluded.push_back(*t);
  std::sort(excluded.begin(), excluded.end());
  auto is_excluded = [&](tz::Instant t) { return std::binary_search(excluded.begin(), excluded.end(), t); };

  // Iteration starts near the window instead of at DTSTART (a COUNT rule
  // counts the starts it passes). A day of margin covers any offset between
  // wall-clock and UTC time; starts past `limit` are past `before`.
  if (after - dtstart.to_utc(default_zone) > 2 * kDay) expander.skip_to(clock.to_local(after) - kDay);
  const date::local_seconds limit = clock.to_local(before) + kDay;

  std::vector<tz::Instant> found;
  found.reserve(std::min<std::size_t>(kMaxOccurrences, 64));
  bool more = false;
  bool rule_gave = false;  // some start of the rule, in the window or not
  while (true) {
    auto wall = expander.next(limit);
    if (!wall) {
      more = !expander.ended() && !(until && *until <= before);  // stopped at `limit`, not at its end
      break;
    }
    tz::Instant at = to_instant(*wall);
    if (until && at > *until) break;
    rule_gave = true;
    if (at < after || is_excluded(at)) continue;
    if (at > before || found.size() == kMaxOccurrences) {
      more = true;
      break;
    }
    found.push_back(at);
  }

  // A rule that gives no start at all (30 February, an UNTIL before the
  // first) would hide the event: it is refused for this start like a rule
  // that does not validate. Asked only when this window met no start.
  if (!rule_gave && !gives_any_start(*parsed, wall_start, is_date, until, to_instant)) {
    log->warn("RRULE no válida ({}): {}; solo la primera", rule.text, "no da ninguna fecha");
    return {single_occurrence(master, from, to, default_zone), false};
  }

  for (tz::Instant t : extra)
    if (t >= after && t <= before && !is_excluded(t)) found.push_back(t);
  if (!std::is_sorted(found.begin(), found.end())) std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (found.size() > kMaxOccurrences) {
    found.resize(kMaxOccurrences);
    more = true;
  }

  Expansion out;
  out.truncated = more || (rule.until_dropped && !parsed->count);
  out.starts.reserve(found.size());
  for (tz::Instant t : found) {
    if (is_date)
      out.starts.push_back(When::on(date::year_month_day{date::floor<date::days>(t)}));
    else if (const auto* z = dtstart.as<When::Zoned>())  // same_kind_at, with the zone resolved once
      out.starts.push_back(When{When::Zoned{z->tzid, clock.to_local(t), z->file_zone}});
    else
      out.starts.push_back(dtstart.same_kind_at(t, default_zone));
  }
  return out;
}

bool has_series(const Event& ev) { return ev.recurrence_rule.has_value() || !ev.rdates.empty(); }

}  // namespace

std::vector<When> expand_series(const Event& master, tz::Instant from, tz::Instant to,
                                const tz::Zone& default_zone) {
  return expand(master, from, to, default_zone).starts;
}

std::optional<tz::Instant> expander_time(const When& value, const When& dtstart, const tz::Zone& default_zone) {
  if (const auto* d = value.as<When::Date>()) {
    if (!dtstart.is_date()) return std::nullopt;
    return utc_midnight(d->date);
  }
  if (!dtstart.is_date()) return value.to_utc(default_zone);
  return tz::Instant(date::floor<date::days>(value.local_in(default_zone)).time_since_epoch());
}

namespace {

// Sets an instance's times for an occurrence at `start` lasting `length`,
// with the conversions made by `clock`, a clock of start.zone(default_zone):
// the starts of one series share one.
void set_times(Instance& out, const When& start, seconds length, tz::ZoneClock& clock) {
  // What When::to_utc gives, through the clock.
  if (const auto* u = start.as<When::Utc>())
    out.start = u->at;
  else if (const auto* z = start.as<When::Zoned>())
    out.start = clock.to_utc(z->local);
  else if (const auto* f = start.as<When::Floating>())
    out.start = clock.to_utc(f->local);
  else
    out.start = clock.to_utc(date::local_days(start.as<When::Date>()->date));
  if (const auto* d = start.as<When::Date>()) {
    // At least a day; at most as many as a date can reach.
    const auto days = std::clamp<std::int64_t>(length.count() / kDay.count(), 1, kMaxWallClockDays);
    date::year_month_day end_date{date::sys_days(d->date) + date::days(static_cast<int>(days))};
    out.all_day = true;
    out.start_date = d->date;
    out.end_date = end_date;
    out.end = clock.to_utc(date::local_days(end_date));  // a date's zone is the default one
  } else {
    out.end = out.start + length;
  }
}

}  // namespace

Instance instance(std::size_t event_index, std::optional<When> recurrence_id, const When& start, seconds length,
                  const tz::Zone& default_zone) {
  tz::ZoneClock clock(start.zone(default_zone));
  Instance out;
  out.event_index = event_index;
  set_times(out, start, length, clock);
  out.recurrence_id = std::move(recurrence_id);
  return out;
}

bool overlaps(const Instance& i, tz::Instant from, tz::Instant to) { return overlaps(i.start, i.end, from, to); }

bool overlaps(tz::Instant start, tz::Instant end, tz::Instant from, tz::Instant to) {
  if (start >= to) return false;
  return end > from || (start == end && start >= from);
}

std::vector<Instance> expand_object(const std::vector<Event>& events, tz::Instant from, tz::Instant to,
                                    const tz::Zone& default_zone) {
  std::vector<Instance> out;
  const Event* master = model::master_of(events);
  const std::size_t master_index = master ? static_cast<std::size_t>(master - events.data()) : 0;
  std::vector<std::int64_t> override_ids;
  for (const Event& ev : events)
    if (ev.recurrence_id) override_ids.push_back(ev.recurrence_id->timestamp(default_zone));
  std::sort(override_ids.begin(), override_ids.end());

  if (master != nullptr && !is_cancelled(*master)) {
    const seconds length = length_of(*master, default_zone);
    if (has_series(*master)) {
      // Widened backwards so an occurrence that began before the window and
      // runs into it is found, the longest RDATE period included.
      seconds longest = length;
      for (const Period& p : master->rdate_periods) longest = std::max(longest, p.length(default_zone));
      Expansion series = expand(*master, from - longest - kDay, to, default_zone);
      // The starts of a series share their kind and TZID, hence one zone.
      std::optional<tz::ZoneClock> clock;
      if (!series.starts.empty()) clock.emplace(series.starts.front().zone(default_zone));
      // Without periods, and with DTEND or no DURATION, every occurrence
      // lasts what the master does (length_at's first two cases).
      const bool same_length = master->rdate_periods.empty() && (master->end || !master->duration);
      out.reserve(series.starts.size() + events.size());
      for (When& start : series.starts) {
        if (!override_ids.empty() &&  // the timestamp costs a zone lookup: none without overrides
            std::binary_search(override_ids.begin(), override_ids.end(), start.timestamp(default_zone)))
          continue;
        // Each occurrence's own length: a period's, or nominal days counted
        // on that occurrence's wall clock.
        const seconds own = same_length ? length : master->length_at(start, default_zone);
        // Built in place: the start moves into the instance as its
        // RECURRENCE-ID, and one that misses the window is dropped again.
        Instance& inst = out.emplace_back();
        inst.event_index = master_index;
        set_times(inst, start, own, *clock);
        if (!overlaps(inst, from, to)) {
          out.pop_back();
          continue;
        }
        inst.recurrence_id = std::move(start);
      }
    } else {
      Instance inst = instance(master_index, std::nullopt, master->start, length, default_zone);
      if (overlaps(inst, from, to)) out.push_back(std::move(inst));
    }
  }

  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& ev = events[i];
    if (!ev.recurrence_id || is_cancelled(ev)) continue;
    if (master != nullptr) {
      const auto id = ev.recurrence_id->timestamp(default_zone);
      bool excluded = std::any_of(master->exdates.begin(), master->exdates.end(),
                                  [&](const When& x) { return x.timestamp(default_zone) == id; });
      if (excluded) continue;  // the master took this occurrence back
    }
    Instance inst = instance(i, ev.recurrence_id, ev.start, length_of(ev, default_zone), default_zone);
    if (overlaps(inst, from, to)) out.push_back(std::move(inst));
  }

  const auto by_start = [](const Instance& a, const Instance& b) { return a.start < b.start; };
  // A series comes out in order; sorting it again would only move every instance.
  if (!std::is_sorted(out.begin(), out.end(), by_start)) std::stable_sort(out.begin(), out.end(), by_start);
  return out;
}

ObjectSpan object_span(const std::vector<Event>& events, const tz::Zone& default_zone, tz::Instant now) {
  if (events.empty()) return {now, std::nullopt};
  std::optional<tz::Instant> first, last;
  bool endless = false;
  for (const Event& ev : events) {
    const tz::Instant start = ev.start.to_utc(default_zone);
    const seconds length = std::max(length_of(ev, default_zone), seconds(0));
    if (!first || start < *first) first = start;
    std::optional<tz::Instant> end = start + length;
    if (is_master(ev) && has_series(ev)) {
      std::string rule = ev.recurrence_rule ? text::to_ascii_upper(*ev.recurrence_rule) : std::string();
      bool bounded = !ev.recurrence_rule || rule.find("COUNT=") != std::string::npos ||
                     rule.find("UNTIL=") != std::string::npos;
      if (!bounded) {
        endless = true;
        continue;
      }
      Expansion series = expand(ev, start, start + kSpanHorizon, default_zone);
      if (series.truncated) {
        // The rule runs past what was expanded: its true end is unknown, and
        // a made-up one would drop later occurrences out of window queries.
        endless = true;
        continue;
      }
      auto end_of = [&](const When& w) {
        return w.to_utc(default_zone) + std::max(ev.length_at(w, default_zone), seconds(0));
      };
      if (!series.starts.empty()) end = end_of(series.starts.back());
      for (const When& r : ev.rdates) end = std::max(*end, end_of(r));
    }
    if (ev.start.is_date()) *end += kDay;
    if (!last || *end > *last) last = end;
  }
  if (endless) return {*first, std::nullopt};
  return {*first, last};
}

ObjectSpan object_span(const std::vector<Event>& events, const tz::Zone& default_zone) {
  return object_span(events, default_zone, date::floor<seconds>(std::chrono::system_clock::now()));
}

}  // namespace recur
