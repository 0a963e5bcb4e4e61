/*
 * Tests the folder through which applications pass files to each other: its creation and mode, the
 * containment check, private files, attachments, hand-off messages, the age sweep and the launch
 * of a sibling. Each test points OSTREL_LINK_DIR at a fresh temporary directory, and the folder is
 * "link" beneath it. Writers create that folder on demand; tests that place files by hand call
 * handoff_dir first. Attachments stay after being read, whereas a hand-off file is removed by the
 * read, whether or not its content is accepted.
 */
#include "handoff.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "env_guard.h"
#include "manifest_fixture.h"
#include "message.h"
#include "stand_in_program.h"
#include "temp_dir.h"
#include "transport/mod.h"

namespace suite::link {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Looks at the entry itself and not at what a symbolic link points to, and keeps only the mode
// bits so that they compare with plain constants.
fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; }

// A link directory of its own for each test.
class HandoffTest : public ::testing::Test {
 protected:
  HandoffTest() { env_.set("OSTREL_LINK_DIR", dir_.path().string()); }

  fs::path folder() const { return dir_.path() / "link"; }

  // Declared before env_, so the variable is restored before the directory is deleted.
  TempDir dir_;
  EnvGuard env_;
};

TEST_F(HandoffTest, FolderIsCreatedAndNarrowedOnEveryUse) {
  auto made = handoff_dir();
  ASSERT_TRUE(made) << made.error().fmt();
  EXPECT_EQ(*made, folder());
  EXPECT_EQ(mode_of(folder()), fs::perms::owner_all);

  // Opens an existing folder to everyone; the next handoff_dir call must bring it back to
  // owner-only, not just accept it because it exists.
  fs::permissions(folder(), fs::perms::all);
  ASSERT_TRUE(handoff_dir());
  EXPECT_EQ(mode_of(folder()), fs::perms::owner_all);
}

TEST_F(HandoffTest, NoLinkDirectoryIsAnIoError) {
  EnvGuard none;
  // The folder can come from any of these three, so all must be cleared to have none. The inner
  // guard restores them before the fixture's own guard runs.
  none.set("OSTREL_LINK_DIR", std::nullopt);
  none.set("XDG_DATA_HOME", std::nullopt);
  none.set("HOME", std::nullopt);
  const auto made = handoff_dir();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), Error::io("sin carpeta de datos"));
  EXPECT_FALSE(write_attachment("abcdefgh", "invite.ics", "x"));
  sweep_handoff(1s);  // does nothing, and does not fail
}

TEST_F(HandoffTest, InsideMeansStrictlyInsideAfterResolving) {
  ASSERT_TRUE(handoff_dir());
  std::ofstream(folder() / "m.json") << "{}";
  fs::create_directories(folder() / "abc");
  std::ofstream(folder() / "abc" / "a.ics") << "x";
  std::ofstream(dir_ / "outside.json") << "{}";
  // Its path lies inside the folder as text, but it resolves to outside.json beside it, so a check
  // on the spelling alone would accept it.
  fs::create_symlink(dir_ / "outside.json", folder() / "sneaky.json");
  const struct {
    const char* name;
    fs::path path;
    bool inside;
  } cases[] = {
      {"a file in the folder", folder() / "m.json", true},
      {"an attachment in a request folder", folder() / "abc" / "a.ics", true},
      {"spelt with dots", folder() / "." / "abc" / ".." / "m.json", true},
      {"the folder itself", folder(), false},
      {"a file beside the folder", dir_ / "outside.json", false},
      {"climbing out", folder() / ".." / "outside.json", false},
      {"a link pointing out", folder() / "sneaky.json", false},
      {"a missing file", folder() / "gone.json", false},
      {"an empty path", fs::path(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The dotted spelling shows the opposite of the link: link/./abc/../m.json looks odd but
    // resolves to m.json inside. A path that does not exist counts as outside, as does the folder
    // itself.
    EXPECT_EQ(in_handoff_dir(c.path), c.inside);
  }
}

TEST_F(HandoffTest, PrivateFilesAreNewAndOwnerOnly) {
  ASSERT_TRUE(handoff_dir());
  const fs::path p = folder() / "x.json";
  ASSERT_TRUE(write_private_file(p, "hola"));
  EXPECT_EQ(read_text(p), "hola");
  EXPECT_EQ(mode_of(p), fs::perms::owner_read | fs::perms::owner_write);

  // Creation is exclusive: an existing file is an error and its content stays, so a caller that
  // wants to replace one has to remove it first.
  const auto again = write_private_file(p, "otra");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::io);
  EXPECT_EQ(read_text(p), "hola");
}

TEST_F(HandoffTest, AttachmentsGoIntoTheRequestFolder) {
  // Exactly the limit is accepted; the later write with one more byte is refused and leaves no
  // file behind.
  const std::string limit(kMaxAttachmentBytes, 'a');
  auto written = write_attachment("0f9e-req", "invite.ics", limit);
  ASSERT_TRUE(written) << written.error().fmt();
  EXPECT_EQ(*written, folder() / "0f9e-req" / "invite.ics");
  EXPECT_EQ(fs::file_size(*written), kMaxAttachmentBytes);
  EXPECT_EQ(mode_of(*written), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode_of(folder() / "0f9e-req"), fs::perms::owner_all);

  // A second write under the same name replaces the first.
  written = write_attachment("0f9e-req", "invite.ics", "nuevo");
  // This differs from write_private_file, which refuses a name that is already taken.
  ASSERT_TRUE(written);
  EXPECT_EQ(read_text(*written), "nuevo");

  const auto over = write_attachment("0f9e-req", "big.ics", limit + "a");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), Error::too_big(kMaxAttachmentBytes + 1));
  EXPECT_FALSE(fs::exists(folder() / "0f9e-req" / "big.ics"));
}

