/*
 * Checks how addresses are parsed, resolved against a base, compared by origin and
 * percent-encoded. Each test works on text alone and opens no connection.
 */
#include "provider/url.h"

#include <gtest/gtest.h>

namespace {

TEST(Url, ResolvesReferencesAgainstABase) {
  auto base = url::parse("https://dav.example.com:8443/dav/calendars/user/");
  ASSERT_TRUE(base) << base.error();
  struct Case {
    const char* ref;
    const char* want;
  };
  // A leading slash replaces the whole path but keeps port 8443. "work/" is appended because the
  // base ends in a slash, and ".." drops "user/".
  const Case kCases[] = {
      {"/.well-known/caldav", "https://dav.example.com:8443/.well-known/caldav"},
      {"work/", "https://dav.example.com:8443/dav/calendars/user/work/"},
      {"..", "https://dav.example.com:8443/dav/calendars/"},
      {"https://other.example.org/x", "https://other.example.org/x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ref);
    auto got = url::resolve(*base, c.ref);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->text(), c.want);
  }
  EXPECT_EQ(base->port(), 8443);
  EXPECT_EQ(base->path(), "/dav/calendars/user/");
}

// Host case is ignored and a missing port counts as the scheme's default, 443 for https.
TEST(Url, OriginIsSchemeHostAndPort) {
  auto a = *url::parse("https://Dav.Example.com/a");
  EXPECT_TRUE(a.same_origin(*url::parse("https://dav.example.com:443/b")));
  EXPECT_FALSE(a.same_origin(*url::parse("http://dav.example.com/a")));
  EXPECT_FALSE(a.same_origin(*url::parse("https://dav.example.com:8443/a")));
  EXPECT_FALSE(a.same_origin(*url::parse("https://evil.example.com/a")));
}

TEST(Url, RelativeTextIsNotAUrl) {
  EXPECT_FALSE(url::parse("just some words"));
  EXPECT_FALSE(url::parse(""));
}

TEST(Url, EncodesAllButTheUnreservedSet) {
  EXPECT_EQ(url::encode_unreserved("AZaz09-._~"), "AZaz09-._~");
  // Encoding works on UTF-8 bytes, so é gives two escapes; a space becomes %20, not a plus.
  EXPECT_EQ(url::encode_unreserved("a b/c?d=é+"), "a%20b%2Fc%3Fd%3D%C3%A9%2B");
}

}  // namespace
