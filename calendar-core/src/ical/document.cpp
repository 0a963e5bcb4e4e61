#include "ical/document.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "base/log.h"
#include "base/memory_policy.h"
#include "base/text.h"
#include "ical/names_internal.h"
#include "ical/vevent.h"
#include "ical/vtimezone.h"
#include "ical/when.h"

// Names are compared with "..."sv literals, lengths first (see ical.cpp).
using namespace std::string_view_literals;

namespace {

constexpr std::string_view kProdId = "-//Ostrel Systems//Zumbrel Calendar//EN";

bool is_writer_owned(std::string_view name) {
  return name == "PRODID" || name == "VERSION" || name == "CALSCALE" || name == "METHOD";
}

void add_tzid(const When& w, std::vector<std::string>& out) {
  const auto* z = w.as<When::Zoned>();
  if (z == nullptr) return;
  if (std::find(out.begin(), out.end(), z->tzid) == out.end()) out.push_back(z->tzid);
}

// True when a gathered block already describes that TZID text exactly.
bool described(const std::vector<ical::Component>& blocks, std::string_view tzid) {
  return std::any_of(blocks.begin(), blocks.end(), [&](const ical::Component& b) {
    const ical::Property* p = b.find("TZID");
    return p != nullptr && p->value == tzid;
  });
}

// The first year a generated block describes: the earliest start, each read
// as the wall clock shows it in UTC (a zoned or floating start by its written
// date).
int first_year(const std::vector<Event>& events) {
  const tz::Zone utc = tz::Zone::utc();
  int year = std::numeric_limits<int>::max();
  for (const Event& e : events) {
    auto day = date::floor<date::days>(e.start.local_in(utc));
    year = std::min(year, static_cast<int>(date::year_month_day{day}.year()));
  }
  return year;
}

// Every date-time value of an event, to change in place.
template <class F>
void each_when(Event& e, F f) {
  f(e.start);
  if (e.end) f(*e.end);
  if (e.recurrence_id) f(*e.recurrence_id);
  for (When& w : e.rdates) f(w);
  for (When& w : e.exdates) f(w);
  for (Period& p : e.rdate_periods) {
    f(p.start);
    if (p.end) f(*p.end);
  }
}

// A TZID that names no known zone but that a VTIMEZONE of the document
// describes is read in that block's zone (RFC 5545: the file's VTIMEZONE
// defines every TZID it uses), found once per TZID for the years in which
// the document writes values in it.
void attach_file_zones(VCalendar& doc) {
  if (doc.timezones.empty()) return;
  for (const std::string& tzid : doc.used_tzids()) {
    if (tz::resolve_tzid(tzid)) continue;
    auto block = std::find_if(doc.timezones.begin(), doc.timezones.end(), [&](const ical::Component& b) {
      const ical::Property* p = b.find("TZID");
      return p != nullptr && p->value == tzid;
    });
    if (block == doc.timezones.end()) continue;
    int first = std::numeric_limits<int>::max(), last = std::numeric_limits<int>::min();
    for (Event& e : doc.events) {
      each_when(e, [&](When& w) {
        const auto* z = w.as<When::Zoned>();
        if (z == nullptr || z->tzid != tzid) return;
        const int year = static_cast<int>(date::year_month_day{date::floor<date::days>(z->local)}.year());
        first = std::min(first, year);
        // A series runs on past its first values: one year more is compared.
        last = std::max(last, year + (e.recurrence_rule ? 1 : 0));
      });
    }
    auto zone = vtimezone::zone_of(*block, first, last);
    if (!zone) continue;
    for (Event& e : doc.events)
      each_when(e, [&](When& w) {
        if (auto* z = std::get_if<When::Zoned>(&w.value); z && z->tzid == tzid) z->file_zone = zone;
      });
  }
}

// One warning per VEVENT left out, logged once the whole text has been read:
// a streamed reading that fails later logs nothing, as the whole-tree
// reading, which never got to the events, did not.
void warn_skipped(std::size_t skipped) {
  if (skipped == 0) return;
  auto log = zlog::module("zentcal_core::model");
  for (std::size_t i = 0; i < skipped; ++i) log->warn("{}", ical::kSkippedEventWarning);
}

// About how many events a text holds, to size the event list once instead
// of moving every event each time it grows: the lines that begin
// "BEGIN:VEVENT" as the usual writers spell them (other spellings only make
// the list grow). A text cannot make the list larger than a few times its
// own size, whatever it repeats: a real event takes hundreds of bytes.
std::size_t vevent_estimate(std::string_view text) {
  constexpr std::string_view kBegin = "BEGIN:VEVENT";
  constexpr std::size_t kFewestBytesPerEvent = 256;
  std::size_t n = 0;
  // Searched from its "B", which is far rarer than the line breaks.
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at + kBegin.size()))
    n += at == 0 || text[at - 1] == '\n';
  return std::min(n, text.size() / kFewestBytesPerEvent);
}

