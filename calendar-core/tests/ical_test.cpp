// The content-line layer: reading, writing, folding and TEXT escaping.
#include "ical/ical.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using ical::Component;
using ical::Param;
using ical::parse;
using ical::ParseError;
using ical::Property;

std::string error_text(std::string_view input) {
  auto r = parse(input);
  return r ? std::string("(parsed)") : r.error().text();
}

TEST(IcalParse, LineBreaksAndByteOrderMarkGiveTheSameTree) {
  const std::string lf = "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:1\nSUMMARY:hola\nEND:VEVENT\nEND:VCALENDAR\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto a = parse(lf), b = parse(crlf), c = parse("\xEF\xBB\xBF" + crlf);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *c);
  ASSERT_EQ(a->children.size(), 1u);
  EXPECT_EQ(a->children[0].find("uid")->value, "1");
}

TEST(IcalParse, LineBreaksAreFoundAtEveryOffsetOfALongText) {
  // Values of every length put the breaks at each position of the reader's
  // 64-byte blocks, and the text's end (with or without a last break) too.
  for (std::size_t n = 0; n < 140; ++n) {
    const std::string value(n, 'a');
    const std::string text = "BEGIN:VEVENT\r\nX-A:" + value + "\nX-B:" + value + "b\r\n " + value + "\nEND:VEVENT";
    for (const std::string& input : {text, text + "\n"}) {
      auto r = parse(input);
      ASSERT_TRUE(r) << n;
      ASSERT_EQ(r->children.size(), 1u) << n;
      const Component& c = r->children[0];
      ASSERT_EQ(c.properties.size(), 2u) << n;
      EXPECT_EQ(c.properties[0].value, value) << n;
      EXPECT_EQ(c.properties[1].value, value + "b" + value) << n;
    }
  }
}

// The reader reads each line over a property of an earlier component of
// the same level: a component with fewer lines than the one before it holds
// only its own, whole or streamed.
TEST(IcalParse, EachComponentHoldsOnlyItsOwnLines) {
  const std::string text =
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\nSUMMARY;LANGUAGE=es:uno\nX-A:1\n"
      "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:-PT5M\nDESCRIPTION:d\nEND:VALARM\n"
      "BEGIN:VALARM\nTRIGGER:-PT1M\nEND:VALARM\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:b\nBEGIN:VALARM\nEND:VALARM\nEND:VEVENT\nEND:VCALENDAR\n";
  auto check = [](const std::vector<Component>& events) {
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].properties.size(), 3u);
    EXPECT_EQ(events[0].properties[1].params.size(), 1u);
    ASSERT_EQ(events[0].children.size(), 2u);
    EXPECT_EQ(events[0].children[0].properties.size(), 3u);
    ASSERT_EQ(events[0].children[1].properties.size(), 1u);
    EXPECT_EQ(events[0].children[1].properties[0].value, "-PT1M");
    ASSERT_EQ(events[1].properties.size(), 1u);
    EXPECT_EQ(events[1].properties[0].value, "b");
    EXPECT_TRUE(events[1].properties[0].params.empty());
    ASSERT_EQ(events[1].children.size(), 1u);
    EXPECT_TRUE(events[1].children[0].properties.empty());
  };
  auto whole = parse(text);
  ASSERT_TRUE(whole);
  check(whole->children);
  std::vector<Component> streamed;
  ASSERT_TRUE(ical::parse_streamed(text, [&](Component&& c) { streamed.push_back(std::move(c)); }));
  check(streamed);
}

