#include "json_text.h"

#include <utility>

namespace suite::link::json_text {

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

// nlohmann's messages open with an "[json.exception.parse_error.101] " tag
// that says nothing to a peer.
std::string description_of(const nlohmann::detail::exception& e) {
  std::string_view text = e.what();
  if (const auto end = text.find("] "); !text.empty() && text.front() == '[' && end != std::string_view::npos)
    text.remove_prefix(end + 2);
  return std::string(text);
}

// Builds the document as nlohmann's own DOM parser does (last value of a
// repeated key wins) while noting repeats and bounding the depth.
class DomBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit DomBuilder(Document& doc) : doc_(doc) {}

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
    if (top.value->contains(k)) doc_.repeated.push_back({top.pointer, k});
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = shortened(description_of(e), 2 * kMaxQuotedBytes);
    return false;
  }

  const std::string& error() const { return error_; }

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
    if (stack_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded";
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
  std::vector<Frame> stack_;
  std::string key_;
  std::string error_;
};

constexpr auto kReplaceBadUtf8 = json::error_handler_t::replace;

}  // namespace

const std::string* Document::repeated_in(std::string_view pointer) const {
  for (const RepeatedKey& r : repeated)
    if (r.object == pointer) return &r.key;
  return nullptr;
}

tl::expected<Document, std::string> read(std::string_view text) {
  Document doc;
  DomBuilder builder(doc);
  // strict: only whitespace may follow the value.
  if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true)) {
    if (builder.error().empty()) return tl::unexpected(std::string("syntax error"));
    return tl::unexpected(builder.error());
  }
  return doc;
}

std::string shortened(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

std::string write(const json& value) { return value.dump(-1, ' ', false, kReplaceBadUtf8); }

std::string write_string(std::string_view text) { return write(json(std::string(text))); }

}  // namespace suite::link::json_text
