// The rule expander against an independent peer, python-dateutil, on
// generated rules over every FREQ and BY part: the first 200 starts up to
// 2100, compared on the wall clock (zones are recur's, tested there). The
// rules and dateutil's answers are made once at build time by
// peers/dateutil_rules.py. Every difference must have a reviewed reason below.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ical/rrule.h"

namespace {

constexpr std::size_t kCompared = 200;
constexpr int kEndYear = 2100;

struct PeerCase {
  std::string id, start, rule, answer;
};

std::vector<PeerCase> read_cases() {
  std::vector<PeerCase> out;
  std::ifstream in(ZC_RRULE_PEER_CASES);
  for (std::string line; std::getline(in, line);) {
    std::size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
    if (c == std::string::npos) continue;
    out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1, c - b - 1), line.substr(c + 1)});
  }
  return out;
}

date::local_seconds wall(const std::string& text) {
  std::istringstream in(text);
  date::local_seconds t;
  in >> date::parse("%Y%m%dT%H%M%S", t);
  return t;
}

// Our starts as the peer lists them, UNTIL compared on the wall clock.
std::string ours(const PeerCase& c) {
  auto rule = rrule::parse(c.rule);
  if (!rule) return "error:" + rule.error().full_text();
  if (auto valid = rrule::validate(*rule); !valid) return "error:" + valid.error().full_text();
  rrule::Expander expander(*rule, wall(c.start));
  const date::local_seconds end = date::local_days(date::year{kEndYear} / 1 / 1);
  std::string out;
  for (std::size_t n = 0; n < kCompared; ++n) {
    auto t = expander.next(end);
    if (!t || *t >= end || (rule->until && *t > rule->until->value)) break;
    if (!out.empty()) out += ',';
    const auto day = date::floor<date::days>(*t);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss hms{*t - day};
    fmt::format_to(std::back_inserter(out), "{:04}{:02}{:02}T{:02}{:02}{:02}", static_cast<int>(ymd.year()),
                   static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                   hms.minutes().count(), hms.seconds().count());
  }
  return out;
}

bool has(const PeerCase& c, const char* part) { return c.rule.find(part) != std::string::npos; }

std::vector<std::string> items(const std::string& list) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < list.size();) {
    std::size_t comma = std::min(list.find(',', at), list.size());
    out.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

// True when the rule names a week that can straddle New Year: week 1 or the
// last week, counted from either end.
bool names_a_boundary_week(const PeerCase& c) {
  auto at = c.rule.find("BYWEEKNO=");
  if (at == std::string::npos) return false;
  std::string list = c.rule.substr(at + 9, c.rule.find(';', at) - at - 9);
  for (const auto& w : items(list))
    if (w == "1" || w == "52" || w == "53" || w == "-1" || w == "-52" || w == "-53") return true;
  return false;
}

// True when the two lists agree from the second week of the series on:
// the end of DTSTART's week, counted from WKST, and later.
bool agree_after_the_first_week(const PeerCase& c, const std::string& mine) {
  auto rule = rrule::parse(c.rule);
  const date::local_days day0 = date::floor<date::days>(wall(c.start));
  const date::local_days next_week = day0 - (date::weekday{day0} - rule->week_start) + date::days(7);
  auto later = [&](const std::string& list) {
    std::vector<std::string> out;
    for (const auto& t : items(list))
      if (wall(t) >= date::local_seconds(next_week)) out.push_back(t);
    return out;
  };
  auto a = later(mine), b = later(c.answer);
  const std::size_t n = std::min(a.size(), b.size());
  a.resize(n);
  b.resize(n);
  return a == b;
}

// The reviewed differences: rule shapes on which dateutil 2.9 departs from
// RFC 5545 and this expander keeps to it. A rule may differ only when it has
// one of these shapes and, where it can be checked, only where the shape says.
struct KnownDeviation {
  const char* name;
  const char* why;
  bool (*matches)(const PeerCase&, const std::string& mine);
};

const KnownDeviation kKnown[] = {
    {"BYWEEKNO naming a week that straddles New Year",
     "dateutil looks across New Year only for week 1 and week -1 (its own TODO leaves out -52 and -53 of the "
     "next year) and sizes the previous year's last week with the current year's length, so it adds a week 53 "
     "that year never had; this expander numbers each day in its own week-numbering year",
     [](const PeerCase& c, const std::string&) { return names_a_boundary_week(c); }},
    {"WEEKLY with BYSETPOS, in DTSTART's own week",
     "dateutil's first week begins at DTSTART instead of at WKST, so BYSETPOS counts positions in a cut week; "
     "RFC 5545 counts them in the whole week and then drops what is before DTSTART",
     [](const PeerCase& c, const std::string& mine) {
       return c.rule.starts_with("FREQ=WEEKLY") && has(c, "BYSETPOS=") && agree_after_the_first_week(c, mine);
     }},
};

TEST(RrulePeer, AgreesWithDateutil) {
  const auto cases = read_cases();
  if (cases.empty()) GTEST_SKIP() << "no answers from python3-dateutil in " << ZC_RRULE_PEER_CASES;
  std::map<std::string, int> tolerated, refused;
  int compared = 0, failures = 0;
  for (const auto& c : cases) {
    if (c.answer.starts_with("error:")) {  // dateutil refused or gave up; ours must still end
      ++refused[c.answer];
      (void)ours(c);
      continue;
    }
    const std::string mine = ours(c);
    ++compared;
    if (mine == c.answer) continue;
    const KnownDeviation* known = nullptr;
    for (const auto& k : kKnown)
      if (k.matches(c, mine)) known = &k;
    if (known) {
      ++tolerated[known->name];
      continue;
    }
    if (++failures <= 25)
      ADD_FAILURE() << "rule " << c.id << ": DTSTART " << c.start << " " << c.rule << "\n ours:   " << mine.substr(0, 400)
                    << "\n theirs: " << c.answer.substr(0, 400);
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GE(compared, 20000);
  for (const auto& [name, n] : tolerated) std::printf("tolerated (%s): %d\n", name.c_str(), n);
  for (const auto& [name, n] : refused) std::printf("not compared (%s): %d\n", name.c_str(), n);
}

}  // namespace
