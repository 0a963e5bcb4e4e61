#include "ical/ical.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "base/text.h"
#include "ical/names_internal.h"

// Names are compared with "..."sv literals: a std::string compared with a
// C string measures the literal and compares bytes before it looks at the
// lengths. Those compared for every line read go through same_name.
using namespace std::string_view_literals;

namespace ical {
namespace {

constexpr std::size_t kFoldOctets = 75;

// `readable_end`: how far past the line its bytes may be read; its own end
// when null.
bool read_content_line(std::string_view line, Property& prop, std::vector<Param>* spare_params = nullptr,
                       const char* readable_end = nullptr);

// A byte that is neither white space nor part of a multi-byte character: a
// text that begins (and ends) with one needs no trimming there.
bool printable_ascii(char c) { return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80; }

// Properties whose default value type is TEXT (RFC 5545 section 3.8), and so
// whose line breaks are written as the "\n" escape.
// TZID is left out: its value must stay equal to the TZID parameters that
// name it, and a parameter can only carry a blank for a line break.
constexpr std::array<std::string_view, 19> kTextProperties = {
    "ACTION",  "CALSCALE", "CATEGORIES", "CLASS",  "COMMENT",        "CONTACT",  "DESCRIPTION",
    "LOCATION", "METHOD",  "PRODID",     "RELATED-TO", "REQUEST-STATUS", "RESOURCES", "STATUS",
    "SUMMARY", "TZNAME",   "UID",        "VERSION", "NAME"};

// The default, before any VALUE parameter is seen.
bool is_text_name(std::string_view name) {
  if (name.starts_with("X-")) return true;  // unknown extensions default to TEXT
  return std::find(kTextProperties.begin(), kTextProperties.end(), name) != kTextProperties.end();
}

#if defined(__SSE2__)
// One bit for each of the 16 bytes from p that is one of Set.
template <char... Set>
std::uint32_t bytes_of_16(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i hits = _mm_setzero_si128();
  ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(Set)))), ...);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
}
#endif

// The first position in s of any of the (few) characters of Set, or npos.
// string_view::find_first_of runs one memchr over the set per character of
// s, and a library search costs more to start than the few dozen bytes of
// most values take: 16 bytes are compared at once where the compiler
// offers it, and the rest one by one, the comparisons fixed when compiled.
template <char... Set>
std::size_t find_any(std::string_view s, std::size_t from = 0) {
  std::size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16)
    if (const std::uint32_t hits = bytes_of_16<Set...>(s.data() + i))
      return i + static_cast<std::size_t>(__builtin_ctz(hits));
  // The last few bytes of a text of 16 or more: its last 16, those already
  // searched masked off.
  if (i < s.size() && s.size() >= 16) {
    const std::size_t last = s.size() - 16;
    const std::uint32_t hits = bytes_of_16<Set...>(s.data() + last) >> (i - last);
    return hits ? i + static_cast<std::size_t>(__builtin_ctz(hits)) : std::string_view::npos;
  }
#endif
  for (; i < s.size(); ++i)
    if (((s[i] == Set) || ...)) return i;
  return std::string_view::npos;
}

bool has_line_break(std::string_view s) {
  return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos;
}

// A raw CR or LF inside a content line would start a new line of the
// reader's choosing. TEXT values get the escape a reader undoes; any other
// value or parameter gets a blank, which no reader takes for a break.
void append_without_breaks(std::string_view s, bool as_text, std::string& out) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\r' && c != '\n') {
      out += c;
    } else if (!as_text) {
      out += ' ';
    } else {
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;  // CR LF is one break
      out += "\\n";
    }
  }
}

// Parameter values carry a double quote, a line break or a caret through
// the caret escapes of RFC 6868 ("^'", "^n", "^^"). A caret is doubled only
// where a reader would otherwise take it for the start of one of those
// escapes, so a value that holds no caret-escape sequence is written
// byte for byte as it was read. A TZID parameter writes a line break as a
// blank instead: it must stay equal to the TZID property of its VTIMEZONE,
// whose value can only carry a blank there.
void append_param_value(std::string_view v, bool breaks_as_blanks, std::string& out) {
  const bool leading_blank = !v.empty() && (v[0] == ' ' || (breaks_as_blanks && (v[0] == '\r' || v[0] == '\n')));
  bool quote = leading_blank || find_any<':', ';', ','>(v) != std::string_view::npos;
  if (quote) out += '"';
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') {
      out += "^'";
    } else if (c == '\r' || c == '\n') {
      if (breaks_as_blanks) {
        out += ' ';
        continue;
      }
      if (c == '\r' && i + 1 < v.size() && v[i + 1] == '\n') ++i;  // CR LF is one break
      out += "^n";
    } else if (c == '^') {
      // A break that is written as a blank starts no escape after the caret.
      const std::string_view starts_escape = breaks_as_blanks ? std::string_view("n^'\"") : std::string_view("n^'\"\r\n");
      const bool escape_next = i + 1 < v.size() && starts_escape.find(v[i + 1]) != std::string_view::npos;
      out += escape_next ? "^^" : "^";
    } else {
      out += c;
    }
  }
  if (quote) out += '"';
}

