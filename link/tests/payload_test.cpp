/*
 * Pins down how payloads are judged: first the small rules for links, dates, addresses and file
 * names, then whole payloads per action, then the records they decode into. The rule tests and the
 * large validation table keep each input beside its expected outcome and run in a loop, so a new
 * case is a new row. A payload passes two stages, decoding from JSON into a record and then the
 * record's check. The expected texts show which stage refused it, English for decoding and Spanish
 * for the checks, and they are compared word for word. The last test reaches the same validation
 * through Message::parse.
 */
#include "payload.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "message.h"

namespace suite::link::payload {
namespace {

using nlohmann::json;

// Counts copies of the unit, not bytes: repeat("é", 300) is 300 characters but 600 bytes of UTF-8,
// which lets the title rows tell a character limit from a byte limit. Zero times gives an empty
// string.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

json people(std::size_t count) {
  // Starting from json::array() keeps a count of 0 an empty list; a default json value would be
  // null.
  json list = json::array();
  for (std::size_t i = 0; i < count; ++i) list.push_back({{"email", fmt::format("p{}@example.org", i)}});
  return list;
}

// Repeats the same record, so all entries are equal. The default record passes the attachment
// rules and suits rows about something else, while rows about attachments hand in their own.
json attachments(std::size_t count, json one = {{"name", "a.txt"}, {"mime", "text/plain"}, {"path", "/x/a.txt"}}) {
  json list = json::array();
  for (std::size_t i = 0; i < count; ++i) list.push_back(one);
  return list;
}

TEST(LinkPayloadRules, Links) {
  // The limit covers the whole link: 6 bytes for https:, 2 for the slashes and 2,040 letters make
  // 2,048, which passes, and one more letter makes 2,049, which fails. The two rows with 0xC2 show
  // that control characters are judged as characters and not as single bytes, since both start
  // with the same byte and only the second one decides.
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"https://", false},
      {"https://x", true},
      {"https:/x", false},
      {"https:" + repeat("/", 2) + repeat("a", 2040), true},  // 2,048 bytes
      {"https:" + repeat("/", 2) + repeat("a", 2041), false},
      {"zentcal:", false},
      {"zentcal:day/2024-05-01", true},
      {"zentrec:x", true},
      {"zumbrelnote:page/abc", true},
      {"http://example.org", false},
      {"HTTPS://example.org", false},
      {"ZENTCAL:x", false},
      {"https://a b", false},
      {"https://a\tb", false},
      {"https://a\xc2\x85", false},  // U+0085, a C1 control
      {"https://a\xc2\xa0", true},   // U+00A0 is no control
      {"ftp://x", false},
      {":x", false},
      {"nocolon", false},
  };
  // EXPECT lets the loop go on after a failed row, and the streamed text tells which row it was,
  // since all rows share this line.
  for (const auto& c : cases) EXPECT_EQ(link_ok(c.text), c.ok) << c.text;
}

