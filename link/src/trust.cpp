#include "trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "link_dir.h"
#include "link_log.h"

namespace suite::link {
namespace {

constexpr const char* kDetail = "de otro usuario o escribible por otros";

}  // namespace

bool is_ours_alone(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Error untrusted(const std::filesystem::path& what) {
  logger()->warn("link: se ignora {}: {}", what.string(), kDetail);
  return untrusted_unlogged();
}

Error untrusted_unlogged() { return Error::denied(std::string(kDetail)); }

bool trusted_folder(const std::filesystem::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode) && is_ours_alone(info)) return true;
  (void)untrusted(dir);
  return false;
}

std::optional<std::filesystem::path> trusted_link_dir() {
  auto dir = link_dir();
  if (!dir || !trusted_folder(*dir)) return std::nullopt;
  return dir;
}

Result<void> make_trusted_folder(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return tl::unexpected(Error::from_errno(errno));
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return tl::unexpected(Error::from_errno(errno));
  if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    (void)::chmod(dir.c_str(), info.st_mode & 07755);
  if (!trusted_folder(dir)) return tl::unexpected(untrusted_unlogged());
  return {};
}

}  // namespace suite::link
