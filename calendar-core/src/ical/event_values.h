// ical/event_values.h: the values of an event's STATUS, TRANSP and CLASS as
// types, and the one place that reads and writes their iCalendar texts.
//
// The model keeps each value's text as the file wrote it (upper-cased), so a
// value this system does not know (an "X-" status, a misspelt one) is kept
// and written back byte for byte; these readers call such a text `other`.
// Code that asks what a value means asks through them, never by its text.
#pragma once

#include <string_view>

#include "base/enum_texts.h"

enum class EventStatus { tentative, confirmed, cancelled, other };
enum class Transp { opaque, transparent, other };
enum class Classification { public_, private_, confidential, other };

namespace model {

// The texts as iCalendar spells them; `other` has none.
inline constexpr EnumTexts<EventStatus, 3> kStatusTexts{{{
    {EventStatus::tentative, "TENTATIVE"},
    {EventStatus::confirmed, "CONFIRMED"},
    {EventStatus::cancelled, "CANCELLED"},
}}};
inline constexpr EnumTexts<Transp, 2> kTranspTexts{{{
    {Transp::opaque, "OPAQUE"},
    {Transp::transparent, "TRANSPARENT"},
}}};
inline constexpr EnumTexts<Classification, 3> kClassTexts{{{
    {Classification::public_, "PUBLIC"},
    {Classification::private_, "PRIVATE"},
    {Classification::confidential, "CONFIDENTIAL"},
}}};

constexpr std::string_view text_of(EventStatus s) { return kStatusTexts.text(s); }
constexpr std::string_view text_of(Transp t) { return kTranspTexts.text(t); }
constexpr std::string_view text_of(Classification c) { return kClassTexts.text(c); }

// A kept text's value: the exact upper-case text, as the reader stores it;
// anything else is `other`.
constexpr EventStatus event_status(std::string_view text) {
  return kStatusTexts.find(text).value_or(EventStatus::other);
}
constexpr Transp transp(std::string_view text) { return kTranspTexts.find(text).value_or(Transp::other); }
constexpr Classification classification(std::string_view text) {
  return kClassTexts.find(text).value_or(Classification::other);
}

}  // namespace model
