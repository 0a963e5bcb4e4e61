// Feeds arbitrary bytes to the WebDAV XML reader and the multistatus
// reading, as the CalDAV provider does with every answer. Whatever text the
// reader gives back must survive the escaper: written into an element and
// read again, it is the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "provider/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto root = xml::parse(input);
  if (!root) return 0;
  for (const auto& response : parse_multistatus(*root)) {
    (void)xml::text(response.props, xml::kDav, "getetag");
    (void)xml::find(response.props, xml::kCalDav, "calendar-data");
  }
  (void)xml::text(*root, xml::kDav, "sync-token");
  // A carriage return is read back as a line feed (XML's line-end rule).
  if (root->text.find('\r') != std::string::npos) return 0;
  auto again = xml::parse("<x>" + xml::escape(root->text) + "</x>");
  if (!again || again->text != root->text) std::abort();
  return 0;
}