// The text written over a string that may hold an earlier one: in its room
// when it fits, else in a new string of the text's own length (as a string
// made from it would be), not in one grown to twice its old room.
void assign_text(std::string& out, std::string_view v) {
  if (v.size() <= out.capacity()) {
    // The text comes from the input, never from `out`: a plain copy, not
    // the general replace that allows for overlap.
    out.resize(v.size());
    if (!v.empty()) std::memcpy(out.data(), v.data(), v.size());
  } else {
    out = std::string(v);
  }
}

// A parameter value as read, its RFC 6868 escapes undone; any other caret
// stays as written. Written over `out` as assign_text writes. `plain`: the
// line is known to hold no caret.
void decode_param_value(std::string_view v, std::string& out, bool plain) {
  if (plain || find_any<'^'>(v) == std::string_view::npos) return assign_text(out, v);
  if (v.size() > out.capacity()) out = std::string();
  out.clear();
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '^' && i + 1 < v.size()) {
      char next = v[i + 1];
      if (next == 'n' || next == '^' || next == '\'') {
        out += next == 'n' ? '\n' : next == '^' ? '^' : '"';
        ++i;
        continue;
      }
    }
    out += v[i];
  }
}

// Reads the logical lines of a text one at a time and builds the tree.
//
// Strict (no damage list): the first fault the lenient rules cannot absorb
// ends the parse. Recovering (a damage list given): a damaged file still
// gives every component whose BEGIN and END are both there. A stray END and
// a stray line outside any component are ignored; a component left open when
// another of its own name begins, or at the end of the text, is left out,
// with everything inside it; the outermost VCALENDAR, which only wraps the
// rest, is taken as closed there. Each such repair adds one Spanish line to
// the damage list.
//
// With a child sink, every component that would become a child of the root
// (one directly inside a VCALENDAR at the bottom, or one outside any
// VCALENDAR) is handed to the sink as soon as it is complete, in the order
// the root would have held them, and the root comes back without children:
// a large file is then never held as one tree.
class TreeBuilder {
 public:
  using ChildSink = std::function<void(Component&&)>;
  explicit TreeBuilder(std::vector<std::string>* damage = nullptr, ChildSink sink = nullptr)
      : damage_(damage), sink_(std::move(sink)) {
    // A calendar nests three levels (VCALENDAR, VEVENT, VALARM), and an
    // event has a dozen or two properties: sized once, the stacks and the
    // gathering lists do not grow step by step in every small document the
    // store reads.
    stack_.reserve(kUsualLevels);
    begin_lines_.reserve(kUsualLevels);
    pending_.reserve(kUsualLevels);
  }

  // Handles one logical line, whose bytes may be read on up to
  // `readable_end`; an error ends the parse.
  std::optional<ParseError> line(std::string_view logical, const char* readable_end) {
    // Blank lines are not counted. One that begins with a printable ASCII
    // byte is not blank: told without the call for nearly every line.
    if ((logical.empty() || !printable_ascii(logical[0])) && text::is_blank(logical)) return std::nullopt;
    ++line_no_;
    // BEGIN and END as the usual writers spell them, with no parameters:
    // what reading the line as a property would give, without reading it.
    if (has_prefix(logical, "BEGIN:"sv)) return begin(logical.substr(6));
    if (has_prefix(logical, "END:"sv)) return close(text::trim(logical.substr(4)));
    // A property is read straight into the open component's list; a line
    // outside any component, or a BEGIN or END, only passes through.
    Gathering* into = stack_.empty() ? nullptr : &pending_[stack_.size() - 1];
    if (!into) outside_ = Property();
    Property& prop = into ? into->next() : outside_;
    if (!read_content_line(logical, prop, &spare_params_, readable_end)) {
      if (into) into->drop_last();
      if (!stack_.empty()) return std::nullopt;
      if (!damage_) return ParseError{ParseError::Kind::NoColon, line_no_, {}};
      fault(ParseError{ParseError::Kind::NoColon, line_no_, {}});
      damage_->push_back(fmt::format("línea {}: sin «:» fuera de un componente; se ignora", line_no_));
      return std::nullopt;
    }
    const bool begins = same_name(prop.name, "BEGIN"sv);
    // Any other line stays where it was read (outside any component, it is dropped).
    if (!begins && !same_name(prop.name, "END"sv)) return std::nullopt;
    // Copied, not taken: the slot keeps its room for the next line, and
    // closing components may drop the slot.
    const std::string value = prop.value;
    if (into) into->drop_last();
    if (begins) return begin(value);
    return close(text::trim(value));
  }

