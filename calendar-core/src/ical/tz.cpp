#include "ical/tz.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "base/text.h"

namespace tz {
namespace {

constexpr std::array<WindowsZone, 91> kWindowsZones = {{
    {"Dateline Standard Time", "Etc/GMT+12"},
    {"UTC-11", "Etc/GMT+11"},
    {"Hawaiian Standard Time", "Pacific/Honolulu"},
    {"Alaskan Standard Time", "America/Anchorage"},
    {"Pacific Standard Time (Mexico)", "America/Tijuana"},
    {"Pacific Standard Time", "America/Los_Angeles"},
    {"US Mountain Standard Time", "America/Phoenix"},
    {"Mountain Standard Time (Mexico)", "America/Mazatlan"},
    {"Mountain Standard Time", "America/Denver"},
    {"Central America Standard Time", "America/Guatemala"},
    {"Central Standard Time", "America/Chicago"},
    {"Central Standard Time (Mexico)", "America/Mexico_City"},
    {"Canada Central Standard Time", "America/Regina"},
    {"SA Pacific Standard Time", "America/Bogota"},
    {"Eastern Standard Time (Mexico)", "America/Cancun"},
    {"Eastern Standard Time", "America/New_York"},
    {"US Eastern Standard Time", "America/Indianapolis"},
    {"Venezuela Standard Time", "America/Caracas"},
    {"Paraguay Standard Time", "America/Asuncion"},
    {"Atlantic Standard Time", "America/Halifax"},
    {"Central Brazilian Standard Time", "America/Cuiaba"},
    {"SA Western Standard Time", "America/La_Paz"},
    {"Pacific SA Standard Time", "America/Santiago"},
    {"Newfoundland Standard Time", "America/St_Johns"},
    {"E. South America Standard Time", "America/Sao_Paulo"},
    {"Argentina Standard Time", "America/Buenos_Aires"},
    {"SA Eastern Standard Time", "America/Cayenne"},
    {"Greenland Standard Time", "America/Godthab"},
    {"Montevideo Standard Time", "America/Montevideo"},
    {"UTC-02", "Etc/GMT+2"},
    {"Azores Standard Time", "Atlantic/Azores"},
    {"Cape Verde Standard Time", "Atlantic/Cape_Verde"},
    {"UTC", "Etc/UTC"},
    {"Coordinated Universal Time", "Etc/UTC"},
    {"GMT Standard Time", "Europe/London"},
    {"Greenwich Standard Time", "Atlantic/Reykjavik"},
    {"Morocco Standard Time", "Africa/Casablanca"},
    {"W. Europe Standard Time", "Europe/Berlin"},
    {"Central Europe Standard Time", "Europe/Budapest"},
    {"Romance Standard Time", "Europe/Paris"},
    {"Central European Standard Time", "Europe/Warsaw"},
    {"W. Central Africa Standard Time", "Africa/Lagos"},
    {"Jordan Standard Time", "Asia/Amman"},
    {"GTB Standard Time", "Europe/Bucharest"},
    {"Middle East Standard Time", "Asia/Beirut"},
    {"Egypt Standard Time", "Africa/Cairo"},
    {"E. Europe Standard Time", "Europe/Chisinau"},
    {"Syria Standard Time", "Asia/Damascus"},
    {"South Africa Standard Time", "Africa/Johannesburg"},
    {"FLE Standard Time", "Europe/Kiev"},
    {"Israel Standard Time", "Asia/Jerusalem"},
    {"Kaliningrad Standard Time", "Europe/Kaliningrad"},
    {"Arabic Standard Time", "Asia/Baghdad"},
    {"Turkey Standard Time", "Europe/Istanbul"},
    {"Arab Standard Time", "Asia/Riyadh"},
    {"Belarus Standard Time", "Europe/Minsk"},
    {"Russian Standard Time", "Europe/Moscow"},
    {"E. Africa Standard Time", "Africa/Nairobi"},
    {"Iran Standard Time", "Asia/Tehran"},
    {"Arabian Standard Time", "Asia/Dubai"},
    {"Azerbaijan Standard Time", "Asia/Baku"},
    {"Georgian Standard Time", "Asia/Tbilisi"},
    {"Caucasus Standard Time", "Asia/Yerevan"},
    {"Afghanistan Standard Time", "Asia/Kabul"},
    {"West Asia Standard Time", "Asia/Tashkent"},
    {"Pakistan Standard Time", "Asia/Karachi"},
    {"India Standard Time", "Asia/Calcutta"},
    {"Sri Lanka Standard Time", "Asia/Colombo"},
    {"Nepal Standard Time", "Asia/Katmandu"},
    {"Central Asia Standard Time", "Asia/Almaty"},
    {"Bangladesh Standard Time", "Asia/Dhaka"},
    {"Myanmar Standard Time", "Asia/Rangoon"},
    {"SE Asia Standard Time", "Asia/Bangkok"},
    {"North Asia Standard Time", "Asia/Krasnoyarsk"},
    {"China Standard Time", "Asia/Shanghai"},
    {"Singapore Standard Time", "Asia/Singapore"},
    {"W. Australia Standard Time", "Australia/Perth"},
    {"Taipei Standard Time", "Asia/Taipei"},
    {"Tokyo Standard Time", "Asia/Tokyo"},
    {"Korea Standard Time", "Asia/Seoul"},
    {"Cen. Australia Standard Time", "Australia/Adelaide"},
    {"AUS Central Standard Time", "Australia/Darwin"},
    {"E. Australia Standard Time", "Australia/Brisbane"},
    {"AUS Eastern Standard Time", "Australia/Sydney"},
    {"West Pacific Standard Time", "Pacific/Port_Moresby"},
    {"Tasmania Standard Time", "Australia/Hobart"},
    {"Vladivostok Standard Time", "Asia/Vladivostok"},
    {"Central Pacific Standard Time", "Pacific/Guadalcanal"},
    {"New Zealand Standard Time", "Pacific/Auckland"},
    {"Fiji Standard Time", "Pacific/Fiji"},
    {"Tonga Standard Time", "Pacific/Tongatapu"},
}};

using std::chrono::seconds;
constexpr seconds kDay{86'400};

// ---- POSIX TZ rules (the footer of a TZif file) ----

// When in a year a POSIX rule changes the offset: "Jn" (1 to 365, no
// 29 February), "n" (0 to 365, counting it) or "Mm.w.d" (weekday d of week w
// of month m, week 5 the last), at a wall-clock time that may be negative or
// past 24 hours (TZif version 3).
struct RuleDate {
  enum class Kind { Julian, ZeroBased, MonthWeekDay } kind = Kind::MonthWeekDay;
  int n = 0, month = 0, week = 0, weekday = 0;
  seconds time{7'200};

  date::local_seconds in(int year) const {
    const date::year y{year};
    date::local_days day;
    switch (kind) {
      case Kind::Julian:
        day = date::local_days(y / 1 / 1) + date::days(n - 1 + ((y.is_leap() && n >= 60) ? 1 : 0));
        break;
      case Kind::ZeroBased: day = date::local_days(y / 1 / 1) + date::days(n); break;
      case Kind::MonthWeekDay: {
        const date::weekday wd{static_cast<unsigned>(weekday)};
        const auto m = date::month{static_cast<unsigned>(month)};
        day = week == 5 ? date::local_days(y / m / wd[date::last]) : date::local_days(y / m / wd[static_cast<unsigned>(week)]);
        break;
      }
    }
    return day + time;
  }
};

// "EST5EDT,M3.2.0,M11.1.0" and the like: UTC offsets, not POSIX's inverted ones.
struct PosixRule {
  std::string std_abbrev, dst_abbrev;
  seconds std_offset{0}, dst_offset{0};
  bool has_dst = false;
  RuleDate start, end;  // into and out of daylight time
};

class PosixReader {
 public:
  explicit PosixReader(std::string_view s) : s_(s) {}

  std::optional<PosixRule> read() {
    PosixRule r;
    if (!abbrev(r.std_abbrev)) return std::nullopt;
    auto off = time(true);
    if (!off) return std::nullopt;
    r.std_offset = -*off;
    if (done()) return r;
    if (!abbrev(r.dst_abbrev)) return std::nullopt;
    r.has_dst = true;
    r.dst_offset = r.std_offset + std::chrono::hours(1);
    if (!done() && peek() != ',') {
      auto dst = time(true);
      if (!dst) return std::nullopt;
      r.dst_offset = -*dst;
    }
    if (done()) {
      // No rule given: the POSIX default, the United States' rules.
      r.start = RuleDate{RuleDate::Kind::MonthWeekDay, 0, 3, 2, 0};
      r.end = RuleDate{RuleDate::Kind::MonthWeekDay, 0, 11, 1, 0};
      return r;
    }
    if (!eat(',') || !rule_date(r.start) || !eat(',') || !rule_date(r.end) || !done()) return std::nullopt;
    return r;
  }

 private:
  bool done() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  bool eat(char c) {
    if (done() || peek() != c) return false;
    ++i_;
    return true;
  }
  std::optional<int> number(int max_digits) {
    int v = 0, n = 0;
    for (; !done() && n < max_digits && peek() >= '0' && peek() <= '9'; ++n) v = v * 10 + (s_[i_++] - '0');
    if (n == 0) return std::nullopt;
    return v;
  }
  bool abbrev(std::string& out) {
    if (eat('<')) {
      auto close = s_.find('>', i_);
      if (close == std::string_view::npos) return false;
      out = s_.substr(i_, close - i_);
      i_ = close + 1;
      return !out.empty();
    }
    std::size_t from = i_;
    while (!done() && ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z'))) ++i_;
    out = s_.substr(from, i_ - from);
    return out.size() >= 3;
  }
  // [+-]hh[:mm[:ss]], hours up to 167.
  std::optional<seconds> time(bool signed_ok) {
    bool negative = false;
    if (signed_ok && !done() && (peek() == '+' || peek() == '-')) negative = s_[i_++] == '-';
    auto h = number(3);
    if (!h || *h > 167) return std::nullopt;
    seconds t = std::chrono::hours(*h);
    for (int part = 0; part < 2 && eat(':'); ++part) {
      auto v = number(2);
      if (!v || *v > 59) return std::nullopt;
      t += part == 0 ? seconds(*v * 60) : seconds(*v);
    }
    return negative ? -t : t;
  }
  bool rule_date(RuleDate& d) {
    if (eat('J')) {
      auto n = number(3);
      if (!n || *n < 1 || *n > 365) return false;
      d = RuleDate{RuleDate::Kind::Julian, *n};
    } else if (eat('M')) {
      auto m = number(2);
      if (!m || *m < 1 || *m > 12 || !eat('.')) return false;
      auto w = number(1);
      if (!w || *w < 1 || *w > 5 || !eat('.')) return false;
      auto wd = number(1);
      if (!wd || *wd > 6) return false;
      d = RuleDate{RuleDate::Kind::MonthWeekDay, 0, *m, *w, *wd};
    } else {
      auto n = number(3);
      if (!n || *n > 365) return false;
      d = RuleDate{RuleDate::Kind::ZeroBased, *n};
    }
    if (eat('/')) {
      auto t = time(true);
      if (!t) return false;
      d.time = *t;
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The offset a POSIX rule gives at an instant, with the changes around it.
date::sys_info posix_info(const PosixRule& r, Instant at) {
  date::sys_info out{};
  out.offset = r.std_offset;
  out.abbrev = r.std_abbrev;
  out.begin = Instant::min();
  out.end = Instant::max();
  if (!r.has_dst) return out;
  // The changes of the year before, this one and the next, in time order;
  // where two fall on one instant the change into daylight time comes last.
  const int year = static_cast<int>(date::year_month_day{date::floor<date::days>(at)}.year());
  struct Change {
    Instant at;
    bool into_dst;
  };
  std::vector<Change> changes;
  for (int y = year - 1; y <= year + 1; ++y) {
    changes.push_back({Instant(r.start.in(y).time_since_epoch() - r.std_offset), true});
    changes.push_back({Instant(r.end.in(y).time_since_epoch() - r.dst_offset), false});
  }
  std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    return a.at < b.at || (a.at == b.at && !a.into_dst && b.into_dst);
  });
  std::size_t i = 0;
  while (i < changes.size() && changes[i].at <= at) ++i;
  // Before the first change of the year before: the state its change left.
  const bool dst = i == 0 ? !changes[0].into_dst : changes[i - 1].into_dst;
  if (i > 0) out.begin = changes[i - 1].at;
  if (i < changes.size()) out.end = changes[i].at;
  if (dst) {
    out.offset = r.dst_offset;
    out.save = std::chrono::duration_cast<std::chrono::minutes>(r.dst_offset - r.std_offset);
    out.abbrev = r.dst_abbrev;
  }
  return out;
}

// The offsets a wall-clock time may have, from the offsets at instants: one,
// both of the two around a change (a fold), or none (a gap). Changes are
// taken to lie more than two days apart.
template <class InfoAt>
date::local_info local_info_from(WallTime local, InfoAt info_at) {
  const Instant near(local.time_since_epoch());
  const date::sys_info before = info_at(near - kDay);
  const date::sys_info after = info_at(near + kDay);
  auto fits = [&](const date::sys_info& i) { return info_at(Instant(local.time_since_epoch() - i.offset)).offset == i.offset; };
  date::local_info out{};
  if (before.offset == after.offset) {
    out.first = info_at(Instant(local.time_since_epoch() - before.offset));
    return out;
  }
  const bool a = fits(before), b = fits(after);
  out.first = a || !b ? info_at(Instant(local.time_since_epoch() - before.offset)) : info_at(Instant(local.time_since_epoch() - after.offset));
  if (a && b) {
    out.result = date::local_info::ambiguous;
    out.second = info_at(Instant(local.time_since_epoch() - after.offset));
  } else if (!a && !b) {
    out.result = date::local_info::nonexistent;
    out.first = before;
    out.second = after;
  }
  return out;
}

std::optional<std::string> read_file(const char* path);

// The footer of a TZif file of version 2 or later: the POSIX TZ text on the
// file's last line.
std::optional<PosixRule> footer_rule(const std::string& zone_name) {
  auto content = read_file(("/usr/share/zoneinfo/" + zone_name).c_str());
  if (!content || content->size() < 6 || !content->starts_with("TZif") || (*content)[4] < '2' ||
      !content->ends_with('\n'))
    return std::nullopt;
  const std::size_t from = content->rfind('\n', content->size() - 2);
  if (from == std::string::npos) return std::nullopt;
  const std::string_view line = std::string_view(*content).substr(from + 1, content->size() - from - 2);
  if (line.empty() || line.find('\0') != std::string_view::npos) return std::nullopt;
  return PosixReader(line).read();
}

}  // namespace

// A database zone and, read on first use, the rule its file gives for the
// years after its last listed transition.
struct ZoneEntry {
  const date::time_zone* zone = nullptr;
  mutable std::once_flag once;
  mutable std::optional<PosixRule> rule;
  mutable Instant rule_from = Instant::max();  // the last listed transition

  void load() const {
    std::call_once(once, [this] {
      rule = footer_rule(zone->name());
      if (rule) rule_from = date::floor<seconds>(zone->get_info(date::sys_days(date::year{2400} / 1 / 1)).begin);
    });
  }
};

struct DefinedZone {
  std::string name;
  seconds initial;
  std::vector<Transition> transitions;

  date::sys_info info(Instant at) const {
    auto it = std::upper_bound(transitions.begin(), transitions.end(), at,
                               [](Instant t, const Transition& x) { return t < x.at; });
    date::sys_info out{};
    out.begin = it == transitions.begin() ? Instant::min() : std::prev(it)->at;
    out.end = it == transitions.end() ? Instant::max() : it->at;
    out.offset = it == transitions.begin() ? initial : std::prev(it)->offset;
    return out;
  }
};

namespace {

// The zones of the database sorted by name, so an exact lookup is a binary
// search and a miss costs no exception; and the fallback zone UTC.
struct ZoneIndex {
  std::vector<std::unique_ptr<ZoneEntry>> by_name;
  const ZoneEntry* utc = nullptr;

  // The same zones by name for the lookups of every conversion of a zoned
  // value (several per occurrence of a series), where a binary search of
  // string comparisons was most of the cost.
  std::unordered_map<std::string_view, const ZoneEntry*> by_hash;

  const ZoneEntry* find(std::string_view name) const {
    auto it = by_hash.find(name);
    return it == by_hash.end() ? nullptr : it->second;
  }
};

const ZoneIndex& zone_index() {
  static std::once_flag once;
  static ZoneIndex index;
  std::call_once(once, [] {
    try {
      for (const auto& z : date::get_tzdb().zones) {
        auto e = std::make_unique<ZoneEntry>();
        e->zone = &z;
        index.by_name.push_back(std::move(e));
      }
    } catch (const std::exception&) {
      // No readable zone database: every lookup misses.
    }
    std::sort(index.by_name.begin(), index.by_name.end(),
              [](const auto& a, const auto& b) { return a->zone->name() < b->zone->name(); });
    for (const auto& e : index.by_name) index.by_hash.emplace(e->zone->name(), e.get());
    index.utc = index.find("UTC");
    if (index.utc == nullptr) index.utc = index.find("Etc/UTC");
    // Without any zone database nothing here can work; fail loudly at once.
    if (index.utc == nullptr) std::abort();
  });
  return index;
}

std::string_view strip_quotes(std::string_view s) {
  s = text::trim(s);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return text::trim(s);
}

// The last n "/"-separated components of s, or none when s has fewer.
std::optional<std::string_view> last_components(std::string_view s, int n) {
  std::size_t pos = s.size();
  for (int i = 0; i < n; ++i) {
    if (pos == 0) return std::nullopt;
    std::size_t slash = s.rfind('/', pos - 1);
    if (slash == std::string_view::npos) return i == n - 1 ? std::optional(s) : std::nullopt;
    pos = slash;
  }
  return s.substr(pos + 1);
}

std::optional<std::string> read_link(const char* path) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target.string();
}

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

Zone Zone::utc() { return Zone(zone_index().utc); }

Zone Zone::defined(std::string name, seconds initial, std::vector<Transition> transitions) {
  std::sort(transitions.begin(), transitions.end(), [](const Transition& a, const Transition& b) { return a.at < b.at; });
  return Zone(std::make_shared<const DefinedZone>(DefinedZone{std::move(name), initial, std::move(transitions)}));
}

const std::string& Zone::name() const { return entry_ ? entry_->zone->name() : defined_->name; }

const date::time_zone* Zone::get() const { return entry_ ? entry_->zone : nullptr; }

date::sys_info Zone::info(Instant at) const {
  if (defined_) return defined_->info(at);
  entry_->load();
  if (entry_->rule && at >= entry_->rule_from) {
    date::sys_info out = posix_info(*entry_->rule, at);
    out.begin = std::max(out.begin, entry_->rule_from);
    return out;
  }
  return entry_->zone->get_info(at);
}

date::local_info Zone::info(WallTime local) const {
  if (!defined_) {
    entry_->load();
    // Up to a day past the last listed transition the database still knows
    // the offsets around a wall-clock time; the footer's changes lie further on.
    if (!entry_->rule || local.time_since_epoch() < entry_->rule_from.time_since_epoch() + kDay)
      return entry_->zone->get_info(local);
  }
  return local_info_from(local, [this](Instant at) { return info(at); });
}

std::optional<Zone> lookup(std::string_view name) {
  if (const auto* z = zone_index().find(name)) return Zone(z);
  return std::nullopt;
}

std::span<const WindowsZone> windows_zones() { return kWindowsZones; }

std::vector<std::string> zone_names() {
  std::vector<std::string> out;
  for (const auto& e : zone_index().by_name) out.push_back(e->zone->name());
  return out;
}

std::optional<Zone> resolve_tzid(std::string_view tzid) {
  std::string_view name = strip_quotes(tzid);
  if (name.empty()) return std::nullopt;
  if (auto z = lookup(name)) return z;
  for (const auto& w : kWindowsZones)
    if (text::iequals(w.windows, name)) return lookup(w.iana);
  for (int n = 3; n >= 1; --n) {
    if (auto tail = last_components(name, n)) {
      if (auto z = lookup(*tail)) return z;
    }
  }
  return std::nullopt;
}

Zone local_zone_from(const LocalZoneSources& src) {
  if (src.tz_env) {
    std::string_view v = *src.tz_env;
    while (v.starts_with(':')) v.remove_prefix(1);
    if (auto z = resolve_tzid(v)) return *z;
  }
  if (src.localtime_target) {
    std::string_view t = *src.localtime_target;
    if (auto at = t.find("zoneinfo/"); at != std::string_view::npos) {
      if (auto z = resolve_tzid(t.substr(at + 9))) return *z;
    }
  }
  if (src.timezone_file) {
    if (auto z = resolve_tzid(text::trim(*src.timezone_file))) return *z;
  }
  return Zone::utc();
}

Zone local_zone() {
  LocalZoneSources src;
  if (const char* env = std::getenv("TZ")) src.tz_env = env;
  src.localtime_target = read_link("/etc/localtime");
  src.timezone_file = read_file("/etc/timezone");
  return local_zone_from(src);
}

Instant local_to_utc(WallTime local, const Zone& zone) {
  // UTC has one offset for ever: no lookup in its (empty) transitions.
  if (zone.get() == zone_index().utc->zone) return Instant(local.time_since_epoch());
  constexpr auto kStep = std::chrono::seconds(900);
  constexpr int kTries = 8;
  const auto first = zone.info(local);
  WallTime t = local;
  date::local_info info = first;
  for (int attempt = 0; attempt <= kTries; ++attempt) {
    if (attempt > 0) {
      t += kStep;
      info = zone.info(t);
    }
    // Unique, or the first of two: the offset in force before the change.
    if (info.result != date::local_info::nonexistent)
      return Instant(t.time_since_epoch() - info.first.offset);
  }
  // A gap longer than two hours: shift by the gap's length, as if the clock
  // had gone on under the offset in force before it.
  return Instant(local.time_since_epoch() - first.first.offset);
}

WallTime utc_to_local(Instant at, const Zone& zone) { return WallTime((at + zone.info(at).offset).time_since_epoch()); }

WallTime ZoneClock::to_local(Instant at) {
  if (!known_ || at < begin_ || at >= end_) {
    const date::sys_info info = zone_.info(at);
    begin_ = date::floor<std::chrono::seconds>(info.begin);
    end_ = date::floor<std::chrono::seconds>(info.end);
    offset_ = info.offset;
    known_ = true;
  }
  return WallTime((at + offset_).time_since_epoch());
}

Instant ZoneClock::to_utc(WallTime local) {
  // Away from both ends of the span by more than any two offsets differ, a
  // wall-clock time read with the span's offset is the one instant it
  // denotes: no fold or gap can reach it. Nearer the ends, the full rule.
  constexpr std::chrono::seconds kMargin{2 * 86'400};
  if (known_) {
    const Instant at(local.time_since_epoch() - offset_);
    if (at - kMargin >= begin_ && at + kMargin < end_) return at;
  }
  const Instant at = local_to_utc(local, zone_);
  (void)to_local(at);  // remembers the span of the answer for the next call
  return at;
}

std::string offset_text(std::chrono::seconds offset) {
  auto s = offset.count();
  auto magnitude = s < 0 ? -s : s;
  std::string out(1, s < 0 ? '-' : '+');
  auto two = [&out](long long v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
  };
  two(magnitude / 3600);
  two(magnitude % 3600 / 60);
  return out;
}

}  // namespace tz
