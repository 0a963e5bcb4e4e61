#include "base/strict_json.h"

#include <fmt/format.h>

#include "json_reader.h"

namespace strict_json {
namespace {

// Documents deeper than this are refused: copying or printing a json value
// recurses, and no record of ours nests more than a few levels.
constexpr std::size_t kMaxDepth = 256;

std::string text_of(const suite::json_reader::ReadError& error) {
  using Kind = suite::json_reader::ReadError::Kind;
  switch (error.kind) {
    case Kind::repeated_key: return fmt::format("clave repetida: {}", error.repeat.key);
    case Kind::too_deep: return "JSON anidado en exceso";
    case Kind::syntax: break;
  }
  return error.detail;
}

}  // namespace

Result<nlohmann::json> parse(std::string_view text) {
  using namespace suite::json_reader;
  tl::expected<Document, ReadError> doc;
  try {
    doc = read(text, {.max_depth = kMaxDepth, .repeats = Repeats::refuse});
  } catch (const nlohmann::json::exception& e) {
    return tl::unexpected(CoreError::message(e.what()));
  }
  if (!doc) return tl::unexpected(CoreError::message(text_of(doc.error())));
  return std::move(doc->value);
}

}  // namespace strict_json
