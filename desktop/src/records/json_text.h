// records/json_text.h: JSON text written straight into one growing buffer,
// for the long lists (a month of occurrences is thousands of records) whose
// generic JSON values would cost a tree of allocations per record only to
// be dumped once and thrown away.
//
// The text is the one nlohmann::json's dump(-1, ' ', false, replace) gives
// for the same values: no spaces, texts escaped as it escapes them
// (\", \\, \b, \f, \n, \r, \t, other control characters as \u00xx, the
// rest as they are), and invalid UTF-8 replaced as it replaces it. Keys are
// written in the order the caller gives them: a caller matching a generic
// value's text gives them in byte order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace records {

class JsonText {
 public:
  // Containers. Inside an object every value follows a key().
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void text(std::string_view value);
  void number(std::int64_t value);
  void number(std::uint64_t value);
  void boolean(bool value);
  void null();

  // The text written so far; the writer is left empty.
  std::string take();
  std::size_t size() const { return out_.size(); }
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

 private:
  // The comma before a value or key that is not its container's first.
  void separate();

  std::string out_;
  bool first_ = true;  // the next item opens its container
  bool after_key_ = false;
};

}  // namespace records