// Only the shape is judged, not the calendar: 2024-13-45T25:61:61Z passes because digits stand
// where digits belong. A timestamp needs a T and a zone, which is Z or an offset with a colon, and
// either letter may be in lower case. A fraction needs at least one digit after the point, and
// nothing may follow the zone.
TEST(LinkPayloadRules, Dates) {
  const struct {
    std::string_view text;
    // Setting all_day widens what is accepted and takes nothing away: true admits the bare date
    // and still admits a full timestamp, while false turns 2024-05-01 down. Month and day need two
    // digits each, and a T with no time after it fails even for an all-day event.
    bool all_day;
    bool ok;
  } cases[] = {
      {"2024-05-01", true, true},
      {"2024-05-01", false, false},
      {"2024-05-01T09:30:00Z", false, true},
      {"2024-05-01T09:30:00Z", true, true},
      {"2024-05-01T09:30:00", false, false},
      {"2024-05-01 09:30:00Z", false, false},
      {"2024-05-01t09:30:00z", false, true},
      {"2024-05-01T09:30:00.5+02:00", false, true},
      {"2024-05-01T09:30:00.123456-11:30", false, true},
      {"2024-05-01T09:30:00.+02:00", false, false},
      {"2024-05-01T09:30:00+0200", false, false},
      {"2024-05-01T09:30:00+02:00x", false, false},
      {"2024-13-45T25:61:61Z", false, true},
      {"2024-5-01", true, false},
      {"2024-05-0", true, false},
      {"2024-05-01T", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(date_ok(c.text, c.all_day), c.ok) << c.text << " all_day " << c.all_day;
}

TEST(LinkPayloadRules, AddressesAndFileNames) {
  // The @ and the domain take 12 characters, so 242 letters in front make exactly 254, the longest
  // address that passes. The row that puts one more letter before it makes 255 and fails.
  const std::string local254 = repeat("a", 254 - 12) + "@example.org";
  // An address needs exactly one @ with text on both sides, and neither a comma, a space inside
  // nor a display name. Blanks around it are forgiven, the ideographic space U+3000 included. A
  // dot in the domain is not required: the payload rows further down get a@b past this rule.
  const struct {
    std::string text;
    bool ok;
  } addresses[] = {
      {"ana@example.org", true},       {"  ana@example.org\u3000", true},  // measured trimmed
      {"ana@@example.org", false},     {"a@b@c", false},
      {"@example.org", false},         {"ana@", false},
      {"ana,luis@example.org", false}, {"Ana <ana@example.org>", false},
      {"ana @example.org", false},     {local254, true},
      {"a" + local254, false},         {"", false},
  };
  for (const auto& c : addresses) EXPECT_EQ(address_ok(c.text), c.ok) << c.text;

  // A name has to be a single path component, so both kinds of slash fail, and so do . and ..
  // because they name directories, while three dots are an ordinary name. Control characters such
  // as NUL and 0x7F fail, a space inside passes, and the longest name is 255 letters.
  const struct {
    // The row with a NUL inside is built with an explicit length of 3. Built from the literal
    // alone, the text would end at the NUL and become the valid name a.
    std::string text;
    bool ok;
  } names[] = {
      {"invite.ics", true},
      {"con espacio.txt", true},
      {".", false},
      {"..", false},
      {"...", true},
      {"a/b", false},
      {"a\\b", false},
      {"", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
      {repeat("n", 255), true},
      {repeat("n", 256), false},
  };
  for (const auto& c : names) EXPECT_EQ(file_name_ok(c.text), c.ok) << c.text;
}

// Every action's check, through the one entry point message validation uses.
// An empty `failure` means the payload passes.
TEST(LinkPayloadValidate, Cases) {
  // Mixed case and a parameter in the media type show that only the type itself is compared,
  // whatever its case. The record also serves the row that sends ics and file together. There the
  // ics text is too long and lacks the marker as well, yet the expected message is about the pair,
  // so that rule has to come first.
  const json file_ics = {{"name", "i.ics"}, {"mime", "TEXT/Calendar; charset=utf-8"}, {"path", "/x/i.ics"}};
  // The marker is 15 bytes long, so 204,785 letters followed by it make exactly 204,800 bytes and
  // pass, while 204,786 letters make 204,801 and fail although the marker is there. As it stands
  // at the end of those texts, it has to be found beyond the beginning too, but only in upper
  // case.
  const std::string ics_marker = "BEGIN:VCALENDAR";
  // Some rows carry two faults, and the expected text fixes which one is reported. In decoding, a
  // wrong type or an unknown member comes before a missing one, as with a title of 5 and no start.
  // In the checks, a list's length comes before its entries, as with 21 attachments named .., and
  // to comes before cc. Changing that order breaks these rows even though the same payloads are
  // still refused.
  const struct {
    // Where a limit is tried from both sides, the rows differ by one: 100 and 101 attendees,
    // 65,536 and 65,537 bytes of sticky text, and 52,428,800 (50 × 1,024 × 1,024) and 52,428,801
    // as the size an attachment declares.
    const char* name;
    std::string_view action;
    // The json library reads a braced list as an object if each item is a pair led by a string,
    // and as an array otherwise. So {{{"email", "x"}}} is an array holding one object, and in the
    // row with address-name pairs the lone {"c@d"} is what keeps the whole list an array.
    json payload;
    // The stage that refuses a value depends on its field: a limit of -1 does not fit a u32 and
    // fails in decoding, while a base_rev of -1 decodes and is refused by the check. Null counts
    // as absent for optional members such as end, but not for location, which has a default and
    // may only be left out.
    std::string failure;
  } cases[] = {
      {"read action, empty", "calendar.agenda", json::object(), ""},
      {"read action with a member", "mail.unread", {{"x", 1}}, "las lecturas van sin payload"},
      {"respond takes anything", "calendar.respond", {{"anything", {1, 2}}}, ""},
      {"app.open, empty", "app.open", json::object(), ""},
      {"app.open, http link", "app.open", {{"link", "http://example.org"}}, "link no válido"},
      {"app.open, unknown member", "app.open", {{"url", "x"}}, "unknown field `url`, expected `link`"},

      {"create, minimal", "calendar.create", {{"title", "Cita"}, {"start", "2024-05-01T09:30:00Z"}}, ""},
      {"create, bare date without all_day",
       "calendar.create",
       {{"title", "Cita"}, {"start", "2024-05-01"}},
       "start no válido (RFC 3339 con zona, o AAAA-MM-DD si all_day)"},
      {"create, title of spaces",
       "calendar.create",
       {{"title", " \t\u3000"}, {"start", "2024-05-01T09:30:00Z"}},
       "title vacío o demasiado largo"},
      {"create, 300 characters after trimming",
       "calendar.create",
       {{"title", "  " + repeat("é", 300) + "  "}, {"start", "2024-05-01T09:30:00Z"}},
       ""},
      {"create, 301 characters",
       "calendar.create",
       {{"title", repeat("é", 301)}, {"start", "2024-05-01T09:30:00Z"}},
       "title vacío o demasiado largo"},
      {"create, bad end",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01"}, {"all_day", true}, {"end", "x"}},
       "end no válido"},
      {"create, tzid with a space",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"tzid", "Europe/ Madrid"}},
       "tzid no válido"},
      {"create, empty tzid",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"tzid", ""}},
       "tzid no válido"},
      {"create, long location",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"location", repeat("x", 301)}},
       "location demasiado largo"},
      {"create, long description",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"description", repeat("x", 204'801)}},
       "description demasiado largo"},
      {"create, bad url",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"url", "x"}},
       "url no válido"},
      {"create, 100 attendees",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"attendees", people(100)}},
       ""},
      {"create, 101 attendees",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"attendees", people(101)}},
       "demasiados en attendees"},
      {"create, bad attendee address",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"attendees", {{{"email", "x"}}}}},
       "attendees: dirección no válida"},
      {"create, long attendee name",
       "calendar.create",
       {{"title", "C"},
        {"start", "2024-05-01T09:30:00Z"},
        {"attendees", {{{"email", "a@b"}, {"name", repeat("n", 301)}}}}},
       "attendees: nombre demasiado largo"},
      {"create, unknown source kind",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"source", {{"kind", "Email"}}}},
       "source.kind desconocido"},
      {"create, bad source link",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"source", {{"kind", "email"}, {"link", "x:y"}}}},
       "source.link no válido"},
      {"create, long source label",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"source", {{"kind", "web"}, {"label", repeat("l", 301)}}}},
       "source.label demasiado largo"},
      {"create, unknown member",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"color", "red"}},
       "unknown field `color`, expected one of `title`, `start`, `end`, `all_day`, `tzid`, `location`, "
       "`description`, `url`, `attendees`, `source`"},
      {"create, no start", "calendar.create", {{"title", "C"}}, "missing field `start`"},
      {"create, a wrong title before the missing start", "calendar.create", {{"title", 5}},
       "invalid type: integer `5`, expected a string"},
      {"create, an unknown member before the missing start", "calendar.create", {{"color", "red"}},
       "unknown field `color`, expected one of `title`, `start`, `end`, `all_day`, `tzid`, `location`, "
       "`description`, `url`, `attendees`, `source`"},
      {"create, all_day as text",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01"}, {"all_day", "true"}},
       "invalid type: string \"true\", expected a boolean"},
      {"create, null default member",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"location", nullptr}},
       "invalid type: null, expected a string"},
      {"create, null optional member",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"end", nullptr}, {"source", nullptr}},
       ""},
      {"create, attendee as an empty array",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"attendees", {json::array()}}},
       "invalid length 0, expected struct Person with 2 elements"},
      {"create, attendee as a three-element array",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"attendees", {{"a@b", "A", "x"}}}},
       "invalid length 3, expected fewer elements in array"},
      {"create, attendees not a list",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"attendees", "a@b"}},
       "invalid type: string \"a@b\", expected a sequence"},
      {"create, source not a record",
       "calendar.create",
       {{"title", "C"}, {"start", "2024-05-01T09:30:00Z"}, {"source", 5}},
       "invalid type: integer `5`, expected struct Source"},

      {"import, both",
       "calendar.import_ics",
       {{"ics", repeat("x", 300'000)}, {"file", file_ics}},
       "lleva ics (texto) o file (adjunto), uno de los dos"},
      {"import, neither", "calendar.import_ics", json::object(), "lleva ics (texto) o file (adjunto), uno de los dos"},
      {"import, 204800 bytes with the marker",
       "calendar.import_ics",
       {{"ics", repeat("x", 204'800 - ics_marker.size()) + ics_marker}},
       ""},
      {"import, 204801 bytes",
       "calendar.import_ics",
       {{"ics", repeat("x", 204'801 - ics_marker.size()) + ics_marker}},
       "ics vacío, demasiado largo o sin VCALENDAR"},
      {"import, marker in lower case",
       "calendar.import_ics",
       {{"ics", "begin:vcalendar"}},
       "ics vacío, demasiado largo o sin VCALENDAR"},
      {"import, empty", "calendar.import_ics", {{"ics", ""}}, "ics vacío, demasiado largo o sin VCALENDAR"},
      {"import, file in any case of text/calendar", "calendar.import_ics", {{"file", file_ics}}, ""},
      {"import, application/ics",
       "calendar.import_ics",
       {{"file", {{"name", "i.ics"}, {"mime", "application/ics"}, {"path", "/x"}}}},
       "file debe ser text/calendar"},
      {"import, file with path and uri",
       "calendar.import_ics",
       {{"file", {{"name", "i.ics"}, {"mime", "text/calendar"}, {"path", "/x"}, {"uri", "content://x"}}}},
       "el adjunto lleva path (escritorio) o uri content:// (Android), uno de los dos"},

      {"attachment, bare content uri",
       "note.create",
       {{"title", "N"}, {"attachments", attachments(1, {{"name", "a"}, {"mime", "a/b"}, {"uri", "content://"}})}},
       ""},
      {"attachment, other uri scheme",
       "note.create",
       {{"title", "N"}, {"attachments", attachments(1, {{"name", "a"}, {"mime", "a/b"}, {"uri", "file:///x/a"}})}},
       "el adjunto lleva path (escritorio) o uri content:// (Android), uno de los dos"},
      {"attachment, neither path nor uri",
       "note.create",
       {{"title", "N"}, {"attachments", attachments(1, {{"name", "a"}, {"mime", "a/b"}})}},
       "el adjunto lleva path (escritorio) o uri content:// (Android), uno de los dos"},
      {"attachment, empty path",
       "note.create",
       {{"title", "N"}, {"attachments", attachments(1, {{"name", "a"}, {"mime", "a/b"}, {"path", ""}})}},
       "el adjunto lleva path (escritorio) o uri content:// (Android), uno de los dos"},
      {"attachment, largest size",
       "note.create",
       {{"title", "N"},
        {"attachments", attachments(1, {{"name", "a"}, {"mime", "a/b"}, {"path", "/a"}, {"size", 52'428'800}})}},
       ""},
      {"attachment, too big",
       "note.create",
       {{"title", "N"},
        {"attachments", attachments(1, {{"name", "a"}, {"mime", "a/b"}, {"path", "/a"}, {"size", 52'428'801}})}},
       "adjunto demasiado grande"},
      {"attachment, mime without slash",
       "note.create",
       {{"title", "N"}, {"attachments", attachments(1, {{"name", "a"}, {"mime", "text"}, {"path", "/a"}})}},
       "mime no válido"},
      {"attachment, name ..",
       "note.create",
       {{"title", "N"}, {"attachments", attachments(1, {{"name", ".."}, {"mime", "a/b"}, {"path", "/a"}})}},
       "nombre de adjunto no válido"},
      {"attachment, negative size",
       "note.create",
       {{"title", "N"},
        {"attachments", attachments(1, {{"name", "a"}, {"mime", "a/b"}, {"path", "/a"}, {"size", -1}})}},
       "invalid value: integer `-1`, expected u64"},

      {"note, 21 attachments before any is looked at",
       "note.create",
       {{"title", "N"}, {"attachments", attachments(21, {{"name", ".."}, {"mime", "x"}})}},
       "demasiados adjuntos"},
      {"note, kind Page", "note.create", {{"title", "N"}, {"kind", "Page"}}, "kind desconocido"},
      {"note, long body",
       "note.create",
       {{"title", "N"}, {"body_md", repeat("b", 204'801)}},
       "body_md demasiado largo"},
      {"search, limit 0", "note.search", {{"q", "x"}, {"limit", 0}}, "limit fuera de 1–50"},
      {"search, limit 51", "note.search", {{"q", "x"}, {"limit", 51}}, "limit fuera de 1–50"},
      {"search, limit -1", "note.search", {{"q", "x"}, {"limit", -1}}, "invalid value: integer `-1`, expected u32"},
      {"search, limit 1.5",
       "note.search",
       {{"q", "x"}, {"limit", 1.5}},
       "invalid type: floating point `1.5`, expected u32"},
      {"search, q of spaces", "note.search", {{"q", "   "}}, "q vacía o demasiado larga"},
      {"search, unknown member", "note.search", {{"query", "x"}}, "unknown field `query`, expected `q` or `limit`"},
      {"export, no page id", "note.export", {{"link", "zumbrelnote:page/"}}, "id de página no válido"},
      {"export, 65-byte page id",
       "note.export",
       {{"link", "zumbrelnote:page/" + repeat("p", 65)}},
       "id de página no válido"},
      {"export, page id", "note.export", {{"link", "zumbrelnote:page/abc_DEF-1"}, {"format", "md"}}, ""},
      {"export, other link", "note.export", {{"link", "zumbrelnote:pages/abc"}}, "link debe ser zumbrelnote:page/<id>"},
      {"export, markdown format",
       "note.export",
       {{"link", "zumbrelnote:page/a"}, {"format", "markdown"}},
       "format desconocido"},
      {"sticky, empty text", "note.sticky.put", {{"id", "sticky-1"}, {"text", ""}}, ""},
      {"sticky, 65536 bytes", "note.sticky.put", {{"id", "sticky-1"}, {"text", repeat("t", 65'536)}}, ""},
      {"sticky, 65537 bytes",
       "note.sticky.put",
       {{"id", "sticky-1"}, {"text", repeat("t", 65'537)}},
       "text demasiado largo"},
      {"sticky, base_rev 0", "note.sticky.put", {{"id", "sticky-1"}, {"text", "t"}, {"base_rev", 0}}, ""},
      {"sticky, base_rev -1",
       "note.sticky.put",
       {{"id", "sticky-1"}, {"text", "t"}, {"base_rev", -1}},
       "base_rev no válido"},
      {"sticky, color Yellow",
       "note.sticky.put",
       {{"id", "sticky-1"}, {"text", "t"}, {"color", "Yellow"}},
       "color desconocido"},
      {"sticky, 7-character id", "note.sticky.put", {{"id", "sticky1"}, {"text", "t"}}, "id no válido"},
      {"sticky delete, needs base_rev", "note.sticky.delete", {{"id", "sticky-1"}}, "missing field `base_rev`"},
      {"sticky delete, negative", "note.sticky.delete", {{"id", "sticky-1"}, {"base_rev", -5}}, "base_rev no válido"},

      {"mail, empty", "mail.compose", json::object(), ""},
      {"mail, subject with a line break", "mail.compose", {{"subject", "a\nb"}}, "subject no válido"},
      {"mail, in_reply_to <>", "mail.compose", {{"in_reply_to", "<>"}}, ""},
      {"mail, in_reply_to with a space",
       "mail.compose",
       {{"in_reply_to", "<a b>"}},
       "in_reply_to debe ser un Message-ID con <>"},
      {"mail, in_reply_to without brackets",
       "mail.compose",
       {{"in_reply_to", "a@b"}},
       "in_reply_to debe ser un Message-ID con <>"},
      {"mail, bad first address in to",
       "mail.compose",
       {{"to", {{{"email", "x"}}}}, {"cc", people(101)}},
       "to: dirección no válida"},
      {"mail, too many cc", "mail.compose", {{"cc", people(101)}}, "demasiados en cc"},
      {"mail, bad from", "mail.compose", {{"from_address", "a"}}, "from_address no válido"},
      {"mail, to as address-name pairs", "mail.compose", {{"to", {{"a@b", "A"}, {"c@d"}}}}, ""},
      {"talk, empty", "talk.share", json::object(), "text vacío y sin adjuntos"},
      {"talk, spaces with an attachment", "talk.share", {{"text", "  "}, {"attachments", attachments(1)}}, ""},
      {"talk, plain", "talk.share", {{"text", "hola"}, {"format", "plain"}}, ""},
      {"talk, html", "talk.share", {{"text", "hola"}, {"format", "html"}}, "format desconocido"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure below, which would otherwise show only a line shared by the
    // whole table.
    SCOPED_TRACE(c.name);
    auto result = validate(c.action, c.payload);
    if (c.failure.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is read only
      // when there is an error.
      EXPECT_TRUE(result.has_value()) << result.error().fmt();
    } else {
      // ASSERT leaves the test at once, remaining rows included, because the next line reads an
      // error that a passing result does not have.
      ASSERT_FALSE(result.has_value());
      // Rows hold the bare reason. fmt() puts "payload no válido: " in front of it, so that prefix
      // must stay out of the table.
      EXPECT_EQ(result.error(), Error::bad_payload(c.failure)) << result.error().fmt();
    }
  }
}

TEST(LinkPayloadDecode, CalendarRecordsArriveAsSent) {
  // Mixes the two forms a record may take, an object with named members or an array whose items
  // fill the fields in order. The attendees use both within one list.
  const json payload = {{"title", "  Cita  "},
                        {"start", "2024-05-01"},
                        {"all_day", true},
                        {"attendees", {{"ana@example.org", "Ana"}, {"luis@example.org"}, {{"email", " x@y "}}}},
                        {"source", {"email", nullptr, "Correo"}}};
  // Decoding alone does not judge the values; that is left to check(), called separately below.
  auto create = CalendarCreate::deserialize(payload);
  ASSERT_TRUE(create.has_value()) << create.error().fmt();
  // Blanks are skipped when a title or an address is measured, but the stored value keeps them.
  // Trimming in the decoder would break this line and the x@y attendee.
  EXPECT_EQ(create->title, "  Cita  ");
  // An absent optional member has no value, whereas an absent member with a default takes it, here
  // an empty location.
  EXPECT_FALSE(create->end.has_value());
  EXPECT_EQ(create->location, "");
  // An array may stop early if the remaining fields can be absent, so the one-item person gets an
  // empty name. The address itself is required, which is why the table refuses an empty array.
  EXPECT_EQ(create->attendees,
            (std::vector<Person>{{"ana@example.org", "Ana"}, {"luis@example.org", ""}, {" x@y ", ""}}));
  // Three items fill four fields: the null leaves the second without a value, and the fourth has
  // none because the array ends before it.
  EXPECT_EQ(create->source, (Source{"email", std::nullopt, "Correo", std::nullopt}));
  // The bare start date passes only because all_day is true.
  EXPECT_TRUE(create->check().has_value());

  // An array is a valid form for the payload itself too, so [] is reported as too short and not as
  // a wrong type. The 10 counts all fields of the record, optional ones included, and changes when
  // a field is added.
  EXPECT_EQ(CalendarCreate::deserialize(json::array()).error(),
            Error::bad_payload("invalid length 0, expected struct CalendarCreate with 10 elements"));
  // A string is neither an object nor an array, so here the type is reported instead of a length.
  EXPECT_EQ(CalendarImportIcs::deserialize("x").error(),
            Error::bad_payload("invalid type: string \"x\", expected struct CalendarImportIcs"));

  // The null holds the place of uri so that 10 lands on size; without it, the number would be
  // taken for the uri.
  auto import = CalendarImportIcs::deserialize({{"file", {"i.ics", "text/calendar", "/x/i.ics", nullptr, 10}}});
  ASSERT_TRUE(import.has_value()) << import.error().fmt();
  EXPECT_EQ(import->file, (Attachment{"i.ics", "text/calendar", "/x/i.ics", std::nullopt, 10}));
}

TEST(LinkPayloadValidate, RunsInsideMessageValidation) {
  // The last of a repeated member counts, before the payload is judged.
  auto parsed = Message::parse(R"({"v":1,"id":"req-0001","from":"mail","action":"calendar.create",)"
                               R"("payload":{"title":"","start":"2024-05-01T09:30:00Z","title":"Cita"}})");
  // Had the first, empty title counted, parsing would have failed on it, so success alone shows
  // that the payload was judged with the second one.
  ASSERT_TRUE(parsed.has_value()) << parsed.error().fmt();
  EXPECT_EQ(parsed->payload["title"], "Cita");

  // A read action takes no members at all, so days is refused whatever its value.
  auto refused =
      Message::parse(R"({"v":1,"id":"req-0001","from":"mail","action":"calendar.agenda","payload":{"days":8}})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().fmt(), "payload no válido: las lecturas van sin payload");
}

}  // namespace
}  // namespace suite::link::payload
