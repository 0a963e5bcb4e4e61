#include "json_reader.h"

#include <optional>
#include <utility>

namespace suite::json_reader {

namespace {

using nlohmann::json;

std::string pointer_token(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Builds the document as nlohmann's own DOM parser does while noting or
// refusing repeated keys and bounding the depth.
class DomBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  DomBuilder(Document& doc, const Options& options) : doc_(doc), options_(options) {}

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
    Frame& top = stack_.back();
    if (top.value->contains(k)) {
      if (options_.repeats == Repeats::refuse) {
        error_ = ReadError{ReadError::Kind::repeated_key, {}, {top.pointer, std::move(k)}};
        return false;
      }
      doc_.repeated.push_back({top.pointer, k});
    }
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = ReadError{ReadError::Kind::syntax, e.what(), {}};
    return false;
  }

  // What stopped the reading; a syntax error with no message if nothing said.
  ReadError error() && { return error_ ? std::move(*error_) : ReadError{ReadError::Kind::syntax, {}, {}}; }

 private:
  struct Frame {
    json* value;
    std::string pointer;
  };

  // Places a value in the current container and returns where it now lives
  // and its pointer. Pointers into ancestors stay valid: a container only
  // grows while it is the top of the stack, and its children are closed by then.
  std::pair<json*, std::string> place(json value) {
    if (stack_.empty()) {
      doc_.value = std::move(value);
      return {&doc_.value, ""};
    }
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      top.value->push_back(std::move(value));
      return {&top.value->back(), top.pointer + "/" + std::to_string(top.value->size() - 1)};
    }
    json& slot = (*top.value)[key_];
    slot = std::move(value);
    return {&slot, top.pointer + "/" + pointer_token(key_)};
  }

  bool add(json value) {
    place(std::move(value));
    return true;
  }

  bool open(json container) {
    if (stack_.size() >= options_.max_depth) {
      error_ = ReadError{ReadError::Kind::too_deep, {}, {}};
      return false;
    }
    auto [where, pointer] = place(std::move(container));
    stack_.push_back({where, std::move(pointer)});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Document& doc_;
  const Options& options_;
  std::vector<Frame> stack_;  // the open containers, innermost last; they live inside doc_.value
  std::string key_;           // the key of the next value in the top object
  std::optional<ReadError> error_;
};

}  // namespace

const std::string* Document::repeated_in(std::string_view pointer) const {
  for (const RepeatedKey& r : repeated)
    if (r.object == pointer) return &r.key;
  return nullptr;
}

tl::expected<Document, ReadError> read(std::string_view text, const Options& options) {
  Document doc;
  DomBuilder builder(doc, options);
  // strict: only whitespace may follow the value.
  if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true))
    return tl::unexpected(std::move(builder).error());
  return doc;
}

}  // namespace suite::json_reader