// Takes one child of the root into the document: an event, a VTIMEZONE
// block or another component. Counts the VEVENTs left out.
template <class Child>
void take_child(Child&& child, VCalendar& doc, std::size_t& skipped, ical::ZonedTzids& zones) {
  constexpr bool kMovable = !std::is_lvalue_reference_v<Child>;
  if (ical::same_name(child.name, "VEVENT"sv)) {
    if constexpr (kMovable) {
      // Read where it is kept: an event is a large value to move.
      const bool read = ical::read_vevent(std::move(child), doc.events.emplace_back(), zones);
      if (!read) doc.events.pop_back();
      skipped += read ? 0 : 1;
      // What the event did not take of its block goes now, not with the
      // whole tree: a large file's tree and model are not held together.
      // The properties stay, with the room of the texts the event did not
      // take, for a streamed reader to read the next component into.
      child.children.clear();
    } else {
      if (auto event = ical::read_vevent(child))
        doc.events.push_back(std::move(*event));
      else
        ++skipped;
    }
    return;
  }
  auto& into = ical::same_name(child.name, "VTIMEZONE"sv) ? doc.timezones : doc.components;
  if constexpr (kMovable)
    into.push_back(std::move(child));
  else
    into.push_back(child);
}

// The root's own properties, and the zones of the file's VTIMEZONE blocks:
// what the document takes once every child is in.
template <class Root>
void take_root(Root&& root, VCalendar& doc) {
  constexpr bool kMovable = !std::is_lvalue_reference_v<Root>;
  if (const ical::Property* m = root.find("METHOD")) doc.method = text::to_ascii_upper(text::trim(m->value));
  for (auto& p : root.properties) {
    if (is_writer_owned(p.name)) continue;
    if constexpr (kMovable)
      doc.properties.push_back(std::move(p));
    else
      doc.properties.push_back(p);
  }
  attach_file_zones(doc);
}

template <class Root>
VCalendar read_root(Root&& root) {
  constexpr bool kMovable = !std::is_lvalue_reference_v<Root>;
  VCalendar doc;
  std::size_t skipped = 0;
  ical::ZonedTzids zones;
  doc.events.reserve(root.children.size());
  for (auto& child : root.children) {
    if constexpr (kMovable)
      take_child(std::move(child), doc, skipped, zones);
    else
      take_child(child, doc, skipped, zones);
  }
  take_root(std::forward<Root>(root), doc);
  warn_skipped(skipped);
  return doc;
}

// A little over the length of a property's or component's text.
std::size_t text_bound(const ical::Property& p) {
  std::size_t n = p.name.size() + p.value.size() + 3;
  for (const ical::Param& param : p.params) {
    n += param.name.size() + 2;
    for (const std::string& v : param.values) n += v.size() + 3;
  }
  return n + n / 8;  // escapes and folds
}

std::size_t text_bound(const ical::Component& c) {
  std::size_t n = 2 * c.name.size() + 16;
  for (const ical::Property& p : c.properties) n += text_bound(p);
  for (const ical::Component& child : c.children) n += text_bound(child);
  return n;
}

