// json_reader.h: one JSON reader for every text read from outside, with the
// checks nlohmann's DOM parser lacks.
//
// It reads one value with only whitespace after it and valid UTF-8 in
// strings, bounds the nesting (copying or printing a json value recurses),
// and sees every key that an object already holds. What it does with such a
// repeat is the caller's choice: generic values keep the last one, as
// nlohmann does, with every repeat listed so that a record that must refuse
// them can; records whose meaning depends on each key occurring once stop at
// the first. Errors say what went wrong and carry the facts, not a text: the
// callers word them in their own language.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace suite::json_reader {

// A key met more than once in one object.
struct RepeatedKey {
  std::string object;  // the object's JSON pointer: "" for the top, "/error" below it
  std::string key;
  friend bool operator==(const RepeatedKey&, const RepeatedKey&) = default;
};

struct Document {
  nlohmann::json value;
  std::vector<RepeatedKey> repeated;  // in the order met; empty when repeats are refused

  // The first key repeated in the object at `pointer`, or null.
  const std::string* repeated_in(std::string_view pointer) const;
};

enum class Repeats {
  keep_last,  // the last value stays, the repeat is listed in `Document::repeated`
  refuse,     // reading stops at the first repeat
};

struct Options {
  // Deeper values are refused, counting the outermost array or object as level 1.
  std::size_t max_depth;
  Repeats repeats;
};

struct ReadError {
  enum class Kind {
    syntax,        // `detail` is nlohmann's message, its "[json.exception...] " tag included
    too_deep,      // `detail` is empty
    repeated_key,  // `repeat` names the key
  };
  Kind kind;
  std::string detail;
  RepeatedKey repeat;
};

tl::expected<Document, ReadError> read(std::string_view text, const Options& options);

}  // namespace suite::json_reader
