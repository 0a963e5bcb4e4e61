// provider/xml.cpp: the tree builder on xmlTextReader and the multistatus
// reading.
#include "provider/xml.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <optional>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include "provider/url.h"
#include "utf8.h"

namespace xml {
namespace {

struct ReaderDeleter {
  void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};

// libxml2's global set-up, once for the process before the first reader.
void init_libxml_once() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

std::string_view trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

enum class Prolog { no_root, doctype, root };

// What follows the prolog (the declaration, processing instructions,
// comments, blanks): a root element, a document type declaration, or
// nothing. Looking only at the prolog keeps a "<!DOCTYPE" inside the content
// (a CDATA section of calendar data) from counting.
Prolog read_prolog(std::string_view doc) {
  size_t i = 0;
  while (i < doc.size()) {
    size_t lt = doc.find('<', i);
    if (lt == std::string_view::npos) return Prolog::no_root;
    std::string_view rest = doc.substr(lt);
    if (rest.starts_with("<?")) {
      size_t end = doc.find("?>", lt + 2);
      if (end == std::string_view::npos) return Prolog::no_root;
      i = end + 2;
    } else if (rest.starts_with("<!--")) {
      size_t end = doc.find("-->", lt + 4);
      if (end == std::string_view::npos) return Prolog::no_root;
      i = end + 3;
    } else if (rest.starts_with("<!DOCTYPE") || rest.starts_with("<!doctype")) {
      return Prolog::doctype;
    } else {
      return Prolog::root;
    }
  }
  return Prolog::no_root;
}

// A character XML lets a document carry: a reference to anything else
// (a surrogate, a control character) would fail the whole document.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The code point of a character reference's body (what follows "&#"),
// none when it is empty, malformed, out of range or not a character.
std::optional<std::uint32_t> char_reference(std::string_view body) {
  int base = 10;
  if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
    base = 16;
    body.remove_prefix(1);
  }
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : body) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    if (value > 0x10FFFF) return std::nullopt;  // stops before it could overflow
  }
  if (!is_xml_char(value)) return std::nullopt;
  return value;
}

bool is_name_byte(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':' || c >= 0x80;
}

