/*
 * Reads a whole file into memory as text, checking its size before opening it and replacing
 * invalid UTF-8 last, once all the bytes are there.
 */
#include "commands/ics_file.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "utf8.h"

namespace ics_file {

tl::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return tl::unexpected(ec.message());
  if (size > kMaxBytes) return tl::unexpected(std::string("too_big"));
  // Binary mode keeps the bytes as stored; text mode on Windows would turn CRLF into LF.
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected(std::error_code(errno, std::generic_category()).message());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return tl::unexpected(std::error_code(errno, std::generic_category()).message());
  return suite::utf8::lossy(bytes);
}

}  // namespace ics_file