TEST_F(HandoffTest, AttachmentNamesThatCouldLeaveTheFolderAreRefused) {
  const struct {
    const char* folder;
    std::string name;
  } cases[] = {
      {"../x", "invite.ics"}, {"a.b", "invite.ics"}, {"a/b", "invite.ics"}, {"a\\b", "invite.ics"},
      {"", "invite.ics"},     {"req1", ".."},        {"req1", "."},         {"req1", "a/b.ics"},
      {"req1", ""},           {"req1", std::string(256, 'n')},
  };
  // The folder part is held to stricter rules than the file name: "a.b" is refused as a folder,
  // while the dot in "invite.ics" is fine. Each refusal has the same error, whichever part caused
  // it.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " | " + c.name);
    const auto written = write_attachment(c.folder, c.name, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), Error::bad_payload("nombre no válido"));
  }
  // 255 bytes is the longest file name common Linux file systems take, so this passes and the 256
  // in the table does not.
  EXPECT_TRUE(write_attachment("req1", std::string(255, 'n'), "x"));
}

TEST_F(HandoffTest, AttachmentsAreReadOnlyFromInsideTheFolder) {
  auto written = write_attachment("req1", "invite.ics", "BEGIN:VCALENDAR");
  ASSERT_TRUE(written);
  auto bytes = check_attachment(*written);
  ASSERT_TRUE(bytes) << bytes.error().fmt();
  EXPECT_EQ(*bytes, "BEGIN:VCALENDAR");
  EXPECT_TRUE(fs::exists(*written));  // the reader leaves it

  std::ofstream(dir_ / "secret.ics") << "no";
  fs::create_symlink(dir_ / "secret.ics", folder() / "req1" / "link.ics");
  const Error refused = Error::denied("el adjunto no está en la carpeta de paso");
  // A link leading out, a file outside and a missing file all get the same refusal, so the answer
  // does not tell whether the path exists.
  for (const fs::path& p : {folder() / "req1" / "link.ics", dir_ / "secret.ics", folder() / "req1" / "none.ics"}) {
    SCOPED_TRACE(p.string());
    const auto out = check_attachment(p);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), refused);
  }

  // Judged by its size before a byte of it is read.
  const fs::path big = folder() / "req1" / "big.ics";
  std::ofstream(big).close();
  // Grows the empty file to one byte over the limit without writing any data, which keeps the test
  // quick whatever the limit is.
  fs::resize_file(big, kMaxAttachmentBytes + 1);
  const auto over = check_attachment(big);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), Error::too_big(kMaxAttachmentBytes + 1));
}

TEST_F(HandoffTest, AFifoInTheFolderDoesNotHangTheReader) {
  ASSERT_TRUE(handoff_dir());
  const fs::path fifo = folder() / "pipe.ics";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // Opened without blocking, it reads as end of file at once, hence the empty result instead of an
  // error.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto out = check_attachment(fifo);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
}

