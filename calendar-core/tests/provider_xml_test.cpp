/*
 * Checks the XML reader from text to tree, then parse_multistatus, which turns such a tree into a
 * list of WebDAV responses. The reader is strict about structure and refuses broken nesting or any
 * document type declaration, yet lenient about content, where a bad reference or a stray byte must
 * not lose the rest. Errors come back as Spanish text beginning with "XML", and the tests compare
 * either all of it or just its start.
 */
#include "provider/xml.h"

#include <gtest/gtest.h>

namespace {

TEST(XmlParse, BuildsANamespacedTree) {
  auto root = xml::parse(
      "<?xml version=\"1.0\"?><!-- c --><d:multistatus xmlns:d=\"DAV:\" xmlns=\"urn:x\">"
      "a<d:href>/p&amp;q</d:href><plain/>b<![CDATA[<raw>]]>&#x41;&#65;&lt;&amp;lt;<u:x>t</u:x></d:multistatus>");
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->ns, "DAV:");
  EXPECT_EQ(root->name, "multistatus");
  // An element's text joins its own pieces in order and leaves out that of its children: "a", "b",
  // the CDATA "<raw>", "A" twice from the numeric references, "<", then "&lt;". That last piece
  // was "&amp;lt;" and is decoded once, not twice.
  EXPECT_EQ(root->text, "ab<raw>AA<&lt;");
  ASSERT_EQ(root->children.size(), 3u);
  EXPECT_EQ(root->children[0].text, "/p&q");
  EXPECT_EQ(root->children[1].ns, "urn:x");  // the default namespace
  // An undeclared prefix: no namespace, so no DAV lookup finds it.
  EXPECT_EQ(root->children[2].ns, "");
  EXPECT_EQ(root->children[2].name, "x");
  EXPECT_EQ(xml::find(*root, xml::kDav, "x"), nullptr);
  EXPECT_EQ(xml::text(*root, xml::kDav, "href"), "/p&q");
}

TEST(XmlParse, RefusesMalformedDocuments) {
  struct Case {
    const char* name;
    const char* doc;
    // Just the start is compared, as the rest of the message may carry details of the fault.
    const char* error_prefix;
  };
  const Case kCases[] = {
      {"empty", "", "XML vacío"},
      {"only a declaration", "<?xml version=\"1.0\"?><!-- x -->", "XML vacío"},
      {"mismatched end tag", "<a><b></a>", "XML: "},
      {"unclosed", "<a><b>", "XML"},
      {"not XML", "hello", "XML"},
      {"bare ampersand", "<a>fish & chips</a>", "XML: "},
      {"reference without semicolon", "<a>&#x41</a>", "XML: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = xml::parse(c.doc);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(c.error_prefix)) << got.error();
  }
}

// A reference the reader cannot resolve appends nothing, and the rest of
// the document is read: one HTML entity in a display name must not cost
// the account its listing.
TEST(XmlParse, UnresolvableReferencesAppendNothing) {
  struct Case {
    const char* name;
    const char* inner;
    const char* text;
  };
  // Each row puts its references between ordinary letters, so the expected text shows both that
  // the reference vanished and that its neighbours survived. A plus sign before the digits is
  // accepted: "&#+66;" gives B and "&#x+43;" gives C.
  const Case kCases[] = {
      {"undeclared entity", "Casa&nbsp;y trabajo", "Casay trabajo"},
      {"surrogate", "a&#xD800;b", "ab"},
      {"above U+10FFFF", "a&#x110000;b&#99999999999999999999;c", "abc"},
      {"empty number", "a&#;b&#x;c", "abc"},
      {"malformed number", "a&#12z;b&#xG1;c", "abc"},
      {"not a character", "a&#1;b&#xFFFE;c", "abc"},
      {"good references stay", "&#x41;&#65;&#+66;&#x+43;&#x1F600;&quot;&apos;&gt;", "AABC\xF0\x9F\x98\x80\"'>"},
      {"escaped ampersand before lt", "&amp;lt;", "&lt;"},
      {"inside CDATA nothing changes", "<![CDATA[&nbsp;&#xD800;]]>", "&nbsp;&#xD800;"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The href after the display name is there to prove that reading went on beyond the reference.
    auto root = xml::parse(std::string("<d:multistatus xmlns:d=\"DAV:\"><d:displayname>") + c.inner +
                           "</d:displayname><d:href>/c/</d:href></d:multistatus>");
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(xml::text(*root, xml::kDav, "displayname").value_or(""), c.text);
    EXPECT_EQ(xml::text(*root, xml::kDav, "href"), "/c/");  // read on past it
  }
  // The entity is dropped, never looked up: a declared one is still refused.
  EXPECT_EQ(xml::parse("<!DOCTYPE x [<!ENTITY e \"boom\">]><x>&e;</x>").error(), "XML: DTD no admitida");
}

// One stray byte in one object's data is replaced; the answer is read.
TEST(XmlParse, InvalidUtf8IsReplacedNotRefused) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d=\"DAV:\" "
      "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:response><d:href>/c/a.ics</d:href><d:propstat><d:prop>"
      "<c:calendar-data>SUMMARY:Caf\xE9 \xC3\xA9</c:calendar-data></d:prop></d:propstat></d:response>"
      "<d:response><d:href>/c/b.ics</d:href></d:response></d:multistatus>";
  auto root = xml::parse(doc);
  ASSERT_TRUE(root) << root.error();
  auto rs = parse_multistatus(*root);
  ASSERT_EQ(rs.size(), 2u);
  // E9 opens a three-byte sequence in UTF-8, but a space follows, so that byte alone becomes
  // U+FFFD, written EF BF BD. The valid pair C3 A9 after it stays untouched.
  EXPECT_EQ(xml::find(rs[0].props, xml::kCalDav, "calendar-data")->text, "SUMMARY:Caf\xEF\xBF\xBD \xC3\xA9");
  EXPECT_EQ(rs[1].href, "/c/b.ics");

  // A document that says it is Latin-1 is converted by the reader instead.
  auto latin1 = xml::parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><x>Caf\xE9</x>");
  ASSERT_TRUE(latin1) << latin1.error();
  // In Latin-1 the same byte E9 is a valid é, so it turns into C3 A9 and not into the replacement
  // character.
  EXPECT_EQ(latin1->text, "Caf\xC3\xA9");
}

// The reader never expands a declared entity nor reaches a file or the
// network: a document type declaration is refused outright.
TEST(XmlParse, RefusesEntityBombsAndExternalEntities) {
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  std::string prev = "lol";
  // Each level refers ten times to the one before, so expanding lol9 would give 10^9 copies of
  // "lol", about 3 GB of text, from a very short document.
  for (int i = 1; i <= 9; ++i) {
    std::string name = "lol" + std::to_string(i);
    laughs += "<!ENTITY " + name + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&" + prev + ";";
    laughs += "\">";
    prev = name;
  }
  laughs += "]><d:multistatus xmlns:d=\"DAV:\"><d:href>&lol9;</d:href></d:multistatus>";
  const std::string kDocs[] = {
      laughs,
      "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE x SYSTEM \"http://127.0.0.1:9/x.dtd\"><x/>",
  };
  for (const auto& doc : kDocs) {
    auto got = xml::parse(doc);
    ASSERT_FALSE(got);
    // All three get the same error, whether the declaration holds internal entities, names a file
    // or points to a remote DTD.
    EXPECT_EQ(got.error(), "XML: DTD no admitida");
  }
  // The same words inside the content are only text.
  auto cdata = xml::parse("<x><![CDATA[<!DOCTYPE html>]]></x>");
  ASSERT_TRUE(cdata) << cdata.error();
  EXPECT_EQ(cdata->text, "<!DOCTYPE html>");
}

// A hundred thousand open tags and no end tag. The reader has to return an error here; using up
// the stack on the way down would kill the whole process.
TEST(XmlParse, DeepNestingIsRefusedNotOverflowed) {
  std::string doc;
  for (int i = 0; i < 100000; ++i) doc += "<a>";
  auto got = xml::parse(doc);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("XML")) << got.error();
}

