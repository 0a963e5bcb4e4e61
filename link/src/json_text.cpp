/*
 * Wraps the JSON reader and nlohmann's writer with the link's settings. Reader failures become
 * short plain descriptions, and values are written out compactly.
 */
#include "json_text.h"

#include <utility>

namespace suite::link::json_text {

namespace {

using nlohmann::json;

// nlohmann's messages open with an "[json.exception.parse_error.101] " tag
// that says nothing to a peer.
std::string description_of(std::string_view text) {
  // Only a leading tag is cut, so "[x] bad" becomes "bad", while text without "] " stays whole.
  if (const auto end = text.find("] "); !text.empty() && text.front() == '[' && end != std::string_view::npos)
    text.remove_prefix(end + 2);
  return std::string(text);
}

// The library's default handler throws on invalid UTF-8; this one lets writing go on.
constexpr auto kReplaceBadUtf8 = json::error_handler_t::replace;

}  // namespace

tl::expected<Document, std::string> read(std::string_view text) {
  auto doc = json_reader::read(text, {.max_depth = kMaxDepth, .repeats = json_reader::Repeats::keep_last});
  if (doc) return std::move(*doc);
  if (doc.error().kind == json_reader::ReadError::Kind::too_deep)
    return tl::unexpected(std::string("recursion limit exceeded"));
  std::string error = shortened(description_of(doc.error().detail), 2 * kMaxQuotedBytes);
  if (error.empty()) return tl::unexpected(std::string("syntax error"));
  return tl::unexpected(std::move(error));
}

std::string shortened(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // Steps back over UTF-8 continuation bytes: "añb" cut at 2 lands inside "ñ", so the result is
  // "a…". The mark is added on top of max_bytes.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

std::string write(const json& value) { return value.dump(-1, ' ', false, kReplaceBadUtf8); }

std::string write_string(std::string_view text) { return write(json(std::string(text))); }

}  // namespace suite::link::json_text
