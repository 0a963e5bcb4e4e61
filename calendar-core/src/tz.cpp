/*
 * Turns zone names of several spellings into entries of the process-wide database, and converts
 * between wall-clock times and instants with them. Lookups all go through one index, built on
 * first use and only read afterwards; if it finds no UTC entry, the process aborts. Free-form
 * names are cleaned, then tried as an exact name, a Windows name and a path tail, in that order.
 * The system's own zone is found by feeding the environment and two files under /etc through that
 * same resolution, with UTC as the last resort.
 */
#include "tz.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "text.h"

namespace tz {
namespace {

// Scanned in order by resolve_tzid, ignoring ASCII case. Each target must itself be a name in the
// database's zone list, including older spellings such as Asia/Calcutta; otherwise the match
// yields no zone.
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

// The zones of the database sorted by name, so an exact lookup is a binary
// search and a miss costs no exception; and the fallback zone UTC.
struct ZoneIndex {
  std::vector<const date::time_zone*> by_name;
  const date::time_zone* utc = nullptr;

  // The same zones by name for the lookups of every conversion of a zoned
  // value (several per occurrence of a series), where a binary search of
  // string comparisons was most of the cost.
  std::unordered_map<std::string_view, const date::time_zone*> by_hash;

  const date::time_zone* find(std::string_view name) const {
    auto it = by_hash.find(name);
    return it == by_hash.end() ? nullptr : it->second;
  }
};

// The first call builds the index while concurrent callers wait in call_once. Later reads need no
// lock because nothing changes the map again. Its keys and pointers refer into the database's own
// zones, so those must stay in place for the life of the process.
const ZoneIndex& zone_index() {
  static std::once_flag once;
  static ZoneIndex index;
  std::call_once(once, [] {
    try {
      for (const auto& z : date::get_tzdb().zones) index.by_hash.emplace(z.name(), &z);
    } catch (const std::exception&) {
      // No readable zone database: every lookup misses.
    }
    // Zone::utc() and the shortcut in local_to_utc both use this pointer. Zones compare by
    // pointer, so where UTC and Etc/UTC are separate entries, only the one chosen here equals
    // Zone::utc().
    index.utc = index.find("UTC");
    if (index.utc == nullptr) index.utc = index.find("Etc/UTC");
    // Without any zone database nothing here can work; fail loudly at once.
    if (index.utc == nullptr) std::abort();
  });
  return index;
}

// The second trim removes blanks that stood inside the quotes. The result is a view into the
// caller's text, which must outlive it.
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
    // Searching from pos - 1 skips the slash found in the previous round. For "/x/Etc/UTC" and n =
    // 2 the slashes at 6 and 2 are found, giving "Etc/UTC".
    std::size_t slash = s.rfind('/', pos - 1);
    // Running out of slashes on the last round means s has exactly n components, so all of it is
    // returned; any earlier round means too few.
    if (slash == std::string_view::npos) return i == n - 1 ? std::optional(s) : std::nullopt;
    pos = slash;
  }
  return s.substr(pos + 1);
}

// Gives the target as stored in the link, which may be relative. A missing path or one that is not
// a symbolic link gives none.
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

std::optional<Zone> lookup(std::string_view name) {
  if (const auto* z = zone_index().find(name)) return Zone(z);
  return std::nullopt;
}

std::span<const WindowsZone> windows_zones() { return kWindowsZones; }

std::optional<Zone> resolve_tzid(std::string_view tzid) {
  std::string_view name = strip_quotes(tzid);
  if (name.empty()) return std::nullopt;
  if (auto z = lookup(name)) return z;
  // The first Windows match settles the result, even when its target is not in the database; path
  // tails are then not tried.
  for (const auto& w : kWindowsZones)
    if (text::iequals(w.windows, name)) return lookup(w.iana);
  // Longest tail first, so "/x/Etc/UTC" misses as "x/Etc/UTC" and then resolves to Etc/UTC rather
  // than to the shorter UTC. Tails are matched only as exact database names.
  for (int n = 3; n >= 1; --n) {
    if (auto tail = last_components(name, n)) {
      if (auto z = lookup(*tail)) return z;
    }
  }
  return std::nullopt;
}

// A source that is present but does not resolve, such as an empty TZ, falls through to the next
// one.
Zone local_zone_from(const LocalZoneSources& src) {
  if (src.tz_env) {
    std::string_view v = *src.tz_env;
    while (v.starts_with(':')) v.remove_prefix(1);
    if (auto z = resolve_tzid(v)) return *z;
  }
  if (src.localtime_target) {
    std::string_view t = *src.localtime_target;
    if (auto at = t.find("zoneinfo/"); at != std::string_view::npos) {
      // Skips the 9 characters of "zoneinfo/", so "../usr/share/zoneinfo/Europe/Madrid" is
      // resolved as "Europe/Madrid".
      if (auto z = resolve_tzid(t.substr(at + 9))) return *z;
    }
  }
  if (src.timezone_file) {
    if (auto z = resolve_tzid(text::trim(*src.timezone_file))) return *z;
  }
  return Zone::utc();
}

// Nothing is cached: the sources are read again on each call, so a changed setting shows up in the
// next result.
Zone local_zone() {
  LocalZoneSources src;
  if (const char* env = std::getenv("TZ")) src.tz_env = env;
  src.localtime_target = read_link("/etc/localtime");
  src.timezone_file = read_file("/etc/timezone");
  return local_zone_from(src);
}

Instant local_to_utc(WallTime local, const Zone& zone) {
  // UTC has one offset for ever: no lookup in its (empty) transitions.
  if (zone.get() == zone_index().utc) return Instant(local.time_since_epoch());
  constexpr auto kStep = std::chrono::seconds(900);
  constexpr int kTries = 8;
  // Kept apart from info, which the loop overwrites, because the fallback needs the offset before
  // the original gap.
  const auto first = zone.get()->get_info(local);
  WallTime t = local;
  date::local_info info = first;
  // Attempt 0 tests the time as given; the eight others add 900 s each, up to 7200 s. With a gap
  // from 02:00 to 03:00 and offsets +1 h then +2 h, 02:30 fails, 02:45 fails and 03:00 is found,
  // giving 01:00 UTC.
  for (int attempt = 0; attempt <= kTries; ++attempt) {
    if (attempt > 0) {
      t += kStep;
      info = zone.get()->get_info(t);
    }
    // Unique, or the first of two: the offset in force before the change.
    if (info.result != date::local_info::nonexistent)
      return Instant(t.time_since_epoch() - info.first.offset);
  }
  // A gap longer than two hours: shift by the gap's length, as if the clock
  // had gone on under the offset in force before it.
  return Instant(local.time_since_epoch() - first.first.offset);
}

// An instant has exactly one wall-clock time, so no choice arises here. A round trip from a time
// in a gap does not return the original: 02:30 in the example above comes back as 03:00.
WallTime utc_to_local(Instant at, const Zone& zone) { return zone.get()->to_local(at); }

std::string offset_text(std::chrono::seconds offset) {
  auto s = offset.count();
  // The digits come from the magnitude, since dividing a negative count would give negative
  // digits. For -12600 s this yields 3 hours and 1800 / 60 = 30 minutes, hence "-0330"; -30 s
  // becomes "-0000".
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