  // Opens the component a BEGIN line names.
  std::optional<ParseError> begin(std::string_view value) {
    // Levels count below a VCALENDAR at the bottom: a tree read without
    // one is written back inside a VCALENDAR root, and must read again.
    Component opened(text::trim(value));
    const std::string& bottom = stack_.empty() ? opened.name : stack_.front().name;
    std::size_t levels = stack_.size() + 1 - (same_name(bottom, "VCALENDAR"sv) ? 1 : 0);
    if (levels > kMaxNesting) return ParseError{ParseError::Kind::TooDeep, line_no_, {}};
    if (damage_) {
      // A component of the same name still open lost its END: nothing of
      // its own kind nests inside it.
      auto same = std::find_if(stack_.rbegin(), stack_.rend(), [&](const Component& c) { return c.name == opened.name; });
      if (same != stack_.rend()) abandon(static_cast<std::size_t>(stack_.rend() - same) - 1);
    }
    stack_.push_back(std::move(opened));
    begin_lines_.push_back(line_no_);
    if (pending_.size() < stack_.size()) pending_.emplace_back().slots.reserve(kUsualProperties);
    return std::nullopt;
  }

  tl::expected<Component, ParseError> finish() && {
    if (!stack_.empty() && damage_) abandon(0);
    if (!stack_.empty()) return tl::unexpected(ParseError{ParseError::Kind::Unclosed, 0, stack_.front().name});
    // Recovering, a text of which nothing complete is left is refused for
    // its first fault, as the strict reading would have refused it.
    const bool nothing_left = tops_ == 0 || (tops_ == 1 && first_top_is_calendar_ && root_children() == 0);
    if (first_fault_ && nothing_left) return tl::unexpected(std::move(*first_fault_));
    if (tops_ == 0) return tl::unexpected(ParseError{ParseError::Kind::Empty, 0, {}});
    std::optional<Component> root;
    for (Component& c : top_) {
      if (c.name == "VCALENDAR"sv) {
        if (!root) {
          root = std::move(c);
        } else {  // a later calendar lends its children, not its properties
          for (Component& child : c.children) root->children.push_back(std::move(child));
        }
        continue;
      }
      if (!root) root.emplace("VCALENDAR");
      root->children.push_back(std::move(c));
    }
    // Streamed, a first component outside any calendar made a root of its
    // own, and the calendars after it lent only their children.
    if (sink_ && (!root || !first_top_is_calendar_)) root.emplace("VCALENDAR");
    return std::move(*root);
  }

 private:
  // Pops the top component, handing it its gathered properties in one
  // allocation of the right size.
  Component pop() {
    Component done = std::move(stack_.back());
    stack_.pop_back();
    dropped_line_ = begin_lines_.back();
    begin_lines_.pop_back();
    Gathering& gathered = pending_[stack_.size()];
    auto& props = gathered.slots;
    const auto used = static_cast<std::ptrdiff_t>(gathered.used);
    gathered.used = 0;
    if (!spare_.empty() && goes_to_sink(done)) {
      // Streamed: the gathering buffer goes with the component whole, and a
      // buffer the sink gave back gathers the next one.
      props.erase(props.begin() + used, props.end());
      done.properties = std::move(props);
      props = std::move(spare_.back());
      spare_.pop_back();
      return done;
    }
    done.properties.reserve(static_cast<std::size_t>(used));
    std::move(props.begin(), props.begin() + used, std::back_inserter(done.properties));
    // The slots stay, those moved from empty, for the next component's lines
    // (each VALARM of a file, say) to be read over instead of made anew.
    return done;
  }

  // Recovering: the components open from stack level `from` upwards never
  // got their END. The outermost VCALENDAR is taken as closed; anything else
  // is left out with what it holds, one damage line for the outermost.
  void abandon(std::size_t from) {
    assert(damage_ != nullptr && stack_.size() > from);
    fault(ParseError{ParseError::Kind::Unclosed, 0, stack_[from].name});
    if (from == 0 && stack_.front().name == "VCALENDAR"sv) {
      if (stack_.size() > 1) abandon(1);
      damage_->push_back(fmt::format("línea {}: BEGIN:VCALENDAR sin END; se lee hasta la línea {}",
                                     begin_lines_.front(), line_no_));
      attach(pop());
      return;
    }
    while (stack_.size() > from + 1) pop();  // inside the one named below
    Component dropped = pop();
    const Property* uid = dropped.find("UID");
    damage_->push_back(uid ? fmt::format("línea {}: BEGIN:{} sin END (UID {}); se omite", dropped_line_,
                                         dropped.name, text::trim(uid->value))
                           : fmt::format("línea {}: BEGIN:{} sin END; se omite", dropped_line_, dropped.name));
  }

