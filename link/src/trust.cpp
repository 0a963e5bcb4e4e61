#include "trust.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "link_dir.h"
#include "link_log.h"

namespace suite::link {
namespace {

constexpr const char* kDetail = "de otro usuario o escribible por otros";

// Whether `gid` is this user's private group: one whose name or id is the
// user's own and which lists no member but the user. Under user-private
// groups the default umask 0002 makes every file group-writable, and no one
// else is in that group. Asked anew each time (re-entrant lookups): the
// group database may change while the process runs.
bool is_private_group(gid_t gid) {
  const uid_t uid = ::geteuid();
  std::vector<char> buffer(16384);
  struct passwd user {};
  struct passwd* found_user = nullptr;
  if (::getpwuid_r(uid, &user, buffer.data(), buffer.size(), &found_user) != 0 || !found_user) return false;
  const std::string name = user.pw_name;
  struct group group {};
  struct group* found_group = nullptr;
  if (::getgrgid_r(gid, &group, buffer.data(), buffer.size(), &found_group) != 0 || !found_group) return false;
  for (char** member = group.gr_mem; member && *member; ++member) {
    if (name != *member) return false;
  }
  return name == group.gr_name || static_cast<uid_t>(group.gr_gid) == uid;
}

}  // namespace

bool is_ours_alone(const struct stat& info) {
  if (info.st_uid != ::geteuid() || (info.st_mode & S_IWOTH) != 0) return false;
  return (info.st_mode & S_IWGRP) == 0 || is_private_group(info.st_gid);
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
