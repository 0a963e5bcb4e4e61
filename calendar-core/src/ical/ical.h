// ical.h: iCalendar content lines and the generic component tree.
//
// Text becomes a tree of components and properties and the tree becomes text
// again, following the content-line syntax of RFC 5545: unfolding and
// folding, parameters with quoted values, TEXT escaping and comma lists. The
// tree knows nothing about events; values are kept exactly as written (TEXT
// escapes are not undone in the tree).
//
// Reading is lenient (LF or CR LF, tab continuations, names in any case,
// missing END lines of inner components, a missing VCALENDAR); writing always
// uses CR LF and folds at 75 octets without splitting a UTF-8 character.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace ical {

struct Param {
  std::string name;                 // ASCII upper case when parsed or set
  std::vector<std::string> values;  // empty when written without "="
  bool operator==(const Param&) const = default;
};

struct Property {
  std::string name;  // ASCII upper case
  std::vector<Param> params;
  std::string value;  // exactly as written after the colon

  Property() = default;
  // A property with the upper-cased name, no parameters and the value as given.
  Property(std::string_view name, std::string value);

  // The first value of the first parameter of that name (ASCII case-insensitive);
  // none when there is no such parameter or it has no values.
  std::optional<std::string_view> param(std::string_view name) const;
  // Replaces the values of the first parameter of that name, in place, or
  // appends a new upper-cased parameter with that one value.
  void set_param(std::string_view name, std::string value);
  Property with_param(std::string_view name, std::string value) &&;

  bool operator==(const Property&) const = default;
};

struct Component {
  std::string name;  // ASCII upper case
  std::vector<Property> properties;
  std::vector<Component> children;

  Component() = default;
  explicit Component(std::string_view name);

  // The first property of that name (ASCII case-insensitive), or nullptr.
  const Property* find(std::string_view name) const;
  // The unescaped value of find(name), or none.
  std::optional<std::string> text(std::string_view name) const;

  // The component and everything below it as text, CR LF and folded.
  std::string to_ical() const;
  void write_to(std::string& out) const;

  bool operator==(const Component&) const = default;
};

// Why a text cannot be read as a component tree.
struct ParseError {
  enum class Kind {
    NoColon,        // a line outside any component is not a content line
    UnexpectedEnd,  // an END line names no open component
    Unclosed,       // components still open at the end of the text
    Empty,          // no component at all
    TooDeep,        // components nested beyond what any calendar needs
  };
  Kind kind;
  std::size_t line = 0;  // logical line number, from 1
  std::string name;      // component name of UnexpectedEnd and Unclosed

  std::string text() const;
  bool operator==(const ParseError&) const = default;
};

// How deep components may nest below the VCALENDAR root. Real calendars
// nest two levels there (VEVENT, VALARM); the cap keeps hostile input from
// building trees whose recursive copy or destruction would exhaust the stack.
inline constexpr std::size_t kMaxNesting = 64;

// The whole text as one VCALENDAR component.
tl::expected<Component, ParseError> parse(std::string_view text);

// A damaged text read as far as it can be: the tree of every component
// whose BEGIN and END are both there, and one Spanish line per repair (a
// stray END or line ignored, a component without END left out).
struct Recovered {
  Component root;
  std::vector<std::string> damage;  // empty when the text was sound
};
// As parse, but a missing or stray END does not refuse the whole text. Fails
// only when nothing at all can be read, or on nesting beyond kMaxNesting.
tl::expected<Recovered, ParseError> parse_recovering(std::string_view text);
// As parse_recovering, but each child of the root is handed to `child` as
// soon as its END is read, in the order the root would hold them, and the
// root comes back without children: for readers that take a large file one
// component at a time instead of holding its whole tree.
tl::expected<Recovered, ParseError> parse_recovering_streamed(std::string_view text,
                                                             const std::function<void(Component&&)>& child);

// As parse, with each child of the root handed to `child` as soon as its END
// is read (the root comes back without children). A text that parse refuses
// is refused here with the same error, possibly after some children were
// handed over.
tl::expected<Component, ParseError> parse_streamed(std::string_view text,
                                                   const std::function<void(Component&&)>& child);

// One unfolded line as a property; none when it is not a content line.
std::optional<Property> parse_content_line(std::string_view line);

// TEXT escaping in both directions.
std::string escape_text(std::string_view text);
// escape_text(text), appended to out.
void escape_text_to(std::string_view text, std::string& out);
std::string unescape_text(std::string_view value);
// unescape_text's result, written over the value itself.
void unescape_text_in_place(std::string& value);
// A comma-separated TEXT list, each item unescaped.
std::vector<std::string> split_text_list(std::string_view value);

// Appends one logical line to out, folded at 75 octets, with its CR LF.
void fold_line(std::string_view line, std::string& out);
// Appends content lines to a text exactly as Component::to_ical writes them,
// straight into that text: for writers that produce text without building
// the whole tree first.
class LineWriter {
 public:
  explicit LineWriter(std::string& out) : out_(out) {}
  void begin(std::string_view component);
  void end(std::string_view component);
  void property(const Property& p);
  void component(const Component& c);

  // A property written from its parts, without a Property to hold them: its
  // name, then its parameters, then one value call, which ends the line.
  // The text is what property() writes for a Property of the same parts.
  void start(std::string_view name);
  void param(std::string_view name, std::string_view value);
  void param(const Param& p);
  void value(std::string_view v);
  // escape_text(text) as the value.
  void text_value(std::string_view text);
  // The items escaped and joined by commas, as the value.
  void text_list(const std::vector<std::string>& items);
  // The text to append a value to that holds no line break (a date, an
  // escaped address); end_line() ends it.
  std::string& raw_value();
  void end_line();

 private:
  std::string& out_;  // owned by the caller
  std::string line_;  // a long line's text while it is folded
  std::size_t line_start_ = 0;
  bool text_valued_ = false;     // the value's breaks are written as the TEXT escape
  bool value_type_seen_ = false;  // a VALUE parameter has decided text_valued_
};

}  // namespace ical