// About the length of an event's text, a little over rather than under.
std::size_t text_bound(const Event& e) {
  constexpr std::size_t kFixedLines = 256;  // BEGIN, END, DTSTAMP, DTSTART, DTEND, STATUS and the like
  constexpr std::size_t kDateLine = 64;
  constexpr std::size_t kAlarm = 128;
  constexpr std::size_t kAddressLine = 48;
  std::size_t n = kFixedLines + e.uid.size() + e.summary.size() + e.description.size() + e.location.size();
  n += e.url ? e.url->size() : 0;
  n += e.recurrence_rule ? e.recurrence_rule->size() : 0;
  n += e.color ? e.color->size() : 0;
  n += (e.rdates.size() + e.exdates.size() + 2) * kDateLine;  // each with its TZID
  if (e.organizer) n += kAddressLine + e.organizer->email.size() + e.organizer->name.size();
  for (const Attendee& a : e.attendees) {
    n += kAddressLine + a.email.size() + a.name.size() + a.role.size();
    for (const ical::Param& param : a.params) {
      n += param.name.size() + 2;
      for (const std::string& v : param.values) n += v.size() + 3;
    }
  }
  for (const std::string& c : e.categories) n += c.size() + 1;
  for (const Alarm& a : e.alarms) {
    n += kAlarm + std::max(a.description.size(), e.summary.size());
    for (const ical::Property& p : a.extra_properties) n += text_bound(p);
  }
  for (const ical::Property& p : e.extra_properties) n += text_bound(p);
  for (const ical::Component& c : e.extra_components) n += text_bound(c);
  return n + n / 8;  // escapes and folds
}

// A little over the length of the document's text. A large calendar's
// text is then written into one block, instead of being copied into blocks
// twice as large as it grows, which for a moment holds it twice and leaves
// the smaller blocks behind in the heap. Reserved pages never written cost
// no memory; the block is asked for huge pages, as it is written through
// at once.
std::size_t text_bound(const VCalendar& doc) {
  constexpr std::size_t kCalendarLines = 256;
  constexpr std::size_t kGeneratedZones = 4 * 1024;  // the few VTIMEZONE blocks written for the events' zones
  std::size_t n = kCalendarLines + kGeneratedZones + (doc.method ? doc.method->size() : 0);
  for (const ical::Property& p : doc.properties) n += text_bound(p);
  for (const ical::Component& c : doc.timezones) n += text_bound(c);
  for (const ical::Component& c : doc.components) n += text_bound(c);
  for (const Event& e : doc.events) n += text_bound(e);
  return n;
}

}  // namespace

namespace {

// True when `b` wins over `a`, both standing for the same occurrence.
bool supersedes(const Event& b, const Event& a) {
  if (b.sequence != a.sequence) return b.sequence > a.sequence;
  if (b.last_modified != a.last_modified) return b.last_modified > a.last_modified;  // absent is oldest
  return b.dtstamp > a.dtstamp;
}

// Keeps one event per occurrence of a group (see split_by_uid); returns how
// many were set aside. The winner takes the place of the first written.
std::size_t set_aside_duplicates(std::vector<Event>& events) {
  if (events.size() < 2) return 0;
  const tz::Zone utc = tz::Zone::utc();
  auto key = [&](const Event& e) { return e.recurrence_id ? std::optional(e.recurrence_id->timestamp(utc)) : std::nullopt; };
  std::vector<Event> kept;
  kept.reserve(events.size());
  std::size_t set_aside = 0;
  for (Event& e : events) {
    auto same = std::find_if(kept.begin(), kept.end(), [&](const Event& k) { return key(k) == key(e); });
    if (same == kept.end()) {
      kept.push_back(std::move(e));
      continue;
    }
    ++set_aside;
    if (supersedes(e, *same)) *same = std::move(e);
  }
  events = std::move(kept);
  return set_aside;
}

}  // namespace

std::vector<VCalendar> VCalendar::split_by_uid(VCalendar document) {
  Split split = split_by_uid_counted(std::move(document));
  if (split.set_aside > 0)
    zlog::module("zentcal_core::model")->warn("UID repetido: se apartan {} VEVENT", split.set_aside);
  return std::move(split.parts);
}

VCalendar::Split VCalendar::split_by_uid_counted(VCalendar document) {
  std::vector<VCalendar> groups;
  std::unordered_map<std::string, std::size_t> by_uid;
  for (Event& e : document.events) {
    if (!e.uid.empty()) {
      if (auto it = by_uid.find(e.uid); it != by_uid.end()) {
        groups[it->second].events.push_back(std::move(e));
        continue;
      }
      by_uid.emplace(e.uid, groups.size());
    }
    // An empty UID joins no group: events without one are not one object.
    VCalendar group;
    group.method = document.method;
    group.events.push_back(std::move(e));
    groups.push_back(std::move(group));
  }
  std::size_t set_aside = 0;
  for (VCalendar& g : groups) {
    set_aside += set_aside_duplicates(g.events);
    auto used = g.used_tzids();
    if (used.empty()) continue;
    for (const ical::Component& block : document.timezones)
      if (ical::tzid_listed(block, used)) g.timezones.push_back(block);
  }
  return {std::move(groups), set_aside};
}

