// A window's expansion starts near the window rather than at DTSTART, and
// must give exactly what the series from DTSTART gives inside that window:
// COUNT still counts from DTSTART, whatever each skipped period yields.
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ical/recur.h"
#include "recur_test_support.h"

namespace {

using namespace recur_test;
using std::chrono::seconds;

constexpr seconds kDay{86'400};

// The zone is for starts that carry none of their own; the table's starts are all in UTC, so it
// does not move them.
std::vector<std::string> window(const Event& ev, const char* from, const char* to) {
  return values(recur::expand_series(ev, utc(from), utc(to), zone("Europe/Madrid")));
}

TEST(RecurWindow, LateWindowsKeepTheSeriesCount) {
  struct Case {
    const char* name;
    const char* dtstart;
    const char* rule;
    const char* from;
    const char* to;
    std::vector<std::string> starts;
  };
  // With COUNT=5, BYHOUR=10 gives 2 to 6 January, so only the 6th is left in the window. BYHOUR=8
  // gives its first start on the 3rd and its fifth on the 7th, so two are left. Counting the empty
  // first day as a start would lose the 7th.
  const Case cases[] = {
      // The Tuesday start is no Monday: its own week gives nothing.
      {"weekly, January", "20240102T100000Z", "FREQ=WEEKLY;BYDAY=MO;COUNT=3", "20240101T000000Z", "20240201T000000Z",
       {"20240108T100000Z", "20240115T100000Z", "20240122T100000Z"}},
      {"weekly, from the 20th", "20240102T100000Z", "FREQ=WEEKLY;BYDAY=MO;COUNT=3", "20240120T000000Z",
       "20240201T000000Z", {"20240122T100000Z"}},
      {"weekly, from the 10th", "20240102T100000Z", "FREQ=WEEKLY;BYDAY=MO;COUNT=3", "20240110T000000Z",
       "20240201T000000Z", {"20240115T100000Z", "20240122T100000Z"}},
      // 08:00 of DTSTART's own day lies before its 10:00.
      {"daily before the start's hour", "20240102T100000Z", "FREQ=DAILY;BYHOUR=8;COUNT=5", "20240106T000000Z",
       "20240110T000000Z", {"20240106T080000Z", "20240107T080000Z"}},
      {"daily at the start's hour", "20240102T100000Z", "FREQ=DAILY;BYHOUR=10;COUNT=5", "20240106T000000Z",
       "20240110T000000Z", {"20240106T100000Z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window(series(when(c.dtstart), std::string(c.rule)), c.from, c.to), c.starts);
  }
}

// ---- the property: over generated rules and windows ----

struct Generated {
  Event event;
  std::string text;  // for the failure message
};

// Rules and windows draw from one seeded generator, so a run can be repeated with the same
// standard library. Adding, removing or reordering a draw changes all cases after it.
class RuleMaker {
 public:
  explicit RuleMaker(std::uint32_t seed) : rng_(seed) {}

  Generated make() {
    static const char* const kFreqs[] = {"YEARLY", "MONTHLY", "WEEKLY", "DAILY", "HOURLY", "MINUTELY", "SECONDLY"};
    static const char* const kDays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    // Later conditions compare this index with the order of `kFreqs`: up to 1 is YEARLY or
    // MONTHLY, up to 3 is daily or longer, and from 4 on the step is below a day.
    const int f = pick(0, 6);
    std::string rule = fmt::format("FREQ={}", kFreqs[f]);
    // Sub-daily steps are long, so that a few years stay within the cap.
    static const int kLowInterval[] = {1, 1, 1, 1, 15, 900, 60'000};
    static const int kHighInterval[] = {3, 3, 3, 4, 120, 6'000, 270'000};
    // Sub-daily rules always get an interval. The shortest SECONDLY step is 60,000 s, so the 732
    // days the test expands hold about 1,054 steps.
    if (chance(50) || f >= 4) rule += fmt::format(";INTERVAL={}", pick(kLowInterval[f], kHighInterval[f]));
    if (chance(50)) {
      std::string days;
      // Days are drawn independently, so a list may name the same weekday twice or mix it with and
      // without an ordinal.
      for (int n = chance(50) ? 1 : pick(2, 3); n > 0; --n) {
        if (!days.empty()) days += ',';
        // Ordinals count in a month or a year only.
        if (f <= 1 && chance(40)) days += fmt::format("{}", chance(70) ? pick(1, 4) : -pick(1, 2));
        days += kDays[pick(0, 6)];
      }
      rule += ";BYDAY=" + days;
    }
    // Days such as 31 are missing from some months, which gives skipped periods without a start.
    if (f <= 1 && chance(35)) {
      std::string list = fmt::format("{}", chance(80) ? pick(1, 31) : -pick(1, 3));
      if (chance(30)) list += fmt::format(",{}", pick(1, 28));
      rule += ";BYMONTHDAY=" + list;
    }
    if (f == 0 && chance(50)) rule += fmt::format(";BYMONTH={}", pick(1, 12));
    // The two hours come from separate halves of the day, so they never repeat and stand in
    // ascending order.
    if (f <= 3 && chance(30))
      rule += chance(50) ? fmt::format(";BYHOUR={}", pick(0, 23)) : fmt::format(";BYHOUR={},{}", pick(0, 11), pick(12, 23));
    // A position beyond what the period holds, such as 3 in a week with one BYDAY, gives nothing
    // for that period.
    if (f <= 2 && chance(30)) rule += fmt::format(";BYSETPOS={}", chance(60) ? pick(1, 3) : -1);

    Generated out;
    // At most 1,460 days are added, so the last possible start day is 31 December 2023.
    const date::local_days day = date::local_days(date::year{2020} / 1 / 1) + date::days(pick(0, 4 * 365));
    const date::local_seconds wall = day + seconds(pick(0, 23) * 3600 + pick(0, 3) * 900);
    static const char* const kZones[] = {"Europe/Madrid", "America/New_York", "Australia/Lord_Howe"};
    // The same wall-clock reading becomes a zoned, floating, UTC or all-day start; the all-day
    // form drops the time. Lord Howe is of use because its clocks shift by half an hour, not a
    // whole one.
    When start;
    switch (pick(0, 3)) {
      case 0: start = When::zoned(kZones[pick(0, 2)], wall); break;
      case 1: start = When{When::Floating{wall}}; break;
      case 2: start = When::utc(tz::Instant(wall.time_since_epoch())); break;
      default: start = When::on(date::year_month_day{day}); break;
    }
    // A rule gets no end, COUNT or UNTIL, never both, as RFC 5545 forbids the pair. UNTIL may fall
    // on the start day, even at a noon before the start itself, and may also lie beyond the 732
    // days expanded.
    const int bound = pick(0, 2);
    if (bound == 1) rule += fmt::format(";COUNT={}", pick(1, 60));
    if (bound == 2) {
      const date::year_month_day until{day + date::days(pick(0, 900))};
      rule += fmt::format(";UNTIL={:04}{:02}{:02}{}", static_cast<int>(until.year()), static_cast<unsigned>(until.month()),
                          static_cast<unsigned>(until.day()), chance(50) ? "T120000Z" : "");
    }
    // The text has to be taken first, because the next line moves `start` away.
    out.text = start.ical_value() + " " + rule;
    // Lengths are 0, 30, 60 or 90 minutes, so events without length are tried too.
    out.event = series(std::move(start), rule, seconds(pick(0, 3) * 1800));
    return out;
  }

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool chance(int percent) { return pick(1, 100) <= percent; }

 private:
  std::mt19937 rng_;
};

// Starts are printed as epoch seconds, the same unit as the window bounds in the failure message.
std::string describe(const std::vector<recur::Instance>& list) {
  std::string out;
  for (const auto& i : list) out += fmt::format(" {}", i.start.time_since_epoch().count());
  return out;
}

TEST(RecurWindow, AnyWindowGivesWhatTheWholeSeriesGivesThere) {
  RuleMaker maker(20240102);
  const tz::Zone berlin = zone("Europe/Berlin");
  int compared = 0;
  for (int n = 0; n < 700; ++n) {
    const Generated g = maker.make();
    const std::vector<Event> events{g.event};
    const tz::Instant first = g.event.start.to_utc(berlin);
    const tz::Instant horizon = first + 2 * 366 * kDay;
    // The reference is one expansion that begins two days ahead of the first start, so its own
    // lower edge cuts nothing off.
    const auto whole = recur::expand_object(events, first - 2 * kDay, horizon, berlin);
    // Past the cap the whole series is not known: windows stop at its last start.
    const tz::Instant known = whole.size() >= recur::kMaxOccurrences ? whole.back().start : horizon;
    // Windows fall where the series has starts, its last one included, and a little past it.
    const tz::Instant last = whole.empty() ? first + 60 * kDay : std::min(known, whole.back().start + 3 * kDay);
    // `from` begins 72 hours before `first`, and these 72 extra hours make up for that: the
    // largest draw puts `from` at `last`, to the hour.
    const auto hours = static_cast<int>((last - first) / std::chrono::hours(1)) + 72;
    for (int w = 0; w < 6; ++w) {
      const tz::Instant from = first - 3 * kDay + seconds(maker.pick(0, hours)) * 3600;
      const tz::Instant to = std::min(known, from + seconds(maker.pick(1, 60 * 24)) * 3600);
      // A `from` that reaches `known` leaves an empty window after the clamp, and there is nothing
      // to compare.
      if (to <= from) continue;
      std::vector<recur::Instance> expected;
      // Overlap decides, not the start alone, so an event that began before `from` and still runs
      // is expected too.
      for (const auto& i : whole)
        if (recur::overlaps(i, from, to)) expected.push_back(i);
      const auto got = recur::expand_object(events, from, to, berlin);
      ++compared;
      ASSERT_EQ(got, expected) << g.text << " in [" << from.time_since_epoch().count() << ", "
                               << to.time_since_epoch().count() << ")\n got:" << describe(got)
                               << "\n expected:" << describe(expected);
    }
  }
  // 700 rules with six windows make 4,200 at most; this floor keeps the test from passing when
  // most windows were skipped.
  EXPECT_GT(compared, 3000);
}

}  // namespace
