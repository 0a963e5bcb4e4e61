/*
 * Tests read() through what it returns: the built value, the list of repeats, or a ReadError. Two
 * Options share a depth limit of 8 and differ only in how they treat repeats, so both must agree
 * on a text without any.
 */
#include "json_reader.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using suite::json_reader::Options;
using suite::json_reader::read;
using suite::json_reader::ReadError;
using suite::json_reader::RepeatedKey;
using suite::json_reader::Repeats;

constexpr Options kKeepLast{.max_depth = 8, .repeats = Repeats::keep_last};
constexpr Options kRefuse{.max_depth = 8, .repeats = Repeats::refuse};

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, BuildsTheSameDocumentAsTheGeneralReaderUnderEitherChoice) {
  // The value of "e" is 2^64 - 1, too large for a signed 64-bit integer, so it must arrive as
  // unsigned.
  const char* text = R"({"b":[1,-2,3.5,true,null,"x",{"c":{}}],"a":{"d":[[],[{}]]},"e":18446744073709551615})";
  for (const Options& options : {kKeepLast, kRefuse}) {
    auto doc = read(text, options);
    ASSERT_TRUE(doc) << doc.error().detail;
    EXPECT_EQ(doc->value, nlohmann::json::parse(text));
    EXPECT_TRUE(doc->repeated.empty());
  }
}

TEST(JsonReader, KeepsTheLastOfARepeatedKeyAndListsWhereEachRepeatWas) {
  // Pointers escape keys, "/" as "~1" and "~" as "~0": "m~" in the first element of "l" is
  // "/l/0/m~0".
  auto doc = read(R"({"a":1,"a":2,"x/y":{"k":1,"k":2},"l":[{"m~":{"n":0,"n":1}}]})", kKeepLast);
  ASSERT_TRUE(doc) << doc.error().detail;
  EXPECT_EQ(doc->value["a"], 2);
  EXPECT_EQ(doc->value["x/y"]["k"], 2);
  EXPECT_EQ(doc->repeated, (std::vector<RepeatedKey>{{"", "a"}, {"/x~1y", "k"}, {"/l/0/m~0", "n"}}));
  ASSERT_NE(doc->repeated_in("/x~1y"), nullptr);
  EXPECT_EQ(*doc->repeated_in("/x~1y"), "k");
  // Only the exact pointer matches: a repeat deeper inside "/l" does not count for it.
  EXPECT_EQ(doc->repeated_in("/l"), nullptr);
}

TEST(JsonReader, RefusesTheFirstRepeatedKeyNamingItAndItsObject) {
  // The x in "b" does not repeat the x in "a". Reading stops at b's second x, before the second
  // "a".
  auto doc = read(R"({"a":{"x":1},"b":{"x":2,"y":0,"x":3},"a":0})", kRefuse);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().kind, ReadError::Kind::repeated_key);
  EXPECT_EQ(doc.error().repeat, (RepeatedKey{"/b", "x"}));
}

TEST(JsonReader, BoundsTheNestingCountingTheOutermostAsOne) {
  for (const Options& options : {kKeepLast, kRefuse}) {
    EXPECT_TRUE(read(nested(8), options));
    // The object is level 1, so seven arrays inside it reach 8 and eight reach 9.
    EXPECT_TRUE(read(R"({"a":)" + nested(7) + "}", options));
    auto deep = read(R"({"a":)" + nested(8) + "}", options);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().kind, ReadError::Kind::too_deep);
  }
}

TEST(JsonReader, SyntaxErrorsCarryTheParsersOwnMessage) {
  struct Case {
    const char* name;
    std::string text;
  };
  // C3 needs a continuation byte next, and 28 is not one.
  const Case cases[] = {
      {"cut short", R"({"a":)"},
      {"text after the value", "[] []"},
      {"invalid UTF-8 in a string", "[\"\xC3\x28\"]"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = read(c.text, kKeepLast);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().kind, ReadError::Kind::syntax);
    EXPECT_TRUE(doc.error().detail.starts_with("[json.exception.parse_error.")) << doc.error().detail;
  }
}

}  // namespace
