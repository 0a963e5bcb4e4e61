/*
 * Renders an UpdateState in two forms by visiting the variant: ToJson builds the page's object and
 * ToDebug a single line of text. The debug side passes its strings through quoted, which walks
 * UTF-8 with code_point_at and asks is_printable what to escape. Nothing here keeps state, and
 * both visitors need an overload for every alternative of the variant, so a new one does not
 * compile until both handle it.
 */
#include "update/update_state.h"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace update {

namespace {

using nlohmann::ordered_json;

// An absent value becomes an explicit null, so the key stays in the object.
template <class T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The code point at `i` of UTF-8 text and the bytes it takes; a byte that
// starts no well-formed sequence stands for itself (U+FFFD's place).
std::pair<char32_t, std::size_t> code_point_at(const std::string& text, std::size_t i) {
  // Plain char may be signed; without the cast a byte such as 0xC3 could turn negative and spoil
  // the shifts and comparisons below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // The lead byte's high bits give the length: 110 means two bytes, 1110 three, 11110 four. A
  // continuation byte or other lead gives 0.
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 1) return {lead, 1};
  if (length == 0 || i + length > text.size()) return {U'\uFFFD', 1};
  // The mask keeps the lead's payload bits. For C3 A9 the length is 2, the mask 0x1F and the start
  // value 3; the loop then makes (3 << 6) | 0x29 = 0xE9, "é".
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    // Only one byte is consumed on failure, so the next call starts at the byte that broke the
    // sequence, and a quote there still gets escaped.
    if ((byte(i + k) & 0xC0) != 0x80) return {U'\uFFFD', 1};
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  return {cp, length};
}

// Characters a reader cannot see: controls, format characters, the line
// and paragraph separators, private use and noncharacters.
bool is_printable(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  // Both ends are inclusive. Some entries join neighbouring groups: D800 to F8FF spans the
  // surrogates and the private use area.
  static constexpr Range kHidden[] = {
      {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C},
      {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x180E, 0x180E},
      {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0xD800, 0xF8FF}, {0xFDD0, 0xFDEF},
      {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
      {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
  };
  // The mask drops the lowest bit and the plane number, so one comparison catches both 0x1FFFE and
  // 0x1FFFF.
  if ((c & 0xFFFE) == 0xFFFE) return false;  // the noncharacters at the end of every plane
  for (const Range& r : kHidden) {
    if (c >= r.first && c <= r.last) return false;
  }
  return true;
}

// A text as a quoted literal: quotes and backslashes escaped, line feed,
// carriage return, tab and NUL by their letters, every other character a
// reader cannot see as \u{hex}; the rest, accented letters included, as it is.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = code_point_at(text, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0) {
      out += "\\0";
    } else if (!is_printable(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      // Copies the source bytes rather than encoding `c` again, so a malformed byte, reported as
      // U+FFFD with length 1, passes through unchanged.
      out.append(text, i, length);
    }
    i += length;
  }
  return out + "\"";
}

// The wrapper keeps an empty string, Some(""), distinct from an absent one, None.
std::string optional_text(const std::optional<std::string>& v) { return v ? "Some(" + quoted(*v) + ")" : "None"; }
std::string optional_number(const std::optional<std::uint64_t>& v) {
  return v ? fmt::format("Some({})", *v) : "None";
}

// ordered_json keeps insertion order, so the order written in each overload is the order the page
// receives, `state` first.
struct ToJson {
  ordered_json operator()(const Idle&) const { return {{"state", "idle"}}; }
  ordered_json operator()(const Checking&) const { return {{"state", "checking"}}; }
  ordered_json operator()(const UpToDate& s) const { return {{"state", "upToDate"}, {"at", s.at}}; }
  ordered_json operator()(const Available& s) const {
    return {{"state", "available"}, {"version", s.version}, {"notes", s.notes},
            {"kind", or_null(s.kind)}, {"page", or_null(s.page)}, {"size", or_null(s.size)}};
  }
  ordered_json operator()(const Downloading& s) const {
    return {{"state", "downloading"}, {"version", s.version}, {"done", s.done}, {"total", s.total}};
  }
  ordered_json operator()(const Ready& s) const {
    return {{"state", "ready"}, {"version", s.version}, {"path", s.path}};
  }
  ordered_json operator()(const Failed& s) const { return {{"state", "failed"}, {"error", s.error}}; }
};

struct ToDebug {
  std::string operator()(const Idle&) const { return "Idle"; }
  std::string operator()(const Checking&) const { return "Checking"; }
  std::string operator()(const UpToDate& s) const { return fmt::format("UpToDate {{ at: {} }}", s.at); }
  std::string operator()(const Available& s) const {
    return fmt::format("Available {{ version: {}, notes: {}, kind: {}, page: {}, size: {} }}", quoted(s.version),
                       quoted(s.notes), optional_text(s.kind), optional_text(s.page), optional_number(s.size));
  }
  std::string operator()(const Downloading& s) const {
    return fmt::format("Downloading {{ version: {}, done: {}, total: {} }}", quoted(s.version), s.done, s.total);
  }
  std::string operator()(const Ready& s) const {
    return fmt::format("Ready {{ version: {}, path: {} }}", quoted(s.version), quoted(s.path));
  }
  std::string operator()(const Failed& s) const { return fmt::format("Failed {{ error: {} }}", quoted(s.error)); }
};

}  // namespace

nlohmann::ordered_json to_json(const UpdateState& state) { return std::visit(ToJson{}, state); }

std::string debug_text(const UpdateState& state) { return std::visit(ToDebug{}, state); }

}  // namespace update
