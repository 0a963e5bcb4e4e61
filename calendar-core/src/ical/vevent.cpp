#include "ical/vevent.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "base/text.h"
#include "ical/names_internal.h"
#include "ical/span_range.h"
#include "ical/when.h"

namespace ical {
namespace {

using std::chrono::seconds;

// The properties the model reads. Every other name is carried through in
// extra_properties; a second occurrence of a single-valued one is dropped.
enum class Field {
  Uid, RecurrenceId, Summary, Description, Location, Url, Dtstart, Dtend, Duration, Rrule, Status, Transp,
  Class, Organizer, Sequence, Color, Created, LastModified, Dtstamp,
  kSingles,  // the single-valued fields above, looked up as their first occurrence
  Rdate, Exdate, Attendee, Categories, Other,
};

constexpr std::array<std::pair<std::string_view, Field>, 23> kFields = {{
    {"ATTENDEE", Field::Attendee},
    {"CLASS", Field::Class}, {"CATEGORIES", Field::Categories}, {"COLOR", Field::Color}, {"CREATED", Field::Created},
    {"DTSTART", Field::Dtstart}, {"DTEND", Field::Dtend}, {"DTSTAMP", Field::Dtstamp},
    {"DESCRIPTION", Field::Description}, {"DURATION", Field::Duration},
    {"EXDATE", Field::Exdate},
    {"LOCATION", Field::Location}, {"LAST-MODIFIED", Field::LastModified},
    {"ORGANIZER", Field::Organizer},
    {"RECURRENCE-ID", Field::RecurrenceId}, {"RRULE", Field::Rrule}, {"RDATE", Field::Rdate},
    {"SUMMARY", Field::Summary}, {"STATUS", Field::Status}, {"SEQUENCE", Field::Sequence},
    {"TRANSP", Field::Transp},
    {"UID", Field::Uid}, {"URL", Field::Url},
}};

// Where field_of looks a name up: its length, second and last letters give
// each name of the table a place of its own, so that a line's name is
// compared with one name at most (every line of an event is looked up).
constexpr std::size_t kFieldPlaces = 64;
constexpr std::size_t kShortestField = 3;
constexpr std::size_t field_place(std::string_view name) {
  return (name.size() + static_cast<unsigned char>(name[1]) * std::size_t{29} +
          static_cast<unsigned char>(name.back())) %
         kFieldPlaces;
}
// For each place, 1 + the index in kFields of the name there; 0 for none.
constexpr std::array<std::uint8_t, kFieldPlaces> kFieldAt = [] {
  std::array<std::uint8_t, kFieldPlaces> out{};
  for (std::size_t i = 0; i < kFields.size(); ++i) out[field_place(kFields[i].first)] = static_cast<std::uint8_t>(i + 1);
  return out;
}();
static_assert([] {
  std::size_t placed = 0;
  for (std::uint8_t at : kFieldAt) placed += at != 0;
  for (const auto& f : kFields)
    if (f.first.size() < kShortestField) return false;
  return placed == kFields.size();
}(), "every name of kFields needs a place of its own");

#if defined(__SSE2__)
// The names of kFields, each padded with zeros to 16 bytes.
constexpr std::size_t kPadded = 16;
constexpr auto kPaddedFields = [] {
  std::array<std::array<char, kPadded>, kFields.size()> out{};
  for (std::size_t i = 0; i < kFields.size(); ++i)
    for (std::size_t j = 0; j < kFields[i].first.size(); ++j) out[i][j] = kFields[i].first[j];
  return out;
}();
static_assert([] {
  for (const auto& f : kFields)
    if (f.first.size() >= kPadded) return false;
  return true;
}(), "every name of kFields fits its padded form");

// True when the name's bytes are those of the padded entry, both of that
// length. A string of 15 or more bytes of capacity owns at least 16 bytes
// of storage from data(), its terminator included, so the 16 bytes are read
// in one load whatever the name's length, and those past it masked off.
bool same_padded(const std::string& name, const std::array<char, kPadded>& entry) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name.data()));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry.data()));
  const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
  const unsigned within = (1u << name.size()) - 1;
  return (equal & within) == within;
}
#endif

