/*
 * Checks requests and replies as text: what the parsers refuse and with which error, what they
 * normalise, and the exact bytes that the writers produce. Most refusals are tables that compare
 * the whole Error, so both the wording and the order of the checks are fixed here. Other tests
 * write a value and parse it again, since whatever one side sends the other must be able to read.
 * The last test covers how a bus name is formed from an app id.
 */
#include "message.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apps.h"

namespace suite::link {
namespace {

using nlohmann::json;

// A request text for calendar.respond (whose payload is never judged) with
// the given extra members after `v`.
std::string respond_text(std::string_view payload = R"({})") {
  // The payload goes in as raw text, so a test can pass null, an array or broken JSON.
  return fmt::format(R"({{"v":1,"id":"req-0001","from":"mail","action":"calendar.respond","payload":{}}})", payload);
}

Error parse_error(std::string_view text) {
  auto parsed = Message::parse(text);
  EXPECT_FALSE(parsed.has_value()) << text;
  return parsed ? Error::io("parsed") : parsed.error();
}

TEST(LinkMessage, SizeLimitCountsBytesBeforeParsing) {
  std::string text = respond_text();
  // Pads the request to exactly 262,144 bytes, the largest size accepted. The single space added
  // below makes it 262,145, the number that the error must carry.
  text.append(kMaxTextBytes - text.size(), ' ');  // trailing whitespace is allowed
  EXPECT_TRUE(Message::parse(text).has_value());

  text += ' ';
  EXPECT_EQ(parse_error(text), Error::too_big(262145));
  // Oversized garbage is refused as too big, not as bad JSON.
  EXPECT_EQ(parse_error(std::string(300'000, '[')), Error::too_big(300000));
}

TEST(LinkMessage, RefusalsInTheOrderOfTheChecks) {
  // The version is judged before anything else, so a newer message is refused as such even with
  // unknown keys and no id. 4294967297 is 2^32 + 1: cut to 32 bits it would become 1 and pass, so
  // it must be reported as 4294967295, the largest 32-bit value. Unknown and missing fields come
  // next, then the id, the sender, the action and the payload.
  const struct {
    const char* name;
    std::string text;
    Error error;
  } cases[] = {
      {"newer version with unknown keys and no id", R"({"v":2,"what":true,"from":"mail"})",
       Error::unsupported_version(2)},
      {"version past 32 bits", R"({"v":4294967297,"id":"req-0001"})", Error::unsupported_version(4294967295)},
      {"no v", R"({"id":"req-0001","from":"mail","action":"app.open"})", Error::bad_json("falta v")},
      {"v as float", R"({"v":1.0,"id":"req-0001","from":"mail","action":"app.open"})", Error::bad_json("falta v")},
      {"v as text", R"({"v":"1","id":"req-0001","from":"mail","action":"app.open"})", Error::bad_json("falta v")},
      {"negative v", R"({"v":-1})", Error::bad_json("falta v")},
      {"array", R"([1,"req-0001","mail","app.open"])", Error::bad_json("falta v")},
      {"extra key", R"({"v":1,"id":"req-0001","from":"mail","action":"app.open","extra":1})",
       Error::bad_json("unknown field `extra`, expected one of `v`, `id`, `from`, `action`, `payload`")},
      {"no action", R"({"v":1,"id":"req-0001","from":"mail"})", Error::bad_json("missing field `action`")},
      {"id not a string", R"({"v":1,"id":12345678,"from":"mail","action":"app.open"})",
       Error::bad_json("invalid type: integer `12345678`, expected a string")},
      {"id of 7", R"({"v":1,"id":"abcdefg","from":"mail","action":"app.open"})", Error::bad_id()},
      {"id of 65", fmt::format(R"({{"v":1,"id":"{}","from":"mail","action":"app.open"}})", std::string(65, 'a')),
       Error::bad_id()},
      {"id with _", R"({"v":1,"id":"req_0001","from":"mail","action":"app.open"})", Error::bad_id()},
      {"id with é", R"({"v":1,"id":"req-é001","from":"mail","action":"app.open"})", Error::bad_id()},
      {"unknown sender", R"({"v":1,"id":"req-0001","from":"*","action":"app.open"})", Error::unknown_app("*")},
      {"unknown action", R"({"v":1,"id":"req-0001","from":"mail","action":"calendar.delete"})",
       Error::unknown_action("calendar.delete")},
      {"null payload", respond_text("null"), Error::bad_payload("payload debe ser un objeto")},
      {"array payload", respond_text("[]"), Error::bad_payload("payload debe ser un objeto")},
      {"text payload", respond_text(R"("x")"), Error::bad_payload("payload debe ser un objeto")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_error(c.text), c.error);
  }
}

TEST(LinkMessage, ReaderRefusesMalformedText) {
  // The reader's own wording is free; the kind is not.
  const std::string cases[] = {
      "",
      respond_text() + " x",
      respond_text("{\"a\":\"\x01\"}"),  // a raw control character in a string
      R"({"v":1,"id":"req-0001","from":"mail","action":"calendar.respond","payload":{"a":")"
      "\xc3\x28"
      R"("}})",
      respond_text(R"({"a":1e400})"),
  };
  // Besides the empty text, the trailing text and the raw control character, the cases hold 0xc3
  // followed by 0x28, which is no continuation byte in UTF-8, and 1e400, which is too large for a
  // double.
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_error(text).kind(), ErrorKind::bad_json);
  }
}

