// text.h: small text helpers shared by the readers: Unicode white-space
// trimming and ASCII-only case handling (iCalendar names are ASCII, and
// letters outside ASCII must stay as written).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Length in bytes of the Unicode white-space character at the start of s,
// or 0 when s does not start with one.
std::size_t white_space_prefix(std::string_view s);
// Length in bytes of the Unicode white-space character at the end of s, or 0.
std::size_t white_space_suffix(std::string_view s);

// s without Unicode white space at either end.
std::string_view trim_unicode(std::string_view s);
// trim_unicode(s), told in place for a text that starts and ends with a
// printable ASCII character, as most do: the readers trim nearly every
// value and name they read.
inline std::string_view trim(std::string_view s) {
  const auto printable = [](char c) {
    return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80;
  };
  if (!s.empty() && printable(s.front()) && printable(s.back())) return s;
  return trim_unicode(s);
}
bool is_blank(std::string_view s);

inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string to_ascii_upper(std::string_view s);
std::string to_ascii_lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);

// s with every CR and LF replaced by a blank.
std::string blank_line_breaks(std::string_view s);

// Length of the UTF-8 character that starts at s[i]: 2 to 4 for a well-formed
// multi-byte sequence, 1 for ASCII and for any byte that does not start one.
std::size_t utf8_char_len(std::string_view s, std::size_t i);

}  // namespace text
