#include "recur.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <libical/ical.h>

#include "log.h"
#include "text.h"

namespace recur {
namespace {

using std::chrono::seconds;
constexpr seconds kDay{86'400};

// ---- the event facts this module reads ----

seconds length_of(const Event& ev, const tz::Zone& default_zone) { return ev.length(default_zone); }
bool is_cancelled(const Event& ev) { return ev.is_cancelled(); }
bool is_master(const Event& ev) { return !ev.recurrence_id.has_value(); }

// ---- libical, wrapped ----

struct IteratorFree {
  void operator()(icalrecur_iterator* it) const { icalrecur_iterator_free(it); }
};
using Iterator = std::unique_ptr<icalrecur_iterator, IteratorFree>;

// libical reports failures through its thread's error number; a failure must
// never abort the process, whatever libical was built to do by default.
void quiet_libical() {
  static std::once_flag once;
  std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

std::string libical_error_text() { return icalerror_strerror(icalerrno); }

icaltimetype to_ical_time(date::local_seconds t, bool is_date) {
  auto day = date::floor<date::days>(t);
  date::year_month_day ymd{day};
  date::hh_mm_ss hms{t - day};
  icaltimetype out = icaltime_null_time();
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  out.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  if (is_date) {
    out.is_date = 1;
  } else {
    out.hour = static_cast<int>(hms.hours().count());
    out.minute = static_cast<int>(hms.minutes().count());
    out.second = static_cast<int>(hms.seconds().count());
  }
  return out;  // floating: no zone
}

std::optional<date::local_seconds> from_ical_time(const icaltimetype& t) {
  date::year_month_day ymd{date::year{t.year}, date::month{static_cast<unsigned>(t.month)},
                           date::day{static_cast<unsigned>(t.day)}};
  if (!ymd.ok()) return std::nullopt;
  return date::local_days(ymd) + std::chrono::hours(t.hour) + std::chrono::minutes(t.minute) + seconds(t.second);
}

bool present(const short* by) { return by[0] != ICAL_RECURRENCE_ARRAY_MAX; }

bool any_negative(const short* by) {
  for (int i = 0; by[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
    if (by[i] < 0) return true;
  return false;
}

// libical 3.0 drops negative month days under FREQ=DAILY, and then walks
// day by day up to its last year looking for one. A daily rule that keeps
// some days of each month, stepping one day at a time, is the monthly rule
// of those days: the same dates, counted the same way.
void repair(icalrecurrencetype& r) {
  if (r.freq == ICAL_DAILY_RECURRENCE && any_negative(r.by_month_day) && r.interval == 1 &&
      !present(r.by_set_pos) && !present(r.by_year_day) && !present(r.by_week_no))
    r.freq = ICAL_MONTHLY_RECURRENCE;
}

// Rules that libical cannot expand safely, refused before it sees them:
// - BYWEEKNO without BYDAY trips an assertion inside libical 3.0 (the
//   process would abort on a received invitation);
// - negative month days under FREQ=DAILY (those that repair() cannot
//   rewrite) are ignored and make libical search until its last year;
// - a frequency below a day filtered by days, weeks or months makes libical
//   walk every second, minute or hour in between, for years on end.
std::optional<std::string> refuse(const icalrecurrencetype& r) {
  if (present(r.by_week_no) && !present(r.by_day)) return "BYWEEKNO sin BYDAY";
  if (r.freq == ICAL_DAILY_RECURRENCE && any_negative(r.by_month_day)) return "BYMONTHDAY negativo con FREQ=DAILY";
  bool sub_daily = r.freq == ICAL_SECONDLY_RECURRENCE || r.freq == ICAL_MINUTELY_RECURRENCE ||
                   r.freq == ICAL_HOURLY_RECURRENCE;
  bool date_filters = present(r.by_month) || present(r.by_week_no) || present(r.by_year_day) ||
                      present(r.by_month_day) || present(r.by_day);
  if (sub_daily && date_filters) return "frecuencia inferior al día con filtros de fecha";
  return std::nullopt;
}

// A rule under FREQ=DAILY or WEEKLY with no BY parts repeats DTSTART's
// wall-clock time every INTERVAL days or weeks, so its n-th occurrence is
// known without walking the ones before it. libical cannot start a COUNT
// rule anywhere but at DTSTART, and a window years into a series would
// cost it a step per occurrence since then. None for any other rule.
std::optional<date::days> plain_step(const icalrecurrencetype& r) {
  if (r.freq != ICAL_DAILY_RECURRENCE && r.freq != ICAL_WEEKLY_RECURRENCE) return std::nullopt;
  if (r.interval < 1 || r.rscale != nullptr) return std::nullopt;
  for (const short* by : {r.by_second, r.by_minute, r.by_hour, r.by_day, r.by_month_day, r.by_year_day,
                          r.by_week_no, r.by_month, r.by_set_pos})
    if (present(by)) return std::nullopt;
  return date::days(r.interval * (r.freq == ICAL_WEEKLY_RECURRENCE ? 7 : 1));
}

// Where libical and the plain arithmetic agree without question: libical
// stops at its last supported year, the arithmetic would not.
bool within_plain_years(date::local_seconds wall_start, tz::Instant before) {
  constexpr auto kFirst = date::local_days(date::year(1900) / 1 / 1);
  constexpr auto kLast = date::sys_days(date::year(2500) / 1 / 1);
  return wall_start >= kFirst && before < kLast;
}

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

Expansion expand(const Event& master, tz::Instant from, tz::Instant to, const tz::Zone& default_zone) {
  static const auto log = zlog::module("zentcal_core::recur");
  if (!master.recurrence_rule) return {single_occurrence(master, from, to, default_zone), false};
  quiet_libical();

  const When& dtstart = master.start;
  const bool is_date = dtstart.is_date();
  const NormalisedRule rule = normalise_rule(*master.recurrence_rule, dtstart, default_zone);

  icalerror_clear_errno();
  icalrecurrencetype parsed = icalrecurrencetype_from_string(rule.text.c_str());
  if (parsed.freq == ICAL_NO_RECURRENCE || icalerrno != ICAL_NO_ERROR) {
    log->warn("RRULE ilegible ({}): {}; solo la primera", rule.text, libical_error_text());
    return {single_occurrence(master, from, to, default_zone), false};
  }

  repair(parsed);
  if (auto refusal = refuse(parsed)) {
    log->warn("RRULE no válida ({}): {}; solo la primera", rule.text, *refusal);
    return {single_occurrence(master, from, to, default_zone), false};
  }

  // The series runs in the wall-clock time of DTSTART's zone; dates run in UTC.
  const tz::Zone zone = is_date ? tz::Zone::utc() : dtstart.zone(default_zone);
  const date::local_seconds wall_start =
      is_date ? date::local_days(dtstart.as<When::Date>()->date)
              : tz::utc_to_local(dtstart.to_utc(default_zone), zone);
  auto to_instant = [&](date::local_seconds wall) {
    return is_date ? tz::Instant(wall.time_since_epoch()) : tz::local_to_utc(wall, zone);
  };

  // UNTIL is applied here, on instants: libical would compare a floating
  // occurrence with a UTC limit as if both were wall-clock times.
  std::optional<tz::Instant> until;
  if (!icaltime_is_null_time(parsed.until)) {
    if (auto u = from_ical_time(parsed.until)) until = tz::Instant(u->time_since_epoch());
    parsed.until = icaltime_null_time();
  }

  // Bounds, inclusive. A date series widens them by a day each way, taken
  // from the dates of the window in the default zone.
  tz::Instant after = from, before = to;
  if (is_date) {
    auto first_day = date::floor<date::days>(tz::utc_to_local(from, default_zone));
    auto last_day = date::floor<date::days>(tz::utc_to_local(to, default_zone));
    after = tz::Instant(first_day.time_since_epoch() - date::days(1));
    before = tz::Instant(last_day.time_since_epoch() + date::days(1));
  }

  // The wall-clock times of the series come in order from next_wall below:
  // libical's iterator, or the plain arithmetic where it gives the same times.
  Iterator it;
  const std::optional<date::days> step = plain_step(parsed);
  const bool plain = step && within_plain_years(wall_start, before);
  if (!plain) {
    icalerror_clear_errno();
    it.reset(icalrecur_iterator_new(parsed, to_ical_time(wall_start, is_date)));
    if (!it) {
      log->warn("RRULE no válida ({}): {}; solo la primera", rule.text, libical_error_text());
      return {single_occurrence(master, from, to, default_zone), false};
    }
  }

  std::vector<tz::Instant> extra, excluded;
  for (const When& r : master.rdates)
    if (auto t = expander_time(r, dtstart, default_zone)) extra.push_back(*t);
  for (const When& x : master.exdates)
    if (auto t = expander_time(x, dtstart, default_zone)) excluded.push_back(*t);
  std::sort(excluded.begin(), excluded.end());
  auto is_excluded = [&](tz::Instant t) { return std::binary_search(excluded.begin(), excluded.end(), t); };

  // Iteration may start near the window instead of at DTSTART: always for
  // the plain arithmetic (which counts the occurrences it skips), and in
  // libical without COUNT, where the rule's phase does not depend on how
  // many came before. A day of margin covers any offset between wall-clock
  // and UTC time.
  std::int64_t index = 0;  // of the plain arithmetic's next occurrence
  if (after - dtstart.to_utc(default_zone) > 2 * kDay) {
    const date::local_seconds skip_to = tz::utc_to_local(after, zone) - kDay;
    if (plain && skip_to > wall_start) {
      index = (skip_to - wall_start) / *step;
    } else if (!plain && parsed.count == 0 && skip_to > wall_start) {
      icalrecur_iterator_set_start(it.get(), to_ical_time(skip_to, is_date));
    }
  }
  auto next_wall = [&]() -> std::optional<date::local_seconds> {
    if (plain) {
      if (parsed.count > 0 && index >= parsed.count) return std::nullopt;
      return wall_start + *step * index++;
    }
    icaltimetype next = icalrecur_iterator_next(it.get());
    if (icaltime_is_null_time(next)) return std::nullopt;
    return from_ical_time(next);
  };

  std::vector<tz::Instant> found;
  bool more = false;
  while (true) {
    auto wall = next_wall();
    if (!wall) break;
    tz::Instant at = to_instant(*wall);
    if (until && at > *until) break;
    if (at < after || is_excluded(at)) continue;
    if (at > before || found.size() == kMaxOccurrences) {
      more = true;
      break;
    }
    found.push_back(at);
  }

  for (tz::Instant t : extra)
    if (t >= after && t <= before && !is_excluded(t)) found.push_back(t);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (found.size() > kMaxOccurrences) {
    found.resize(kMaxOccurrences);
    more = true;
  }

  Expansion out;
  out.truncated = more || (rule.until_dropped && parsed.count == 0);
  out.starts.reserve(found.size());
  for (tz::Instant t : found) {
    if (is_date)
      out.starts.push_back(When::on(date::year_month_day{date::floor<date::days>(t)}));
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

Instance instance(std::size_t event_index, std::optional<When> recurrence_id, const When& start, seconds length,
                  const tz::Zone& default_zone) {
  Instance out;
  out.event_index = event_index;
  out.recurrence_id = std::move(recurrence_id);
  out.start = start.to_utc(default_zone);
  if (const auto* d = start.as<When::Date>()) {
    auto days = std::max<std::int64_t>(1, length.count() / kDay.count());
    date::year_month_day end_date{date::sys_days(d->date) + date::days(days)};
    out.all_day = true;
    out.start_date = d->date;
    out.end_date = end_date;
    out.end = tz::local_to_utc(date::local_days(end_date), default_zone);
  } else {
    out.end = out.start + length;
  }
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
      for (const When& start : expand_series(*master, from - longest - kDay, to, default_zone)) {
        if (std::binary_search(override_ids.begin(), override_ids.end(), start.timestamp(default_zone))) continue;
        // Each occurrence's own length: a period's, or nominal days counted
        // on that occurrence's wall clock.
        Instance inst = instance(master_index, start, start, master->length_at(start, default_zone), default_zone);
        if (overlaps(inst, from, to)) out.push_back(std::move(inst));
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

  std::stable_sort(out.begin(), out.end(), [](const Instance& a, const Instance& b) { return a.start < b.start; });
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
