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
    const char* error_prefix;
  };
  const Case kCases[] = {
      {"empty", "", "XML vacío"},
      {"only a declaration", "<?xml version=\"1.0\"?><!-- x -->", "XML vacío"},
      {"mismatched end tag", "<a><b></a>", "XML: "},
      {"unclosed", "<a><b>", "XML"},
      {"not XML", "hello", "XML"},
      // libxml2 holds these to the XML rules: no server sends them.
      {"surrogate reference", "<a>&#xD800;</a>", "XML: "},
      {"undeclared entity", "<a>&nbsp;</a>", "XML: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = xml::parse(c.doc);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(c.error_prefix)) << got.error();
  }
}

// The reader never expands a declared entity nor reaches a file or the
// network: a document type declaration is refused outright.
TEST(XmlParse, RefusesEntityBombsAndExternalEntities) {
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  std::string prev = "lol";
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
    EXPECT_EQ(got.error(), "XML: DTD no admitida");
  }
  // The same words inside the content are only text.
  auto cdata = xml::parse("<x><![CDATA[<!DOCTYPE html>]]></x>");
  ASSERT_TRUE(cdata) << cdata.error();
  EXPECT_EQ(cdata->text, "<!DOCTYPE html>");
}

TEST(XmlParse, DeepNestingIsRefusedNotOverflowed) {
  std::string doc;
  for (int i = 0; i < 100000; ++i) doc += "<a>";
  auto got = xml::parse(doc);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("XML")) << got.error();
}

TEST(XmlEscape, EscapesFourCharactersKeepsTheApostrophe) {
  EXPECT_EQ(xml::escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
}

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
  EXPECT_EQ(rs[0].href, "/cal/work/");
  ASSERT_EQ(rs[0].props.children.size(), 2u);
  EXPECT_EQ(xml::text(rs[0].props, xml::kDav, "displayname"), "Work");
  EXPECT_EQ(xml::text(rs[0].props, xml::kDav, "getetag"), "\"e1\"");
  EXPECT_EQ(xml::find(rs[0].props, xml::kCalDav, "calendar-data"), nullptr);
  EXPECT_EQ(rs[0].status, std::nullopt);
  EXPECT_EQ(rs[1].href, "rel/a.ics");
  EXPECT_EQ(rs[1].status, "");
  EXPECT_EQ(rs[2].status, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(xml::text(*root, xml::kDav, "sync-token"), "http://example.com/sync/7");

  auto empty = xml::parse("<d:multistatus xmlns:d=\"DAV:\"/>");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(parse_multistatus(*empty).empty());
}

}  // namespace
