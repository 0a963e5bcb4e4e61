/*
 * Tests how the receiving side decides who is calling and what that caller may do. Real processes
 * are started so that identification works on a live process id, first by executable and then by
 * the APPIMAGE entry of the environment. The identity feeds the sender check, which compares it
 * with the sender the message claims, and the last test takes one request through the complete
 * path to a handler and back.
 */
#include "transport/mod.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps.h"

#include "manifest_fixture.h"
#include "spawned.h"
#include "temp_dir.h"

namespace suite::link {
namespace {

namespace fs = std::filesystem;

// A copy of cat (see Spawned) at a path of the test's own.
fs::path program_copy(const TempDir& dir, const std::string& name) {
  // A copy and not a symbolic link: a process started through a link runs as the link's target, so
  // its executable would be /usr/bin/cat for each test.
  const fs::path to = dir / name;
  fs::copy_file("/usr/bin/cat", to);
  fs::permissions(to, fs::perms::owner_all);
  return to;
}

TEST(IdentifyCaller, ByTheExecutableOfAManifestWithoutArguments) {
  TempDir dir;
  const fs::path exe = program_copy(dir, "noteapp");
  Spawned note({exe.string()}, {});
  const auto pid = static_cast<std::uint32_t>(note.pid());

  // The manifest that must not match comes first, so a result of "note" has to come from the
  // program path and not from the position.
  auto caller = identify_caller(Channel::bus, pid, {manifest_of("mail", "/usr/bin/env"), manifest_of("note", exe)});
  EXPECT_EQ(caller.app, "note");
  EXPECT_EQ(caller.exe, exe);
  EXPECT_EQ(caller.pid, pid);
  EXPECT_EQ(caller.channel, Channel::bus);

  // Two manifests naming one program: the first in installed order wins.
  caller = identify_caller(Channel::bus, pid, {manifest_of("mail", exe), manifest_of("note", exe)});
  EXPECT_EQ(caller.app, "mail");

  // Started through a launcher with arguments: its exe names the launcher.
  caller = identify_caller(Channel::bus, pid, {manifest_of("note", exe, {"run", "x"})});
  // The path is equal, yet the manifest's arguments rule the match out: many programs may start
  // through one launcher. The executable is still reported.
  EXPECT_EQ(caller.app, std::nullopt);
  EXPECT_EQ(caller.exe, exe);
}

TEST(IdentifyCaller, ByTheFirstAppImageEntryOfItsEnvironment) {
  TempDir dir;
  const fs::path exe = program_copy(dir, "mounted-image-program");
  std::ofstream(dir / "Mail.AppImage") << "image";
  const std::string image = (dir / "Mail.AppImage").string();
  // The argument "x" rules out a match by executable, leaving only APPIMAGE. The doubled slash
  // makes this path differ as text from the one in the environment, so the match needs more than
  // string equality.
  const std::vector<Manifest> manifests = {manifest_of("mail", dir.path().string() + "//Mail.AppImage", {"x"})};

  const struct {
    const char* name;
    std::vector<std::string> env;
    std::optional<std::string> app;
  } cases[] = {
      {"the image path, spelt differently", {"A=1", "APPIMAGE=" + image}, "mail"},
      {"a longer name is another variable", {"APPIMAGEX=" + image}, std::nullopt},
      {"an image of no manifest", {"APPIMAGE=/opt/Other.AppImage"}, std::nullopt},
      {"an empty value", {"APPIMAGE="}, std::nullopt},
      {"no such entry", {"HOME=/home/u"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a process of its own, because the environment is handed over when it starts.
    Spawned process({exe.string()}, c.env);
    const auto caller = identify_caller(Channel::bus, static_cast<std::uint32_t>(process.pid()), manifests);
    EXPECT_EQ(caller.app, c.app);
    // The executable is the mounted program in all cases, also where APPIMAGE names the
    // application.
    EXPECT_EQ(caller.exe, exe);
  }
}

TEST(IdentifyCaller, AReplacedOrEndedProcessIsNotIdentified) {
  TempDir dir;
  const fs::path exe = program_copy(dir, "noteapp");
  Spawned note({exe.string()}, {});
  // Replaced on disk after it started: the kernel marks the link as deleted.
  fs::remove(exe);
  // The new file has the old path but is another file. The process still runs the removed one,
  // whose link in /proc reads as the path followed by " (deleted)", so it equals no manifest's
  // program.
  program_copy(dir, "noteapp");
  auto caller = identify_caller(Channel::bus, static_cast<std::uint32_t>(note.pid()), {manifest_of("note", exe)});
  EXPECT_EQ(caller.app, std::nullopt);
  ASSERT_TRUE(caller.exe);
  EXPECT_NE(*caller.exe, exe);

  const auto pid = static_cast<std::uint32_t>(note.pid());
  note.stop();
  caller = identify_caller(Channel::bus, pid, {manifest_of("note", exe)});
  // For an ended process only the given pid and channel remain; failing to look it up is an
  // unknown caller, not an error.
  EXPECT_EQ(caller, (Caller{.exe = std::nullopt, .app = std::nullopt, .pid = pid, .channel = Channel::bus}));
}

// Builds an identity without a process; the executable and the pid keep their defaults, which
// these tests do not look at.
Caller caller_as(std::optional<std::string> app, Channel channel) {
  Caller caller;
  caller.app = std::move(app);
  caller.channel = channel;
  return caller;
}

TEST(CheckSender, AnIdentifiedCallerSpeaksOnlyForItselfAndAnUnknownOneMayNotUpdate) {
  const struct {
    const char* name;
    Caller caller;
    std::string from, action;
    std::optional<Error> error;
  } cases[] = {
      {"identified as itself", caller_as("note", Channel::bus), "note", "calendar.respond", std::nullopt},
      {"identified as another", caller_as("note", Channel::bus), "mail", "calendar.agenda",
       Error::denied("dice venir de mail pero es note")},
      {"unknown, an update over the bus", caller_as(std::nullopt, Channel::bus), "mail", "calendar.respond",
       Error::denied("remitente sin identificar para calendar.respond")},
      {"unknown, a read over the bus", caller_as(std::nullopt, Channel::bus), "mail", "calendar.agenda",
       std::nullopt},
      {"unknown, a hand-off over the bus", caller_as(std::nullopt, Channel::bus), "mail", "calendar.create",
       std::nullopt},
      {"an update from a hand-off file", caller_as(std::nullopt, Channel::handoff_file), "mail",
       "calendar.respond", std::nullopt},
  };
  // The unknown caller claims to be mail in all four of its cases. Over the bus only the update is
  // refused, while the read and the hand-off pass on the claim alone; the same update passes when
  // it came as a hand-off file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message message = Message::create(c.from, c.action, nlohmann::json::object());
    const auto checked = check_sender(c.caller, message);
    if (c.error) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), *c.error);
    } else {
      EXPECT_TRUE(checked);
    }
  }
  // Either ground is enough: the hand-off channel without an app, or an identified app on the bus.
  // Lacking both, a caller is unverified.
  EXPECT_TRUE(caller_as(std::nullopt, Channel::handoff_file).verified());
  EXPECT_TRUE(caller_as("note", Channel::bus).verified());
  EXPECT_FALSE(caller_as(std::nullopt, Channel::bus).verified());
}