Field field_of(const std::string& name) {
  // Names in the tree are already upper case.
  if (name.size() < kShortestField) return Field::Other;
  const std::uint8_t at = kFieldAt[field_place(name)];
  if (at == 0 || name.size() != kFields[at - 1].first.size()) return Field::Other;
#if defined(__SSE2__)
  // The name is compared in one go, not byte by byte: the loop's exit,
  // at a length that changes from line to line, is mispredicted.
  if (name.size() < kPadded && name.capacity() >= kPadded - 1) {
    if (!same_padded(name, kPaddedFields[at - 1])) return Field::Other;
    return kFields[at - 1].second;
  }
#endif
  if (!same_name(kFields[at - 1].first, name)) return Field::Other;
  return kFields[at - 1].second;
}

// A stored upper-case value (STATUS, TRANSP, CLASS, ACTION) as written: any
// raw line break a blank. The text layer would write a break in these TEXT
// properties as the "\n" escape, which the reader keeps as written and
// upper-cases to "\N", so the value would change at every round trip.
std::string upper_value(std::string_view v) { return text::blank_line_breaks(v); }

std::optional<tz::Instant> utc_value(const Property* p) {
  if (p == nullptr) return std::nullopt;
  auto t = parse_date_time(p->value);
  if (!t) return std::nullopt;
  return tz::Instant(t->time_since_epoch());
}

// ASCII upper case, written over the text itself.
void upper_in_place(std::string& s) {
  for (char& c : s) c = text::ascii_upper(c);
}

