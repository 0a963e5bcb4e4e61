/*
 * Appends JSON tokens to one string and decides where commas go from two flags instead of a stack
 * of open containers. Values, keys and container openings go through separate() first, while the
 * closings only mark that their container now counts as a written item. A key is a text followed
 * by a colon, and it cancels the comma of the value after it. The caller keeps openings and
 * closings balanced and gives a key before each value in an object, since nothing here checks
 * either.
 */
#include "records/json_text.h"

#include <charconv>
#include <utility>

#include <nlohmann/json.hpp>

#include "utf8.h"

namespace records {

namespace {

// What a text needs between its quotes: escapes (a control character, the
// quote, the backslash) and, with bytes above ASCII, a check of its UTF-8.
struct Needs {
  bool escapes = false;
  bool high = false;
};

// One pass answers both questions, so a plain ASCII text skips the UTF-8 check and is appended
// whole.
Needs needs_of(std::string_view value) {
  Needs needs;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    needs.escapes = needs.escapes || byte < 0x20 || byte == '"' || byte == '\\';
    needs.high = needs.high || byte >= 0x80;
  }
  return needs;
}

void escaped(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

void JsonText::separate() {
  // The key has already taken the comma, and first_ is already false, so only the flag is cleared.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_) out_ += ',';
  first_ = false;
}

void JsonText::begin_object() {
  separate();
  out_ += '{';
  first_ = true;
}

void JsonText::end_object() {
  out_ += '}';
  // An empty container leaves first_ true; without this reset a following sibling would lose its
  // comma and [[],[]] would come out as [[][]].
  first_ = false;
}

void JsonText::begin_array() {
  separate();
  out_ += '[';
  first_ = true;
}

void JsonText::end_array() {
  out_ += ']';
  first_ = false;
}

void JsonText::key(std::string_view name) {
  text(name);
  out_ += ':';
  after_key_ = true;
}

void JsonText::text(std::string_view value) {
  separate();
  const Needs needs = needs_of(value);
  const bool valid_utf8 = !needs.high || suite::utf8::is_valid(value);
  if (valid_utf8 && !needs.escapes) {
    out_ += '"';
    out_ += value;
    out_ += '"';
  } else if (valid_utf8) {
    out_ += '"';
    escaped(out_, value);
    out_ += '"';
  } else {
    // Rare (stored texts enter as UTF-8): the library's own replacement,
    // so that the text stays the one a generic value gives.
    out_ += nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

void JsonText::number(std::int64_t value) {
  separate();
  // The longest values, the lowest signed and the highest unsigned, take 20 characters, so
  // to_chars cannot run out of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
}

void JsonText::number(std::uint64_t value) {
  separate();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
}

void JsonText::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void JsonText::null() {
  separate();
  out_ += "null";
}

std::string JsonText::take() {
  // Both flags go back to their starting state, so the same writer can begin a new text without a
  // stray comma.
  first_ = true;
  after_key_ = false;
  return std::exchange(out_, {});
}

}  // namespace records
