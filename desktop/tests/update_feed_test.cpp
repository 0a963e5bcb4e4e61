// The signed feed: every check of the envelope and manifest in its order
// with its text, the addresses a feed may come from, versions, release
// notes, the package choice, and the transfer against a loopback server.
#include "update/feed.h"

#include <gtest/gtest.h>

#include "update/fetch.h"
#include "update/versions.h"
#include "update_support.h"

namespace {

using nlohmann::json;
using update_test::envelope;
using update_test::KeyPair;
using update_test::manifest;

// The address the feed is said to come from. verify_envelope() resolves relative package addresses
// against it, and the rules for allowed addresses apply to the result.
constexpr const char* kFeed = "https://updates.example.org/calendar/updates/v1/stable.json";

// Gives an accepted feed a text of its own, so a row that should fail reports "(accepted)" and
// does not read the error of a success.
std::string error_of(const Result<update::UpdateManifest>& r) { return r ? "(accepted)" : r.error().full_text(); }

TEST(FeedAddress, TheFixedPathOnTheMakersOrigin) {
  EXPECT_EQ(update::feed_url_on("https://descargas.example"),
            "https://descargas.example/calendar/updates/v1/stable.json");
  EXPECT_EQ(update::feed_url_on("https://descargas.example:8443"),
            "https://descargas.example:8443/calendar/updates/v1/stable.json");
  EXPECT_EQ(update::feed_url_on(""), "");  // a build given no origin has no feed
}

TEST(Envelope, ValidFeedGivesItsManifest) {
  const KeyPair key;
  json m = manifest();
  // Added before signing: the signature covers the manifest's text, so any later change would make
  // it invalid.
  m["released"] = "2026-01-01";
  m["extra"] = true;  // members it does not know are ignored
  auto verified = update::verify_envelope(update_test::signed_feed(m, key), kFeed, key.table());
  ASSERT_TRUE(verified) << verified.error().full_text();
  EXPECT_EQ(verified->version, "0.2.0");
  EXPECT_EQ(verified->notes.at("en"), "Faster search.\nA new week view.");
  EXPECT_EQ(verified->downloads.at("deb"), (update::Download{std::string(64, 'a'), 1234}));
  // The relative "pkg/app.deb" takes the place of the last segment, "stable.json", and keeps the
  // folders before it.
  EXPECT_EQ(verified->urls.at("deb"), "https://updates.example.org/calendar/updates/v1/pkg/app.deb");
  EXPECT_EQ(verified->released, "2026-01-01");
  EXPECT_EQ(verified->page, "https://example.org/0.2.0");
}

// Each row breaks one step; the text is that step's, so a row also shows
// that no earlier step caught it.
TEST(Envelope, EachCheckInOrderWithItsText) {
  // The second pair makes a signature that is well formed but belongs to another key, so that row
  // gets past the format checks and fails in the verification itself.
  const KeyPair key, stranger;
  // Written to text once, because the signature covers exact bytes: the prefix followed by this
  // very text.
  const std::string payload = manifest().dump();
  const std::string prefix(update::signing_prefix());
  // Changes an envelope that is already signed, for the rows that break the wrapping around the
  // payload or the signature's match with it.
  auto with = [&](auto change) {
    json e = envelope(payload, key);
    change(e);
    return e.dump();
  };
  // Signs the changed manifest, so the signature holds and the row reaches the checks that come
  // after it.
  auto signed_payload = [&](const json& m) { return envelope(m.dump(), key).dump(); };
  json other_app = manifest();
  other_app["app"] = "com.ostrelsystems.mail";
  json format_two = manifest();
  format_two["format"] = 2;
  json no_version = manifest();
  no_version["version"] = 11;

  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // The rows follow the order of the checks: envelope format, key id, base64, signature, and then
  // the manifest. A format must be the integer 1, so 1.0 and "1" are refused, and key ids are
  // compared with their letter case. A signature that is missing or has 63 bytes gives "firma",
  // while one of the right form that does not match gives "FIRMA NO VÁLIDA".
  const Case cases[] = {
      {"not JSON", "{\"format\": 1", "[json.exception.parse_error.101]"},
      {"an array", "[1]", "sobre desconocido"},
      {"format 1.0", with([](json& e) { e["format"] = 1.0; }), "sobre desconocido"},
      {"format \"1\"", with([](json& e) { e["format"] = "1"; }), "sobre desconocido"},
      {"no format", with([](json& e) { e.erase("format"); }), "sobre desconocido"},
      {"no key", with([](json& e) { e.erase("key"); }), "sin llave"},
      {"numeric key", with([](json& e) { e["key"] = 1; }), "sin llave"},
      {"unknown key id", with([](json& e) { e["key"] = "c2"; }), "llave c2 desconocida"},
      {"key id in upper case", with([](json& e) { e["key"] = "C1"; }), "llave C1 desconocida"},
      {"payload without padding", with([](json& e) { e["payload"] = "YWJjZA"; }), "base64 no válido"},
      {"signature with a stray symbol", with([](json& e) { e["signature"] = "ab$d"; }), "base64 no válido"},
      {"missing signature", with([](json& e) { e.erase("signature"); }), "firma"},
      {"short signature", with([](json& e) { e["signature"] = base64::encode(std::string(63, 'x')); }), "firma"},
      {"wrong signature", with([&](json& e) { e["signature"] = base64::encode(stranger.sign(prefix + payload)); }),
       "FIRMA NO VÁLIDA"},
      {"payload changed after signing",
       with([&](json& e) { e["payload"] = base64::encode(manifest("9.9.9").dump()); }), "FIRMA NO VÁLIDA"},
      {"signed without the prefix", with([&](json& e) { e["signature"] = base64::encode(key.sign(payload)); }),
       "FIRMA NO VÁLIDA"},
      {"prefix in other letter case",
       with([&](json& e) { e["signature"] = base64::encode(key.sign("zumbrelcalendar-update1\n" + payload)); }),
       "FIRMA NO VÁLIDA"},
      {"payload not JSON", envelope("not json", key).dump(), "[json.exception.parse_error.101]"},
      {"another application", signed_payload(other_app), "canal de otra app"},
      {"manifest format 2", signed_payload(format_two), "canal de otra app"},
      {"version not a text", signed_payload(no_version), "sin versión"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // rfind() at position 0 tests for a prefix: the JSON library's messages go on with the place
    // of the error, which the rows leave out.
    EXPECT_EQ(error_of(update::verify_envelope(c.body, kFeed, key.table())).rfind(c.error, 0), 0u)
        << error_of(update::verify_envelope(c.body, kFeed, key.table()));
  }
}

TEST(Envelope, KeyTableDecides) {
  const KeyPair key;
  const std::string feed = update_test::signed_feed(manifest(), key);
  // A build given no key trusts nothing, however well the feed is signed.
  EXPECT_EQ(error_of(update::verify_envelope(feed, kFeed, {})), "llave c1 desconocida");
  // A key id that is in the table but whose key cannot be used gives "llave", unlike the unknown
  // id above. The fault lies then in the build's table and not in the feed.
  EXPECT_EQ(error_of(update::verify_envelope(feed, kFeed, {{"c1", "c2hvcnQ="}})), "llave");
  EXPECT_EQ(error_of(update::verify_envelope(feed, kFeed, {{"c1", "not base64"}})), "llave");
  EXPECT_TRUE(update::verify_envelope(feed, kFeed, key.table()));
}

TEST(Envelope, SizeLimitIsExact) {
  const KeyPair key;
  std::string body = update_test::signed_feed(manifest(), key);
  // Spaces after a JSON value are allowed, so the padding changes the size and nothing else. The
  // feed must be shorter than the limit to begin with, or the subtraction would wrap around.
  body.append(update::kMaxEnvelopeBytes - body.size(), ' ');
  EXPECT_TRUE(update::verify_envelope(body, kFeed, key.table()));
  // One byte more is refused for its size, though the content is still valid and signed.
  body += ' ';
  EXPECT_EQ(error_of(update::verify_envelope(body, kFeed, key.table())), "canal demasiado grande");
}

TEST(Envelope, UnreadableNotesDownloadsAndAddressesFailNothing) {
  const KeyPair key;
  struct Case {
    const char* name;
    std::function<void(json& m)> change;
    std::size_t notes, downloads;
  };
  // The manifest starts with two notes and one download. A single unreadable member empties its
  // whole map, not just its own entry: a numeric "fr" turns two notes into none, and an "rpm"
  // without size takes the good "deb" with it. The other map stays as it was. A download may also
  // be an array of digest and size, with exactly these two elements.
  const Case cases[] = {
      {"a numeric note empties the notes", [](json& m) { m["notes"]["fr"] = 3; }, 0, 1},
      {"notes not an object", [](json& m) { m["notes"] = "x"; }, 0, 1},
      {"a download without size empties the downloads",
       [](json& m) { m["downloads"]["rpm"] = {{"sha256", "ab"}}; }, 2, 0},
      {"a negative size", [](json& m) { m["downloads"]["deb"]["size"] = -1; }, 2, 0},
      {"a fractional size", [](json& m) { m["downloads"]["deb"]["size"] = 1.5; }, 2, 0},
      {"the array form", [](json& m) { m["downloads"]["rpm"] = json::array({"ab", 7}); }, 2, 2},
      {"an array of three", [](json& m) { m["downloads"]["rpm"] = json::array({"ab", 7, 1}); }, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json m = manifest();
    // Done before signing, so each row has a valid signature and what is lost is due to the
    // manifest's reading alone.
    c.change(m);
    auto verified = update::verify_envelope(update_test::signed_feed(m, key), kFeed, key.table());
    ASSERT_TRUE(verified) << verified.error().full_text();
    EXPECT_EQ(verified->notes.size(), c.notes);
    EXPECT_EQ(verified->downloads.size(), c.downloads);
  }

  // A member written twice in a download makes it invalid, and so the map
  // empty; the nlohmann writer cannot write one, so the text is spliced.
  std::string payload = manifest().dump();
  const std::string size = "\"size\":1234";
  // Relies on the writer's compact form, without a space after the colon. If the text were not
  // found, replace() would throw and the test would fail here, not pass on an unchanged payload.
  // The splice also comes before signing.
  payload.replace(payload.find(size), size.size(), "\"size\":1234,\"size\":5");
  auto verified = update::verify_envelope(envelope(payload, key).dump(), kFeed, key.table());
  ASSERT_TRUE(verified) << verified.error().full_text();
  EXPECT_TRUE(verified->downloads.empty());
}

TEST(Envelope, PackageAddressesResolveAndOnlyAllowedOnesStay) {
  const KeyPair key;
  json e = envelope(manifest().dump(), key);
  // Set after signing, which the signature allows because it covers the payload alone. Each
  // address is judged by itself here: plain http to another host, a number and an ftp address drop
  // out, and the rest stay. This differs from the downloads, where one bad entry empties the map.
  e["urls"] = {{"deb", "pkg/app.deb"},
               {"rpm", "http://example.org/app.rpm"},
               {"appimage", "https://cdn.example.org/app.AppImage"},
               {"nsis", 7},
               {"x", "ftp://127.0.0.1/app"}};
  auto https = update::verify_envelope(e.dump(), kFeed, key.table());
  ASSERT_TRUE(https);
  EXPECT_EQ(https->urls, (std::map<std::string, std::string>{
                             {"appimage", "https://cdn.example.org/app.AppImage"},
                             {"deb", "https://updates.example.org/calendar/updates/v1/pkg/app.deb"}}));
  // The same envelope from another place: the relative address now follows the loopback feed, and
  // its plain http is allowed there.
  auto loopback = update::verify_envelope(e.dump(), "http://127.0.0.1:8080/v1/feed.json", key.table());
  ASSERT_TRUE(loopback);
  EXPECT_EQ(loopback->urls.at("deb"), "http://127.0.0.1:8080/v1/pkg/app.deb");
  // A text where an object belongs counts as no addresses at all, and the feed is still accepted.
  e["urls"] = "nothing";
  EXPECT_TRUE(update::verify_envelope(e.dump(), kFeed, key.table())->urls.empty());
}

TEST(Addresses, OnlyHttpsAndLoopbackHttp) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://updates.example.org/feed.json", true},
      {"https://127.0.0.1/feed.json", true},
      {"http://127.0.0.1:8080/feed.json", true},
      {"http://localhost/feed.json", true},
      {"http://LOCALHOST/feed.json", true},
      {"http://example.org/feed.json", false},
      {"http://127.0.0.2/feed.json", false},
      {"http://[::1]/feed.json", false},
      {"ftp://127.0.0.1/feed.json", false},
      {"file:///etc/passwd", false},
      {"ws://localhost/feed", false},
      {"updates.example.org/feed.json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(update::url_allowed(c.url), c.allowed);
  }
}

TEST(Versions, ComparedAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering order;
  };
  // Parts are compared as numbers, so 11 is greater than 9, and missing parts count as 0.
  // Everything from a hyphen on is ignored, which makes a beta equal to its release. A part that
  // cannot be read counts as 0: "V1" does, as does " 2" with its space, and so does
  // 99999999999999999999, which is too large for 64 bits; that row therefore compares 0.1 with
  // 0.1. A leading plus sign is accepted.
  const Case cases[] = {
      {"0.1.11", "0.1.9", std::strong_ordering::greater},
      {"0.1.11-hotfix", "0.1.11", std::strong_ordering::equal},
      {"0.2", "0.1.99", std::strong_ordering::greater},
      {"1.0", "1.0.0", std::strong_ordering::equal},
      {"V1.0", "0.0", std::strong_ordering::equal},
      {"1.2.0-beta.1", "1.2.0", std::strong_ordering::equal},
      {"+1.0", "1", std::strong_ordering::equal},
      {"1. 2", "1.0", std::strong_ordering::equal},
      {"99999999999999999999.1", "0.1", std::strong_ordering::equal},
      {"0.1.10", "0.1.11", std::strong_ordering::less},
      {"", "0", std::strong_ordering::equal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(update::compare_versions(c.a, c.b), c.order);
  }
}

TEST(Notes, ChosenForTheLanguage) {
  using Notes = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Notes notes;
    const char* lang;
    std::optional<std::string> chosen;
  };
  // An exact match comes first, with "_" read as "-". Plain "es" then prefers es-ES, and after it
  // the first regional entry in the map's order, where "es-419" stands before "es-MX" because
  // digits sort before letters. English is the last resort. With no English either there is no
  // note: "fr" is not given the German text.
  const Case cases[] = {
      {"es takes the first es-* in key order", {{"en", "E"}, {"es-419", "L"}, {"es-MX", "M"}}, "es", "L"},
      {"es is es-ES first", {{"es-419", "L"}, {"es-ES", "S"}}, "es", "S"},
      {"pt_BR is pt-BR", {{"en", "E"}, {"pt-BR", "B"}}, "pt_BR", "B"},
      {"exact wins", {{"de", "D"}, {"de-AT", "A"}}, "de-AT", "A"},
      {"fr with only de", {{"de", "D"}}, "fr", std::nullopt},
      {"fr falls back to en", {{"de", "D"}, {"en", "E"}}, "fr", "E"},
      {"the empty language gives en", {{"de", "D"}, {"en", "E"}}, "", "E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(update::notes_for(c.notes, c.lang), c.chosen);
  }
}

TEST(Packages, OnlyKindsThatDownloadAndHaveBothEntries) {
  update::UpdateManifest m;
  // Each kind lacks something different: "deb" has a download and an address, "rpm" has no
  // address, "appimage" has no download. "flatpak" has both and is still refused, so the kind
  // itself decides as well.
  m.downloads = {{"deb", {"ab", 1}}, {"flatpak", {"ab", 1}}, {"rpm", {"ab", 1}}};
  m.urls = {{"deb", "https://x/a.deb"}, {"flatpak", "https://x/a"}, {"appimage", "https://x/a"}};
  EXPECT_EQ(update::select_package("deb", m), "deb");
  EXPECT_EQ(update::select_package("flatpak", m), std::nullopt);
  EXPECT_EQ(update::select_package("rpm", m), std::nullopt);       // no address
  EXPECT_EQ(update::select_package("appimage", m), std::nullopt);  // no download
  EXPECT_EQ(update::select_package("msix", m), std::nullopt);
  EXPECT_EQ(update::select_package(std::nullopt, m), std::nullopt);
}

class Fetch : public ::testing::Test {
 protected:
  update_test::FeedServer server;
};

TEST_F(Fetch, ServedFeedAndStatusFailures) {
  // Not a complete envelope, yet it comes back unchanged: the transfer checks address, status and
  // size, and leaves the content to verify_envelope().
  server.serve("{\"format\":1}");
  auto body = update::fetch_feed(server.url());
  ASSERT_TRUE(body) << body.error().full_text();
  EXPECT_EQ(*body, "{\"format\":1}");
  server.serve("gone", 404);
  EXPECT_EQ(update::fetch_feed(server.url()).error().full_text(), "HTTP 404 Not Found");
}

TEST_F(Fetch, SendsOnlyTheUserAgent) {
  std::string agent;
  server.stand_in().server().Get("/agent", [&](const httplib::Request& req, httplib::Response& res) {
    // Copied out by reference. The handler has run by the time fetch_feed() returns with the
    // answer, so the value is there for the comparison.
    agent = req.get_header_value("User-Agent");
    res.set_content("{}", "application/json");
  });
  ASSERT_TRUE(update::fetch_feed(server.url("/agent")));
  EXPECT_EQ(agent, "ZumbrelCalendar/0.1.11");
}

TEST_F(Fetch, StopsAtTheLimitPlusOneByte) {
  std::size_t sent = 0;
  server.stand_in().server().Get("/huge", [&](const httplib::Request&, httplib::Response& res) {
    // An endless body: the client must stop, not the server.
    res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      static const std::string chunk(16'384, ' ');
      sent += chunk.size();
      // The 64 MiB bound lets the test end even if the client kept on reading. Otherwise the write
      // fails once the client has closed the connection, and returning false stops the provider.
      return sent < 64 * 1024 * 1024 && sink.write(chunk.data(), chunk.size());
    });
  });
  EXPECT_EQ(update::fetch_feed(server.url("/huge")).error().full_text(), "canal demasiado grande");
  // A body of exactly the limit passes and one byte more fails, the same bound that
  // verify_envelope() keeps. The client therefore has to notice the first byte past the limit to
  // tell the two apart.
  server.serve(std::string(update::kMaxEnvelopeBytes, ' '));
  EXPECT_EQ(update::fetch_feed(server.url())->size(), update::kMaxEnvelopeBytes);
  server.serve(std::string(update::kMaxEnvelopeBytes + 1, ' '));
  EXPECT_EQ(update::fetch_feed(server.url()).error().full_text(), "canal demasiado grande");
}

TEST_F(Fetch, StalledAnswerEndsAtTheTimeOut) {
  server.stand_in().stall("/stall");
  // Half a second in place of the default keeps the test short; the other settings stay as they
  // are.
  auto body = update::fetch_feed(server.url("/stall"), {.total_timeout_ms = 500});
  ASSERT_FALSE(body);
  // Leaves out the first letter, so "Timed out" and "timed out" both match, wherever the library
  // puts the words.
  EXPECT_NE(body.error().full_text().find("imed out"), std::string::npos) << body.error().full_text();
}

TEST_F(Fetch, RedirectsOnlyToAllowedAddresses) {
  server.serve("{\"ok\":1}");
  auto& http = server.stand_in().server();
  // A relative target: it is resolved against the server's own address and leads to the feed
  // served above.
  http.Get("/moved", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/feed.json"); });
  http.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1/feed.json");
  });
  http.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
  http.Get("/to-plain-http", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://example.org/feed.json");
  });
  // Redirects to itself for ever, so the limit on redirects has to end it.
  http.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });

  EXPECT_EQ(*update::fetch_feed(server.url("/moved")), "{\"ok\":1}");
  // The refusal names the target of the redirect and not the address asked for, which tells the
  // reader where the server wanted to send the client.
  EXPECT_EQ(update::fetch_feed(server.url("/to-ftp")).error().full_text(),
            "dirección no permitida: ftp://127.0.0.1/feed.json");
  EXPECT_EQ(update::fetch_feed(server.url("/to-file")).error().full_text(), "dirección no permitida: file:///etc/passwd");
  EXPECT_EQ(update::fetch_feed(server.url("/to-plain-http")).error().full_text(),
            "dirección no permitida: http://example.org/feed.json");
  // When the redirects run out, the last answer is treated like any other status that is not a
  // success, so the text is that of the 302 itself.
  EXPECT_EQ(update::fetch_feed(server.url("/loop")).error().full_text(), "HTTP 302 Found");
  // The first address obeys the same rule as a redirect's target and gives the same text.
  EXPECT_EQ(update::fetch_feed("http://example.org/feed.json").error().full_text(),
            "dirección no permitida: http://example.org/feed.json");
}

}  // namespace