std::int64_t sequence_of(const Property* p) {
  if (p == nullptr) return 0;
  std::string_view v = text::trim(p->value);
  if (v.starts_with('+')) v.remove_prefix(1);  // from_chars takes "-" but not "+"
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return 0;
  return n;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded; a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    int hi = 0, lo = 0;
    if (s[i] == '%' && i + 2 < s.size() && (hi = hex_digit(s[i + 1])) >= 0 && (lo = hex_digit(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Every byte that starts no well-formed UTF-8 character becomes U+FFFD.
std::string valid_utf8(std::string s) {
  // An ASCII text, as nearly every address is, is valid as it stands.
  unsigned char high = 0;
  for (char c : s) high |= static_cast<unsigned char>(c);
  if (high < 0x80) return s;
  bool clean = true;
  for (std::size_t i = 0; i < s.size() && clean; i += text::utf8_char_len(s, i))
    clean = static_cast<unsigned char>(s[i]) < 0x80 || text::utf8_char_len(s, i) > 1;
  if (clean) return s;
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = text::utf8_char_len(s, i);
    if (static_cast<unsigned char>(s[i]) < 0x80 || n > 1)
      out.append(s, i, n);
    else
      out += "\uFFFD";
    i += n;
  }
  return out;
}

// The text without leading and trailing blanks; itself when it has none.
std::string trimmed_text(std::string s) {
  std::string_view t = text::trim(s);
  if (t.size() == s.size()) return s;
  return std::string(t);
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// True when the text begins with a URI scheme (RFC 3986: a letter, then
// letters, digits, "+", "-" or ".", then ":"). An e-mail address has none:
// "@" may not appear in a scheme.
bool has_uri_scheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s.substr(1)) {
    if (c == ':') return true;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.';
    if (!ok) return false;
  }
  return false;
}

// Taking from a component given as an rvalue. The streamed reader reads
// each line over a property of an earlier component (ical.cpp), so a text
// there may sit in more room than its own. The event keeps no more than a
// string made from the text would hold: a text at its own length is moved,
// any other is copied at its length and leaves its room for the next line.
bool at_own_length(const std::string& s) { return s.capacity() == std::max(s.size(), std::string().capacity()); }

std::string take(std::string& s) { return at_own_length(s) ? std::move(s) : std::string(s); }
Param take(Param& p);

template <class T>
std::vector<T> take_list(std::vector<T>& list) {
  if (list.capacity() == list.size()) {
    std::vector<T> out = std::move(list);
    for (T& item : out) item = take(item);
    return out;
  }
  std::vector<T> out;
  out.reserve(list.size());
  for (T& item : list) out.push_back(take(item));
  return out;
}

Param take(Param& p) { return Param{take(p.name), take_list(p.values)}; }

Property take(Property& p) {
  Property out;
  out.name = take(p.name);
  out.params = take_list(p.params);
  out.value = take(p.value);
  return out;
}

// Components below the event are read whole, never over earlier ones.
Component take(Component& c) { return std::move(c); }

// The part itself, as an rvalue when the component is given as one: for
// readers that take only some of its texts.
template <class C, class T>
decltype(auto) forward_as(T& x) {
  if constexpr (std::is_lvalue_reference_v<C>)
    return static_cast<const T&>(x);
  else
    return static_cast<T&&>(x);
}

// Takes from the component when it is given as an rvalue, copies otherwise.
template <class C, class T>
decltype(auto) pass(T& x) {
  if constexpr (std::is_lvalue_reference_v<C>)
    return static_cast<const T&>(x);
  else
    return take(x);
}

// A TEXT value unescaped; from an rvalue property, its own text is
// unescaped in place and taken.
template <class C, class P>
std::string text_of(P& p) {
  if constexpr (std::is_lvalue_reference_v<C>) {
    return unescape_text(p.value);
  } else {
    std::string text = take(p.value);
    unescape_text_in_place(text);
    return text;
  }
}

// The alarm of a VALARM; none when its TRIGGER is missing or unreadable.
// Nothing is taken from a component given as an rvalue until the alarm is
// known to be readable: an unreadable VALARM travels whole.
template <class C>
std::optional<Alarm> read_valarm(C&& c) {
  using PropertyPtr = std::conditional_t<std::is_lvalue_reference_v<C>, const Property*, Property*>;
  PropertyPtr trigger = nullptr;
  PropertyPtr action = nullptr;
  PropertyPtr description = nullptr;
  std::size_t extras = 0;
  for (auto& p : c.properties) {
    if (same_name(p.name, "TRIGGER")) {
      if (!trigger) trigger = &p;
    } else if (same_name(p.name, "ACTION")) {
      if (!action) action = &p;
    } else if (same_name(p.name, "DESCRIPTION")) {
      if (!description) description = &p;
    } else {
      ++extras;
    }
  }
  if (trigger == nullptr) return std::nullopt;

  Alarm alarm;
  std::string_view v = trigger->value;
  auto value_type = trigger->param("VALUE");
  bool absolute = (value_type && text::iequals(*value_type, "DATE-TIME")) ||
                  (v.ends_with('Z') && !v.starts_with('P') && !v.starts_with('-') && !v.starts_with('+'));
  if (absolute) {
    auto at = utc_value(trigger);
    if (!at) return std::nullopt;
    alarm.trigger.value = Trigger::Absolute{*at};
  } else {
    auto span = parse_duration(v);
    if (!span) return std::nullopt;
    auto related = trigger->param("RELATED");
    // Both divisions truncate toward zero: -PT90S is -1 minute, PT59S is 0.
    alarm.trigger.value = Trigger::Relative{span->count() / 60, related && text::iequals(*related, "END")};
  }
  if (action) {
    alarm.action = pass<C>(action->value);
    upper_in_place(alarm.action);
  } else {
    alarm.action = "DISPLAY";
  }
  if (extras > 0) {
    // A repeated TRIGGER, ACTION or DESCRIPTION line is dropped.
    alarm.extra_properties.reserve(extras);
    for (auto& p : c.properties)
      if (!same_name(p.name, "TRIGGER") && !same_name(p.name, "ACTION") && !same_name(p.name, "DESCRIPTION"))
        alarm.extra_properties.push_back(pass<C>(p));
  }
  if (description) alarm.description = text_of<C>(*description);
  return alarm;
}

}  // namespace

namespace {

// True when no byte of s is a "%", a control character or past ASCII: an
// address that needs neither decoding nor repair. Looked at 16 bytes at a
// time where the compiler offers it, the last few bytes as the last 16.
bool is_plain_address(std::string_view s) {
  std::size_t i = 0;
#if defined(__SSE2__)
  constexpr std::size_t kBlock = 16;
  if (s.size() >= kBlock) {
    auto needs_care = [&](std::size_t at) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
      // Compared as signed, the bytes from 0x80 up are below a blank too.
      const __m128i odd = _mm_or_si128(_mm_cmplt_epi8(b, _mm_set1_epi8(' ')),
                                       _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(0x7F)),
                                                    _mm_cmpeq_epi8(b, _mm_set1_epi8('%'))));
      return _mm_movemask_epi8(odd) != 0;
    };
    for (; i + kBlock <= s.size(); i += kBlock)
      if (needs_care(i)) return false;
    return i == s.size() || !needs_care(s.size() - kBlock);
  }
