// The content hash: SipHash-1-3, zero key, the bytes then 0xFF, in decimal.
// Beyond the fixed vectors, the lengths around the 8-byte word boundary were
// computed by an independent SipHash-1-3 (CPython's, PYTHONHASHSEED=0, over
// the bytes followed by 0xFF).
#include "base/content_hash.h"

#include <gtest/gtest.h>

namespace {

TEST(ContentHash, Vectors) {
  struct Case {
    const char* text;
    const char* decimal;
  };
  const Case cases[] = {
      {"", "3476900567878811119"},
      {"a", "8186225505942432243"},
      {"hello", "16156531084128653017"},
      {"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "8628241198911186762"},
      {"1234567", "13377084036623622212"},  // the 0xFF fills the word
      {"12345678", "4669193037608055501"},
      {"123456789abcdef", "16003461525334594442"},
      {"123456789abcdef0", "8037370069716928656"},
      {"é", "15485919753795404723"},
      {"línea con ñ", "2722821330641594399"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(content_hash::decimal(c.text), c.decimal);
    EXPECT_EQ(std::to_string(content_hash::of(c.text)), c.decimal);
  }
}

TEST(ContentHash, CountsEveryByte) {
  using namespace std::string_view_literals;
  EXPECT_NE(content_hash::of("a\0"sv), content_hash::of("a"sv));
  EXPECT_NE(content_hash::of("ab"), content_hash::of("ba"));
}

}  // namespace

// Keyed, nothing appended; the vectors from the same reference SipHash-1-3
// (checked against CPython's on the zero key), the key 00..0f little-endian.
TEST(ContentHash, KeyedSipHashVectors) {
  constexpr std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  const std::string eight = {0, 1, 2, 3, 4, 5, 6, 7};
  const std::string twelve = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(content_hash::siphash13(k0, k1, ""), 12370263754033579228ULL);
  EXPECT_EQ(content_hash::siphash13(k0, k1, eight), 3931806377309739662ULL);
  EXPECT_EQ(content_hash::siphash13(k0, k1, twelve), 8692937602970737058ULL);
  EXPECT_EQ(content_hash::siphash13(1, 2, "abc"), 2873231128186165274ULL);
  // the content hash is the zero-keyed one over the text and 0xFF
  EXPECT_EQ(content_hash::siphash13(0, 0, "hello\xff"), content_hash::of("hello"));
}
