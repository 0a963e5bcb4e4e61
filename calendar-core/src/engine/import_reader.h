// import_reader.h: an iCalendar text read for import one VEVENT at a time,
// its events grouped by UID, without holding the text's tree or the model
// of all its events at once.
//
// A large file read whole as a document holds every event's model, several
// times the size of its text. Here each VEVENT is read as it ends: what
// classifying the file needs (its method, how many events it holds, its
// first event and first master) is noted, and the VEVENT's own text goes
// to the group of its UID. Each group becomes its part (master and
// overrides, with the VTIMEZONE blocks they use) only when the caller takes
// it, which frees that group's text; so a caller that turns each part into
// something smaller as it goes never holds more than one part's model.
//
// The parts are those VCalendar::split_by_uid_counted gives for the
// document ical::parse_calendar_recovering reads from the same text, in the
// same order: events that do not read are left out before grouping, and an
// event without a UID is a group of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "ical/document.h"

class ImportReader {
 public:
  // Reads the text as ical::parse_calendar_recovering does (a damaged file
  // gives what is complete in it) and fails as it does.
  static tl::expected<ImportReader, ical::ParseError> read(std::string_view text);

  const std::optional<std::string>& method() const { return method_; }
  ItipMethod method_kind() const;
  // The repairs the reading made, as parse_calendar_recovering lists them.
  const std::vector<std::string>& damage() const { return damage_; }
  // The events read, all groups together.
  std::size_t event_count() const { return events_; }
  // The UID of the first event; empty when there is none.
  const std::string& first_uid() const { return first_uid_; }
  // A document with the method and the event that stands for the whole
  // text (its first master, else its first event): what the invitation
  // tests of the whole document look at.
  const VCalendar& lead() const { return lead_; }

  std::size_t group_count() const { return groups_.size(); }
  // The part of group `i`, cut as split_by_uid_counted cuts it (the events
  // of one occurrence set aside but one), with how many were set aside.
  // Each group is taken once: its text is freed here.
  VCalendar::Split take_group(std::size_t i);

 private:
  struct Group {
    std::string text;                 // the group's VEVENT blocks as the file gave them
    std::vector<std::string> tzids;   // the TZIDs its events use
  };

  std::optional<std::string> method_;
  std::vector<std::string> damage_;
  std::size_t events_ = 0;
  std::string first_uid_;
  VCalendar lead_;
  bool lead_is_master_ = false;
  std::vector<ical::Component> timezones_;
  std::vector<Group> groups_;
  std::unordered_map<std::string, std::size_t> by_uid_;
};
