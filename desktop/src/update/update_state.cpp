#include "update/update_state.h"

#include <fmt/format.h>

namespace update {

namespace {

using nlohmann::ordered_json;

template <class T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// A text as a quoted literal, quotes, backslashes and controls escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string optional_text(const std::optional<std::string>& v) { return v ? "Some(" + quoted(*v) + ")" : "None"; }
std::string optional_number(const std::optional<std::uint64_t>& v) {
  return v ? fmt::format("Some({})", *v) : "None";
}

struct ToJson {
  ordered_json operator()(const Idle&) const { return {{"state", "idle"}}; }
  ordered_json operator()(const Checking&) const { return {{"state", "checking"}}; }
  ordered_json operator()(const UpToDate& s) const { return {{"state", "upToDate"}, {"at", s.at}}; }
  ordered_json operator()(const Available& s) const {
    return {{"state", "available"}, {"version", s.version}, {"notes", s.notes},
            {"kind", or_null(s.kind)}, {"page", or_null(s.page)}, {"size", or_null(s.size)}};
  }
  ordered_json operator()(const Downloading& s) const {
    return {{"state", "downloading"}, {"version", s.version}, {"done", s.done}, {"total", s.total}};
  }
  ordered_json operator()(const Ready& s) const {
    return {{"state", "ready"}, {"version", s.version}, {"path", s.path}};
  }
  ordered_json operator()(const Failed& s) const { return {{"state", "failed"}, {"error", s.error}}; }
};

struct ToDebug {
  std::string operator()(const Idle&) const { return "Idle"; }
  std::string operator()(const Checking&) const { return "Checking"; }
  std::string operator()(const UpToDate& s) const { return fmt::format("UpToDate {{ at: {} }}", s.at); }
  std::string operator()(const Available& s) const {
    return fmt::format("Available {{ version: {}, notes: {}, kind: {}, page: {}, size: {} }}", quoted(s.version),
                       quoted(s.notes), optional_text(s.kind), optional_text(s.page), optional_number(s.size));
  }
  std::string operator()(const Downloading& s) const {
    return fmt::format("Downloading {{ version: {}, done: {}, total: {} }}", quoted(s.version), s.done, s.total);
  }
  std::string operator()(const Ready& s) const {
    return fmt::format("Ready {{ version: {}, path: {} }}", quoted(s.version), quoted(s.path));
  }
  std::string operator()(const Failed& s) const { return fmt::format("Failed {{ error: {} }}", quoted(s.error)); }
};

}  // namespace

nlohmann::ordered_json to_json(const UpdateState& state) { return std::visit(ToJson{}, state); }

std::string debug_text(const UpdateState& state) { return std::visit(ToDebug{}, state); }

}  // namespace update
