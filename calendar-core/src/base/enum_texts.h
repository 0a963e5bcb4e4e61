// base/enum_texts.h: the table that maps an enum's values to the texts that
// stand for them in a file, a database or a protocol, both ways. Each kind
// that is stored or sent as text declares one table, so its spelling lives
// in one place.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

template <class Enum, std::size_t N>
struct EnumTexts {
  std::array<std::pair<Enum, std::string_view>, N> rows;

  // The value's text; "" for a value the table has no row for.
  constexpr std::string_view text(Enum value) const {
    for (const auto& [v, t] : rows)
      if (v == value) return t;
    return {};
  }
  // The value written exactly as `text`; none for any other text.
  constexpr std::optional<Enum> find(std::string_view text) const {
    for (const auto& [v, t] : rows)
      if (t == text) return v;
    return std::nullopt;
  }
};
