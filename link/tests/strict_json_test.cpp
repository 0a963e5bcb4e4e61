/*
 * Checks which texts strict_json::parse accepts and what it does with a repeated key under each
 * Repeats choice. One table covers acceptance; a second test reads back the kept value and the
 * exact refusal message. Success yields a JSON value, refusal a string.
 */
#include "strict_json.h"

#include <string>

#include <gtest/gtest.h>

namespace suite::link {
namespace {

using strict_json::Repeats;

// nested(2) is "[[]]": the innermost, empty array counts as a level too.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Repeats are judged per object, so one key in two array elements passes even under refuse. For
// arrays the depth limit falls between 127 and 128.
TEST(StrictJson, RefusesWhatNoLinkRecordMayHold) {
  const struct {
    const char* name;
    std::string text;
    Repeats repeats;
    bool ok;
  } cases[] = {
      {"plain object", R"({"a":1,"b":[true,null]})", Repeats::refuse, true},
      {"whitespace after the value", "{\"a\":1} \n\t", Repeats::refuse, true},
      {"text after the value", R"({"a":1} x)", Repeats::refuse, false},
      {"second value", R"({"a":1}{})", Repeats::refuse, false},
      {"repeated key refused", R"({"a":1,"a":2})", Repeats::refuse, false},
      {"repeated nested key refused", R"({"a":{"b":1,"b":1}})", Repeats::refuse, false},
      {"same key in two objects", R"([{"a":1},{"a":2}])", Repeats::refuse, true},
      {"repeated key kept", R"({"a":1,"a":2})", Repeats::keep_last, true},
      {"invalid UTF-8 in a string", "{\"a\":\"\xff\"}", Repeats::keep_last, false},
      {"127 levels", nested(127), Repeats::keep_last, true},
      {"128 levels", nested(128), Repeats::keep_last, false},
      {"far too deep", nested(100000), Repeats::keep_last, false},
      {"not JSON", "v=1", Repeats::keep_last, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = strict_json::parse(c.text, c.repeats);
    EXPECT_EQ(value.has_value(), c.ok) << (value ? value->dump() : value.error());
    // A refusal has to say why: an empty message fails the case.
    if (!value) {
      EXPECT_FALSE(value.error().empty());
    }
  }
}

TEST(StrictJson, KeepsTheLastOfRepeatedKeysOrNamesTheRepeat) {
  const auto kept = strict_json::parse(R"({"id":"first","id":"second"})", Repeats::keep_last);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->at("id"), "second");
  const auto refused = strict_json::parse(R"({"app":"a","app":"b"})", Repeats::refuse);
  ASSERT_FALSE(refused);
  // The whole text is compared, so rewording the message breaks this test.
  EXPECT_EQ(refused.error(), "clave repetida: app");
}

}  // namespace
}  // namespace suite::link