TEST(XmlEscape, EscapesFourCharactersKeepsTheApostrophe) {
  // The apostrophe needs no escape in element text or in an attribute written with double quotes.
  EXPECT_EQ(xml::escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
}

// The first response mixes propstats with 200, with 404 and with no status; the second has a blank
// status of its own and the third a 404.
TEST(Multistatus, ReadsResponsesPropstatsAndStatuses) {
  auto root = xml::parse(R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">
  <d:response>
    <d:href> https://dav.example.com/cal/work/?x=1 </d:href>
    <d:propstat><d:prop><d:displayname>Work</d:displayname></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>
    <d:propstat><d:prop><c:calendar-data/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>
    <d:propstat><d:prop><d:getetag>"e1"</d:getetag></d:prop></d:propstat>
  </d:response>
  <d:response><d:href>rel/a.ics</d:href><d:status>  </d:status></d:response>
  <d:response><d:href>/cal/gone.ics</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>
  <d:sync-token>http://example.com/sync/7</d:sync-token>
</d:multistatus>)");
  ASSERT_TRUE(root) << root.error();
  auto rs = parse_multistatus(*root);
  ASSERT_EQ(rs.size(), 3u);
  // The href is trimmed and cut down to its path: spaces, scheme, host and query all go.
  EXPECT_EQ(rs[0].href, "/cal/work/");
  // The properties of several propstats are merged into one element. The 404 one is skipped, while
  // one without a status counts as found, which leaves displayname and getetag.
  ASSERT_EQ(rs[0].props.children.size(), 2u);
  EXPECT_EQ(xml::text(rs[0].props, xml::kDav, "displayname"), "Work");
  EXPECT_EQ(xml::text(rs[0].props, xml::kDav, "getetag"), "\"e1\"");
  EXPECT_EQ(xml::find(rs[0].props, xml::kCalDav, "calendar-data"), nullptr);
  // The status here is that of the response itself, not of its propstats. Absent gives an empty
  // optional, whereas the blank one below gives an empty string.
  EXPECT_EQ(rs[0].status, std::nullopt);
  // A relative href stays as written; it is not resolved at this stage.
  EXPECT_EQ(rs[1].href, "rel/a.ics");
  EXPECT_EQ(rs[1].status, "");
  EXPECT_EQ(rs[2].status, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(xml::text(*root, xml::kDav, "sync-token"), "http://example.com/sync/7");

  // A multistatus without responses is a valid answer with an empty list, not an error.
  auto empty = xml::parse("<d:multistatus xmlns:d=\"DAV:\"/>");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(parse_multistatus(*empty).empty());
}

}  // namespace
