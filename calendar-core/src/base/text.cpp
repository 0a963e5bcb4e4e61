/*
 * Trims, compares and converts UTF-8 text byte by byte, independent of the locale. Trimming
 * repeats a probe at each end, which gives the bytes to cut or 0, and the blank test builds on it.
 * Changed texts are new strings of the same length, but a trimmed text is a view into the caller's
 * bytes and must not outlive them.
 */
#include "base/text.h"

#include <array>

namespace text {
namespace {

// The multi-byte members of Unicode's White_Space property, in UTF-8.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::size_t white_space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  if (ascii_space(s[0])) return 1;
  if (static_cast<unsigned char>(s[0]) < 0x80) return 0;
  for (auto w : kWideSpaces)
    if (s.starts_with(w)) return w.size();
  return 0;
}

std::size_t white_space_suffix(std::string_view s) {
  if (s.empty()) return 0;
  if (ascii_space(s.back())) return 1;
  if (static_cast<unsigned char>(s.back()) < 0x80) return 0;
  // In valid UTF-8 a lead byte never occurs inside another character, so a match at the end is a
  // whole character.
  for (auto w : kWideSpaces)
    if (s.ends_with(w)) return w.size();
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = white_space_prefix(s)) s.remove_prefix(n);
  while (std::size_t n = white_space_suffix(s)) s.remove_suffix(n);
  return s;
}

bool is_blank(std::string_view s) {
  // A visible ASCII first byte settles the answer without looking at the end.
  if (!s.empty() && static_cast<unsigned char>(s.front()) > ' ' && static_cast<unsigned char>(s.front()) < 0x80)
    return false;
  return trim(s).empty();
}

std::string to_ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

std::string to_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

std::string blank_line_breaks(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::size_t utf8_char_len(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  // Bytes 0x80 to 0xC1 and from 0xF5 up start no valid character. For C3 A9 the lead gives 2, and
  // A9 passes the continuation test below; a C3 ending the text gives 1.
  std::size_t len = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
  if (len == 1 || i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return len;
}

}  // namespace text