TEST(IcalParse, ContinuationsRemoveExactlyOneBlankOrTab) {
  auto r = parse("BEGIN:VEVENT\nDESCRIPTION:ab\n cd\n\t ef\n  gh\nEND:VEVENT\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->children[0].find("DESCRIPTION")->value, "abcd ef gh");
}

TEST(IcalParse, LeadingContinuationIsALineOfItsOwn) {
  auto r = parse(" X-A:1\nBEGIN:VEVENT\nEND:VEVENT\n");
  ASSERT_TRUE(r);  // the property lies outside any component and is dropped
  EXPECT_TRUE(r->properties.empty());
}

TEST(IcalParse, NamesAreUpperCasedAndEndsMatchWithoutCase) {
  auto r = parse("begin:vcalendar\nBEGIN:vevent\nsummary;language=es:x\nEND:VEVENT\nend:VCALENDAR\n");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->children.size(), 1u);
  EXPECT_EQ(r->children[0].name, "VEVENT");
  EXPECT_EQ(r->children[0].properties[0].name, "SUMMARY");
  EXPECT_EQ(r->children[0].properties[0].params[0].name, "LANGUAGE");
}

// Names are upper-cased over the names the same slots held in the
// component before, as short, as long or longer; bytes next to the letters
// and past ASCII stay as they are. Each name is read once with a long value
// after it and once with only a few bytes left on its line.
TEST(IcalParse, NamesReadOverEarlierOnesAreUpperCasedWhole) {
  struct Case {
    const char* name;
    const char* written;  // before the ":" or ";"
    const char* upper;
  };
  const Case kCases[] = {
      {"one letter", "a", "A"},
      {"fifteen bytes", "x-abcdefghijklm", "X-ABCDEFGHIJKLM"},
      {"sixteen bytes", "x-abcdefghijklmn", "X-ABCDEFGHIJKLMN"},
      {"past the letters", "x-`@[{|}~az", "X-`@[{|}~AZ"},
      {"past ASCII", "x-\xC3\xA9" "a\xFF", "X-\xC3\xA9" "A\xFF"},
      {"already upper", "DTSTART", "DTSTART"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* before : {"x-abcdefghijklmnopq", "dtstarx", "x", "DTSTART"}) {
      for (const std::string& value : {std::string(40, 'v'), std::string("v")}) {
        const std::string earlier =
            std::string("BEGIN:VEVENT\n") + before + ";" + before + "=1:" + std::string(40, 'v') + "\nEND:VEVENT\n";
        const std::string text =
            earlier + earlier + "BEGIN:VEVENT\n" + c.written + ";" + c.written + "=1:" + value + "\nEND:VEVENT\n";
        // Left in place, not taken: the reader reads a later event over the
        // lines the sink left, as it does for the event reader (the third
        // over the first's). The names are read up to their terminator.
        std::vector<std::string> names, param_names;
        ASSERT_TRUE(ical::parse_streamed(text, [&](Component&& e) {
          names.push_back(e.properties.at(0).name.c_str());
          param_names.push_back(e.properties.at(0).params.at(0).name.c_str());
        }));
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[2], c.upper) << before << " " << value;
        EXPECT_EQ(param_names[2], c.upper) << before << " " << value;
      }
    }
  }
}

TEST(IcalParse, ImplicitEndAndRootSynthesis) {
  // An END of an outer component closes the inner ones.
  auto r = parse("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:1\nEND:VCALENDAR\n");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->children.size(), 1u);
  EXPECT_EQ(r->children[0].name, "VEVENT");

  // Bare events read as a calendar of those events.
  auto bare = parse("BEGIN:VEVENT\nUID:1\nEND:VEVENT\nBEGIN:VEVENT\nUID:2\nEND:VEVENT\n");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name, "VCALENDAR");
  EXPECT_TRUE(bare->properties.empty());
  EXPECT_EQ(bare->children.size(), 2u);

  // A later calendar adds its children, not its properties.
  auto two = parse(
      "BEGIN:VCALENDAR\nPRODID:a\nBEGIN:VEVENT\nUID:1\nEND:VEVENT\nEND:VCALENDAR\n"
      "BEGIN:VCALENDAR\nPRODID:b\nBEGIN:VTODO\nUID:2\nEND:VTODO\nEND:VCALENDAR\n");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->properties.size(), 1u);
  EXPECT_EQ(two->properties[0].value, "a");
  ASSERT_EQ(two->children.size(), 2u);
  EXPECT_EQ(two->children[1].name, "VTODO");
}