TEST(LinkMessage, NestingIsBoundedAt127Levels) {
  // The message object and its payload are two levels; the rest are arrays.
  auto nested = [](int arrays) {
    return respond_text(fmt::format(R"({{"a":{}{}}})", std::string(arrays, '['), std::string(arrays, ']')));
  };
  // 125 arrays plus the two objects make 127 levels, which is accepted; one more array makes 128,
  // which is refused.
  EXPECT_TRUE(Message::parse(nested(125)).has_value());
  EXPECT_EQ(parse_error(nested(126)).kind(), ErrorKind::bad_json);
}

TEST(LinkMessage, RefusalsQuoteLongValuesShortened) {
  // A value as long as the limit allows, quoted in a refusal: the reply that
  // carries the refusal must still be readable by the sender.
  std::string escaped;
  while (escaped.size() < 240'000) escaped += "\\u0001";
  // Ends right before the action's value, so each text below supplies its own action and payload.
  // The long part is 240,000 bytes, which keeps the whole under the size limit; otherwise the
  // texts would be refused as too big and nothing would be quoted.
  const std::string start = R"({"v":1,"id":"req-0001","from":"mail","action":)";
  const std::string texts[] = {
      start + R"("calendar.create","payload":{"title":"T","start":"2024-05-01","all_day":")" + escaped + R"("}})",
      start + R"("app.open","payload":{")" + std::string(240'000, 'k') + R"(":1}})",
      start + R"("app.open","payload":{"link":")" + std::string(240'000, 'k') + "\xff\"}}",
      start + R"("app.open","payload":{"link":")" + escaped + "\\x\"}}",
  };
  for (const auto& text : texts) {
    auto parsed = Message::parse(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_LT(parsed.error().fmt().size(), 400u) << parsed.error().fmt().substr(0, 400);
    // Sends the refusal the way a receiver would, inside a reply, which must stay within what
    // Reply::parse accepts.
    const std::string reply = Reply::failure("req-0001", parsed.error()).to_json();
    EXPECT_TRUE(Reply::parse(reply).has_value());
  }
}

TEST(LinkMessage, ParsedRequestsComeOutNormalised) {
  auto m = Message::parse(
      R"({"v":1,"id":"first-id","from":"com.ostrelsystems.app.mail","action":"calendar.respond","id":"second-id"})");
  ASSERT_TRUE(m.has_value()) << m.error().fmt();
  // The long form of the sender is reduced to the short app id, the form that the rest of the code
  // compares.
  EXPECT_EQ(m->from, "mail");
  EXPECT_EQ(m->id, "second-id");          // a repeated key counts with its last value
  EXPECT_EQ(m->payload, json::object());  // no payload is an empty one
}

