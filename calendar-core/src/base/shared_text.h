// shared_text.h: an immutable text whose copies share one buffer.
//
// Window listings hand out tens of thousands of records a second, most of
// them copies of records kept from an earlier listing: their UIDs, summaries
// and locations are the same texts each time. A copy of a SharedText costs
// one reference count instead of an allocation and a byte copy. The text
// never changes once made; assigning gives the value a new buffer.
#pragma once

#include <compare>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text)  // NOLINT: a text is a SharedText
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(std::string_view text) : SharedText(std::string(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string(text)) {}       // NOLINT

  // A text held inside `owner` (a member of it), sharing owner's count: the
  // texts of one record can live in one block, so that copying the record
  // touches one count, not one per text.
  template <typename Owner>
  static SharedText within(const std::shared_ptr<const Owner>& owner, const std::string& member) {
    SharedText t;
    if (!member.empty()) t.text_ = std::shared_ptr<const std::string>(owner, &member);
    return t;
  }

  const std::string& str() const { return text_ ? *text_ : empty_text(); }
  std::string_view view() const { return str(); }
  operator const std::string&() const { return str(); }  // NOLINT: reads as the text it is
  operator std::string_view() const { return str(); }    // NOLINT

  bool empty() const { return !text_; }
  std::size_t size() const { return str().size(); }

  // Compared as their bytes, as std::string is.
  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) {
    return a.view() <=> b.view();
  }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& t) { return out << t.view(); }

 private:
  static const std::string& empty_text() {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> text_;  // null when empty
};

template <>
struct fmt::formatter<SharedText> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const SharedText& t, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(t.view(), ctx);
  }
};