TEST(IcalParse, ErrorsCarryLogicalLineNumbers) {
  struct Case {
    const char* name;
    const char* input;
    const char* text;
  };
  const Case cases[] = {
      {"end without begin, fifth logical line",
       "BEGIN:VCALENDAR\n\nBEGIN:VEVENT\nSUMMARY:a\n b\nEND:VEVENT\n  \nEND:VTODO\nEND:VCALENDAR\n",
       "línea 5: END:VTODO sin BEGIN"},
      {"unclosed calendar", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND:VEVENT\n", "faltan END para VCALENDAR"},
      {"unclosed names the outermost", "BEGIN:VCALENDAR\nBEGIN:VEVENT\n", "faltan END para VCALENDAR"},
      {"empty text", "", "no hay ningún componente"},
      {"blank lines only", "\r\n  \n\t\n", "no hay ningún componente"},
      {"properties only", "X-A:1\nX-B:2\n", "no hay ningún componente"},
      {"first line without colon", "hola\nBEGIN:VEVENT\nEND:VEVENT\n", "línea 1: sin «:»"},
      {"end with nothing open", "END:vevent\n", "línea 1: END:VEVENT sin BEGIN"},
      {"end of a closed component", "BEGIN:VEVENT\nEND:VEVENT\nEND:VEVENT\n", "línea 3: END:VEVENT sin BEGIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(c.input), c.text);
  }
}

// A damaged text read for recovery: what is complete stays, each repair is
// said once, and a text with nothing complete is still refused.
TEST(IcalParse, RecoveringKeepsEveryCompleteComponent) {
  struct Case {
    const char* name;
    const char* input;
    std::vector<std::string> children;  // UIDs (or names) of the root's children
    std::vector<std::string> damage;
  };
  const Case cases[] = {
      {"missing END before the next event",
       "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\nBEGIN:VALARM\nEND:VALARM\nBEGIN:VEVENT\nUID:b\nEND:VEVENT\nEND:VCALENDAR\n",
       {"b"}, {"línea 2: BEGIN:VEVENT sin END (UID a); se omite"}},
      {"stray END ignored", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\nEND:VEVENT\nEND:VEVENT\nEND:VCALENDAR\n", {"a"},
       {"línea 5: END:VEVENT sin BEGIN; se ignora"}},
      {"truncated inside an event",
       "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\nEND:VEVENT\nBEGIN:VEVENT\nSUMMARY:x\n",
       {"a"}, {"línea 5: BEGIN:VEVENT sin END; se omite", "línea 1: BEGIN:VCALENDAR sin END; se lee hasta la línea 6"}},
      {"two calendars, the first unclosed",
       "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\nEND:VEVENT\nBEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:b\nEND:VEVENT\nEND:VCALENDAR\n",
       {"a", "b"}, {"línea 1: BEGIN:VCALENDAR sin END; se lee hasta la línea 5"}},
      {"stray line outside", "basura\nBEGIN:VEVENT\nUID:a\nEND:VEVENT\n", {"a"},
       {"línea 1: sin «:» fuera de un componente; se ignora"}},
      {"inner END supplied by the outer one, as when strict",
       "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\nEND:VCALENDAR\n", {"a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ical::parse_recovering(c.input);
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::string> children;
    for (const Component& child : r->root.children) children.push_back(child.text("UID").value_or(child.name));
    EXPECT_EQ(children, c.children);
    EXPECT_EQ(r->damage, c.damage);
  }
  // Nothing complete: refused for the first fault, like the strict reading.
  auto none = ical::parse_recovering("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\n");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "faltan END para VCALENDAR");
  EXPECT_EQ(ical::parse_recovering("hola\n").error().text(), "línea 1: sin «:»");
  // A sound text reads exactly as the strict reading reads it.
  const char* sound = "BEGIN:VCALENDAR\nX-A:1\nBEGIN:VEVENT\nUID:a\nEND:VEVENT\nEND:VCALENDAR\n";
  EXPECT_EQ(ical::parse_recovering(sound)->root, *parse(sound));
  EXPECT_TRUE(ical::parse_recovering(sound)->damage.empty());
}

TEST(IcalParse, NonContentLinesInsideComponentsAreSkipped) {
  auto r = parse("BEGIN:VEVENT\nhola\nX-Q;A=\"open:x\nUID:1\nEND:VEVENT\n");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->children[0].properties.size(), 1u);
  EXPECT_EQ(r->children[0].properties[0].name, "UID");
}

TEST(IcalParse, DeepNestingIsRefusedNotRecursedInto) {
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += "BEGIN:X\n";
  auto r = parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ParseError::Kind::TooDeep);
  EXPECT_EQ(r.error().text(), "línea 65: demasiados componentes anidados");

  std::string ok;
  for (std::size_t i = 0; i < ical::kMaxNesting; ++i) ok += "BEGIN:X\n";
  for (std::size_t i = 0; i < ical::kMaxNesting; ++i) ok += "END:X\n";
  auto tree = parse(ok);
  ASSERT_TRUE(tree);
  // Written back inside the VCALENDAR root it lacked, one level deeper, it
  // still reads: the root is not counted.
  auto again = parse(tree->to_ical());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, *tree);
  EXPECT_TRUE(parse("BEGIN:VCALENDAR\n" + ok + "END:VCALENDAR\n"));
}