TEST(LinkMessage, CreatedIdsAreVersion4Uuids) {
  const Message a = Message::create("calendar", "note.create", json{{"title", "x"}});
  const Message b = Message::create("calendar", "note.create", json{{"title", "x"}});
  EXPECT_NE(a.id, b.id);
  ASSERT_EQ(a.id.size(), 36u);
  EXPECT_TRUE(id_ok(a.id));
  // The text form is 8-4-4-4-12 hex digits, which puts the hyphens at these indexes. Index 14
  // holds the version digit, and index 19 is limited to 8, 9, a or b because the top two bits of
  // that digit are fixed at 10.
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a.id[i], '-');
  EXPECT_EQ(a.id[14], '4');
  EXPECT_NE(std::string("89ab").find(a.id[19]), std::string::npos);
  EXPECT_EQ(a.id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_EQ(a.v, 1u);
  // Not only the id but the whole created message must pass the checks of its target.
  EXPECT_TRUE(a.check_target("note").has_value());
}

TEST(LinkMessage, TargetChecks) {
  const Message m = Message::create("calendar", "note.create", json{{"title", "x"}});
  // The action exists, but calendar is its sender and does not serve it. The target must also be a
  // short app id: the long form that parse accepts in from is unknown here.
  EXPECT_EQ(m.check_target("calendar").error(), Error::not_served("note.create"));
  EXPECT_EQ(m.check_target("com.ostrelsystems.app.calendar").error(),
            Error::unknown_app("com.ostrelsystems.app.calendar"));
  // Rows without actions take nothing, not even app.open.
  EXPECT_EQ(Message::create("calendar", "app.open", json::object()).check_target("files").error(),
            Error::not_served("app.open"));
  // The message's own checks come first.
  Message bad = m;
  // Note serves this action, so the id is the only thing left to refuse.
  bad.id = "short";
  EXPECT_EQ(bad.check_target("note").error(), Error::bad_id());
}

TEST(LinkMessage, WritingIsCompactWithSortedPayloadKeys) {
  Message m{1, "req-0001", "calendar", "note.create",
            json{{"title", "Día/1"},
                 {"source", {{"link", "zentcal://x"}, {"kind", "event"}}},
                 {"body_md", "a\"\\\n\t\b\f\r\x01\x1f\x7f"}}};
  EXPECT_EQ(m.to_json(), R"({"v":1,"id":"req-0001","from":"calendar","action":"note.create","payload":)"
                         R"({"body_md":"a\"\\\n\t\b\f\r\u0001\u001f)"
                         "\x7f"
                         R"(","source":{"kind":"event","link":"zentcal://x"},"title":"Día/1"}})");
  auto back = Message::parse(m.to_json());
  ASSERT_TRUE(back.has_value()) << back.error().fmt();
  EXPECT_EQ(*back, m);
}

TEST(LinkMessage, WritingOrdersKeysByBytesAndNeverFails) {
  // By bytes, Z (0x5a) comes before z (0x7a), and é comes last because its UTF-8 form starts with
  // 0xc3. Sorting that ignored case or followed a language would give another order.
  Message m{1, "req-0001", "calendar", "calendar.respond", json{{"é", 1}, {"z", 2}, {"Z", {{"b", 1}, {"a", 2}}}}};
  EXPECT_EQ(m.to_json(), R"({"v":1,"id":"req-0001","from":"calendar","action":"calendar.respond","payload":)"
                         R"({"Z":{"a":2,"b":1},"z":2,"é":1}})");
  // A value built in code may hold bytes no reader would let in; writing
  // still succeeds and the text stays valid UTF-8.
  m.payload = json{{"t",
                    "a\xff"
                    "b"}};
  // The lone 0xff is replaced by U+FFFD, written as ef bf bd. The literal is broken before b
  // because b is a hex digit and would be read as part of the escape.
  EXPECT_NE(m.to_json().find("a\xef\xbf\xbd"
                             "b"),
            std::string::npos);
  EXPECT_TRUE(Message::parse(m.to_json()).has_value());
}

TEST(LinkReply, WritingFollowsDeclaredOrder) {
  EXPECT_EQ(Reply::failure("req-0001", Error::disabled()).to_json(),
            R"({"v":1,"re":"req-0001","ok":false,"error":{"code":"disabled","msg":"apagado en la app"}})");
  // An empty re is allowed, so a refusal can still be sent when no request id is known.
  EXPECT_EQ(Reply::failure("", Error::unknown_app("dock")).error->msg, "app desconocida: dock");
  EXPECT_EQ(Reply::success("req-0001", json{{"shown", true}}).to_json(),
            R"({"v":1,"re":"req-0001","ok":true,"result":{"shown":true}})");
  // An empty msg is left out of the text, and reading puts it back as empty, as the next test
  // shows.
  Reply bare{1, "r", false, std::nullopt, ErrorBody{"io", ""}};
  EXPECT_EQ(bare.to_json(), R"({"v":1,"re":"r","ok":false,"error":{"code":"io"}})");
}