  // Closes the component an END line names, in any letter case (the open
  // ones' names are upper case already). Only a fault spells the name out.
  std::optional<ParseError> close(std::string_view written) {
    auto it =
        std::find_if(stack_.rbegin(), stack_.rend(), [&](const Component& c) { return upper_of(c.name, written); });
    if (it == stack_.rend()) {
      std::string name = text::to_ascii_upper(written);
      if (!damage_) return ParseError{ParseError::Kind::UnexpectedEnd, line_no_, std::move(name)};
      fault(ParseError{ParseError::Kind::UnexpectedEnd, line_no_, name});
      damage_->push_back(fmt::format("línea {}: END:{} sin BEGIN; se ignora", line_no_, name));
      return std::nullopt;
    }
    // Components above the one named were never closed: close them into
    // their parents, topmost first.
    std::size_t target = static_cast<std::size_t>(stack_.rend() - it) - 1;
    while (stack_.size() > target + 1) attach(pop());
    attach(pop());
    return std::nullopt;
  }

  // Puts a completed component into its parent, the list of top-level
  // components, or the sink.
  void attach(Component done) {
    if (stack_.empty() && tops_++ == 0) first_top_is_calendar_ = same_name(done.name, "VCALENDAR"sv);
    if (goes_to_sink(done)) {
      hand(std::move(done));
      return;
    }
    if (stack_.empty())
      top_.push_back(std::move(done));
    else
      stack_.back().children.push_back(std::move(done));
  }

  // True when a component just completed at the current level would be a
  // child of the root and there is a sink to take it.
  bool goes_to_sink(const Component& done) const {
    if (!sink_) return false;
    if (stack_.empty()) return !same_name(done.name, "VCALENDAR"sv);
    return stack_.size() == 1 && same_name(stack_.front().name, "VCALENDAR"sv);
  }

  // Gives a root child to the sink. A sink that read the properties and left
  // their list in place (as the event reader does) lends that list to the
  // next component, properties and all: the texts it did not take keep
  // their room, and the next component's lines are read into it instead of
  // into new strings and parameter lists.
  void hand(Component done) {
    ++handed_;
    sink_(std::move(done));
    if (done.properties.capacity() == 0 || spare_.size() >= kSpares) return;
    spare_.push_back(std::move(done.properties));
  }
  static constexpr std::size_t kSpares = 4;
  static constexpr std::size_t kUsualLevels = 4;
  static constexpr std::size_t kUsualProperties = 24;

  // How many children the root has (or had, when they went to the sink).
  std::size_t root_children() const {
    std::size_t kept = 0;
    for (const Component& c : top_) kept += c.name == "VCALENDAR"sv ? c.children.size() : 1;
    return kept + handed_;
  }

  void fault(ParseError e) {
    if (!first_fault_) first_fault_ = std::move(e);
  }

  std::vector<std::string>* damage_;  // owned by the caller; null when strict
  std::optional<ParseError> first_fault_;  // recovering: what the strict reading would have failed on
  std::size_t line_no_ = 0;
  std::size_t dropped_line_ = 0;      // the BEGIN line of the component pop() last took
  std::vector<Component> stack_;
  std::vector<std::size_t> begin_lines_;  // the BEGIN line of each open component
  // The properties read so far for one open level. The slots past `used`
  // are properties of an earlier component, kept for the room their texts
  // and parameter lists hold: a line is read over one of them.
  struct Gathering {
    std::vector<Property> slots;
    std::size_t used = 0;
    Property& next() {
      if (used == slots.size()) slots.emplace_back();
      return slots[used++];
    }
    void drop_last() { --used; }
  };
  // Kept across components so their capacity is reused.
  std::vector<Gathering> pending_;
  std::vector<Component> top_;
  std::size_t tops_ = 0;  // top-level components completed, handed to the sink or not
  bool first_top_is_calendar_ = false;
  ChildSink sink_;
  std::size_t handed_ = 0;  // components handed to the sink
  std::vector<std::vector<Property>> spare_;  // property lists the sink gave back, to read over
  Property outside_;  // a line read outside any component, not kept
  // Parameters a line had no place for, left by a longer line before it in
  // the same slot: the next line with more parameters takes them.
  std::vector<Param> spare_params_;
};

}  // namespace

// ---- Property and Component ----

Property::Property(std::string_view n, std::string v) : name(text::to_ascii_upper(n)), value(std::move(v)) {}

std::optional<std::string_view> Property::param(std::string_view n) const {
  for (const Param& p : params) {
    if (!same_name_in_any_case(p.name, n)) continue;
    if (p.values.empty()) return std::nullopt;
    return std::string_view(p.values.front());
  }
  return std::nullopt;
}

void Property::set_param(std::string_view n, std::string v) {
  for (Param& p : params) {
    if (text::iequals(p.name, n)) {
      p.values.assign(1, std::move(v));
      return;
    }
  }
  params.push_back(Param{text::to_ascii_upper(n), {std::move(v)}});
}