#endif
  bool plain = true;
  for (; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    plain &= s[i] != '%' && !is_control(b) && b < 0x80;
  }
  return plain;
}

}  // namespace

std::string mailto_address(std::string_view value) {
  std::string_view v = text::trim(value);
  // The scheme is case-insensitive (RFC 3986), so "Mailto:" is one too.
  if (v.size() >= 7 && upper_of("MAILTO:", v.substr(0, 7))) {
    v.remove_prefix(7);
  } else if (has_uri_scheme(v)) {
    // urn:uuid:..., http:...: an address of its own kind, kept as written
    // (model texts are UTF-8 all the same).
    std::string kept(v);
    std::erase_if(kept, [](char c) { return is_control(static_cast<unsigned char>(c)); });
    // Trimmed again: blanks the dropped characters stood between would
    // otherwise end the address, and the next read trims them.
    return trimmed_text(valid_utf8(std::move(kept)));
  }
  // Nearly every address is plain ASCII with no escape and no control
  // character: one look tells, and it is kept as it stands.
  if (is_plain_address(v)) return trimmed_text(std::string(v));
  std::string decoded = v.find('%') == std::string_view::npos ? std::string(v) : percent_decode(v);
  // Escapes that decode to control characters (a CR LF smuggled into an
  // address bound for a mail hand-off) are not decoded: the address is kept
  // as written, and cal_address_value escapes its "%" again on the way out.
  // A raw control character in the value itself (a lone CR) is dropped.
  auto control = [](char c) { return is_control(static_cast<unsigned char>(c)); };
  if (std::any_of(decoded.begin(), decoded.end(), control)) {
    decoded = std::string(v);
    std::erase_if(decoded, control);
  }
  return trimmed_text(valid_utf8(std::move(decoded)));
}

namespace {

// cal_address_value(address), appended to out.
void append_cal_address_value(std::string_view address, std::string& out) {
  bool has_control = false;
  for (char c : address) has_control |= is_control(static_cast<unsigned char>(c));
  // An address with a scheme of its own goes out bare, as it came in (its
  // escapes were never decoded). One that would read as a mailto address, or
  // that holds a control character, goes out as mailto with escapes, so
  // nothing reaches the line raw and the reader decodes it back.
  bool looks_mailto = address.size() >= 7 && text::iequals(address.substr(0, 7), "mailto:");
  if (has_uri_scheme(address) && !looks_mailto && !has_control) {
    out.append(address);
    return;
  }
  out += "mailto:";
  for (char c : address) {
    auto b = static_cast<unsigned char>(c);
    if (c == '%' || is_control(b))
      fmt::format_to(std::back_inserter(out), "%{:02X}", b);
    else
      out += c;
  }
}

}  // namespace

std::string cal_address_value(std::string_view address) {
  std::string out;
  append_cal_address_value(address, out);
  return out;
}

