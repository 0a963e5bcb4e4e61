/*
 * Turns an errno value or a std::error_code into a two-link chain: the path around the system's
 * text.
 */
#include "base/io_error.h"

#include <system_error>

#include <fmt/format.h>

CoreError io_error(const std::filesystem::path& path, int code) {
  return io_error(path, std::error_code(code, std::generic_category()));
}

CoreError io_error(const std::filesystem::path& path, const std::error_code& code) {
  return CoreError::context(path.string(), CoreError::message(code.message()));
}
