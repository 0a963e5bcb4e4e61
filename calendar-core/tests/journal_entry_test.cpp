// The JSON form of journal entries, and the strict reader under it.
#include "store/journal_entry.h"

#include <gtest/gtest.h>

#include "base/strict_json.h"

namespace {

TEST(JournalEntry, WritesTheCompactForm) {
  // An empty list is still a JSON array, not null and not empty text, so what the writer gives
  // here is input that the "empty" row of Reads takes back.
  EXPECT_EQ(*journal_entry::write_list({}), "[]");
  // An entry without a before value is written with an explicit null, so each object has the same
  // three keys in the same order. CR, LF, the quote and the backslash are escaped, while the
  // two-byte í goes out as it is.
  EXPECT_EQ(*journal_entry::write_list({{"c", "x", std::nullopt}, {"c", "y", "línea\r\n\"b\"\\"}}),
            "[{\"calendarId\":\"c\",\"remoteId\":\"x\",\"before\":null},"
            "{\"calendarId\":\"c\",\"remoteId\":\"y\",\"before\":\"línea\\r\\n\\\"b\\\"\\\\\"}]");
  // Each invalid byte becomes one U+FFFD: 0xe9 opens a longer sequence that 0xff cannot continue,
  // and 0xff never occurs in UTF-8, so two marks follow "caf". The write succeeds instead of
  // failing on such text.
  EXPECT_EQ(*journal_entry::write_list({{"c", "x", std::string("caf\xe9\xff")}}),
            "[{\"calendarId\":\"c\",\"remoteId\":\"x\",\"before\":\"caf\uFFFD\uFFFD\"}]")
      << "bytes an older version stored, which are not UTF-8";
}

TEST(JournalEntry, Reads) {
  struct Case {
    const char* name;
    const char* json;
    std::vector<JournalEntry> entries;
  };
  const Case cases[] = {
      {"empty", "[]", {}},
      {"whitespace", " [ ] ", {}},
      {"extra keys skipped, before missing", R"([{"remoteId":"x","calendarId":"c","extra":{"a":[1]}}])",
       {{"c", "x", std::nullopt}}},
      {"before null", R"([{"calendarId":"c","remoteId":"x","before":null}])", {{"c", "x", std::nullopt}}},
      {"before text", R"([{"calendarId":"c","remoteId":"x","before":"B\nC"}])", {{"c", "x", "B\nC"}}},
      {"three-value arrays", R"([["c","x",null],["d","y","T"]])", {{"c", "x", std::nullopt}, {"d", "y", "T"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = journal_entry::read_list(c.json);
    // ASSERT ends the test on a failed read, because the next line dereferences the result.
    ASSERT_TRUE(read) << read.error().full_text();
    EXPECT_EQ(*read, c.entries);
  }
}

TEST(JournalEntry, Refuses) {
  struct Case {
    const char* name;
    const char* json;
    // Only a fragment is searched for, so the wording around it may change; the key name or the
    // expected count has to stay in the message.
    const char* says;  // a part of the message
  };
  const Case cases[] = {
      {"repeated key", R"([{"calendarId":"c","calendarId":"d","remoteId":"x"}])", "clave repetida: calendarId"},
      {"repeated key deeper", R"([{"calendarId":"c","remoteId":"x","extra":{"a":1,"a":2}}])", "clave repetida: a"},
      {"missing calendarId", R"([{"remoteId":"x"}])", "falta la clave calendarId"},
      {"missing remoteId", R"([{"calendarId":"c"}])", "falta la clave remoteId"},
      {"number as id", R"([{"calendarId":1,"remoteId":"x"}])", "calendarId"},
      {"before a number", R"([{"calendarId":"c","remoteId":"x","before":3}])", "before"},
      {"two values", R"([["c","x"]])", "3 valores"},
      {"four values", R"([["c","x",null,null]])", "3 valores"},
      {"not an array", R"({"calendarId":"c","remoteId":"x"})", "array"},
      {"element of another kind", R"(["c"])", "objeto o un array"},
      {"not JSON", R"([{"calendarId":)", "parse error"},
      {"trailing text", R"([] [])", "parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = journal_entry::read_list(c.json);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().full_text().find(c.says), std::string::npos) << read.error().full_text();
  }
}

TEST(StrictJson, BuildsTheSameDocumentAsTheGeneralReader) {
  // The last number is 2^64 - 1, which fits only an unsigned 64-bit integer, so a reader going
  // through signed or floating-point values would differ here.
  const char* text = R"({"b":[1,-2,3.5,true,null,"x",{"c":{}}],"a":{"d":[[],[{}]]},"e":18446744073709551615})";
  auto strict = strict_json::parse(text);
  ASSERT_TRUE(strict) << strict.error().full_text();
  EXPECT_EQ(*strict, nlohmann::json::parse(text));
  // Repetition is judged within one object: x may occur in both a and b, while {"a":1,"a":2} is
  // refused above.
  EXPECT_TRUE(strict_json::parse(R"({"a":{"x":1},"b":{"x":2}})")) << "the same key in two objects";
  // The brackets balance, so depth alone is the reason for refusal at 300 levels; the document
  // above goes five deep.
  EXPECT_FALSE(strict_json::parse(std::string(300, '[') + std::string(300, ']'))) << "nesting is capped";
}

}  // namespace