TEST(HandleIncoming, AHandoffRequestTakesTheWholeRoadAndKeepsItsId) {
  int calls = 0;
  const Handler handler = [&calls](Message message, Caller caller) {
    ++calls;
    EXPECT_EQ(message.from, "mail");  // the reverse-DNS sender, as its short id
    EXPECT_EQ(caller.channel, Channel::handoff_file);
    // Answers under a wrong id on purpose: the expected reply below carries the request's
    // "abcdefgh-1", so handle_incoming must set it.
    return Reply::success("other", nlohmann::json{{"shown", true}});
  };
  const SiblingApp& calendar = *app_by_id("calendar");
  const std::string text =
      R"({"v":1,"id":"abcdefgh-1","from":"com.ostrelsystems.app.mail","action":"calendar.respond","payload":{}})";
  Reply reply = handle_incoming(calendar, text, caller_as(std::nullopt, Channel::handoff_file), handler);
  EXPECT_EQ(reply, Reply::success("abcdefgh-1", nlohmann::json{{"shown", true}}));

  // The same request over the bus from an unknown caller stops at the check.
  reply = handle_incoming(calendar, text, caller_as(std::nullopt, Channel::bus), handler);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.re, "abcdefgh-1");
  // Still one call after two requests: the refusal came before the handler, yet its reply names
  // the request it answers.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace suite::link