TEST(IcalContentLine, Parameters) {
  struct Case {
    const char* name;
    const char* line;
    std::vector<Param> params;
    const char* value;
  };
  const Case cases[] = {
      {"quoted value keeps comma and colon", "ATTENDEE;CN=\"Doe, J: x\":mailto:j@x",
       {{"CN", {"Doe, J: x"}}}, "mailto:j@x"},
      {"three values, one quoted", "X;MEMBER=a,\"b:c\",d:v", {{"MEMBER", {"a", "b:c", "d"}}}, "v"},
      {"without =", "X;RSVP;ROLE=CHAIR:v", {{"RSVP", {}}, {"ROLE", {"CHAIR"}}}, "v"},
      {"empty value", "X;A=:v", {{"A", {""}}}, "v"},
      {"empty name is dropped", "X; =1;B=2:v", {{"B", {"2"}}}, "v"},
      {"name trimmed, value not", "X; tzid = Europe/Berlin :v", {{"TZID", {" Europe/Berlin "}}}, "v"},
      {"value keeps colons and semicolons", "DESCRIPTION:a:b;c", {}, "a:b;c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = ical::parse_content_line(c.line);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->params, c.params);
    EXPECT_EQ(p->value, c.value);
  }
}

TEST(IcalContentLine, NotContentLines) {
  for (const char* line : {"no colon here", "X;A=\"unclosed:v", "X;A=\"q\"junk:v", "X;A=b", "X;A"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ical::parse_content_line(line));
  }
}

TEST(IcalProperty, ParamLookupAndSet) {
  Property p("dtstart", "20240101");
  EXPECT_EQ(p.name, "DTSTART");
  p.set_param("value", "DATE");
  p.set_param("X-A", "1");
  p.set_param("VALUE", "DATE-TIME");  // replaced in place
  ASSERT_EQ(p.params.size(), 2u);
  EXPECT_EQ(p.params[0], (Param{"VALUE", {"DATE-TIME"}}));
  EXPECT_EQ(p.param("x-a"), "1");

  // The first match decides even when it has no values.
  auto q = ical::parse_content_line("X;RSVP;RSVP=TRUE:v");
  EXPECT_FALSE(q->param("RSVP"));
  EXPECT_FALSE(q->param("NONE"));

  auto r = Property("X", "v").with_param("cn", "a");
  EXPECT_EQ(r.params[0].name, "CN");
}

TEST(IcalWrite, ParameterQuoting) {
  struct Case {
    const char* name;
    const char* value;
    const char* written;
  };
  const Case cases[] = {
      {"comma and colon", "Doe, J: x", "X;CN=\"Doe, J: x\":v\r\n"},
      {"double quote as caret escape", "say \"hi\"", "X;CN=say ^'hi^':v\r\n"},
      {"leading blank", " lead", "X;CN=\" lead\":v\r\n"},
      {"inner blanks only", "a b", "X;CN=a b:v\r\n"},
      {"line break as caret escape", "a\r\nb", "X;CN=a^nb:v\r\n"},
      {"lone CR as caret escape", "\ra", "X;CN=^na:v\r\n"},
      {"caret before an escape letter doubled", "a^nb^'c^^", "X;CN=a^^nb^^'c^^^:v\r\n"},
      {"other carets as written", "x^y ^", "X;CN=x^y ^:v\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Component comp("X");
    comp.properties.push_back(Property("X", "v").with_param("CN", c.value));
    std::string out = comp.to_ical();
    EXPECT_EQ(out, std::string("BEGIN:X\r\n") + c.written + "END:X\r\n");
  }
  Component none("X");
  Property bare("X", "v");
  bare.params.push_back({"RSVP", {}});
  none.properties.push_back(bare);
  EXPECT_EQ(none.to_ical(), "BEGIN:X\r\nX;RSVP=:v\r\nEND:X\r\n");
}

// Parameter values carry quotes, line breaks and carets through the caret
// escapes; values without such an escape come back byte for byte.
TEST(IcalRead, CaretEscapesInParameterValues) {
  struct Case {
    const char* name;
    const char* line;
    const char* cn;
  } cases[] = {
      {"quotes, break and caret", "ATTENDEE;CN=\"Dr. ^'Bob^' ^^ Co^n2\":mailto:b@x", "Dr. \"Bob\" ^ Co\n2"},
      {"bare value", "ATTENDEE;CN=a^nb:mailto:b@x", "a\nb"},
      {"unknown escape kept", "ATTENDEE;CN=a^xb^:mailto:b@x", "a^xb^"},
      {"no caret", "ATTENDEE;CN=\"Doe, J\":mailto:b@x", "Doe, J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = ical::parse_content_line(c.line);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->param("CN"), c.cn);
    Component comp("VEVENT");
    comp.properties.push_back(*p);
    auto again = parse(comp.to_ical());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->children.at(0).properties.at(0).param("CN"), c.cn);
  }
  // A caret-free value is written exactly as it was read.
  for (const char* line : {"ATTENDEE;CN=\"Doe, J\";X-A=b c:mailto:b@x", "ATTENDEE;CN=x^y:mailto:b@x"}) {
    Component comp("VEVENT");
    comp.properties.push_back(*ical::parse_content_line(line));
    EXPECT_EQ(comp.to_ical(), std::string("BEGIN:VEVENT\r\n") + line + "\r\nEND:VEVENT\r\n");
  }
}

// A TZID writes its line breaks as blanks, so a caret before one starts no
// escape there: writing what was read back gives the same text again.
TEST(IcalWrite, TzidCaretBeforeABreakIsStable) {
  for (const char* value : {"Zone^\nX", "a^\r\nb", "^\n"}) {
    SCOPED_TRACE(value);
    Component comp("X");
    comp.properties.push_back(Property("DTSTART", "20240101T090000").with_param("TZID", value));
    const std::string first = comp.to_ical();
    auto again = parse(first);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->children.at(0).to_ical(), first);
  }
}

TEST(IcalWrite, QuotedParameterRoundTrips) {
  auto r = parse("BEGIN:VEVENT\nATTENDEE;CN=\"Doe, J: x\":mailto:j@x\nEND:VEVENT\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->children[0].properties[0].param("CN"), "Doe, J: x");
  EXPECT_NE(r->to_ical().find("ATTENDEE;CN=\"Doe, J: x\":mailto:j@x\r\n"), std::string::npos);
}

// Values that reach the writer with raw line breaks (programmatically, or
// after percent-decoding) must not become content lines of their own.
TEST(IcalWrite, RawLineBreaksNeverStartAContentLine) {
  Component ev("VEVENT");
  ev.properties.emplace_back("SUMMARY", "hola\r\nATTENDEE:mailto:evil@x");
  ev.properties.emplace_back("X-NOTE", "a\rb\nc");
  ev.properties.emplace_back("URL", "https://x/\nORGANIZER:mailto:evil@x");
  ev.properties.push_back(Property("DESCRIPTION", "a\nb").with_param("VALUE", "TEXT"));
  std::string out = ev.to_ical();
  EXPECT_EQ(out,
            "BEGIN:VEVENT\r\n"
            "SUMMARY:hola\\nATTENDEE:mailto:evil@x\r\n"
            "X-NOTE:a\\nb\\nc\r\n"
            "URL:https://x/ ORGANIZER:mailto:evil@x\r\n"
            "DESCRIPTION;VALUE=TEXT:a\\nb\r\n"
            "END:VEVENT\r\n");
  auto back = parse(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->children[0].properties.size(), 4u);
}

TEST(IcalFold, SeventyFiveOctets) {
  std::string out;
  ical::fold_line(std::string(75, 'a'), out);
  EXPECT_EQ(out, std::string(75, 'a') + "\r\n");

  out.clear();
  ical::fold_line(std::string(76, 'a'), out);
  EXPECT_EQ(out, std::string(75, 'a') + "\r\n a\r\n");

  // The 75th and 76th octets are one character: fold before it.
  out.clear();
  ical::fold_line(std::string(74, 'a') + "é", out);
  EXPECT_EQ(out, std::string(74, 'a') + "\r\n é\r\n");

  out.clear();
  ical::fold_line("", out);
  EXPECT_EQ(out, "\r\n");

  // Continuations hold the blank and at most 74 further octets.
  out.clear();
  ical::fold_line(std::string(75 + 74 + 1, 'b'), out);
  EXPECT_EQ(out, std::string(75, 'b') + "\r\n " + std::string(74, 'b') + "\r\n b\r\n");
}

// A random valid UTF-8 text without line breaks.
std::string random_utf8(std::mt19937& rng, std::size_t chars) {
  static const char32_t ranges[][2] = {{0x20, 0x7E}, {0xA0, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFD}, {0x10000, 0x10FFFF}};
  std::string s;
  for (std::size_t i = 0; i < chars; ++i) {
    const auto& r = ranges[rng() % 5];
    char32_t c = r[0] + rng() % (r[1] - r[0] + 1);
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (b >= 0x80 && b < 0xC2) return false;
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(IcalFold, UnfoldOfFoldIsIdentityAndNeverSplitsACharacter) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 2000; ++round) {
    std::string value = random_utf8(rng, rng() % 300);
    Component c("X");
    c.properties.emplace_back("X-V", value);
    std::string out = c.to_ical();
    // Every physical line is at most 75 octets and is valid UTF-8 by itself.
    for (std::size_t start = 0; start < out.size();) {
      std::size_t end = out.find("\r\n", start);
      ASSERT_NE(end, std::string::npos);
      std::string_view line(out.data() + start, end - start);
      ASSERT_LE(line.size(), 75u);
      ASSERT_TRUE(valid_utf8(line)) << round;
      start = end + 2;
    }
    auto back = parse(out);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->children.at(0).properties.at(0).value, value) << round;
  }
}

TEST(IcalText, EscapeAndUnescape) {
  EXPECT_EQ(ical::unescape_text("a\\nb\\,c\\\\"), "a\nb,c\\");
  EXPECT_EQ(ical::unescape_text("\\N\\;\\x\\"), "\n;x\\");
  // Plain runs before, between and after escapes; an escaped backslash ends
  // its escape, so the "n" after it is a letter.
  EXPECT_EQ(ical::unescape_text("plain \\\\n then\\;\\, two\\nlast"), "plain \\n then;, two\nlast");
  // Past the first 16 bytes, which are searched for escapes and CRs at once:
  // a raw CR is dropped, the character after a backslash (a CR too) is taken.
  const std::pair<std::string, std::string> long_texts[] = {
      {"a long plain run first\r, then\\, an escape\r\n and \\\r at the end\\",
       "a long plain run first, then, an escape\n and \r at the end\\"},
      {"sixteen bytes...\\nthen a CR here\r and \\\\ a backslash, then \\N\\;\\x\r",
       "sixteen bytes...\nthen a CR here and \\ a backslash, then \n;x"},
      {std::string(17, '\r') + "\\", "\\"},
  };
  for (const auto& [text, unescaped] : long_texts) EXPECT_EQ(ical::unescape_text(text), unescaped) << text;
  EXPECT_EQ(ical::escape_text("a\r\nb\nc;d,e\\f:\"g\""), "a\\nb\\nc\\;d\\,e\\\\f:\"g\"");
  EXPECT_EQ(ical::unescape_text(ical::escape_text("x;y,z\\w\nv")), "x;y,z\\w\nv");
}

// A line ended CR CR LF leaves a raw CR in the value; it must not come back
// as a line break when the text is written again.
TEST(IcalText, RawCarriageReturnIsNoPartOfAText) {
  auto tree = parse("BEGIN:VEVENT\r\nSUMMARY:Hola\r\r\nDESCRIPTION:a\rb\\nc\r\r\nEND:VEVENT\r\n");
  ASSERT_TRUE(tree);
  const Component& ev = tree->children.at(0);
  EXPECT_EQ(ev.text("SUMMARY"), "Hola");
  EXPECT_EQ(ev.text("DESCRIPTION"), "ab\nc");
  EXPECT_EQ(ical::escape_text(*ev.text("SUMMARY")), "Hola");
}

TEST(IcalText, SplitTextList) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ical::split_text_list("a,b\\,c"), (V{"a", "b,c"}));
  EXPECT_EQ(ical::split_text_list(""), V{});
  EXPECT_EQ(ical::split_text_list("a,"), (V{"a", ""}));
  EXPECT_EQ(ical::split_text_list("a\\,b"), (V{"a,b"}));
  EXPECT_EQ(ical::split_text_list("a\\"), (V{"a"}));
  EXPECT_EQ(ical::split_text_list(",x"), (V{"", "x"}));
}

TEST(IcalComponent, FindAndTextIgnoreCase) {
  auto r = parse("BEGIN:VEVENT\nSUMMARY:a\\, b\nSUMMARY:second\nEND:VEVENT\n");
  ASSERT_TRUE(r);
  const Component& ev = r->children[0];
  EXPECT_EQ(ev.text("summary"), "a, b");
  EXPECT_FALSE(ev.text("LOCATION"));
  EXPECT_EQ(ev.find("Summary")->value, "a\\, b");
}

TEST(IcalWrite, WriteThenReadIsStable) {
  const char* input =
      "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:1\nDESCRIPTION:" 
      "Una descripción larga que pasa de setenta y cinco octetos, con acentos: áéíóú ñ\n"
      "ATTENDEE;CN=\"A, B\";PARTSTAT=ACCEPTED:mailto:a@b\nBEGIN:VALARM\nTRIGGER:-PT5M\nEND:VALARM\n"
      "END:VEVENT\nX-TOP:1\nEND:VCALENDAR\n";
  auto a = parse(input);
  ASSERT_TRUE(a);
  std::string once = a->to_ical();
  auto b = parse(once);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(b->to_ical(), once);
}

}  // namespace
