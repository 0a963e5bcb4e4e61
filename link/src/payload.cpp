/*
 * Decides whether the payload of a request fits its action. validate finds the action's row in a
 * constant table and calls the row's function, which for most actions decodes the JSON into a
 * typed record and then runs that record's check. Decoding judges the shape and check judges the
 * values; deserialize does the first step alone, so a caller that uses it has to run the check as
 * well. The checks share the text measures and the rules for links, dates, addresses and names,
 * and they stop at the first broken rule. Every refusal is a bad_payload error whose text names
 * the problem.
 */
#include "payload.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "apps.h"
#include "decode.h"
#include "message.h"

namespace suite::link::payload {

// The nested records, found by the decoder's templates through
// argument-dependent lookup.
decode::Outcome read_value(const nlohmann::json& value, Source& out);
decode::Outcome read_value(const nlohmann::json& value, Attachment& out);
decode::Outcome read_value(const nlohmann::json& value, Person& out);

namespace {

using decode::MemberSpec;
using decode::Presence;
using decode::RecordSpec;
using nlohmann::json;
using namespace std::string_view_literals;

constexpr auto kRequired = Presence::required;
constexpr auto kDefault = Presence::with_default;
constexpr auto kOptional = Presence::optional;

// Limits named Chars count code points and those named Bytes count UTF-8 bytes, so "ñ" uses 1 of
// the former and 2 of the latter.
constexpr std::size_t kMaxNameChars = 300;
// 200 KiB. It is lower than the 262,144 bytes of a whole message text, which leaves 57,344 bytes
// for the other members and for escapes when a body is at its limit.
constexpr std::size_t kMaxBodyBytes = 204'800;
// Inside this namespace the name hides suite::link::kMaxTextBytes, the limit of a whole message.
// The text members checked here get 65,536 bytes, not 262,144.
constexpr std::size_t kMaxTextBytes = 65'536;
constexpr std::size_t kMaxPeople = 100;
constexpr std::size_t kMaxAttachments = 20;
// 50 MiB, compared with the size the attachment declares; no file is opened here to measure it.
constexpr std::uint64_t kMaxAttachmentBytes = 52'428'800;

// The sv suffix makes the array deduce std::string_view elements, which one_of requires; plain
// literals would not deduce that type.
constexpr std::array kSourceKinds = {"email"sv, "event"sv, "recording"sv, "scan"sv, "meeting"sv, "web"sv, "other"sv};
constexpr std::array kStickyColors = {"yellow"sv, "pink"sv, "green"sv, "blue"sv, "purple"sv, "glass"sv};

// ---- text measures ----------------------------------------------------

// The code point starting at `at`, which moves past it. Texts come from the
// JSON reader and are valid UTF-8; a stray byte of a built value counts as
// one character of its own value.
char32_t next_code_point(std::string_view s, std::size_t& at) {
  // The caller guarantees at < s.size(). The lead byte tells the length: below 0x80 one byte,
  // below 0xE0 two, below 0xF0 three, otherwise four.
  const auto lead = static_cast<unsigned char>(s[at]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A continuation byte in lead position was given length 2 by the line above; it is put back to 1
  // so that it does not swallow its neighbour.
  if (lead >= 0x80 && lead < 0xC0) length = 1;
  // A sequence cut off by the end of the text is read as a single byte, which keeps the loop below
  // from reading past the view.
  if (at + length > s.size()) length = 1;
  // The mask drops the length bits of the lead. For "é", bytes C3 A9, the length is 2 and the mask
  // 0x1F, leaving 3; the loop then makes (3 << 6) | 0x29 = 0xE9.
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  at += length;
  return cp;
}

// The start of the code point that ends at `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
  // Steps back over continuation bytes (10xxxxxx) to the lead, three steps at most because a code
  // point has up to four bytes. The caller guarantees end > 0, or the subtraction would wrap
  // around.
  std::size_t at = end - 1;
  while (at > 0 && end - at < 4 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

// The code points with the Unicode White_Space property, written out so that the result does not
// depend on the locale. Zero-width space (U+200B) does not have it and counts as an ordinary
// character.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The C0 controls, DEL and the C1 controls. Tab, line feed and U+0085 belong both here and to the
// white space above.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Counts code points, not visible glyphs: "e" followed by a combining accent counts as 2. The
// index advances inside next_code_point, which takes it by reference.
std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < s.size(); ++count) next_code_point(s, at);
  return count;
}

// Returns a view into the argument, so the text has to outlive the result. A text of nothing but
// white space gives an empty view, as begin then reaches the end and the second loop does not run.
std::string_view trimmed(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    // The position moves on a copy, and begin follows after the character has proved to be white
    // space; otherwise the first visible character would be cut off as well.
    std::size_t next = begin;
    if (!is_white_space(next_code_point(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = previous_start(s, end);
    std::size_t probe = start;
    // Decoding forward from the guessed start has to land exactly on end. With malformed bytes it
    // may not, and trimming stops there instead of cutting at a wrong place.
    if (!is_white_space(next_code_point(s, probe)) || probe != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Stops at the first code point that satisfies the predicate; an empty text gives false. The loop
// has no step of its own because next_code_point moves the index.
template <class Pred>
bool any_code_point(std::string_view s, Pred pred) {
  for (std::size_t at = 0; at < s.size();)
    if (pred(next_code_point(s, at))) return true;
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Every `D` of `pattern` is an ASCII digit, every other byte itself.
bool matches(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A literal 'D' cannot be asked for, as it stands for a digit. With the pattern "DD:DD",
    // "02:00" matches, while "2:00" already fails on its length.
    if (pattern[i] == 'D' ? !is_digit(text[i]) : text[i] != pattern[i]) return false;
  }
  return true;
}

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& values) {
  return std::find(values.begin(), values.end(), text) != values.end();
}

// Outer white space is left out of the count but stays in the title: "  a  " counts as 1
// character, and a title of blanks counts as 0 and is refused.
bool title_ok(std::string_view title) {
  const std::size_t chars = char_count(trimmed(title));
  return chars >= 1 && chars <= kMaxNameChars;
}

tl::unexpected<Error> fail(std::string detail) { return tl::unexpected(Error::bad_payload(std::move(detail))); }

// Returns the first failure as it is, without saying which item caused it. An empty list passes.
template <class Record>
Result<void> check_each(const std::vector<Record>& items) {
  for (const Record& item : items)
    if (auto done = item.check(); !done) return done;
  return {};
}

// The count is judged before the items, so an overlong list is refused without looking into them.
Result<void> check_attachments(const std::vector<Attachment>& attachments) {
  if (attachments.size() > kMaxAttachments) return fail("demasiados adjuntos");
  return check_each(attachments);
}

// ---- record shapes, members in declared order ---------------------------

constexpr std::array<MemberSpec, 4> kSourceMembers = {
    {{"kind", kRequired}, {"link", kOptional}, {"label", kOptional}, {"date", kOptional}}};
// Both path and uri are optional to the decoder; that exactly one of them must be there is a rule
// of Attachment::check.
constexpr std::array<MemberSpec, 5> kAttachmentMembers = {
    {{"name", kRequired}, {"mime", kRequired}, {"path", kOptional}, {"uri", kOptional}, {"size", kOptional}}};
constexpr std::array<MemberSpec, 2> kPersonMembers = {{{"email", kRequired}, {"name", kDefault}}};
constexpr std::array<MemberSpec, 1> kAppOpenMembers = {{{"link", kOptional}}};
constexpr std::array<MemberSpec, 4> kStickyPutMembers = {
    {{"id", kRequired}, {"text", kRequired}, {"color", kOptional}, {"base_rev", kOptional}}};
// Deleting has to name the revision it is based on, whereas kStickyPutMembers lets base_rev be
// left out.
constexpr std::array<MemberSpec, 2> kStickyDeleteMembers = {{{"id", kRequired}, {"base_rev", kRequired}}};
constexpr std::array<MemberSpec, 5> kNoteCreateMembers = {{{"title", kRequired},
                                                           {"body_md", kDefault},
                                                           {"source", kOptional},
                                                           {"attachments", kDefault},
                                                           {"kind", kOptional}}};
constexpr std::array<MemberSpec, 2> kNoteSearchMembers = {{{"q", kRequired}, {"limit", kOptional}}};
constexpr std::array<MemberSpec, 2> kNoteExportMembers = {{{"link", kRequired}, {"format", kOptional}}};
constexpr std::array<MemberSpec, 10> kCalendarCreateMembers = {{{"title", kRequired},
                                                                {"start", kRequired},
                                                                {"end", kOptional},
                                                                {"all_day", kDefault},
                                                                {"tzid", kOptional},
                                                                {"location", kDefault},
                                                                {"description", kDefault},
                                                                {"url", kOptional},
                                                                {"attendees", kDefault},
                                                                {"source", kOptional}}};
// The decoder accepts ics and file together or neither of them; CalendarImportIcs::check demands
// exactly one.
constexpr std::array<MemberSpec, 3> kCalendarImportIcsMembers = {
    {{"ics", kOptional}, {"file", kOptional}, {"source", kOptional}}};
constexpr std::array<MemberSpec, 8> kMailComposeMembers = {{{"to", kDefault},
                                                            {"cc", kDefault},
                                                            {"subject", kDefault},
                                                            {"body_text", kDefault},
                                                            {"in_reply_to", kOptional},
                                                            {"from_address", kOptional},
                                                            {"attachments", kDefault},
                                                            {"source", kOptional}}};
constexpr std::array<MemberSpec, 6> kTalkShareMembers = {{{"text", kDefault},
                                                          {"title", kOptional},
                                                          {"format", kOptional},
                                                          {"link", kOptional},
                                                          {"attachments", kDefault},
                                                          {"source", kOptional}}};

constexpr RecordSpec kSourceSpec{"Source", kSourceMembers, true};
constexpr RecordSpec kAttachmentSpec{"Attachment", kAttachmentMembers, true};
constexpr RecordSpec kPersonSpec{"Person", kPersonMembers, true};
constexpr RecordSpec kAppOpenSpec{"AppOpen", kAppOpenMembers, true};
constexpr RecordSpec kStickyPutSpec{"StickyPut", kStickyPutMembers, true};
constexpr RecordSpec kStickyDeleteSpec{"StickyDelete", kStickyDeleteMembers, true};
constexpr RecordSpec kNoteCreateSpec{"NoteCreate", kNoteCreateMembers, true};
constexpr RecordSpec kNoteSearchSpec{"NoteSearch", kNoteSearchMembers, true};
constexpr RecordSpec kNoteExportSpec{"NoteExport", kNoteExportMembers, true};
constexpr RecordSpec kCalendarCreateSpec{"CalendarCreate", kCalendarCreateMembers, true};
constexpr RecordSpec kCalendarImportIcsSpec{"CalendarImportIcs", kCalendarImportIcsMembers, true};
constexpr RecordSpec kMailComposeSpec{"MailCompose", kMailComposeMembers, true};
constexpr RecordSpec kTalkShareSpec{"TalkShare", kTalkShareMembers, true};

// Each overload pairs a record's members with its table by position, so the arguments follow the
// order of the table. Two strings swapped here would compile and quietly exchange their values. A
// member added to a record needs a table row and an argument at the same place.
decode::Outcome read_record(const json& v, AppOpen& r) { return decode::record(v, kAppOpenSpec, r.link); }
decode::Outcome read_record(const json& v, StickyPut& r) {
  return decode::record(v, kStickyPutSpec, r.id, r.text, r.color, r.base_rev);
}
decode::Outcome read_record(const json& v, StickyDelete& r) {
  return decode::record(v, kStickyDeleteSpec, r.id, r.base_rev);
}
decode::Outcome read_record(const json& v, NoteCreate& r) {
  return decode::record(v, kNoteCreateSpec, r.title, r.body_md, r.source, r.attachments, r.kind);
}
decode::Outcome read_record(const json& v, NoteSearch& r) { return decode::record(v, kNoteSearchSpec, r.q, r.limit); }
decode::Outcome read_record(const json& v, NoteExport& r) {
  return decode::record(v, kNoteExportSpec, r.link, r.format);
}
decode::Outcome read_record(const json& v, CalendarCreate& r) {
  return decode::record(v, kCalendarCreateSpec, r.title, r.start, r.end, r.all_day, r.tzid, r.location, r.description,
                        r.url, r.attendees, r.source);
}
decode::Outcome read_record(const json& v, CalendarImportIcs& r) {
  return decode::record(v, kCalendarImportIcsSpec, r.ics, r.file, r.source);
}
decode::Outcome read_record(const json& v, MailCompose& r) {
  return decode::record(v, kMailComposeSpec, r.to, r.cc, r.subject, r.body_text, r.in_reply_to, r.from_address,
                        r.attachments, r.source);
}
decode::Outcome read_record(const json& v, TalkShare& r) {
  return decode::record(v, kTalkShareSpec, r.text, r.title, r.format, r.link, r.attachments, r.source);
}
// Source, Attachment and Person also occur nested in other records, so their readers are the
// read_value functions outside this unnamed namespace. These overloads forward to them so that
// deserialize_as can treat all records alike.
decode::Outcome read_record(const json& v, Source& r) { return read_value(v, r); }
decode::Outcome read_record(const json& v, Attachment& r) { return read_value(v, r); }
decode::Outcome read_record(const json& v, Person& r) { return read_value(v, r); }

// Turns the decoder's text into a bad_payload error and returns the record without running its
// check. The read_record overloads have to be declared above this template: they sit in an unnamed
// namespace, which argument-dependent lookup does not search, so one added below would not be
// found.
template <class Record>
Result<Record> deserialize_as(const json& value) {
  Record record{};
  if (auto done = read_record(value, record); !done) return fail(std::move(done.error()));
  return record;
}

// The record lives just long enough to be checked and the caller gets the verdict alone. Code that
// needs the values decodes the payload again with deserialize.
template <class Record>
Result<void> decode_and_check(const json& payload) {
  auto record = deserialize_as<Record>(payload);
  if (!record) return tl::unexpected(std::move(record.error()));
  return record->check();
}

// The rule for actions that take no input: {} passes, while {"limit":5} is refused rather than
// ignored. The type is tested as well, because an empty array would also count as empty.
Result<void> read_action(const json& payload) {
  if (!payload.is_object() || !payload.empty()) return fail("las lecturas van sin payload");
  return {};
}

// Accepts whatever it is given. Within message validation the payload has already been found to be
// an object, so that is the one demand on such an action.
Result<void> unchecked(const json&) { return {}; }

// A row holds a plain function pointer, which lets template instances and ordinary functions share
// one table built at compile time.
struct ActionCheck {
  std::string_view action;
  Result<void> (*check)(const json& payload);
};

// The length is written out, so it has to change with the rows: an extra row does not compile, but
// a missing one would leave an entry with an empty name and a null function. An action that exists
// elsewhere but has no row here passes without any payload check.
constexpr std::array<ActionCheck, 15> kActionChecks = {{
    {"note.create", decode_and_check<NoteCreate>},
    {"note.pinned", read_action},
    {"note.search", decode_and_check<NoteSearch>},
    {"note.export", decode_and_check<NoteExport>},
    {"note.sticky.list", read_action},
    {"note.sticky.put", decode_and_check<StickyPut>},
    {"note.sticky.delete", decode_and_check<StickyDelete>},
    {"calendar.import_ics", decode_and_check<CalendarImportIcs>},
    {"calendar.create", decode_and_check<CalendarCreate>},
    {"calendar.respond", unchecked},
    {"calendar.agenda", read_action},
    {"mail.unread", read_action},
    {"mail.compose", decode_and_check<MailCompose>},
    {"talk.share", decode_and_check<TalkShare>},
    {"app.open", decode_and_check<AppOpen>},
}};

}  // namespace

// Defined outside the unnamed namespace because the decoder's templates have to reach it when a
// member such as NoteCreate::source holds this type.
decode::Outcome read_value(const json& value, Source& out) {
  return decode::record(value, kSourceSpec, out.kind, out.link, out.label, out.date);
}
decode::Outcome read_value(const json& value, Attachment& out) {
  return decode::record(value, kAttachmentSpec, out.name, out.mime, out.path, out.uri, out.size);
}
decode::Outcome read_value(const json& value, Person& out) {
  return decode::record(value, kPersonSpec, out.email, out.name);
}

// ---- rules ----------------------------------------------------------------

bool link_ok(std::string_view text) {
  // Bytes, not characters. Measured first, so the scans below run over 2,048 bytes at most.
  if (text.size() > 2048) return false;
  // Everything below 0x21 covers the space along with the control characters. Code points from
  // U+00A0 up are let through, so a link need not be pure ASCII.
  if (any_code_point(text, [](char32_t c) { return c < 0x21 || (c >= 0x7F && c <= 0x9F); })) return false;
  const auto colon = text.find(':');
  // Needs a colon with something after it: "https:" is refused here, before the scheme is looked
  // at.
  if (colon == std::string_view::npos || colon + 1 == text.size()) return false;
  const std::string_view scheme = text.substr(0, colon);
  const std::string_view rest = text.substr(colon + 1);
  if (scheme == "https") return rest.starts_with("//") && rest.size() >= 3;
  const auto apps = sibling_apps();
  // Any other scheme has to be that of an application in the sibling table; what follows the colon
  // is left to that application.
  return std::any_of(apps.begin(), apps.end(), [&](const SiblingApp& app) { return app.scheme == scheme; });
}

// Judges the form of the text by position. The all_day flag matters for the bare ten-character
// date alone: "2031-04-05" passes with it and fails without it, while a full date and time passes
// either way.
bool date_ok(std::string_view text, bool all_day) {
  if (text.size() < 10 || !matches(text.substr(0, 10), "DDDD-DD-DD")) return false;
  if (text.size() == 10) return all_day;
  // Twenty characters are the shortest full form, as in "2031-04-05T10:00:00Z". The length is
  // tested first, so the fixed positions up to text[19] can be read.
  if (text.size() < 20 || (text[10] != 'T' && text[10] != 't') || !matches(text.substr(11, 8), "DD:DD:DD"))
    return false;
  // The zone starts at 19, or after the fraction if there is one. In
  // "2031-04-05T10:00:00.25+02:00" the digits end at 22 and the rest is "+02:00", six characters.
  // A time without a zone is refused.
  std::size_t zone = 19;
  if (text[19] == '.') {
    zone = 20;
    while (zone < text.size() && is_digit(text[zone])) ++zone;
    if (zone == 20) return false;  // a "." needs at least one digit
  }
  const std::string_view rest = text.substr(zone);
  if (rest == "Z" || rest == "z") return true;
  return rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && matches(rest.substr(1), "DD:DD");
}

// Outer white space is tolerated and the text itself is not changed, so a caller that uses the
// address may still have to trim it.
bool address_ok(std::string_view text) {
  const std::string_view address = trimmed(text);
  // Counted in characters after trimming, so the blanks around an address do not use up the 254.
  if (char_count(address) > 254) return false;
  if (any_code_point(address,
                     [](char32_t c) { return is_white_space(c) || is_control(c) || c == ',' || c == '<' || c == '>'; }))
    return false;
  // Exactly one "@", neither first nor last: "a@b" passes, "@b", "a@" and "a@b@c" fail. The comma
  // and angle brackets refused above keep a list or a "Name <address>" form from passing as one
  // address.
  const auto at = address.find('@');
  return at != std::string_view::npos && at != 0 && at + 1 != address.size() &&
         address.find('@', at + 1) == std::string_view::npos;
}

// Demands a single path component: both kinds of slash are refused on every platform, and so are
// the two directory names. The limit of 255 is in bytes, so a name in a non-Latin script reaches
// it with fewer characters.
bool file_name_ok(std::string_view text) {
  if (text.empty() || text.size() > 255 || text == "." || text == "..") return false;
  return !any_code_point(text, [](char32_t c) { return c == '/' || c == '\\' || is_control(c); });
}

bool object_id_ok(std::string_view text) { return id_ok(text); }

// The member name goes into the error text, as "cc: ..." for a bad copy recipient. The limit of
// 100 holds for each list by itself, so to and cc may hold 200 people together.
Result<void> check_people(const std::vector<Person>& people, std::string_view member) {
  if (people.size() > kMaxPeople) return fail(fmt::format("demasiados en {}", member));
  for (const Person& person : people) {
    if (!address_ok(person.email)) return fail(fmt::format("{}: dirección no válida", member));
    if (char_count(person.name) > kMaxNameChars) return fail(fmt::format("{}: nombre demasiado largo", member));
  }
  return {};
}

// ---- records --------------------------------------------------------------

Result<Source> Source::deserialize(const json& value) { return deserialize_as<Source>(value); }

// Takes the optional itself so that each record with a source can pass its member straight in; an
// absent source passes.
Result<void> Source::check(const std::optional<Source>& source) {
  if (!source) return {};
  if (!one_of(source->kind, kSourceKinds)) return fail("source.kind desconocido");
  if (source->link && !link_ok(*source->link)) return fail("source.link no válido");
  if (source->label && char_count(*source->label) > kMaxNameChars) return fail("source.label demasiado largo");
  return {};
}

Result<Attachment> Attachment::deserialize(const json& value) { return deserialize_as<Attachment>(value); }

Result<void> Attachment::check() const {
  if (!file_name_ok(name)) return fail("nombre de adjunto no válido");
  if (mime.empty() || mime.size() > 127 || mime.find('/') == std::string::npos) return fail("mime no válido");
  // These two are false for an absent member as well, which is why the test below asks for
  // presence before it uses them.
  const bool path_ok = path && !path->empty() && path->size() <= 4096;
  const bool uri_ok = uri && uri->starts_with("content://") && uri->size() <= 4096;
  // Equal presence means both or neither, and both cases are refused. After that one member is
  // present, and it has to satisfy its own rule.
  if (path.has_value() == uri.has_value() || (path && !path_ok) || (uri && !uri_ok))
    return fail("el adjunto lleva path (escritorio) o uri content:// (Android), uno de los dos");
  // The size is optional, and an attachment that does not state it passes.
  if (size && *size > kMaxAttachmentBytes) return fail("adjunto demasiado grande");
  return {};
}

Result<Person> Person::deserialize(const json& value) { return deserialize_as<Person>(value); }

Result<AppOpen> AppOpen::deserialize(const json& value) { return deserialize_as<AppOpen>(value); }

Result<void> AppOpen::check() const {
  if (link && !link_ok(*link)) return fail("link no válido");
  return {};
}

Result<StickyPut> StickyPut::deserialize(const json& value) { return deserialize_as<StickyPut>(value); }

// The text may be empty, unlike a note's title. Without a color or a base_rev the rules for them
// are skipped.
Result<void> StickyPut::check() const {
  if (!object_id_ok(id)) return fail("id no válido");
  if (text.size() > kMaxTextBytes) return fail("text demasiado largo");
  if (color && !one_of(*color, kStickyColors)) return fail("color desconocido");
  if (base_rev && *base_rev < 0) return fail("base_rev no válido");
  return {};
}

Result<StickyDelete> StickyDelete::deserialize(const json& value) { return deserialize_as<StickyDelete>(value); }

Result<void> StickyDelete::check() const {
  if (!object_id_ok(id)) return fail("id no válido");
  if (base_rev < 0) return fail("base_rev no válido");
  return {};
}

Result<NoteCreate> NoteCreate::deserialize(const json& value) { return deserialize_as<NoteCreate>(value); }

// The title is measured in characters without its outer blanks, the body in bytes as it stands; an
// empty body passes.
Result<void> NoteCreate::check() const {
  if (!title_ok(title)) return fail("title vacío o demasiado largo");
  if (body_md.size() > kMaxBodyBytes) return fail("body_md demasiado largo");
  if (auto done = Source::check(source); !done) return done;
  if (auto done = check_attachments(attachments); !done) return done;
  if (kind && *kind != "page" && *kind != "checklist") return fail("kind desconocido");
  return {};
}

Result<NoteSearch> NoteSearch::deserialize(const json& value) { return deserialize_as<NoteSearch>(value); }

Result<void> NoteSearch::check() const {
  // Trimmed before counting, so a query of blanks counts as empty and up to 200 characters remain
  // for the words themselves.
  const std::size_t chars = char_count(trimmed(q));
  if (chars == 0 || chars > 200) return fail("q vacía o demasiado larga");
  if (limit && (*limit < 1 || *limit > 50)) return fail("limit fuera de 1–50");
  return {};
}

Result<NoteExport> NoteExport::deserialize(const json& value) { return deserialize_as<NoteExport>(value); }

Result<void> NoteExport::check() const {
  constexpr std::string_view kPrefix = "zumbrelnote:page/";
  if (!link.starts_with(kPrefix)) return fail("link debe ser zumbrelnote:page/<id>");
  // The view avoids copying and stays valid because link is a member. The prefix has 17
  // characters, so "zumbrelnote:page/ab_1" leaves "ab_1".
  const std::string_view page = std::string_view(link).substr(kPrefix.size());
  // Wider than id_ok in two ways: a page id may be a single character long and may contain "_".
  // The upper limit of 64 is the same.
  const bool page_ok = !page.empty() && page.size() <= 64 && std::all_of(page.begin(), page.end(), [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
  if (!page_ok) return fail("id de página no válido");
  if (format && *format != "md") return fail("format desconocido");
  return {};
}

Result<CalendarCreate> CalendarCreate::deserialize(const json& value) { return deserialize_as<CalendarCreate>(value); }

Result<void> CalendarCreate::check() const {
  if (!title_ok(title)) return fail("title vacío o demasiado largo");
  // The all_day flag decides whether a bare date is enough, and it applies to start and end alike.
  if (!date_ok(start, all_day)) return fail("start no válido (RFC 3339 con zona, o AAAA-MM-DD si all_day)");
  if (end && !date_ok(*end, all_day)) return fail("end no válido");
  // Tests the form of the name, not whether such a time zone exists: "Europe/Madrid" passes,
  // "Europe / Madrid" fails on its spaces.
  if (tzid && (tzid->empty() || tzid->size() > 64 ||
               any_code_point(*tzid, [](char32_t c) { return is_white_space(c) || is_control(c); })))
    return fail("tzid no válido");
  if (char_count(location) > kMaxNameChars) return fail("location demasiado largo");
  if (description.size() > kMaxBodyBytes) return fail("description demasiado largo");
  if (url && !link_ok(*url)) return fail("url no válido");
  if (auto done = check_people(attendees, "attendees"); !done) return done;
  return Source::check(source);
}

Result<CalendarImportIcs> CalendarImportIcs::deserialize(const json& value) {
  return deserialize_as<CalendarImportIcs>(value);
}

Result<void> CalendarImportIcs::check() const {
  // Equal presence means both or neither; past this line exactly one of the two is set.
  if (ics.has_value() == file.has_value()) return fail("lleva ics (texto) o file (adjunto), uno de los dos");
  // The length first: a long text is not searched.
  if (ics && (ics->size() > kMaxBodyBytes || ics->find("BEGIN:VCALENDAR") == std::string::npos))
    return fail("ics vacío, demasiado largo o sin VCALENDAR");
  if (file) {
    if (auto done = file->check(); !done) return done;
    // "text/calendar" has 13 characters, so cutting there drops parameters: "Text/Calendar;
    // charset=utf-8" becomes "text/calendar" once lowered. A shorter type is taken whole and fails
    // the comparison.
    std::string mime = file->mime.substr(0, 13);
    std::transform(mime.begin(), mime.end(), mime.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (mime != "text/calendar") return fail("file debe ser text/calendar");
  }
  return Source::check(source);
}

Result<MailCompose> MailCompose::deserialize(const json& value) { return deserialize_as<MailCompose>(value); }

Result<void> MailCompose::check() const {
  // An empty list passes, so a message can be composed before it has recipients.
  if (auto done = check_people(to, "to"); !done) return done;
  if (auto done = check_people(cc, "cc"); !done) return done;
  // The subject becomes a mail header, where a line break would end it and let the rest be read as
  // further headers. 998 is the longest line the mail format allows, here counted in characters.
  if (char_count(subject) > 998 || subject.find_first_of("\r\n") != std::string::npos) return fail("subject no válido");
  if (body_text.size() > kMaxBodyBytes) return fail("body_text demasiado largo");
  // One Message-ID with its brackets: "<a@b>" passes, while "<a@b> <c@d>" starts and ends
  // correctly but is refused for the space.
  if (in_reply_to && (in_reply_to->empty() || !in_reply_to->starts_with('<') || !in_reply_to->ends_with('>') ||
                      in_reply_to->size() > 998 || any_code_point(*in_reply_to, is_white_space)))
    return fail("in_reply_to debe ser un Message-ID con <>");
  if (from_address && !address_ok(*from_address)) return fail("from_address no válido");
  if (auto done = check_attachments(attachments); !done) return done;
  return Source::check(source);
}

Result<TalkShare> TalkShare::deserialize(const json& value) { return deserialize_as<TalkShare>(value); }

Result<void> TalkShare::check() const {
  // Blank text is accepted when at least one attachment comes with it. A title or a link alone is
  // not enough to share.
  if (trimmed(text).empty() && attachments.empty()) return fail("text vacío y sin adjuntos");
  if (text.size() > kMaxTextBytes) return fail("text demasiado largo");
  if (title && char_count(*title) > kMaxNameChars) return fail("title demasiado largo");
  if (format && *format != "markdown" && *format != "plain") return fail("format desconocido");
  if (link && !link_ok(*link)) return fail("link no válido");
  if (auto done = check_attachments(attachments); !done) return done;
  return Source::check(source);
}

// The payload is expected to be an object already, as Message::validate makes sure before calling;
// of the functions in the table, unchecked does not look at it again.
Result<void> validate(std::string_view action, const json& payload) {
  const auto row = std::find_if(kActionChecks.begin(), kActionChecks.end(),
                                [&](const ActionCheck& c) { return c.action == action; });
  // An action without a row has been refused by message validation already.
  if (row == kActionChecks.end()) return {};
  // The check's result is handed back as it is, so its error text reaches whoever called
  // Message::validate.
  return row->check(payload);
}

}  // namespace suite::link::payload