namespace {

// The Attendee of one ATTENDEE line, taking its parameter texts from the
// line when it is given as an rvalue.
template <class P>
Attendee read_attendee(P&& p) {
  Attendee a;
  a.email = mailto_address(p.value);
  const std::string* partstat = nullptr;
  const std::string* rsvp = nullptr;
  bool seen_cn = false, seen_role = false, seen_partstat = false, seen_rsvp = false;
  // The first parameter of each name counts, as Property::param would find it.
  for (auto& param : p.params) {
    auto* first = param.values.empty() ? nullptr : &param.values[0];
    if (same_name(param.name, "CN")) {
      if (!seen_cn && first) a.name = pass<P>(*first);
      seen_cn = true;
    } else if (same_name(param.name, "ROLE")) {
      if (!seen_role && first) a.role = pass<P>(*first);
      seen_role = true;
    } else if (same_name(param.name, "PARTSTAT")) {
      if (!seen_partstat) partstat = first;
      seen_partstat = true;
    } else if (same_name(param.name, "RSVP")) {
      if (!seen_rsvp) rsvp = first;
      seen_rsvp = true;
    } else {
      a.params.push_back(pass<P>(param));
    }
  }
  a.partstat = partstat ? model::parse_partstat(*partstat) : PartStat::NeedsAction;
  a.rsvp = rsvp && text::iequals(*rsvp, "TRUE");
  return a;
}

}  // namespace

Attendee attendee_params(const Property& p) { return read_attendee(p); }

namespace {

// A value without its leading and trailing blanks; taken whole from an
// rvalue property that has none.
template <class C, class P>
std::optional<std::string> trimmed_of(P* p) {
  if (p == nullptr) return std::nullopt;
  std::string_view v = text::trim(p->value);
  if constexpr (!std::is_lvalue_reference_v<C>) {
    if (v.size() == p->value.size()) return take(p->value);
  }
  return std::string(v);
}

// A value trimmed and in ASCII upper case, taken as trimmed_of takes it
// and upper-cased where it is.
template <class C, class P>
std::optional<std::string> trimmed_upper(P* p) {
  std::optional<std::string> v = trimmed_of<C>(p);
  if (v) upper_in_place(*v);
  return v;
}

// How many properties of that name there are from `from` on.
std::size_t count_named(const std::vector<Property>& properties, const Property* from, std::string_view name) {
  auto first = properties.begin() + (from - properties.data());
  return static_cast<std::size_t>(
      std::count_if(first, properties.end(), [&](const Property& p) { return same_name(p.name, name); }));
}

// Reads into a default event; false when the VEVENT has no usable DTSTART.
// `zones`, when given, holds the TZIDs of the document's earlier events.
template <class C>
bool read_event(C&& c, Event& e, ZonedTzids* zones = nullptr) {
  ZonedTzids own;
  ZonedTzids& tzids = zones != nullptr ? *zones : own;
  constexpr auto kSingles = static_cast<std::size_t>(Field::kSingles);
  // Writable when the component is given as an rvalue: texts the event keeps
  // as they are are then moved out of their property, not copied.
  using PropertyPtr = std::conditional_t<std::is_lvalue_reference_v<C>, const Property*, Property*>;
  // The first property of each single-valued field, set where `seen` has
  // its bit: the list is not cleared first, which for its nineteen pointers
  // the compiler does with a rep stos, slow to start, at every event.
  static_assert(kSingles <= 32, "one bit of `seen` per single-valued field");
  std::array<PropertyPtr, kSingles> first;
  std::uint32_t seen = 0;
  for (auto& p : c.properties) {
    Field f = field_of(p.name);
    switch (f) {
      case Field::Rdate: {
        auto periods = period_list(p);
        for (Period& period : periods) {
          e.rdates.push_back(period.start);
          e.rdate_periods.push_back(std::move(period));
        }
        if (!periods.empty()) break;
        auto dates = date_list(p);
        e.rdates.insert(e.rdates.end(), std::make_move_iterator(dates.begin()), std::make_move_iterator(dates.end()));
        break;
      }
      case Field::Exdate: {
        auto dates = date_list(p);
        e.exdates.insert(e.exdates.end(), std::make_move_iterator(dates.begin()),
                         std::make_move_iterator(dates.end()));
        break;
      }
      case Field::Attendee:
        // Sized once for all of them: a list that doubles as it grows
        // moves every attendee and keeps room for up to twice as many.
        if (e.attendees.empty()) e.attendees.reserve(count_named(c.properties, &p, "ATTENDEE"));
        e.attendees.push_back(read_attendee(forward_as<C>(p)));
        break;
      case Field::Categories: {
        auto items = split_text_list(p.value);
        e.categories.insert(e.categories.end(), std::make_move_iterator(items.begin()),
                            std::make_move_iterator(items.end()));
        break;
      }
      case Field::Other: e.extra_properties.push_back(pass<C>(p)); break;
      default: {
        const auto i = static_cast<std::size_t>(f);
        if ((seen >> i & 1) == 0) first[i] = &p;
        seen |= std::uint32_t{1} << i;
      }
    }
  }
  auto get = [&](Field f) -> PropertyPtr {
    const auto i = static_cast<std::size_t>(f);
    return (seen >> i & 1) != 0 ? first[i] : nullptr;
  };

  const Property* dtstart = get(Field::Dtstart);
  if (dtstart == nullptr) return false;
  auto start = property_when(*dtstart, tzids);
  if (!start) return false;
  e.start = std::move(*start);

  if (auto uid = trimmed_of<C>(get(Field::Uid))) e.uid = std::move(*uid);
  if (auto* p = get(Field::Summary)) e.summary = text_of<C>(*p);
  if (auto* p = get(Field::Description)) e.description = text_of<C>(*p);
  if (auto* p = get(Field::Location)) e.location = text_of<C>(*p);
  e.url = trimmed_of<C>(get(Field::Url));
  e.recurrence_rule = trimmed_of<C>(get(Field::Rrule));
  if (auto* p = get(Field::Color)) e.color = pass<C>(p->value);
  e.status = trimmed_upper<C>(get(Field::Status));
  e.transp = trimmed_upper<C>(get(Field::Transp));
  e.classification = trimmed_upper<C>(get(Field::Class));

  if (const auto* p = get(Field::Dtend)) e.end = property_when(*p, tzids);
  if (const auto* p = get(Field::RecurrenceId)) {
    e.recurrence_id = property_when(*p, tzids);
    auto range = p->param("RANGE");
    e.this_and_future = range && text::iequals(*range, "THISANDFUTURE");
  }
  if (const auto* p = get(Field::Duration)) e.duration = parse_duration_value(p->value);
  e.created = utc_value(get(Field::Created));
  e.last_modified = utc_value(get(Field::LastModified));
  e.dtstamp = utc_value(get(Field::Dtstamp));

  if (const auto* p = get(Field::Organizer)) {
    auto cn = p->param("CN");
    e.organizer = Organizer{mailto_address(p->value), cn ? std::string(*cn) : std::string()};
  }
  e.sequence = sequence_of(get(Field::Sequence));

  for (auto& child : c.children) {
    if (same_name(child.name, "VALARM")) {
      if (auto alarm = read_valarm(forward_as<C>(child))) {
        e.alarms.push_back(std::move(*alarm));
        continue;
      }
    }
    e.extra_components.push_back(pass<C>(child));
  }
  return true;
}

}  // namespace

