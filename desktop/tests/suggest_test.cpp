// The suggestion client's own rules, without a service: the check of a
// request, the record it becomes, the identifier and the system text, the
// outbox file's two forms, and what each answer of the service means.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "env_scope.h"
#include "suggest/outbox.h"
#include "suggest/post.h"
#include "suggest/request.h"
#include "temp_dir.h"

namespace {

using nlohmann::json;
using suggest::PostOutcome;
using suggest::SuggestReq;

// Follows a suggestion through the functions that handle it, with literal inputs and no posting.
// read_request turns JSON into a SuggestReq, validate judges it and make_pending makes the record
// that is stored. outbox_text and parse_outbox are the two directions of the file's text, which
// write_outbox and read_outbox put on disk and fetch. post_body, outcome_of and post_url settle
// what is sent, what an answer does to the record and where it goes. Many tests are tables whose
// SCOPED_TRACE names the failing row, with long inputs at the limits built by repeating a piece.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Uses a valid kind, so a refusal in the cases comes from the text or the e-mail.
SuggestReq idea(std::string text, std::optional<std::string> email = std::nullopt) {
  return SuggestReq{"sugerencia", std::move(text), std::move(email), "en"};
}

// An empty optional means accepted. The checks run in the order kind, text, e-mail and stop at the
// first failure: kind "idea" with an empty text gives "bad_kind", not "too_short".
TEST(SuggestValidate, RefusesWithTheFirstFailure) {
  struct Case {
    const char* name;
    SuggestReq req;
    std::optional<std::string> refused;
  };
  const std::string local64 = repeat("a", 64);
  // The text is measured in characters after trimming: 4000 euro signs are 12000 bytes and pass,
  // while two accented letters between a no-break and an ideographic space are too short. An
  // address may have 254 bytes: "a@", 249 letters and ".org" make 2 + 249 + 4 = 255 and are
  // refused, one letter less is accepted. The part before the @ may have 64.
  const Case cases[] = {
      {"an idea", idea("abc"), std::nullopt},
      {"a fault", {"fallo", "it broke", std::nullopt, ""}, std::nullopt},
      {"kind in other case", {"Sugerencia", "abc", std::nullopt, ""}, "bad_kind"},
      {"kind with a blank", {"fallo ", "abc", std::nullopt, ""}, "bad_kind"},
      {"kind checked before text", {"idea", "", std::nullopt, ""}, "bad_kind"},
      {"two characters in blanks", idea("  ab \n"), "too_short"},
      {"three characters", idea(" abc "), std::nullopt},
      {"two wide characters and a no-break space", idea("\u00A0ñé\u3000"), "too_short"},
      {"4000 three-byte characters", idea(repeat("€", 4000)), std::nullopt},
      {"4001 characters", idea(repeat("€", 4001)), "too_long"},
      {"text checked before e-mail", idea("ab", "bad"), "too_short"},
      {"blank e-mail is none", idea("abc", "  \t "), std::nullopt},
      {"plain address", idea("abc", " me@example.org "), std::nullopt},
      {"64 bytes before @", idea("abc", local64 + "@example.org"), std::nullopt},
      {"65 bytes before @", idea("abc", local64 + "a@example.org"), "bad_email"},
      {"@ first", idea("abc", "@example.org"), "bad_email"},
      {"no @", idea("abc", "example.org"), "bad_email"},
      {"255 bytes", idea("abc", "a@" + repeat("b", 249) + ".org"), "bad_email"},
      {"254 bytes", idea("abc", "a@" + repeat("b", 248) + ".org"), std::nullopt},
      {"no dot after @", idea("abc", "me.you@example"), "bad_email"},
      {"dot right after @", idea("abc", "me@.example.org"), "bad_email"},
      {"ends with a dot", idea("abc", "me@example.org."), "bad_email"},
      {"blank inside", idea("abc", "me @example.org"), "bad_email"},
      {"no-break space inside", idea("abc", "me\u00A0x@example.org"), "bad_email"},
      {"comma", idea("abc", "me,you@example.org"), "bad_email"},
      {"angle bracket", idea("abc", "<me@example.org>"), "bad_email"},
      {"second @ after the first", idea("abc", "me@b@example.org"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(suggest::validate(c.req), c.refused);
  }
}

TEST(SuggestRequest, ReadsThePagesObject) {
  // Reading checks the shape alone: a text of one character passes here, though validate would
  // refuse it as too short. Unknown keys such as extra are ignored.
  auto full = suggest::read_request(json{{"kind", "fallo"}, {"text", "x"}, {"email", "a@b.c"}, {"lang", "es-ES"},
                                         {"extra", 1}});
  ASSERT_TRUE(full) << full.error().full_text();
  EXPECT_EQ(full->kind, "fallo");
  EXPECT_EQ(full->email, "a@b.c");
  EXPECT_EQ(full->lang, "es-ES");

  auto bare = suggest::read_request(json{{"text", "x"}, {"kind", "sugerencia"}, {"email", nullptr}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->email, std::nullopt);
  EXPECT_EQ(bare->lang, "");

  // lang differs from email: leaving it out gives "", but a null is refused, while email may be
  // null or missing.
  for (const json& bad : {json{{"text", "x"}}, json{{"kind", "fallo"}}, json{{"kind", 1}, {"text", "x"}},
                          json{{"kind", "fallo"}, {"text", "x"}, {"email", 5}},
                          json{{"kind", "fallo"}, {"text", "x"}, {"lang", nullptr}}, json::array()}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(suggest::read_request(bad));
  }
}

TEST(SuggestRequest, BecomesATrimmedCutRecord) {
  EnvScope env;
  env.set("ZENT_SUGGEST_TEST", "1");
  // The e-mail holds nothing but blanks, a no-break space among them, and becomes none. The inputs
  // of 20 and 40 characters show that idioma is cut to 12 and version to 32.
  SuggestReq req{"fallo", "  it broke\n", std::string(" \u00A0 "), repeat("l", 20)};
  const auto record = suggest::make_pending(req, repeat("9", 40));
  EXPECT_EQ(record.tipo, "fallo");
  EXPECT_EQ(record.texto, "it broke");
  EXPECT_EQ(record.correo, std::nullopt);
  EXPECT_EQ(record.idioma, repeat("l", 12));
  EXPECT_EQ(record.version, repeat("9", 32));
  EXPECT_TRUE(record.prueba);
  EXPECT_EQ(record.so, suggest::os_text());
  EXPECT_LE(record.at, suggest::now_ms());

  // It is not enough that the variable is set: "1" marks the record as prueba and "yes" does not.
  env.set("ZENT_SUGGEST_TEST", "yes");
  req.email = " me@example.org ";
  const auto second = suggest::make_pending(req, "0.1.11");
  EXPECT_FALSE(second.prueba);
  EXPECT_EQ(second.correo, "me@example.org");
  EXPECT_NE(second.id, record.id);
}

TEST(SuggestRequest, IdentifiersAre32FreshHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = suggest::new_id();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);  // the same millisecond still gives new keys
}

TEST(SuggestRequest, SystemTextFromOsRelease) {
  // Takes the suffix from the function itself, so the cases hold on other processors too: "X
  // (x86_64)" without its first two characters is "(x86_64)".
  const std::string arch = suggest::os_text_from(std::string("PRETTY_NAME=X")).substr(2);  // "(x86_64)"
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string text;
  };
  // Without a usable line the name falls back to "Linux", but an empty value counts as found and
  // leaves just the blank before the suffix. The cut applies to the joined text: 70 letters, a
  // blank and the suffix shrink to 60 letters, and the suffix is lost. It counts characters, as ñ
  // takes two bytes.
  const Case cases[] = {
      {"unreadable", std::nullopt, "Linux " + arch},
      {"not UTF-8", std::string("PRETTY_NAME=\xff\n"), "Linux " + arch},
      {"no such line", std::string("NAME=Debian\n"), "Linux " + arch},
      {"quoted, CRLF", std::string("NAME=x\r\nPRETTY_NAME=\"Debian GNU/Linux 12\"\r\nID=debian\r\n"),
       "Debian GNU/Linux 12 " + arch},
      {"every outer quote, single quotes kept", std::string("PRETTY_NAME=\"\"'Arch'\"\n"), "'Arch' " + arch},
      {"a line beginning with a blank does not count", std::string(" PRETTY_NAME=No\nPRETTY_NAME=Yes"),
       "Yes " + arch},
      {"the first line counts", std::string("PRETTY_NAME=One\nPRETTY_NAME=Two\n"), "One " + arch},
      {"empty value", std::string("PRETTY_NAME=\n"), " " + arch},
      {"long name cut to 60", std::string("PRETTY_NAME=" + repeat("ñ", 70)), repeat("ñ", 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(suggest::os_text_from(c.file), c.text);
  }
#if defined(__x86_64__)
  EXPECT_EQ(arch, "(x86_64)");
#endif
}

// Everything but id and correo is fixed, so the expected texts below can be written out in full.
suggest::Pending record(std::string id, std::optional<std::string> correo = std::nullopt) {
  return suggest::Pending{std::move(id), "sugerencia", "0.1.11", "Más vistas", std::move(correo), "es-ES",
                          "Debian (x86_64)", false, 1700000000000};
}

TEST(SuggestOutbox, WrittenFormInFieldOrder) {
  // Fields keep the record's own order, and a missing correo leaves its key out altogether, unlike
  // post_body, which writes null. No line break follows the closing bracket.
  EXPECT_EQ(suggest::outbox_text({record("a1", "me@example.org"), record("b2")}),
            "[\n"
            "  {\n"
            "    \"id\": \"a1\",\n"
            "    \"tipo\": \"sugerencia\",\n"
            "    \"version\": \"0.1.11\",\n"
            "    \"texto\": \"Más vistas\",\n"
            "    \"correo\": \"me@example.org\",\n"
            "    \"idioma\": \"es-ES\",\n"
            "    \"so\": \"Debian (x86_64)\",\n"
            "    \"prueba\": false,\n"
            "    \"at\": 1700000000000\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"b2\",\n"
            "    \"tipo\": \"sugerencia\",\n"
            "    \"version\": \"0.1.11\",\n"
            "    \"texto\": \"Más vistas\",\n"
            "    \"idioma\": \"es-ES\",\n"
            "    \"so\": \"Debian (x86_64)\",\n"
            "    \"prueba\": false,\n"
            "    \"at\": 1700000000000\n"
            "  }\n"
            "]");
}

TEST(SuggestOutbox, ReadFormToleratesOrderExtrasAndDefaults) {
  // The first entry leaves out prueba, which then reads as false, and its null correo reads as
  // none. Keys in another order and the unknown extra do no harm.
  const auto read = suggest::parse_outbox(
      R"([{"at":5,"so":"s","idioma":"","texto":"t","version":"v","tipo":"fallo","id":"x","extra":[1],"correo":null},
          {"id":"y","tipo":"fallo","version":"v","texto":"t","idioma":"","so":"s","at":6,"prueba":true,"correo":"m@x.y"}])");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].id, "x");
  EXPECT_EQ((*read)[0].correo, std::nullopt);
  EXPECT_FALSE((*read)[0].prueba);
  EXPECT_EQ((*read)[0].at, 5u);
  EXPECT_TRUE((*read)[1].prueba);
  EXPECT_EQ((*read)[1].correo, "m@x.y");
  // What it writes, it reads back the same.
  const std::vector<suggest::Pending> both = {record("a", "m@x.y"), record("b")};
  EXPECT_EQ(suggest::parse_outbox(suggest::outbox_text(both)), both);
}

TEST(SuggestOutbox, AnUnreadableFileCountsAsEmpty) {
  // Reads well on its own, as the last check proves, so a case built from it fails for the one
  // thing it changes. Cutting its last character, the closing brace, makes room for a further key.
  const std::string good = R"({"id":"x","tipo":"fallo","version":"v","texto":"t","idioma":"","so":"s","at":5})";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"not UTF-8", "[" + good.substr(0, good.size() - 1) + ",\"z\":\"\xff\"}]"},
      {"not an array", good},
      {"an array of texts", R"(["x"])"},
      {"a required key missing", R"([{"id":"x","tipo":"fallo","version":"v","texto":"t","idioma":"","so":"s"}])"},
      {"a key twice", "[" + good.substr(0, good.size() - 1) + R"(,"id":"y"}])"},
      {"a text where a number goes", R"([{"id":"x","tipo":"fallo","version":"v","texto":"t","idioma":"","so":"s","at":"5"}])"},
      {"a negative time", R"([{"id":"x","tipo":"fallo","version":"v","texto":"t","idioma":"","so":"s","at":-5}])"},
      {"prueba not a boolean", "[" + good.substr(0, good.size() - 1) + R"(,"prueba":1}])"},
      {"text after the array", "[" + good + "] x"},
      {"truncated", "[" + good},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(suggest::parse_outbox(c.text), std::nullopt);
  }
  // Blanks and line breaks around the array are allowed; other text after it is not.
  EXPECT_TRUE(suggest::parse_outbox("  [" + good + "]\n "));
}

TEST(SuggestOutbox, WritesPrivatelyThroughTheTemporaryAndDeletesWhenEmpty) {
  TempDir dir;
  const auto target = suggest::outbox_path(dir.path());
  EXPECT_EQ(target, dir.path() / "suggestions" / "outbox.json");
  ASSERT_TRUE(suggest::write_outbox(dir.path(), {record("a")}));
  struct stat file {};
  ASSERT_EQ(::stat(target.c_str(), &file), 0);
  // The file is for its owner alone to read and write; the folder must give group and others no
  // permission bit at all.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  struct stat folder {};
  ASSERT_EQ(::stat(target.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0077, 0u);
  EXPECT_FALSE(std::filesystem::exists(target.parent_path() / "outbox.tmp"));
  EXPECT_EQ(suggest::read_outbox(dir.path()), std::vector{record("a")});

  // An empty list deletes the file instead of writing "[]".
  ASSERT_TRUE(suggest::write_outbox(dir.path(), {}));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(suggest::write_outbox(dir.path(), {}));  // already gone: still a success
  EXPECT_TRUE(suggest::read_outbox(dir.path()).empty());
}

TEST(SuggestOutbox, AFailedWriteSaysWhyAndLeavesTheFile) {
  TempDir dir;
  ASSERT_TRUE(suggest::write_outbox(dir.path(), {record("a")}));
  // A folder where the temporary file must go: the write cannot happen.
  std::filesystem::create_directory(dir.path() / "suggestions" / "outbox.tmp");
  auto failed = suggest::write_outbox(dir.path(), {record("a"), record("b")});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("outbox.tmp"), std::string::npos) << failed.error();
  // The new list goes to outbox.tmp first, so a failure there comes before outbox.json is touched
  // and the old record is still whole.
  EXPECT_EQ(suggest::read_outbox(dir.path()), std::vector{record("a")});
}

TEST(SuggestPost, BodyIsCompactWithKeysInByteOrder) {
  // The body gains app and leaves out at, and a missing correo is sent as null. The x in the raw
  // string's delimiter is needed because the body itself holds )" after x86_64, which would end a
  // plain raw string.
  EXPECT_EQ(suggest::post_body(record("a1")),
            R"x({"app":"calendar","correo":null,"id":"a1","idioma":"es-ES","prueba":false,)x"
            R"x("so":"Debian (x86_64)","texto":"Más vistas","tipo":"sugerencia","version":"0.1.11"})x");
  EXPECT_NE(suggest::post_body(record("a1", "m@x.y")).find(R"("correo":"m@x.y")"), std::string::npos);
}

TEST(SuggestPost, EachStatusMeansSentRetryOrDropped) {
  struct Case {
    suggest::SendResult result;
    PostOutcome outcome;
  };
  // Of the 2xx codes here, 200 and 201 count as sent, while 202 and 204 are dropped like 301 or
  // 404. 408, 429 and the codes from 500 to 599 keep the record for another try, as does a request
  // that got no status; 600 lies just outside that range.
  const Case cases[] = {
      {200, PostOutcome::sent},    {201, PostOutcome::sent},    {202, PostOutcome::dropped},
      {204, PostOutcome::dropped}, {100, PostOutcome::dropped}, {301, PostOutcome::dropped},
      {400, PostOutcome::dropped}, {404, PostOutcome::dropped}, {408, PostOutcome::retry},
      {429, PostOutcome::retry},   {500, PostOutcome::retry},   {503, PostOutcome::retry},
      {599, PostOutcome::retry},   {600, PostOutcome::dropped},
      {tl::unexpected(std::string("Connection refused")), PostOutcome::retry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result ? std::to_string(*c.result) : c.result.error());
    EXPECT_EQ(suggest::outcome_of(c.result), c.outcome);
  }
}

TEST(SuggestPost, OnlyAllowedOverridesReplaceTheBuiltInAddress) {
  const std::string builtin = "https://feedback.example/api/app/v1/sugerencias";
  struct Case {
    const char* name;
    const char* value;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"unset", nullptr, builtin},
      {"https", "https://other.example/x", "https://other.example/x"},
      {"loopback with a port", "http://127.0.0.1:8080/s", "http://127.0.0.1:8080/s"},
      {"localhost with a port", "http://localhost:9/s", "http://localhost:9/s"},
      {"localhost without a port", "http://localhost/s", builtin},
      {"upper-case scheme", "HTTPS://other.example/x", builtin},
      {"plain http elsewhere", "http://other.example:80/x", builtin},
      {"not UTF-8", "https://\xff.example", builtin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(suggest::post_url(c.value, "https://feedback.example"), c.url);
  }
  // A build without an address has none but the override.
  EXPECT_EQ(suggest::post_url(nullptr, ""), std::nullopt);
  EXPECT_EQ(suggest::post_url("http://localhost:9/s", ""), "http://localhost:9/s");
}

}  // namespace
