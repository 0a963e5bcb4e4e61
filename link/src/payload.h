// payload.h: the arguments of each link action and their checks.
//
// Every action of the contract takes a JSON object as its payload; this
// module names the record each one decodes to, decodes it (object form, or
// array form for nested values) and checks it, with the failure texts every
// suite application shares. A check never changes the payload: values pass
// on exactly as sent, untrimmed, absent optional members as none and absent
// default members as their defaults.
//
// Message validation calls `validate` last, so a malformed request is
// refused in the same words by the sender and by the receiver. Every failure
// is `bad_payload` with one detail: the first problem found.
//
// Text measures: "bytes" is the UTF-8 length, "characters" the number of
// Unicode scalar values; trimming removes leading and trailing Unicode
// White_Space; control characters are U+0000-U+001F and U+007F-U+009F.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"

namespace suite::link::payload {

// Where the handed-over content comes from.
struct Source {
  std::string kind;  // one of the seven source kinds: email event recording scan meeting web other
  std::optional<std::string> link;
  std::optional<std::string> label;  // at most 300 characters
  std::optional<std::string> date;   // free text

  static Result<Source> deserialize(const nlohmann::json& value);
  // An absent source passes.
  static Result<void> check(const std::optional<Source>& source);
  friend bool operator==(const Source&, const Source&) = default;
};

// One file handed along with a request: on desktops by `path`, on Android
// by a content:// `uri`, exactly one of the two. Whether a path lies in the
// hand-off folder is judged by the reader of the file, not here.
struct Attachment {
  std::string name;
  std::string mime;
  std::optional<std::string> path;
  std::optional<std::string> uri;
  std::optional<std::uint64_t> size;  // bytes, at most 52,428,800

  static Result<Attachment> deserialize(const nlohmann::json& value);
  Result<void> check() const;
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

// One addressee or attendee.
struct Person {
  std::string email;
  std::string name;  // at most 300 characters; "" when absent

  static Result<Person> deserialize(const nlohmann::json& value);
  friend bool operator==(const Person&, const Person&) = default;
};

// app.open
struct AppOpen {
  std::optional<std::string> link;

  static Result<AppOpen> deserialize(const nlohmann::json& value);
  Result<void> check() const;
};

// note.sticky.put
struct StickyPut {
  std::string id;
  std::string text;
  std::optional<std::string> color;
  std::optional<std::int64_t> base_rev;

  static Result<StickyPut> deserialize(const nlohmann::json& value);
  Result<void> check() const;
};

// note.sticky.delete
struct StickyDelete {
  std::string id;
  std::int64_t base_rev = 0;

  static Result<StickyDelete> deserialize(const nlohmann::json& value);
  Result<void> check() const;
};

// note.create
struct NoteCreate {
  std::string title;
  std::string body_md;
  std::optional<Source> source;
  std::vector<Attachment> attachments;
  std::optional<std::string> kind;  // "page" or "checklist"

  static Result<NoteCreate> deserialize(const nlohmann::json& value);
  Result<void> check() const;
};

// note.search
struct NoteSearch {
  std::string q;
  std::optional<std::uint32_t> limit;

  static Result<NoteSearch> deserialize(const nlohmann::json& value);
  Result<void> check() const;
};

// note.export
struct NoteExport {
  std::string link;  // "zumbrelnote:page/<id>"
  std::optional<std::string> format;

  static Result<NoteExport> deserialize(const nlohmann::json& value);
  Result<void> check() const;
};

// calendar.create
struct CalendarCreate {
  std::string title;
  std::string start;
  std::optional<std::string> end;
  bool all_day = false;
  std::optional<std::string> tzid;
  std::string location;
  std::string description;
  std::optional<std::string> url;
  std::vector<Person> attendees;
  std::optional<Source> source;

  static Result<CalendarCreate> deserialize(const nlohmann::json& value);
  Result<void> check() const;
  friend bool operator==(const CalendarCreate&, const CalendarCreate&) = default;
};

// calendar.import_ics: the iCalendar text itself or a file, exactly one.
struct CalendarImportIcs {
  std::optional<std::string> ics;
  std::optional<Attachment> file;
  std::optional<Source> source;

  static Result<CalendarImportIcs> deserialize(const nlohmann::json& value);
  Result<void> check() const;
  friend bool operator==(const CalendarImportIcs&, const CalendarImportIcs&) = default;
};

// mail.compose
struct MailCompose {
  std::vector<Person> to;
  std::vector<Person> cc;
  std::string subject;
  std::string body_text;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> from_address;
  std::vector<Attachment> attachments;
  std::optional<Source> source;

  static Result<MailCompose> deserialize(const nlohmann::json& value);
  Result<void> check() const;
};

// talk.share
struct TalkShare {
  std::string text;
  std::optional<std::string> title;
  std::optional<std::string> format;  // "markdown" or "plain"
  std::optional<std::string> link;
  std::vector<Attachment> attachments;
  std::optional<Source> source;

  static Result<TalkShare> deserialize(const nlohmann::json& value);
  Result<void> check() const;
};

// The per-action check of a message's payload object. Read actions take an
// empty object, calendar.respond any object, an action of no row anything
// (message validation has refused it already); the rest decode a copy into
// their record and run its check.
Result<void> validate(std::string_view action, const nlohmann::json& payload);

// A link back to something: https://… or one of the suite's own URL schemes,
// at most 2,048 bytes, no space or control character.
bool link_ok(std::string_view text);

// An e-mail address, judged trimmed: at most 254 characters, one "@" inside,
// no whitespace, control character, "," "<" or ">".
bool address_ok(std::string_view text);

// A file name safe to create in a folder of ours: 1 to 255 bytes, not "." or
// "..", no "/", "\" or control character.
bool file_name_ok(std::string_view text);

// The id rule of messages, for sticky-note ids.
bool object_id_ok(std::string_view text);

// The shape of an RFC 3339 date-time with a zone, or of a bare AAAA-MM-DD
// when `all_day`. Digits are not judged as dates.
bool date_ok(std::string_view text, bool all_day);

// At most 100 persons, each with a valid address and a name of at most 300
// characters; `member` names the list in the failure text.
Result<void> check_people(const std::vector<Person>& people, std::string_view member);

}  // namespace suite::link::payload
