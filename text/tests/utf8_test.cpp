/*
 * Runs is_valid and lossy over one table, so each input fixes both answers.
 */
#include "utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Utf8, ValidityAndTheLossyText) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // C0 and AF are replaced one by one, hence two U+FFFD. The s suffix keeps what follows the NUL,
  // where a plain literal would give only "a".
  const Case cases[] = {
      {"ASCII", "agenda", true, "agenda"},
      {"two-byte characters", "año ñ", true, "año ñ"},
      {"empty", "", true, ""},
      {"a lone continuation byte", "a\x80z", false, "a\uFFFDz"},
      {"a sequence cut short", "a\xC3", false, "a\uFFFD"},
      {"an overlong slash", "\xC0\xAF", false, "\uFFFD\uFFFD"},
      {"a NUL inside, which would cut a C string", "a\0b"s, false, "a\uFFFDb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(suite::utf8::is_valid(c.bytes), c.valid);
    EXPECT_EQ(suite::utf8::lossy(c.bytes), c.lossy);
  }
}

}  // namespace