Property Property::with_param(std::string_view n, std::string v) && {
  set_param(n, std::move(v));
  return std::move(*this);
}

Component::Component(std::string_view n) : name(text::to_ascii_upper(n)) {}

const Property* Component::find(std::string_view n) const {
  for (const Property& p : properties)
    if (same_name_in_any_case(p.name, n)) return &p;
  return nullptr;
}

std::optional<std::string> Component::text(std::string_view n) const {
  if (const Property* p = find(n)) return unescape_text(p->value);
  return std::nullopt;
}

void LineWriter::begin(std::string_view component) {
  line_start_ = out_.size();
  out_ += "BEGIN:";
  out_ += component;
  end_line();
}

void LineWriter::end(std::string_view component) {
  line_start_ = out_.size();
  out_ += "END:";
  out_ += component;
  end_line();
}

void LineWriter::property(const Property& p) {
  start(p.name);
  for (const Param& param : p.params) this->param(param);
  value(p.value);
}

void LineWriter::start(std::string_view name) {
  line_start_ = out_.size();
  out_ += name;
  text_valued_ = is_text_name(name);
  value_type_seen_ = false;
}

// The first VALUE parameter decides the value's type, as Property::param
// finds it; one without values leaves the name's default.
void LineWriter::param(std::string_view name, std::string_view value) {
  out_ += ';';
  out_ += name;
  out_ += '=';
  append_param_value(value, name == "TZID", out_);
  if (!value_type_seen_ && text::iequals(name, "VALUE")) {
    value_type_seen_ = true;
    text_valued_ = text::iequals(value, "TEXT");
  }
}

void LineWriter::param(const Param& p) {
  out_ += ';';
  out_ += p.name;
  out_ += '=';
  const bool tzid = p.name == "TZID"sv;
  for (std::size_t i = 0; i < p.values.size(); ++i) {
    if (i > 0) out_ += ',';
    append_param_value(p.values[i], tzid, out_);
  }
  if (!value_type_seen_ && text::iequals(p.name, "VALUE")) {
    value_type_seen_ = true;
    if (!p.values.empty()) text_valued_ = text::iequals(p.values.front(), "TEXT");
  }
}

void LineWriter::value(std::string_view v) {
  out_ += ':';
  if (has_line_break(v))
    append_without_breaks(v, text_valued_, out_);
  else
    out_.append(v);
  end_line();
}

void LineWriter::text_value(std::string_view text) {
  out_ += ':';
  escape_text_to(text, out_);  // an escaped text holds no raw break
  end_line();
}

void LineWriter::text_list(const std::vector<std::string>& items) {
  out_ += ':';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out_ += ',';
    escape_text_to(items[i], out_);
  }
  end_line();
}

std::string& LineWriter::raw_value() {
  out_ += ':';
  return out_;
}

// Most lines fit in 75 octets and are only ended; a longer one is taken out
// and folded back in, by the same cuts as fold_line.
void LineWriter::end_line() {
  if (out_.size() - line_start_ <= kFoldOctets) {
    out_ += "\r\n";
    return;
  }
  line_.assign(out_, line_start_);
  out_.resize(line_start_);
  fold_line(line_, out_);
}

void LineWriter::component(const Component& c) {
  begin(c.name);
  for (const Property& p : c.properties) property(p);
  for (const Component& child : c.children) component(child);
  end(c.name);
}

std::string Component::to_ical() const {
  std::string out;
  write_to(out);
  return out;
}

void Component::write_to(std::string& out) const { LineWriter(out).component(*this); }

std::string ParseError::text() const {
  switch (kind) {
    case Kind::NoColon: return fmt::format("línea {}: sin «:»", line);
    case Kind::UnexpectedEnd: return fmt::format("línea {}: END:{} sin BEGIN", line, name);
    case Kind::Unclosed: return fmt::format("faltan END para {}", name);
    case Kind::Empty: return "no hay ningún componente";
    case Kind::TooDeep: return fmt::format("línea {}: demasiados componentes anidados", line);
  }
  return {};
}

// ---- Reading ----