std::optional<Event> read_vevent(const Component& c) {
  std::optional<Event> e(std::in_place);
  if (!read_event(c, *e)) return std::nullopt;
  return e;
}

std::optional<Event> read_vevent(Component&& c) {
  std::optional<Event> e(std::in_place);
  if (!read_event(std::move(c), *e)) return std::nullopt;
  return e;
}

bool read_vevent(Component&& c, Event& into, ZonedTzids& zones) { return read_event(std::move(c), into, &zones); }

namespace {

// Where the writer's lines go. Both sinks receive the same calls in the
// same order, so the tree and the text cannot disagree:
//   start(name), then param() calls, then one value call, makes a property;
//   copy() takes a property or component as it is; begin()/end() bracket a
//   sub-component.
class TreeSink {
 public:
  explicit TreeSink(Component& root) : stack_{&root} {}
  void start(std::string_view name) {
    current_ = &stack_.back()->properties.emplace_back();
    current_->name = name;
  }
  void param(std::string_view name, std::string_view value) {
    current_->params.push_back(Param{std::string(name), {std::string(value)}});
  }
  void param(const Param& p) { current_->params.push_back(p); }
  void value(std::string_view v) { current_->value = v; }
  void text_value(std::string_view t) { current_->value = escape_text(t); }
  void text_list(const std::vector<std::string>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) current_->value += ',';
      escape_text_to(items[i], current_->value);
    }
  }
  void when_value(const When& w) { current_->value = w.ical_value(); }
  void address_value(std::string_view address) { current_->value = cal_address_value(address); }
  void copy(const Property& p) { stack_.back()->properties.push_back(p); }
  void copy(const Component& c) { stack_.back()->children.push_back(c); }
  void begin(std::string_view name) { stack_.push_back(&stack_.back()->children.emplace_back(name)); }
  void end(std::string_view) { stack_.pop_back(); }

 private:
  std::vector<Component*> stack_;  // the root (owned by the caller) and open children
  Property* current_ = nullptr;    // the property being made
};

