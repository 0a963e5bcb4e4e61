// What of the link directory is believed: only folders and files that are
// this user's and that nobody else may write to. A planted manifest would
// otherwise make an application start a program of someone else's choosing.
#include "trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "env_guard.h"
#include "handoff.h"
#include "manifest.h"
#include "manifest_fixture.h"
#include "message.h"
#include "temp_dir.h"

namespace suite::link {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kSomeoneElse = 65534;  // nobody
constexpr gid_t kGroupOfOthers = 100;  // users: not a group of ours alone

// The link's log lines, whichever test made its logger first.
std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> capture_link_log() {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100);
  auto logger = spdlog::get("suite::link");
  if (!logger) {
    logger = std::make_shared<spdlog::logger>("suite::link");
    spdlog::register_logger(logger);
  }
  logger->sinks().push_back(sink);
  return sink;
}

std::string joined(const std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt>& sink) {
  std::string out;
  for (const auto& line : sink->last_formatted()) out += line;
  return out;
}

class TrustTest : public ::testing::Test {
 protected:
  TrustTest() {
    env_.set("OSTREL_LINK_DIR", dir_.path().string());
    env_.set("APPIMAGE", std::nullopt);
    env_.set("FLATPAK_ID", std::nullopt);
    fs::create_directories(apps());
    std::ofstream(exe_) << "#!/bin/sh\n";
    for (const char* app : {"note", "mail"})
      std::ofstream(apps() / fmt::format("{}.json", app))
          << fmt::format(R"({{"v":1,"app":"{}","version":"1","exe":"{}"}})", app, exe_.string());
  }

  fs::path apps() const { return dir_.path() / "apps"; }
  std::vector<std::string> installed() const {
    std::vector<std::string> out;
    for (const auto& m : installed_manifests()) out.push_back(m.app);
    return out;
  }

  TempDir dir_;
  EnvGuard env_;
  fs::path exe_ = dir_.path() / "app-exe";
};

TEST_F(TrustTest, ManifestsCountOnlyInFoldersAndFilesThatAreOursAlone) {
  struct Case {
    const char* name;
    std::string path;  // relative to the link directory; empty: the directory itself
    mode_t mode;       // 0: keep the mode
    bool other_owner;
    std::vector<std::string> installed;
    bool other_group = false;  // given to a group with other members (users)
  };
  const Case cases[] = {
      {"all ours", "apps", 0, false, {"mail", "note"}},
      {"link directory writable by others", "", 0757, false, {}},
      {"apps writable by another group", "apps", 0775, false, {}, true},
      {"a manifest writable by others", "apps/note.json", 0646, false, {"mail"}},
      {"a manifest writable by another group", "apps/mail.json", 0664, false, {"note"}, true},
      {"a manifest of another user", "apps/note.json", 0, true, {"mail"}},
      {"apps of another user", "apps", 0, true, {}},
      {"link directory of another user", "", 0, true, {}},
  };
  const auto log = capture_link_log();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.other_owner || c.other_group) && ::geteuid() != 0) continue;  // only root may give a file away
    const fs::path target = c.path.empty() ? dir_.path() : dir_.path() / c.path;
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    if (c.mode != 0) ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    if (c.other_owner) ASSERT_EQ(::chown(target.c_str(), kSomeoneElse, kSomeoneElse), 0);
    if (c.other_group) {
      ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), kGroupOfOthers), 0);
    }
    EXPECT_EQ(installed(), c.installed);
    if (c.installed.size() < 2) EXPECT_NE(joined(log).find("link: se ignora " + target.string()), std::string::npos);
    ASSERT_EQ(::chmod(target.c_str(), before.st_mode & 07777), 0);
    ASSERT_EQ(::chown(target.c_str(), before.st_uid, before.st_gid), 0);
  }
}

// Under user-private groups (umask 0002) a sibling's manifest is 0664 and
// its group is the user's own, of which the user is the only member.
TEST_F(TrustTest, AGroupWritableManifestOfOurPrivateGroupCounts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a group that is known to be private: root's";
  ASSERT_EQ(::chown((apps() / "mail.json").c_str(), static_cast<uid_t>(-1), 0), 0);
  ASSERT_EQ(::chmod((apps() / "mail.json").c_str(), 0664), 0);
  ASSERT_EQ(::chown(apps().c_str(), static_cast<uid_t>(-1), 0), 0);
  ASSERT_EQ(::chmod(apps().c_str(), 0775), 0);
  EXPECT_EQ(installed(), (std::vector<std::string>{"mail", "note"}));
}

TEST_F(TrustTest, WritingAManifestNeverFollowsALinkAndNarrowsOurFolders) {
  // A link where this process's temporary manifest goes, to a file of ours.
  const fs::path victim = dir_.path() / "victim";
  std::ofstream(victim) << "untouched";
  fs::create_symlink(victim, apps() / fmt::format(".calendar.json.{}", ::getpid()));
  // Our own folders, made under a wider umask.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0775), 0);
  ASSERT_EQ(::chmod(apps().c_str(), 0777), 0);

  const auto written = write_manifest(manifest_of("calendar", exe_.string()));
  ASSERT_TRUE(written) << written.error().fmt();
  EXPECT_EQ(read_text(victim), "untouched");
  EXPECT_TRUE(read_manifest(*written));
  EXPECT_EQ(fs::status(dir_.path()).permissions() & fs::perms::mask, fs::perms(0755));
  EXPECT_EQ(fs::status(apps()).permissions() & fs::perms::mask, fs::perms(0755));
  EXPECT_EQ(installed(), (std::vector<std::string>{"mail", "calendar", "note"}));  // table order

  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(apps().c_str(), kSomeoneElse, kSomeoneElse), 0);
  const auto refused = write_manifest(manifest_of("calendar", exe_.string()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::denied);
}

TEST_F(TrustTest, HandoffFilesCountOnlyWhenTheyAreOursAlone) {
  auto folder = handoff_dir();
  ASSERT_TRUE(folder);
  const Message message = Message::create("mail", "app.open", nlohmann::json::object());
  const fs::path request = *folder / "req.json";
  const fs::path attachment = *folder / "invite.ics";
  std::ofstream(request) << message.to_json();
  std::ofstream(attachment) << "BEGIN:VCALENDAR";
  ASSERT_EQ(::chmod(request.c_str(), 0622), 0);
  ASSERT_EQ(::chmod(attachment.c_str(), 0606), 0);

  const auto taken = handoff_path_from_arg(request);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind(), ErrorKind::denied);
  EXPECT_TRUE(fs::exists(request));  // not ours to take, nor to judge
  const auto read = check_attachment(attachment);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::denied);

  ASSERT_EQ(::chmod(request.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(attachment.c_str(), 0600), 0);
  EXPECT_TRUE(handoff_path_from_arg(request));
  EXPECT_TRUE(check_attachment(attachment));

  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(dir_.path().c_str(), kSomeoneElse, kSomeoneElse), 0);
  const auto nowhere = handoff_dir();
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind(), ErrorKind::denied);
  ASSERT_EQ(::chown(dir_.path().c_str(), 0, 0), 0);
}

}  // namespace
}  // namespace suite::link