namespace {

// The name of a property or parameter: trimmed, ASCII upper case, written
// into the string it goes to. `readable_end`: how far past the name the
// bytes may be read (the end of its line, or of the text it lies in).
void assign_name(std::string& out, std::string_view raw, const char* readable_end) {
  // A name that begins and ends in a printable ASCII byte, as nearly all
  // do, is what trimming would leave: told here, without the call.
  if (raw.empty() || !printable_ascii(raw.front()) || !printable_ascii(raw.back())) raw = text::trim(raw);
#if defined(__SSE2__)
  // A name shorter than 16 bytes, as nearly all are, with 16 bytes to read
  // from its start, is upper-cased and compared 16 bytes at once. A string
  // of 15 or more bytes of capacity owns 16 bytes of storage from data(),
  // its terminator included: the 16 are read and written there in one go,
  // and the terminator put back after the name.
  constexpr std::size_t kBlock = 16;
  if (raw.size() < kBlock && readable_end - raw.data() >= static_cast<std::ptrdiff_t>(kBlock) &&
      out.capacity() >= kBlock - 1) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw.data()));
    // Bytes from 0x80 up compare as negative: only 'a' to 'z' are lowered.
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('a' - 1)),
                                        _mm_cmplt_epi8(bytes, _mm_set1_epi8('z' + 1)));
    const __m128i upper = _mm_sub_epi8(bytes, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
    const unsigned within = (1u << raw.size()) - 1;
    if (out.size() == raw.size()) {
      const __m128i held = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out.data()));
      const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(held, upper)));
      if ((equal & within) == within) return;
    }
    out.resize(raw.size());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()), upper);
    out.data()[raw.size()] = '\0';
    return;
  }
#endif
  // A slot read over an earlier component's line nearly always holds this
  // same name already (events list their properties in one order), and a
  // name fits the string's own room: neither needs the general replace.
  // A slot's name is always one written here, in upper case.
  if (upper_of(out, raw)) return;
  out.resize(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) out[i] = text::ascii_upper(raw[i]);
}

// About how many parameters a line has from `pos` on: its ";" before the
// value's ":", outside quotes. The list is then sized once instead of
// growing one parameter at a time (an ATTENDEE has four or five); a line
// of bare ";" reserves no more than a few.
std::size_t param_estimate(std::string_view line, std::size_t pos) {
  constexpr std::size_t kMostReserved = 16;
  std::size_t n = 0;
  bool quoted = false;
  for (; pos < line.size() && n < kMostReserved; ++pos) {
    const char c = line[pos];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ':') break;
    n += c == ';';
  }
  return n;
}

// The element of `list` at `used`, then one more in use: one kept from an
// earlier line when there is one, to be written over, else a new one.
template <class T>
T& next_slot(std::vector<T>& list, std::size_t& used) {
  if (used == list.size()) list.emplace_back();
  return list[used++];
}

// The next parameter of a line, as next_slot gives it, but taken from the
// spares before a new one is made.
Param& next_param(std::vector<Param>& list, std::size_t& used, std::vector<Param>* spare) {
  if (used == list.size()) {
    if (spare != nullptr && !spare->empty()) {
      list.push_back(std::move(spare->back()));
      spare->pop_back();
    } else {
      list.emplace_back();
    }
  }
  return list[used++];
}

// A line's first `used` parameters kept; those after them go to the spares
// while there is room there.
void keep_params(std::vector<Param>& list, std::size_t used, std::vector<Param>* spare) {
  constexpr std::size_t kMostSpares = 16;
  for (std::size_t i = used; spare != nullptr && i < list.size() && spare->size() < kMostSpares; ++i)
    spare->push_back(std::move(list[i]));
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(used), list.end());
}

