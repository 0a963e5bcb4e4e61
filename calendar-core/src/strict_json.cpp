#include "strict_json.h"

#include <string>
#include <vector>

#include <fmt/format.h>

namespace strict_json {
namespace {

using nlohmann::json;

// Documents deeper than this are refused: copying or printing a json value
// recurses, and no record of ours nests more than a few levels.
constexpr std::size_t kMaxDepth = 256;

// Builds the document like nlohmann's own DOM parser, but stops at the first
// key that its object already holds.
class DomBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(number_integer_t v) { return add(v); }
  bool number_unsigned(number_unsigned_t v) { return add(v); }
  bool number_float(number_float_t v, const string_t&) { return add(v); }
  bool string(string_t& v) { return add(std::move(v)); }
  bool binary(binary_t& v) { return add(json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    // Invariant: the top of the stack is the object this key belongs to.
    if (stack_.back()->contains(k)) {
      error_ = fmt::format("clave repetida: {}", k);
      return false;
    }
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Places a value in the current container and returns where it now lives.
  // Pointers into ancestors stay valid: a container only grows while it is
  // the top of the stack, and its children are closed by then.
  json* place(json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    json& slot = top[key_];
    slot = std::move(value);
    return &slot;
  }

  bool add(json value) {
    place(std::move(value));
    return true;
  }

  bool open(json container) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "JSON anidado en exceso";
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  json root_;
  std::vector<json*> stack_;  // the open containers, innermost last; they live inside root_
  std::string key_;           // the key of the next value in the top object
  std::string error_;
};

}  // namespace

Result<nlohmann::json> parse(std::string_view text) {
  DomBuilder builder;
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const json::exception& e) {
    return tl::unexpected(CoreError::message(e.what()));
  }
  if (!ok) return tl::unexpected(CoreError::message(builder.error()));
  return std::move(builder.root());
}

}  // namespace strict_json
