#include "engine/import_reader.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "ical/vevent.h"
#include "ical/when.h"

namespace {

void add_tzid(const When& w, std::vector<std::string>& out) {
  const auto* z = w.as<When::Zoned>();
  if (z == nullptr) return;
  if (std::find(out.begin(), out.end(), z->tzid) == out.end()) out.push_back(z->tzid);
}

// The zones one event's values name, as VCalendar::used_tzids counts them.
void add_tzids(const Event& e, std::vector<std::string>& out) {
  add_tzid(e.start, out);
  if (e.end) add_tzid(*e.end, out);
  if (e.recurrence_id) add_tzid(*e.recurrence_id, out);
  for (const When& w : e.exdates) add_tzid(w, out);
  for (const When& w : e.rdates) add_tzid(w, out);
}

}  // namespace

tl::expected<ImportReader, ical::ParseError> ImportReader::read(std::string_view text) {
  ImportReader r;
  std::shared_ptr<spdlog::logger> log;
  std::string block;  // one VEVENT's text, its capacity reused
  auto sink = [&](ical::Component&& child) {
    if (child.name == "VTIMEZONE") {
      r.timezones_.push_back(std::move(child));
      return;
    }
    if (child.name != "VEVENT") return;  // no part carries the file's other components
    // The block as read, not the event as the model writes it: taking the
    // group reads the very same event again. Written before the event takes
    // the block's values, so none of them is copied.
    block.clear();
    child.write_to(block);
    std::optional<Event> event = ical::read_vevent(std::move(child));
    if (!event) {
      if (!log) log = zlog::module("zentcal_core::model");
      log->warn("{}", ical::kSkippedEventWarning);
      return;
    }
    if (r.events_++ == 0) r.first_uid_ = event->uid;
    // The lead is the first master, else the first event; only the first
    // master can take the place of a first event that is an override.
    if (r.lead_.events.empty() || (!r.lead_is_master_ && !event->recurrence_id)) {
      r.lead_is_master_ = !event->recurrence_id;
      r.lead_.events.assign(1, *event);
    }
    std::size_t index = r.groups_.size();
    if (!event->uid.empty()) index = r.by_uid_.try_emplace(event->uid, index).first->second;
    if (index == r.groups_.size()) r.groups_.emplace_back();
    Group& group = r.groups_[index];
    group.text += block;
    add_tzids(*event, group.tzids);
  };
  auto read = ical::parse_recovering_streamed(text, sink);
  if (!read) return tl::unexpected(std::move(read.error()));
  if (const ical::Property* m = read->root.find("METHOD")) r.method_ = text::to_ascii_upper(text::trim(m->value));
  r.lead_.method = r.method_;
  r.damage_ = std::move(read->damage);
  // Only the groups are looked up from here on.
  decltype(r.by_uid_)().swap(r.by_uid_);
  return r;
}

ItipMethod ImportReader::method_kind() const { return lead_.method_kind(); }

VCalendar::Split ImportReader::take_group(std::size_t i) {
  Group group = std::move(groups_.at(i));
  groups_[i] = Group();
  // The group as a calendar of its own: its events and the file's blocks
  // of the zones they use, so that a zone only the file describes is read
  // from its block as in the whole document.
  std::string calendar;
  calendar.reserve(group.text.size() + 64);
  calendar = "BEGIN:VCALENDAR\r\n";
  for (const ical::Component& block : timezones_)
    if (ical::tzid_listed(block, group.tzids)) block.write_to(calendar);
  calendar += group.text;
  calendar += "END:VCALENDAR\r\n";
  std::string().swap(group.text);
  auto document = ical::parse_calendar(calendar);
  if (!document) return {};  // cannot happen: blocks read once read again
  document->method = method_;
  return VCalendar::split_by_uid_counted(std::move(*document));
}