VCalendar VCalendar::from_event(Event event) {
  VCalendar doc;
  doc.events.push_back(std::move(event));
  return doc;
}

ItipMethod VCalendar::method_kind() const {
  if (!method || *method == "PUBLISH") return ItipMethod::Publish;
  if (*method == "REQUEST") return ItipMethod::Request;
  if (*method == "REPLY") return ItipMethod::Reply;
  if (*method == "CANCEL") return ItipMethod::Cancel;
  return ItipMethod::Other;
}

std::vector<std::string> VCalendar::used_tzids() const {
  std::vector<std::string> out;
  for (const Event& e : events) {
    add_tzid(e.start, out);
    if (e.end) add_tzid(*e.end, out);
    if (e.recurrence_id) add_tzid(*e.recurrence_id, out);
    for (const When& w : e.exdates) add_tzid(w, out);
    for (const When& w : e.rdates) add_tzid(w, out);
  }
  return out;
}

namespace ical {

// Each child of the root becomes model as soon as it is read: the text's
// whole tree is never held, only the document it gives, and the memory of
// one event's tree serves the next.
tl::expected<VCalendar, ParseError> parse_calendar(std::string_view text) {
  VCalendar doc;
  doc.events.reserve(vevent_estimate(text));
  // A large calendar's events fill tens of megabytes at once: faulted in a
  // huge page at a time rather than 4 KiB at a time.
  memory_policy::prefer_huge_pages(doc.events);
  std::size_t skipped = 0;
  ZonedTzids zones;
  auto root = parse_streamed(text, [&](Component&& child) { take_child(std::move(child), doc, skipped, zones); });
  if (!root) return tl::unexpected(std::move(root.error()));
  take_root(std::move(*root), doc);
  warn_skipped(skipped);
  return doc;
}

tl::expected<RecoveredCalendar, ParseError> parse_calendar_recovering(std::string_view text) {
  VCalendar doc;
  doc.events.reserve(vevent_estimate(text));
  std::size_t skipped = 0;
  ZonedTzids zones;
  auto read = parse_recovering_streamed(text, [&](Component&& child) { take_child(std::move(child), doc, skipped, zones); });
  if (!read) return tl::unexpected(std::move(read.error()));
  take_root(std::move(read->root), doc);
  warn_skipped(skipped);
  return RecoveredCalendar{std::move(doc), std::move(read->damage)};
}

VCalendar read_calendar(const Component& root) { return read_root(root); }
VCalendar read_calendar(Component&& root) { return read_root(std::move(root)); }

std::string write_vcalendar(const VCalendar& doc) {
  // Written piece by piece rather than as one tree: the same lines as
  // Component::to_ical of the whole calendar, without copying every block,
  // event and component into a tree first.
  std::string out;
  out.reserve(text_bound(doc));
  memory_policy::prefer_huge_pages(out.data(), out.capacity());
  LineWriter lines(out);
  lines.begin("VCALENDAR");
  lines.property(Property("VERSION", "2.0"));
  lines.property(Property("PRODID", std::string(kProdId)));
  lines.property(Property("CALSCALE", "GREGORIAN"));
  // A raw break in the upper-cased method would come back as "\N" (see vevent.cpp).
  if (doc.method) lines.property(Property("METHOD", text::blank_line_breaks(*doc.method)));
  for (const Property& p : doc.properties) lines.property(p);

  for (const Component& block : doc.timezones) lines.component(block);
  std::vector<Component> generated;
  std::optional<int> year;  // computed only when a block is generated
  for (const std::string& tzid : doc.used_tzids()) {
    if (described(doc.timezones, tzid) || described(generated, tzid)) continue;
    auto zone = tz::resolve_tzid(tzid);
    if (!zone) continue;  // the events keep a TZID that no block describes
    if (!year) year = first_year(doc.events);
    generated.push_back(vtimezone::vtimezone_for(tzid, *zone, *year));
    lines.component(generated.back());
  }
  for (const Event& e : doc.events) write_vevent_to(e, lines);
  for (const Component& c : doc.components) lines.component(c);
  lines.end("VCALENDAR");
  return out;
}

}  // namespace ical