TEST_F(HandoffTest, AHandoffFileIsTheMessageUnderItsId) {
  const Message message = Message::create("mail", "app.open", nlohmann::json::object());
  ASSERT_TRUE(handoff_dir());
  // A file left under the same id must not make the hand-off fail: write_handoff replaces it, and
  // the new file still has to be owner-only.
  std::ofstream(folder() / (message.id + ".json")) << "leftover";
  const auto path = write_handoff(message);
  ASSERT_TRUE(path) << path.error().fmt();
  EXPECT_EQ(*path, folder() / (message.id + ".json"));
  EXPECT_EQ(read_text(*path), message.to_json());
  EXPECT_EQ(mode_of(*path), fs::perms::owner_read | fs::perms::owner_write);

  // The receiving half of the trip: the path that was written is read back as an equal message,
  // and the file is gone afterwards, so one hand-off cannot be taken twice.
  const auto back = handoff_path_from_arg(*path);
  ASSERT_TRUE(back) << back.error().fmt();
  EXPECT_EQ(*back, message);
  EXPECT_FALSE(fs::exists(*path));  // taken once
}

TEST_F(HandoffTest, AHandoffFileIsGoneBeforeItsContentIsJudged) {
  ASSERT_TRUE(handoff_dir());
  const struct {
    const char* name;
    std::string content;
    Error error;
  } cases[] = {
      {"not a message", R"({"v":1})", Error::bad_json("falta v")},
      {"another version", R"({"v":2})", Error::unsupported_version(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use one name, which works because each read removes the file, even when its
    // content is refused.
    const fs::path p = folder() / "req.json";
    std::ofstream(p) << c.content;
    const auto out = handoff_path_from_arg(p);
    ASSERT_FALSE(out);
    // Only the kind is compared, so the wording of the refusal is left open here.
    EXPECT_EQ(out.error().kind(), c.error.kind());
    EXPECT_FALSE(fs::exists(p));
  }
  // Too big to be a message: refused unread, and removed all the same.
  const fs::path big = folder() / "big.json";
  std::ofstream(big).close();
  // One byte over the message limit, filled without writing; the error carries that exact size.
  fs::resize_file(big, kMaxTextBytes + 1);
  const auto out = handoff_path_from_arg(big);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), Error::too_big(kMaxTextBytes + 1));
  EXPECT_FALSE(fs::exists(big));
}

TEST_F(HandoffTest, ALinkArgumentOutsideTheFolderIsLeftAlone) {
  std::ofstream(dir_ / "m.json") << "{}";
  const Error refused = Error::denied("--link fuera de la carpeta de paso");
  // The missing file lies inside the folder but is refused like the ones outside. An empty path is
  // refused too, not taken as "no argument".
  for (const fs::path& p : {dir_ / "m.json", fs::path(), folder() / "missing.json"}) {
    SCOPED_TRACE(p.string());
    const auto out = handoff_path_from_arg(p);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), refused);
  }
  // Removal applies only to files inside the folder; a refused path outside must not become a way
  // to delete a file.
  EXPECT_TRUE(fs::exists(dir_ / "m.json"));
}

