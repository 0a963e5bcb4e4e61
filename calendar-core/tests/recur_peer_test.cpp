// Recurrence rules against an independent peer (python-dateutil), and the
// skip-ahead of late windows against a plain walk from DTSTART.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ical/recur.h"
#include "recur_test_support.h"

namespace {

using namespace recur_test;

constexpr const char* kPeer = "/usr/bin/python3";
constexpr std::size_t kCompared = 200;
constexpr int kEndYear = 2037;  // the zone data this library reads stops its rules there

struct GeneratedRule {
  int id;
  std::string start;  // iCalendar value text
  std::string kind;   // utc, floating, zoned, date
  std::string zone;   // for zoned and floating
  std::string rule;
};

const char* const kDays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

template <class T>
std::vector<T> pick(std::mt19937& rng, const std::vector<T>& from, std::size_t n) {
  std::vector<T> pool = from, out;
  for (std::size_t i = 0; i < n && !pool.empty(); ++i) {
    std::size_t k = rng() % pool.size();
    out.push_back(pool[k]);
    pool.erase(pool.begin() + static_cast<long>(k));
  }
  return out;
}

// A deterministic mix of rule shapes and starts. Shapes that can never
// produce a date (31 February) are not made: both sides would search for
// centuries.
std::vector<GeneratedRule> generate(std::size_t n) {
  std::mt19937 rng(5545);
  const char* freqs[] = {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
  const char* kinds[] = {"utc", "floating", "zoned", "zoned", "zoned", "date"};
  const char* zones[] = {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe"};
  std::vector<GeneratedRule> out;
  for (std::size_t i = 0; i < n; ++i) {
    GeneratedRule g;
    g.id = static_cast<int>(i);
    g.kind = kinds[rng() % 6];
    g.zone = g.kind == "floating" ? "Europe/Berlin" : zones[rng() % 3];
    int y = 1995 + static_cast<int>(rng() % 31), m = 1 + static_cast<int>(rng() % 12), d = 1 + static_cast<int>(rng() % 28);
    // Hours include the small ones, where daylight-saving changes happen.
    int hh = static_cast<int>(rng() % 24), mm = static_cast<int>(rng() % 4) * 15;
    g.start = g.kind == "date" ? fmt::format("{:04}{:02}{:02}", y, m, d)
                               : fmt::format("{:04}{:02}{:02}T{:02}{:02}00{}", y, m, d, hh, mm, g.kind == "utc" ? "Z" : "");
    std::string freq = freqs[rng() % 4];
    std::vector<std::string> parts = {"FREQ=" + freq};
    bool has_interval = rng() % 2;
    if (has_interval) parts.push_back(fmt::format("INTERVAL={}", 1 + rng() % 4));
    switch (rng() % 3) {
      case 0: parts.push_back(fmt::format("COUNT={}", 1 + rng() % 300)); break;
      case 1: {
        int uy = y + 1 + static_cast<int>(rng() % 6);
        switch (rng() % 3) {
          case 0: parts.push_back(fmt::format("UNTIL={:04}{:02}{:02}", uy, m, d)); break;
          case 1: parts.push_back(fmt::format("UNTIL={:04}{:02}{:02}T{:02}0000", uy, m, d, rng() % 24)); break;
          default: parts.push_back(fmt::format("UNTIL={:04}{:02}{:02}T{:02}0000Z", uy, m, d, rng() % 24));
        }
        break;
      }
      default: break;
    }
    bool has_month = false;
    // A monthly step over chosen months can miss them all (every other month
    // from February never meets November); such rules are not made.
    if ((freq == "YEARLY" || freq == "DAILY" || (freq == "MONTHLY" && !has_interval)) && rng() % 3 == 0) {
      std::vector<std::string> months;
      for (int k = 1; k <= 12; ++k) months.push_back(std::to_string(k));
      parts.push_back("BYMONTH=" + join(pick(rng, months, 1 + rng() % 4), ","));
      has_month = true;
    }
    bool by_weekno = false;
    if (freq == "YEARLY" && !has_month && rng() % 5 == 0) {
      std::vector<std::string> weeks;
      for (int k = 1; k <= 52; ++k) weeks.push_back(std::to_string(rng() % 4 ? k : -k));
      parts.push_back("BYWEEKNO=" + join(pick(rng, weeks, 1 + rng() % 3), ","));
      by_weekno = true;
    }
    bool by_monthday = false;
    if (!by_weekno && freq != "WEEKLY" && rng() % 3 == 0) {
      std::vector<std::string> days;
      int top = has_month ? 28 : 31;
      for (int k = 1; k <= top; ++k) days.push_back(std::to_string(rng() % 4 ? k : -k));
      parts.push_back("BYMONTHDAY=" + join(pick(rng, days, 1 + rng() % 3), ","));
      by_monthday = true;
    }
    bool by_day = false;
    if (!by_monthday && rng() % 2) {
      std::vector<std::string> items;
      // Ordinals only where the frequency gives them a meaning; a list either
      // has them all or none (the peer finds nothing for a mixed list).
      bool ordinal = (freq == "MONTHLY" || (freq == "YEARLY" && !by_weekno)) && rng() % 3 == 0;
      for (const char* day : kDays) {
        int max = freq == "MONTHLY" || has_month ? 4 : 50;
        int n = 1 + static_cast<int>(rng() % max);
        items.push_back(ordinal ? fmt::format("{}{}", rng() % 2 ? n : -n, day) : std::string(day));
      }
      parts.push_back("BYDAY=" + join(pick(rng, items, 1 + rng() % 4), ","));
      by_day = true;
    }
    if (by_day && (freq == "MONTHLY" || freq == "YEARLY") && rng() % 3 == 0 &&
        parts.back().find_first_of("0123456789") == std::string::npos)
      parts.push_back(fmt::format("BYSETPOS={}", rng() % 2 ? 1 + rng() % 3 : -(1 + static_cast<int>(rng() % 3))));
    if (rng() % 3 == 0) parts.push_back(std::string("WKST=") + kDays[rng() % 7]);
    g.rule = join(parts, ";");
    out.push_back(std::move(g));
  }
  return out;
}

Event event_of(const GeneratedRule& g) {
  When start = g.kind == "date" ? all_day(g.start) : g.kind == "zoned" ? when(g.start, g.zone) : when(g.start);
  return series(start, g.rule);
}

std::map<int, std::string> run_peer(const std::vector<GeneratedRule>& rules) {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("recur-peer-{}", ::getpid());
  std::filesystem::create_directories(dir);
  {
    std::ofstream in(dir / "in.txt");
    for (const auto& g : rules) in << g.id << '|' << g.start << '|' << g.kind << '|' << g.zone << '|' << g.rule << '\n';
  }
  std::string cmd = fmt::format("{} {}/peers/dateutil_expand.py {} {} < {} > {}", kPeer, ZC_TEST_DIR, kCompared,
                                kEndYear, (dir / "in.txt").string(), (dir / "out.txt").string());
  int rc = std::system(cmd.c_str());
  std::map<int, std::string> out;
  std::ifstream result(dir / "out.txt");
  for (std::string line; std::getline(result, line);) {
    auto bar = line.find('|');
    out[std::stoi(line.substr(0, bar))] = line.substr(bar + 1);
  }
  std::filesystem::remove_all(dir);
  if (rc != 0) out.clear();
  return out;
}

// Our first occurrences, as the peer lists them. The window grows until it
// holds enough of them, since a walk to the end year costs.
std::string ours(const GeneratedRule& g) {
  Event ev = event_of(g);
  const tz::Zone berlin = zone("Europe/Berlin");
  const auto first = ev.start.to_utc(berlin);
  const auto end = utc(fmt::format("{}0101T000000Z", kEndYear));
  std::vector<When> starts;
  for (auto reach = date::days(400); ; reach *= 4) {
    auto to = std::min(end, first + reach);
    starts = recur::expand_series(ev, first - date::days(1), to, berlin);
    if (starts.size() >= kCompared || to == end) break;
  }
  std::vector<std::string> out;
  for (const When& w : starts) {
    auto at = w.is_date() ? tz::Instant(date::sys_days(w.as<When::Date>()->date)) : w.to_utc(berlin);
    if (at >= end || out.size() == kCompared) break;
    out.push_back(std::to_string(at.time_since_epoch().count()));
  }
  return join(out, ",");
}

// DTSTART as ours() lists it.
std::string first_start(const GeneratedRule& g) {
  const When start = event_of(g).start;
  const auto at = start.is_date() ? tz::Instant(date::sys_days(start.as<When::Date>()->date))
                                  : start.to_utc(zone("Europe/Berlin"));
  return std::to_string(at.time_since_epoch().count());
}

// Rule shapes on which dateutil is known to depart from RFC 5545.
// A rule is allowed to differ only when it has one of these shapes.
struct KnownDisagreement {
  const char* name;
  const char* why;
  bool (*matches)(const GeneratedRule&);
};

bool has(const GeneratedRule& g, const char* part) { return g.rule.find(part) != std::string::npos; }

const KnownDisagreement kKnown[] = {
    {"BYWEEKNO naming a week that straddles New Year",
     "dateutil looks across New Year only for weeks 1 and -1 and sizes the previous year's last week with the "
     "current year's length (see rrule_peer_test.cpp)",
     [](const GeneratedRule& g) {
       for (const char* w : {"=1,", "=1;", ",1,", ",1;", "52", "53", "-1,", "-1;"})
         if (has(g, "BYWEEKNO") && has(g, w)) return true;
       return has(g, "BYWEEKNO") && (g.rule.ends_with("=1") || g.rule.ends_with(",1") || g.rule.ends_with("-1"));
     }},
};

TEST(RecurPeer, AgreesWithDateutil) {
  if (!std::filesystem::exists(kPeer)) GTEST_SKIP() << "no " << kPeer;
  auto rules = generate(2100);
  auto peer = run_peer(rules);
  if (peer.empty()) GTEST_SKIP() << "python3-dateutil did not run (scripts/setup installs it)";
  ASSERT_EQ(peer.size(), rules.size());
  std::map<std::string, int> tolerated;
  int compared = 0;
  for (const auto& g : rules) {
    const std::string& theirs = peer[g.id];
    if (theirs.starts_with("error:")) continue;  // the peer refuses the rule; nothing to compare
    ++compared;
    std::string mine = ours(g);
    if (mine == theirs) continue;
    // A rule that gives no date at all (an UNTIL before its first) shows
    // its first occurrence alone, where the peer gives nothing.
    if (theirs.empty() && mine == first_start(g)) {
      ++tolerated["no date: the first occurrence alone"];
      continue;
    }
    const KnownDisagreement* known = nullptr;
    for (const auto& k : kKnown)
      if (k.matches(g)) known = &k;
    if (known) {
      ++tolerated[known->name];
      continue;
    }
    ADD_FAILURE() << "rule " << g.id << ": DTSTART " << g.start << " (" << g.kind << " " << g.zone << ") " << g.rule
                  << "\n ours:   " << mine.substr(0, 300) << "\n theirs: " << theirs.substr(0, 300);
  }
  EXPECT_GE(compared, 2000);
  for (const auto& [name, count] : tolerated) std::printf("tolerated (%s): %d\n", name.c_str(), count);
}

// Every rule starts near a late window instead of at DTSTART (a COUNT rule
// counting the starts it passes); the result must be what a walk from
// DTSTART finds in that window.
TEST(RecurPeer, LateWindowsMatchAWalkFromTheStart) {
  const tz::Zone berlin = zone("Europe/Berlin");
  int checked = 0;
  for (const auto& g : generate(2000)) {
    if (g.id % 3 != 0) continue;  // COUNT rules too: the skip counts what it passes
    Event ev = event_of(g);
    auto from = ev.start.to_utc(berlin) + date::days(3 * 365 + 17);
    auto to = from + date::days(42);
    auto late = recur::expand_series(ev, from, to, berlin);
    std::vector<When> walked;
    for (const When& w : recur::expand_series(ev, ev.start.to_utc(berlin) - date::days(1), to, berlin)) {
      auto at = w.is_date() ? tz::Instant(date::sys_days(w.as<When::Date>()->date)) : w.to_utc(berlin);
      auto lo = from, hi = to;
      if (w.is_date()) {  // a date series widens the window by a day each way
        lo = tz::Instant(date::floor<date::days>(tz::utc_to_local(from, berlin)).time_since_epoch() - date::days(1));
        hi = tz::Instant(date::floor<date::days>(tz::utc_to_local(to, berlin)).time_since_epoch() + date::days(1));
      }
      if (at >= lo && at <= hi) walked.push_back(w);
    }
    if (walked.size() >= recur::kMaxOccurrences) continue;
    ASSERT_EQ(values(late), values(walked)) << g.id << " " << g.start << " " << g.rule;
    ++checked;
  }
  EXPECT_GT(checked, 300);
}

}  // namespace
