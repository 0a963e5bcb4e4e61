// tz.h: time zones of the IANA database, the system's local zone, and the
// conversion of wall-clock times to instants.
//
// An Instant is a UTC time (date::sys_seconds); a WallTime is what a clock
// on the wall shows (date::local_seconds). They are different clocks, so
// mixing them does not compile; only this module converts between them.
//
// The one process-wide object is the zone database of the platform's
// date-time library (date::get_tzdb()), loaded once on first use, with a
// name index that this module builds beside it under the same once-only rule.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/tz.h>

namespace tz {

using Instant = date::sys_seconds;
using WallTime = date::local_seconds;

struct ZoneEntry;    // a database zone with its footer rule (tz.cpp)
struct DefinedZone;  // a zone described by its own offset changes (tz.cpp)

// An offset that begins at an instant.
struct Transition {
  Instant at;
  std::chrono::seconds offset;  // UTC offset from `at` on
  bool operator==(const Transition&) const = default;
};

// A zone of the database, or the fixed UTC zone, or a zone defined by its
// own offset changes (a calendar file's VTIMEZONE). Cheap to copy.
//
// The system's zone files list explicit transitions only up to 2037 and give
// later years as a POSIX TZ rule in their footer, which the date library
// does not apply; info() applies it beyond the last listed transition.
class Zone {
 public:
  static Zone utc();
  // A zone named `name` whose offset is `initial` until the first of the
  // transitions (sorted by instant) and each transition's offset after it.
  static Zone defined(std::string name, std::chrono::seconds initial, std::vector<Transition> transitions);

  // The database name, or the name a defined zone was given.
  const std::string& name() const;
  // The database zone; nullptr for a defined zone.
  const date::time_zone* get() const;
  // The offset in force at an instant, with when it began and ends.
  date::sys_info info(Instant at) const;
  // The offsets that apply to a wall-clock time: one, two (a fold) or none (a gap).
  date::local_info info(WallTime local) const;

  bool operator==(const Zone& other) const { return entry_ == other.entry_ && defined_ == other.defined_; }

 private:
  friend std::optional<Zone> lookup(std::string_view name);
  explicit Zone(const ZoneEntry* e) : entry_(e) {}
  explicit Zone(std::shared_ptr<const DefinedZone> d) : defined_(std::move(d)) {}
  const ZoneEntry* entry_ = nullptr;            // owned by the process-wide zone index
  std::shared_ptr<const DefinedZone> defined_;  // shared by the copies of a defined zone
};

// A zone by its exact database name (case-sensitive).
std::optional<Zone> lookup(std::string_view name);

// The names of the database's zones, in byte order.
std::vector<std::string> zone_names();

// A TZID text as a zone: exact IANA name, one of the 91 Windows names (any
// ASCII case), or the last one to three "/"-separated components.
std::optional<Zone> resolve_tzid(std::string_view tzid);

// The Windows zone names and the IANA names they map to, in table order.
struct WindowsZone {
  std::string_view windows;
  std::string_view iana;
};
std::span<const WindowsZone> windows_zones();

// Where the system says its zone is; each source is optional.
struct LocalZoneSources {
  std::optional<std::string> tz_env;              // the TZ variable
  std::optional<std::string> localtime_target;    // target of /etc/localtime
  std::optional<std::string> timezone_file;       // content of /etc/timezone
};
// The first source that resolves, else UTC.
Zone local_zone_from(const LocalZoneSources& sources);
// The system's local zone (TZ, /etc/localtime, /etc/timezone, UTC).
Zone local_zone();

// The instant a wall-clock time denotes in a zone: the earlier one when the
// time occurs twice; for a time in a gap, the first time found 15, 30, ...
// 120 minutes later, and beyond that the offset in force before the gap.
Instant local_to_utc(WallTime local, const Zone& zone);
// The wall-clock time of an instant in a zone.
WallTime utc_to_local(Instant at, const Zone& zone);

// Conversions in one zone that remember the span of the last offset looked
// up: a run of conversions close together in time (the occurrences of a
// series, months between two changes of offset) costs one lookup per span
// instead of one or more per conversion. The answers are local_to_utc's and
// utc_to_local's exactly. A value to keep for one run, not to share between
// threads.
class ZoneClock {
 public:
  explicit ZoneClock(Zone zone) : zone_(std::move(zone)) {}
  Instant to_utc(WallTime local);
  WallTime to_local(Instant at);
  const Zone& zone() const { return zone_; }

 private:
  Zone zone_;
  bool known_ = false;
  Instant begin_{}, end_{};  // the remembered span, [begin_, end_)
  std::chrono::seconds offset_{0};
};

// A UTC offset as iCalendar writes it: sign, hours, minutes ("+0100",
// "-0330"); seconds of the offset are dropped.
std::string offset_text(std::chrono::seconds offset);

}  // namespace tz