// Sets a path's modification time (the link itself for a symbolic link).
void touch(const fs::path& p, std::chrono::system_clock::time_point when) {
  // Splits the time into whole seconds and the rest in nanoseconds, as timespec wants it: 12.5 s
  // becomes 12 and 500,000,000. This holds for times after 1970; before that the rest would be
  // negative.
  const auto since = when.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const struct timespec times[2] = {
      {secs.count(), static_cast<long>((since - secs) / 1ns)},
      {secs.count(), static_cast<long>((since - secs) / 1ns)},
  };
  // NOFOLLOW dates the link itself; without it the folder the link points at would be aged and the
  // link would stay young.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST_F(HandoffTest, SweepRemovesWhatIsOlderThanTheMaximumAge) {
  ASSERT_TRUE(handoff_dir());
  // One reading of the clock serves both the file times and the sweep, so the file at exactly the
  // maximum age really is at the edge.
  const auto now = std::chrono::system_clock::now();
  const auto day = std::chrono::seconds(86'400);

  std::ofstream(folder() / "old.json") << "{}";
  ASSERT_TRUE(write_attachment("oldreq", "a.ics", "x"));
  fs::create_directories(folder() / "oldreq" / "deep");
  // The content of oldreq keeps its present time. It must go all the same, since the age that
  // counts is that of the entry directly in the folder.
  std::ofstream(folder() / "oldreq" / "deep" / "b") << "y";
  std::ofstream(folder() / "young.json") << "{}";
  std::ofstream(folder() / "future.json") << "{}";
  std::ofstream(folder() / "edge.json") << "{}";
  // A stale link to a folder outside: the link goes, what it points at stays.
  fs::create_directories(dir_ / "keep");
  std::ofstream(dir_ / "keep" / "precious") << "z";
  fs::create_directory_symlink(dir_ / "keep", folder() / "oldlink");

  // The times are set only after everything is created, because adding an entry to a directory
  // renews its modification time. Against a maximum of 86,400 s, an age of 86,401 s goes, while
  // 86,399 s and exactly 86,400 s stay.
  touch(folder() / "old.json", now - day - 1s);
  touch(folder() / "oldreq", now - day - 1s);
  touch(folder() / "young.json", now - day + 1s);
  // A time ahead of the clock gives a negative age, which must count as young.
  touch(folder() / "future.json", now + 3600s);
  touch(folder() / "edge.json", now - day);
  touch(folder() / "oldlink", now - day - 1s);

  sweep_handoff(day, now);

  EXPECT_FALSE(fs::exists(folder() / "old.json"));
  EXPECT_FALSE(fs::exists(folder() / "oldreq"));
  // Asks about the link itself: a plain exists would follow it to the folder "keep", which is
  // still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "oldlink")));
  EXPECT_TRUE(fs::exists(folder() / "young.json"));
  EXPECT_TRUE(fs::exists(folder() / "future.json"));
  EXPECT_TRUE(fs::exists(folder() / "edge.json"));  // exactly the maximum age is not older
  EXPECT_EQ(read_text(dir_ / "keep" / "precious"), "z");
}

// A sibling started with a hand-off file gets its own environment, not the
// AppImage runtime's variables of this process; one that cannot be started
// fails with the system's error.
TEST_F(HandoffTest, ASiblingStartsWithoutOurAppImageVariables) {
  // Set to a recognisable value in this process, so that an inherited one would show up in the
  // child's output.
  for (const char* name : {"APPIMAGE", "APPDIR", "ARGV0", "OWD"}) env_.set(name, std::string("/de/la/agenda"));
  // The control: an ordinary variable must get through, so a launch with an emptied environment
  // would fail the test as well.
  env_.set("ZC_SE_HEREDA", std::string("sí"));
  // Its file is rewritten in place below, which keeps the execute permission, and the temporary
  // stream closes at the end of its statement, before the script is launched.
  StandInProgram program(dir_.path());
  // The stand-in, made to tell the variables it sees instead of its arguments.
  std::ofstream(program.path(), std::ios::trunc)
      << "#!/bin/sh\nprintf '%s\\n' \"APPIMAGE=${APPIMAGE-}\" \"APPDIR=${APPDIR-}\" \"ARGV0=${ARGV0-}\" "
         "\"OWD=${OWD-}\" \"ZC_SE_HEREDA=${ZC_SE_HEREDA-}\" > '"
      << (dir_.path() / "started").string() << "'\n";
  const Message message = Message::create("calendar", "note.create", nlohmann::json{{"title", "Reunión"}});
  ASSERT_TRUE(launch_with_handoff(manifest_of("note", program.path().string()), message));
  // "${APPIMAGE-}" prints nothing for an unset variable, and equally for an empty one, so these
  // lines show that the values are gone.
  EXPECT_EQ(program.started_with(), (std::vector<std::string>{"APPIMAGE=", "APPDIR=", "ARGV0=", "OWD=",
                                                              "ZC_SE_HEREDA=sí"}));

  const fs::path not_runnable = dir_.path() / "no-ejecutable";
  std::ofstream(not_runnable) << "#!/bin/sh\n";
  // Without the execute bit the start fails with EACCES, number 13, and the launch itself must
  // return that error instead of reporting success.
  fs::permissions(not_runnable, fs::perms::owner_read | fs::perms::owner_write);
  auto refused = launch_with_handoff(manifest_of("note", not_runnable.string()), message);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fmt(), "E/S: Permission denied (os error 13)");
}

}  // namespace
}  // namespace suite::link