// One unfolded line into a property, over whatever it held before (a
// reader's slot keeps an earlier line's property for the room of its texts
// and lists), with parameters from the spares when it has more than that
// property had; false when it is not a content line, and the property is
// then left half written.
bool read_content_line(std::string_view line, Property& prop, std::vector<Param>* spare_params,
                       const char* readable_end) {
  std::size_t pos = find_any<':', ';'>(line);
  if (pos == std::string_view::npos) return false;
  const char* const readable = readable_end != nullptr ? readable_end : line.data() + line.size();
  assign_name(prop.name, line.substr(0, pos), readable);
  // A new list is sized once; one kept from an earlier line has its room.
  if (line[pos] == ';' && prop.params.capacity() == 0) prop.params.reserve(param_estimate(line, pos));
  // A parameter value is taken as written when it holds no caret and no
  // CR, as nearly every one: told by the same search that finds where it
  // ends, which stops at either and then goes on to the end.
  std::size_t params = 0;
  while (line[pos] == ';') {
    std::size_t name_start = pos + 1;
    std::size_t name_end = find_any<'=', ':', ';'>(line, name_start);
    if (name_end == std::string_view::npos) return false;  // ran off the end
    Param& param = next_param(prop.params, params, spare_params);
    assign_name(param.name, line.substr(name_start, name_end - name_start), readable);
    std::size_t values = 0;
    bool plain_param = true;  // no value of the parameter holds a caret or a CR
    pos = name_end;
    if (line[pos] == '=') {
      do {
        ++pos;  // past "=" or ","
        if (pos < line.size() && line[pos] == '"') {
          std::size_t close = find_any<'"', '^', '\r'>(line, pos + 1);
          const bool plain = close == std::string_view::npos || line[close] == '"';
          if (!plain) close = find_any<'"'>(line, close);
          if (close == std::string_view::npos) return false;  // unclosed quote
          // A bare CR can only sit inside quotes; the writer puts a blank
          // in its place, and so does the reader: a TZID read here must
          // name the zone it will name once written and read again.
          // (No escape reads a CR or gives one, so it is replaced after.)
          std::string& value = next_slot(param.values, values);
          decode_param_value(line.substr(pos + 1, close - pos - 1), value, plain);
          if (!plain) std::replace(value.begin(), value.end(), '\r', ' ');
          plain_param &= plain;
          pos = close + 1;
        } else {
          std::size_t end = find_any<',', ':', ';', '^', '\r'>(line, pos);
          const bool plain = end == std::string_view::npos || (line[end] != '^' && line[end] != '\r');
          if (!plain) end = find_any<',', ':', ';'>(line, end);
          if (end == std::string_view::npos) return false;
          decode_param_value(line.substr(pos, end - pos), next_slot(param.values, values), plain);
          plain_param &= plain;
          pos = end;
        }
      } while (pos < line.size() && line[pos] == ',');
    }
    param.values.erase(param.values.begin() + static_cast<std::ptrdiff_t>(values), param.values.end());
    if (pos >= line.size() || (line[pos] != ';' && line[pos] != ':')) return false;
    // A TZID is written with blanks for its breaks (it must equal its
    // VTIMEZONE's TZID): a "^n" or a bare CR in one, quoted or not, reads
    // as that blank already. Only a value that held a caret or a CR can.
    if (!plain_param && same_name(param.name, "TZID"sv))
      for (std::string& v : param.values)
        std::replace_if(v.begin(), v.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    if (param.name.empty()) --params;  // not kept: its slot takes the next one
  }
  keep_params(prop.params, params, spare_params);
  // Made at its own length when it does not fit: assigned to an empty
  // string, a value of 16 to 29 bytes would take room for 30, and the model
  // keeps many such values.
  assign_text(prop.value, line.substr(pos + 1));
  return true;
}

}  // namespace

std::optional<Property> parse_content_line(std::string_view line) {
  Property prop;
  if (!read_content_line(line, prop)) return std::nullopt;
  return prop;
}

namespace {

// The LF bytes of a text, found in order 64 bytes at a time: a calendar's
// lines are a few dozen bytes, and one library search per line spends more
// on starting than on searching. A block's LFs are found together and
// handed out one by one.
class LineFeeds {
 public:
  explicit LineFeeds(std::string_view text) : text_(text) {}

  // The next LF not yet handed out, or npos when there is none.
  std::size_t next() {
    while (pending_ == 0) {
      if (block_ >= text_.size()) return std::string_view::npos;
      pending_ = feeds_in(block_);
      at_ = block_;
      block_ += kBlock;
    }
    const auto bit = static_cast<std::size_t>(__builtin_ctzll(pending_));
    pending_ &= pending_ - 1;
    return at_ + bit;
  }

 private:
  static constexpr std::size_t kBlock = 64;

  // One bit per LF among the (up to) 64 bytes from `from`.
  std::uint64_t feeds_in(std::size_t from) const {
    const char* p = text_.data() + from;
    const std::size_t n = std::min(kBlock, text_.size() - from);
#if defined(__SSE2__)
    if (n == kBlock) {
      std::uint64_t bits = 0;
      for (std::size_t i = 0; i < kBlock; i += 16) bits |= std::uint64_t{bytes_of_16<'\n'>(p + i)} << i;
      return bits;
    }
#endif
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < n; ++i) bits |= std::uint64_t{p[i] == '\n'} << i;
    return bits;
  }

  std::string_view text_;
  std::size_t block_ = 0;      // where the next block to search begins
  std::size_t at_ = 0;         // where the block of `pending_` begins
  std::uint64_t pending_ = 0;  // its LFs not yet handed out
};

tl::expected<Component, ParseError> parse_with(std::string_view input, std::vector<std::string>* damage,
                                              TreeBuilder::ChildSink sink = nullptr) {
  if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);

  TreeBuilder builder(damage, std::move(sink));
  // The logical line being gathered: a view into the input while it has no
  // continuation, the owned buffer once one is appended.
  std::string_view current;
  std::string joined;
  bool have_current = false;
  bool in_buffer = false;

  auto flush = [&]() -> std::optional<ParseError> {
    if (!have_current) return std::nullopt;
    // A line of the input may be read on past its end, up to the input's.
    if (in_buffer) return builder.line(joined, joined.data() + joined.size());
    return builder.line(current, input.data() + input.size());
  };

  LineFeeds feeds(input);
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t lf = feeds.next();
    std::size_t end = lf == std::string_view::npos ? input.size() : lf;
    std::string_view piece = input.substr(start, end - start);
    if (piece.ends_with('\r')) piece.remove_suffix(1);

    if (have_current && !piece.empty() && (piece[0] == ' ' || piece[0] == '\t')) {
      if (!in_buffer) {
        joined.assign(current);
        in_buffer = true;
      }
      joined.append(piece.substr(1));
    } else {
      if (auto err = flush()) return tl::unexpected(std::move(*err));
      current = piece;
      have_current = true;
      in_buffer = false;
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  if (auto err = flush()) return tl::unexpected(std::move(*err));
  return std::move(builder).finish();
}

}  // namespace