// Servers write HTML entities (&nbsp;) and broken character references
// into display names and calendar data; libxml2 would fail the whole answer
// for one of them. Outside CDATA sections, comments and processing
// instructions, a reference to an undeclared entity, and a character
// reference that is empty, malformed, out of range or not a character,
// is dropped here (it appends nothing); the five predefined entities and
// good character references are left for the reader. Nothing is expanded
// (X1). An ampersand that begins no reference is left as it is: that is
// malformed markup, which the reader reports.
std::string drop_unknown_references(std::string_view doc) {
  std::string out;
  out.reserve(doc.size());
  std::size_t i = 0;
  auto copy_through = [&](std::string_view close) {
    std::size_t end = doc.find(close, i);
    end = end == std::string_view::npos ? doc.size() : end + close.size();
    out.append(doc.substr(i, end - i));
    i = end;
  };
  while (i < doc.size()) {
    const char c = doc[i];
    if (c == '<') {
      std::string_view rest = doc.substr(i);
      if (rest.starts_with("<![CDATA[")) copy_through("]]>");
      else if (rest.starts_with("<!--")) copy_through("-->");
      else if (rest.starts_with("<?")) copy_through("?>");
      else out.push_back(doc[i++]);
      continue;
    }
    if (c != '&') {
      out.push_back(doc[i++]);
      continue;
    }
    if (i + 1 < doc.size() && doc[i + 1] == '#') {
      std::size_t j = i + 2;
      while (j < doc.size() && j - i < 24 && (std::isalnum(static_cast<unsigned char>(doc[j])) || doc[j] == '+')) ++j;
      if (j < doc.size() && doc[j] == ';') {
        if (auto code = char_reference(doc.substr(i + 2, j - i - 2))) out += fmt::format("&#x{:X};", *code);
        i = j + 1;
        continue;
      }
    } else {
      std::size_t j = i + 1;
      while (j < doc.size() && is_name_byte(static_cast<unsigned char>(doc[j]))) ++j;
      if (j > i + 1 && j < doc.size() && doc[j] == ';') {
        std::string_view name = doc.substr(i + 1, j - i - 1);
        if (name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos")
          out.append(doc.substr(i, j + 1 - i));
        i = j + 1;
        continue;
      }
    }
    out.push_back(doc[i++]);
  }
  return out;
}

// The encoding an XML declaration names, lower-cased; empty when none.
std::string declared_encoding(std::string_view doc) {
  if (!doc.starts_with("<?xml")) return {};
  std::string_view decl = doc.substr(0, doc.find("?>"));
  std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  std::size_t open = decl.find_first_of("\"'", at);
  if (open == std::string_view::npos) return {};
  std::size_t close = decl.find(decl[open], open + 1);
  if (close == std::string_view::npos) return {};
  std::string name(decl.substr(open + 1, close - open - 1));
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return name;
}

// One byte that is not UTF-8 in one calendar-data must not cost the whole
// answer: a document meant as UTF-8 (declared so, or not declared and
// without a byte-order mark of UTF-16) has its invalid sequences replaced
// by U+FFFD before the reader sees it. A document declared in another
// encoding is left to the reader, which converts it.
// None when the text stays as it is.
std::optional<std::string> as_utf8(std::string_view doc) {
  if (suite::utf8::is_valid(doc)) return std::nullopt;
  if (doc.starts_with("\xFE\xFF") || doc.starts_with("\xFF\xFE")) return std::nullopt;
  const std::string encoding = declared_encoding(doc);
  if (!encoding.empty() && encoding != "utf-8" && encoding != "utf8") return std::nullopt;
  return suite::utf8::lossy(doc);
}

struct ErrorSink {
  std::string first;
};

void on_error(void* user, xmlErrorPtr error) {
  auto* sink = static_cast<ErrorSink*>(user);
  // Namespace complaints (an undeclared prefix) are not failures: such an
  // element simply has no namespace.
  if (!error || error->domain == XML_FROM_NAMESPACE || error->level < XML_ERR_ERROR) return;
  if (sink->first.empty() && error->message) sink->first = std::string(trimmed(error->message));
}

std::string str(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

XmlElement start_element(xmlTextReader* r) {
  XmlElement e;
  e.ns = str(xmlTextReaderConstNamespaceUri(r));
  std::string name = str(xmlTextReaderConstLocalName(r));
  // An element whose prefix is not declared keeps its whole qualified name
  // in libxml2; the local name is what follows the colon.
  if (e.ns.empty())
    if (auto colon = name.find(':'); colon != std::string::npos) name.erase(0, colon + 1);
  e.name = std::move(name);
  while (xmlTextReaderMoveToNextAttribute(r) == 1) {
    if (xmlTextReaderIsNamespaceDecl(r) == 1 || xmlTextReaderConstNamespaceUri(r) != nullptr) continue;
    e.attributes.emplace_back(str(xmlTextReaderConstLocalName(r)), str(xmlTextReaderConstValue(r)));
  }
  xmlTextReaderMoveToElement(r);
  return e;
}

}  // namespace

tl::expected<XmlElement, std::string> parse(std::string_view entered) {
  init_libxml_once();
  std::string mended;  // owns the text when it had to be mended
  std::string_view document = entered;
  if (auto utf8 = as_utf8(document)) {
    mended = std::move(*utf8);
    document = mended;
  }
  if (document.find('&') != std::string_view::npos) {
    mended = drop_unknown_references(document);  // reads `document` whole before `mended` is replaced
    document = mended;
  }
  switch (read_prolog(document)) {
    case Prolog::no_root: return tl::unexpected(std::string("XML vacío"));
    case Prolog::doctype: return tl::unexpected(std::string("XML: DTD no admitida"));  // X1
    case Prolog::root: break;
  }
  if (document.size() > static_cast<size_t>(INT_MAX)) return tl::unexpected(std::string("XML: documento demasiado grande"));
  // X1: no DTD loading, no entity substitution (NOENT off), no network.
  int options = XML_PARSE_NONET | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlTextReader, ReaderDeleter> reader(
      xmlReaderForMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr, options));
  if (!reader) return tl::unexpected(std::string("XML vacío"));
  ErrorSink sink;
  xmlTextReaderSetStructuredErrorHandler(reader.get(), on_error, &sink);

  std::vector<XmlElement> stack(1);  // [0] is the document node
  int rc;
  while ((rc = xmlTextReaderRead(reader.get())) == 1) {
    xmlTextReader* r = reader.get();
    switch (xmlTextReaderNodeType(r)) {
      case XML_READER_TYPE_ELEMENT:
        if (xmlTextReaderIsEmptyElement(r))
          stack.back().children.push_back(start_element(r));
        else
          stack.push_back(start_element(r));
        break;
      case XML_READER_TYPE_END_ELEMENT: {
        if (stack.size() == 1) return tl::unexpected(std::string("XML mal cerrado"));
        XmlElement done = std::move(stack.back());
        stack.pop_back();
        stack.back().children.push_back(std::move(done));
        break;
      }
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        // The predefined entities and character references arrive resolved.
        stack.back().text += str(xmlTextReaderConstValue(r));
        break;
      default:
        // Declarations, processing instructions, comments; an entity
        // reference is never expanded (X1).
        break;
    }
  }
  if (rc < 0) return tl::unexpected(fmt::format("XML: {}", sink.first.empty() ? "documento mal formado" : sink.first));
  if (stack.size() > 1) return tl::unexpected(std::string("XML sin cerrar"));
  if (stack.front().children.empty()) return tl::unexpected(std::string("XML vacío"));
  return std::move(stack.front().children.back());
}