// Straight into the text: no property, value or line is built on the way.
class TextSink {
 public:
  explicit TextSink(LineWriter& writer) : writer_(writer) {}
  void start(std::string_view name) { writer_.start(name); }
  void param(std::string_view name, std::string_view value) { writer_.param(name, value); }
  void param(const Param& p) { writer_.param(p); }
  void value(std::string_view v) { writer_.value(v); }
  void text_value(std::string_view t) { writer_.text_value(t); }
  void text_list(const std::vector<std::string>& items) { writer_.text_list(items); }
  // Neither a date nor an escaped address holds a line break.
  void when_value(const When& w) {
    w.append_ical_value(writer_.raw_value());
    writer_.end_line();
  }
  void address_value(std::string_view address) {
    append_cal_address_value(address, writer_.raw_value());
    writer_.end_line();
  }
  void copy(const Property& p) { writer_.property(p); }
  void copy(const Component& c) { writer_.component(c); }
  void begin(std::string_view name) { writer_.begin(name); }
  void end(std::string_view name) { writer_.end(name); }

 private:
  LineWriter& writer_;
};

template <class Sink>
void put(Sink& sink, std::string_view name, std::string_view value) {
  sink.start(name);
  sink.value(value);
}

template <class Sink>
void put_text(Sink& sink, std::string_view name, std::string_view text) {
  sink.start(name);
  sink.text_value(text);
}

template <class Sink>
void put_utc(Sink& sink, std::string_view name, tz::Instant at) {
  sink.start(name);
  sink.when_value(When::utc(at));
}

// The same property as when_property(w, name).
template <class Sink>
void put_when(Sink& sink, std::string_view name, const When& w, bool this_and_future = false) {
  sink.start(name);
  if (w.is_date()) sink.param("VALUE", "DATE");
  if (const auto* z = w.as<When::Zoned>()) sink.param("TZID", z->tzid);
  if (this_and_future) sink.param("RANGE", "THISANDFUTURE");
  sink.when_value(w);
}

template <class Sink>
void put_trigger(Sink& sink, const Trigger& t) {
  sink.start("TRIGGER");
  if (const auto* a = std::get_if<Trigger::Absolute>(&t.value)) {
    sink.param("VALUE", "DATE-TIME");
    sink.when_value(When::utc(a->at));
  } else {
    const auto& r = std::get<Trigger::Relative>(t.value);
    // Minutes whose seconds leave the span range are held at its edge: the
    // reader never gives them, and the writer has no way to fail.
    constexpr std::int64_t kMaxMinutes = kMaxSpanSeconds / 60;
    std::int64_t minutes = std::clamp(r.minutes, -kMaxMinutes, kMaxMinutes);
    if (r.related_end) sink.param("RELATED", "END");
    sink.value(format_duration(seconds(minutes * 60)));
  }
}

// An upper-case value as upper_value writes it, copied only when it holds a
// line break.
template <class Sink>
void put_upper(Sink& sink, std::string_view name, std::string_view v) {
  if (v.find_first_of("\r\n") == std::string_view::npos)
    put(sink, name, v);
  else
    put(sink, name, upper_value(v));
}