tl::expected<Component, ParseError> parse(std::string_view input) { return parse_with(input, nullptr); }

tl::expected<Component, ParseError> parse_streamed(std::string_view input,
                                                   const std::function<void(Component&&)>& child) {
  return parse_with(input, nullptr, child);
}

tl::expected<Recovered, ParseError> parse_recovering(std::string_view input) {
  Recovered out;
  auto root = parse_with(input, &out.damage);
  if (!root) return tl::unexpected(std::move(root.error()));
  out.root = std::move(*root);
  return out;
}

tl::expected<Recovered, ParseError> parse_recovering_streamed(std::string_view input,
                                                             const std::function<void(Component&&)>& child) {
  Recovered out;
  auto root = parse_with(input, &out.damage, child);
  if (!root) return tl::unexpected(std::move(root.error()));
  out.root = std::move(*root);
  return out;
}

// ---- Text values ----

std::string escape_text(std::string_view s) {
  std::string out;
  escape_text_to(s, out);
  return out;
}

void escape_text_to(std::string_view s, std::string& out) {
  // Most of a text needs no escape: the plain runs are copied in one piece each.
  auto escaped = [](char c) { return c == '\\' || c == ';' || c == ',' || c == '\n' || c == '\r'; };
  std::size_t from = 0;
  for (std::size_t at = 0; at < s.size(); ++at) {
    if (!escaped(s[at])) continue;
    out.append(s.data() + from, at - from);
    switch (s[at]) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\n': out += "\\n"; break;
      default: break;  // a CR is dropped
    }
    from = at + 1;
  }
  out.append(s.data() + from, s.size() - from);
}

std::string unescape_text(std::string_view s) {
  std::string out(s);
  unescape_text_in_place(out);
  return out;
}

void unescape_text_in_place(std::string& s) {
  // A raw CR is no part of a text: only LF-less CRs survive the line split
  // (a line ending CR CR LF leaves one), and the writer drops CR as well, so
  // one kept here would come back as a line break of its own.
  // Undoing an escape only ever shortens the text: it is rewritten in
  // place, and the runs between the escapes and CRs, a few in a long text,
  // move whole. The character after a backslash is taken as it is, a CR too.
  std::size_t i = find_any<'\\', '\r'>(s);
  if (i == std::string_view::npos) return;
  std::size_t kept = i;
  while (i < s.size()) {
    std::size_t run = i + 1;  // past a CR, which is dropped
    if (s[i] == '\\') {
      if (i + 1 == s.size()) {  // a backslash at the very end stays
        s[kept++] = s[i];
        break;
      }
      const char next = s[i + 1];
      s[kept++] = (next == 'n' || next == 'N') ? '\n' : next;
      run = i + 2;
    }
    const std::size_t end = std::min(find_any<'\\', '\r'>(s, run), s.size());
    std::memmove(s.data() + kept, s.data() + run, end - run);
    kept += end - run;
    i = end;
  }
  s.resize(kept);
}

std::vector<std::string> split_text_list(std::string_view s) {
  std::vector<std::string> out;
  std::string piece;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      if (i + 1 < s.size()) {
        piece += s[i];
        piece += s[++i];
      }
      continue;  // a backslash at the very end is dropped
    }
    if (s[i] == ',') {
      out.push_back(unescape_text(piece));
      piece.clear();
      continue;
    }
    piece += s[i];
  }
  if (!piece.empty() || !out.empty()) out.push_back(unescape_text(piece));
  return out;
}

// ---- Writing ----

void fold_line(std::string_view line, std::string& out) {
  if (line.size() <= kFoldOctets) {
    out.append(line);
    out += "\r\n";
    return;
  }
  // Take as many octets as fit, then step back to the start of a character
  // that the cut would split: the same cuts as a walk character by character.
  std::size_t i = 0;
  std::size_t room = kFoldOctets;
  while (line.size() - i > room) {
    std::size_t cut = i + room;
    for (std::size_t back = 1; back <= 3 && cut - back > i; ++back) {
      std::size_t lead = cut - back;
      if ((static_cast<unsigned char>(line[lead]) & 0xC0) != 0x80) {
        if (text::utf8_char_len(line, lead) > back) cut = lead;
        break;
      }
    }
    out.append(line.substr(i, cut - i));
    out += "\r\n ";
    i = cut;
    room = kFoldOctets - 1;
  }
  out.append(line.substr(i));
  out += "\r\n";
}

}  // namespace ical