bool matches(const XmlElement& e, std::string_view ns, std::string_view name) { return e.ns == ns && e.name == name; }

const XmlElement* find(const XmlElement& e, std::string_view ns, std::string_view name) {
  for (const auto& child : e.children) {
    if (matches(child, ns, name)) return &child;
    if (const XmlElement* deeper = find(child, ns, name)) return deeper;
  }
  return nullptr;
}

std::optional<std::string> attribute(const XmlElement& e, std::string_view name) {
  for (const auto& [n, v] : e.attributes)
    if (n == name) return v;
  return std::nullopt;
}

std::optional<std::string> text(const XmlElement& e, std::string_view ns, std::string_view name) {
  const XmlElement* found = find(e, ns, name);
  if (!found) return std::nullopt;
  std::string_view t = trimmed(found->text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace xml

namespace {

const xml::XmlElement* first_child(const xml::XmlElement& e, std::string_view ns, std::string_view name) {
  for (const auto& c : e.children)
    if (xml::matches(c, ns, name)) return &c;
  return nullptr;
}

// "HTTP/1.1 200 OK": a second word that begins with "2".
bool is_success_status(std::string_view status) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t i = 0;
  while (i < status.size() && !blank(status[i])) ++i;
  while (i < status.size() && blank(status[i])) ++i;
  return i < status.size() && status[i] == '2';
}

std::string href_of(const xml::XmlElement& response) {
  std::string href = xml::text(response, xml::kDav, "href").value_or(std::string());
  bool absolute = (href.size() >= 7 && href.starts_with("http://")) || (href.size() >= 8 && href.starts_with("https://"));
  if (!absolute) return href;
  auto parsed = url::parse(href);
  return parsed ? parsed->path() : href;
}

}  // namespace

std::vector<DavResponse> parse_multistatus(const xml::XmlElement& root) {
  std::vector<DavResponse> out;
  for (const auto& response : root.children) {
    if (!xml::matches(response, xml::kDav, "response")) continue;
    DavResponse r;
    r.href = href_of(response);
    for (const auto& propstat : response.children) {
      if (!xml::matches(propstat, xml::kDav, "propstat")) continue;
      auto status = xml::text(propstat, xml::kDav, "status");
      if (status && !is_success_status(*status)) continue;  // a 404 propstat names what is missing
      if (const auto* prop = first_child(propstat, xml::kDav, "prop"))
        r.props.children.insert(r.props.children.end(), prop->children.begin(), prop->children.end());
    }
    if (const auto* status = first_child(response, xml::kDav, "status")) {
      r.status = std::string(xml::trimmed(status->text));
    }
    out.push_back(std::move(r));
  }
  return out;
}
