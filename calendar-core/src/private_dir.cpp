/*
 * Calls mkdir on each growing prefix of the path, taking EEXIST as success; the first other error
 * ends the walk.
 */
#include "private_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "io_error.h"

Result<void> create_private_folders(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return tl::unexpected(io_error(prefix, errno));
  }
  return {};
}
