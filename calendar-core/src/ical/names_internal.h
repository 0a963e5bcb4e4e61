// names_internal.h: the comparisons of iCalendar names that the readers make
// for every line they read, shared by the files of this folder.
//
// They are written out byte by byte: a name is a few bytes, and the
// library's comparisons of lengths known only when running call memcmp,
// which costs more than the bytes do. Each is inline, so that it is
// compiled in place.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/text.h"

namespace ical {

// Equal bytes.
constexpr bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

constexpr bool has_prefix(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && same_name(s.substr(0, prefix.size()), prefix);
}

// True when `upper` is `written` in ASCII upper case: a name of the tree,
// or an upper-case literal, against a text as written, in any case.
inline bool upper_of(std::string_view upper, std::string_view written) {
  if (upper.size() != written.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i)
    if (upper[i] != text::ascii_upper(written[i])) return false;
  return true;
}

// Equal without regard to ASCII case. The names of a parsed tree and the
// literals they are looked up by are upper case: told without the call.
inline bool same_name_in_any_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (same_name(a, b) || text::iequals(a, b));
}

}  // namespace ical