TEST(LinkReply, Reading) {
  // Success needs no result. A null result or error reads the same as a missing one, so callers
  // cannot tell the two apart.
  auto ok = Reply::parse(R"({"v":1,"re":"r","ok":true})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_FALSE(ok->result.has_value());
  auto null_result = Reply::parse(R"({"v":1,"re":"r","ok":true,"result":null,"error":null})");
  ASSERT_TRUE(null_result.has_value());
  EXPECT_FALSE(null_result->result.has_value());
  // The code is kept as received, even when it matches no known error.
  auto no_msg = Reply::parse(R"({"v":1,"re":"","ok":false,"error":{"code":"whatever"}})");
  ASSERT_TRUE(no_msg.has_value());
  EXPECT_EQ(no_msg->error, (ErrorBody{"whatever", ""}));

  const Reply written = Reply::success("req-0001", json{{"items", json::array({1, "two"})}});
  EXPECT_EQ(Reply::parse(written.to_json()), written);
}

TEST(LinkReply, Refusals) {
  // Replies are stricter than requests about repeats: a repeated key at the top level or inside
  // error is refused, whereas a request takes the last value. The ok flag and error must also
  // agree, so success with an error and failure without one are both refused.
  const struct {
    const char* name;
    std::string text;
    Error error;
  } cases[] = {
      {"ok with error", R"({"v":1,"re":"r","ok":true,"error":{"code":"io"}})",
       Error::bad_json("ok y error no cuadran")},
      {"failure without error", R"({"v":1,"re":"r","ok":false})", Error::bad_json("ok y error no cuadran")},
      {"repeated key", R"({"v":1,"re":"r","ok":true,"ok":true})", Error::bad_json("duplicate field `ok`")},
      {"repeated key in error", R"({"v":1,"re":"r","ok":false,"error":{"code":"a","code":"b"}})",
       Error::bad_json("duplicate field `code`")},
      {"unknown key in error", R"({"v":1,"re":"r","ok":false,"error":{"code":"a","hint":"b"}})",
       Error::bad_json("unknown field `hint`, expected `code` or `msg`")},
      {"error without code", R"({"v":1,"re":"r","ok":false,"error":{}})", Error::bad_json("missing field `code`")},
      {"newer version", R"({"v":2,"re":"r","ok":true})", Error::unsupported_version(2)},
      {"no re", R"({"v":1,"ok":true})", Error::bad_json("missing field `re`")},
      {"ok as text", R"({"v":1,"re":"r","ok":"yes"})",
       Error::bad_json("invalid type: string \"yes\", expected a boolean")},
      {"array", R"([1,"r",true])", Error::bad_json("invalid type: sequence, expected struct Reply")},
      {"too big", std::string(kMaxTextBytes + 1, ' '), Error::too_big(262145)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = Reply::parse(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.error) << parsed.error().fmt();
  }
  // A repeated key deeper inside the result counts with its last value.
  auto deep = Reply::parse(R"({"v":1,"re":"r","ok":true,"result":{"a":1,"a":2}})");
  ASSERT_TRUE(deep.has_value());
  // The result is free-form JSON, so the strict rule on repeats stops at its edge.
  EXPECT_EQ(deep->result, (json{{"a", 2}}));
}

TEST(LinkBusName, RaisesAnAsciiFirstLetter) {
  EXPECT_EQ(bus_name(*app_by_id("calendar")), "com.ostrelsystems.Calendar1");
  EXPECT_EQ(bus_name(*app_by_id("mail")), "com.ostrelsystems.Mail1");
  EXPECT_EQ(bus_name(*app_by_id("recorder")), "com.ostrelsystems.Recorder1");
  // The other fields stay value-initialised, since the name is built from the id. A leading digit
  // has no capital form, so it is kept and just the prefix and the final 1 are added.
  SiblingApp odd{};
  odd.id = "9lives";
  EXPECT_EQ(bus_name(odd), "com.ostrelsystems.9lives1");
}

}  // namespace
}  // namespace suite::link
