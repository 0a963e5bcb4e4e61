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
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <date/tz.h>

namespace tz {

using Instant = date::sys_seconds;
using WallTime = date::local_seconds;

// A zone of the database, or the fixed UTC zone. Cheap to copy.
class Zone {
 public:
  static Zone utc();
  const std::string& name() const { return zone_->name(); }
  const date::time_zone* get() const { return zone_; }
  bool operator==(const Zone& other) const { return zone_ == other.zone_; }

 private:
  friend std::optional<Zone> lookup(std::string_view name);
  explicit Zone(const date::time_zone* z) : zone_(z) {}
  const date::time_zone* zone_;  // owned by the process-wide database
};

// A zone by its exact database name (case-sensitive).
std::optional<Zone> lookup(std::string_view name);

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

// A UTC offset as iCalendar writes it: sign, hours, minutes ("+0100",
// "-0330"); seconds of the offset are dropped.
std::string offset_text(std::chrono::seconds offset);

}  // namespace tz
