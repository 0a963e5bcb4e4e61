// provider/xml.h: the WebDAV XML reader: a namespace-resolving tree of
// elements, a few lookups on it, the DAV multistatus
// interpretation, and the escaper for values written into request bodies.
//
// The reader is built on libxml2's xmlTextReader and never reaches outside
// the text it is given (invariant X1): no DTD is loaded, a document with a
// document type declaration is refused before parsing (so no internal
// entity is ever expanded and no external one fetched), and the network is
// off. WebDAV answers never carry a DTD.
//
// Servers' slips that would otherwise cost a whole answer are mended
// before the reader sees the text: invalid UTF-8 becomes U+FFFD, and a
// reference to an undeclared entity (&nbsp;) or a character reference that
// is empty, malformed, out of range or names no XML character appends
// nothing. Everything else malformed fails the document with the reader's
// message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace xml {

inline constexpr std::string_view kDav = "DAV:";
inline constexpr std::string_view kCalDav = "urn:ietf:params:xml:ns:caldav";
inline constexpr std::string_view kCalendarServer = "http://calendarserver.org/ns/";
inline constexpr std::string_view kAppleIcal = "http://apple.com/ns/ical/";

struct XmlElement {
  std::string ns;    // the namespace URI; empty when unbound or undeclared
  std::string name;  // the local name
  std::string text;  // all character data directly inside, in order, not trimmed
  std::vector<XmlElement> children;
  // Attributes without a namespace, as (name, value) in document order;
  // CalDAV needs only the component names of a supported component set.
  std::vector<std::pair<std::string, std::string>> attributes;

  bool operator==(const XmlElement&) const = default;
};

// The whole document; its error is the text shown ("XML: {}", "XML vacío",
// "XML sin cerrar", "XML mal cerrado").
[[nodiscard]] tl::expected<XmlElement, std::string> parse(std::string_view document);

bool matches(const XmlElement& e, std::string_view ns, std::string_view name);
// The first descendant (depth first, document order; the element itself
// excluded) with that namespace and local name.
const XmlElement* find(const XmlElement& e, std::string_view ns, std::string_view name);
// The value of an attribute without a namespace; none when absent.
std::optional<std::string> attribute(const XmlElement& e, std::string_view name);
// The found element's text, trimmed; none when missing or blank.
std::optional<std::string> text(const XmlElement& e, std::string_view ns, std::string_view name);

// Escapes "&", "<", ">" and the double quote (not the apostrophe).
std::string escape(std::string_view text);

}  // namespace xml

struct DavResponse {
  std::string href;            // an absolute URL's path, else the href as written
  xml::XmlElement props;       // the properties of every successful propstat
  std::optional<std::string> status;  // the response's own status, trimmed

  bool operator==(const DavResponse&) const = default;
};

// The DAV responses among the root's direct children, in order. Never fails.
std::vector<DavResponse> parse_multistatus(const xml::XmlElement& root);
