#include "private_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

Result<void> create_private_folders(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return tl::unexpected(CoreError::message(std::system_category().message(errno)));
  }
  return {};
}