template <class Sink>
void emit_vevent(const Event& e, Sink& sink) {
  put(sink, "UID", e.uid);
  tz::Instant stamp = e.dtstamp ? *e.dtstamp
                      : e.last_modified ? *e.last_modified
                      : e.created       ? *e.created
                                        : tz::Instant{};
  put_utc(sink, "DTSTAMP", stamp);
  if (e.recurrence_id) put_when(sink, "RECURRENCE-ID", *e.recurrence_id, e.this_and_future);
  put_when(sink, "DTSTART", e.start);
  if (e.end)
    put_when(sink, "DTEND", *e.end);
  else if (e.duration)
    put(sink, "DURATION", format_duration(*e.duration));
  if (e.recurrence_rule) put(sink, "RRULE", *e.recurrence_rule);
  std::vector<bool> period_written(e.rdate_periods.size(), false);
  for (const When& w : e.rdates) {
    // An extra date that came as a period goes back as that period.
    std::size_t i = 0;
    while (i < e.rdate_periods.size() && (period_written[i] || !(e.rdate_periods[i].start == w))) ++i;
    if (i == e.rdate_periods.size()) {
      put_when(sink, "RDATE", w);
      continue;
    }
    period_written[i] = true;
    sink.copy(period_property(e.rdate_periods[i]));
  }
  for (const When& w : e.exdates) put_when(sink, "EXDATE", w);

  put_text(sink, "SUMMARY", e.summary);
  if (!e.description.empty()) put_text(sink, "DESCRIPTION", e.description);
  if (!e.location.empty()) put_text(sink, "LOCATION", e.location);
  if (e.url) put(sink, "URL", *e.url);
  if (e.status) put_upper(sink, "STATUS", *e.status);
  if (e.transp) put_upper(sink, "TRANSP", *e.transp);
  if (e.classification) put_upper(sink, "CLASS", *e.classification);
  if (e.color) put(sink, "COLOR", *e.color);

  if (e.organizer) {
    sink.start("ORGANIZER");
    if (!e.organizer->name.empty()) sink.param("CN", e.organizer->name);
    sink.address_value(e.organizer->email);
  }
  for (const Attendee& a : e.attendees) {
    sink.start("ATTENDEE");
    if (!a.name.empty()) sink.param("CN", a.name);
    sink.param("PARTSTAT", model::partstat_text(a.partstat));
    if (!a.role.empty()) sink.param("ROLE", a.role);
    if (a.rsvp) sink.param("RSVP", "TRUE");
    for (const Param& p : a.params) sink.param(p);
    sink.address_value(a.email);
  }
  if (e.sequence > 0) put(sink, "SEQUENCE", std::to_string(e.sequence));
  if (!e.categories.empty()) {
    sink.start("CATEGORIES");
    sink.text_list(e.categories);
  }
  if (e.created) put_utc(sink, "CREATED", *e.created);
  if (e.last_modified) put_utc(sink, "LAST-MODIFIED", *e.last_modified);
  for (const Property& p : e.extra_properties) sink.copy(p);

  for (const Alarm& a : e.alarms) {
    sink.begin("VALARM");
    put_trigger(sink, a.trigger);
    put_upper(sink, "ACTION", a.action);
    // Every written alarm has a DESCRIPTION: the event's summary stands in.
    put_text(sink, "DESCRIPTION", a.description.empty() ? e.summary : a.description);
    for (const Property& p : a.extra_properties) sink.copy(p);
    sink.end("VALARM");
  }
  for (const Component& c : e.extra_components) sink.copy(c);
}

}  // namespace

Component write_vevent(const Event& e) {
  Component c("VEVENT");
  c.properties.reserve(12 + e.rdates.size() + e.exdates.size() + e.attendees.size() + e.extra_properties.size());
  TreeSink sink(c);
  emit_vevent(e, sink);
  return c;
}

void write_vevent_to(const Event& e, std::string& out) {
  LineWriter lines(out);
  write_vevent_to(e, lines);
}

void write_vevent_to(const Event& e, LineWriter& lines) {
  TextSink sink(lines);
  sink.begin("VEVENT");
  emit_vevent(e, sink);
  sink.end("VEVENT");
}

}  // namespace ical
