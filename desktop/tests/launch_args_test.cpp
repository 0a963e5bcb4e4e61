// Launch arguments: what each argument asks for, and what the handling
// does with real files of a temporary folder.
#include "app/launch_args.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "window/activation_token.h"
#include "commands/ics_file.h"
#include "temp_dir.h"

namespace {

using lib::ImportFile;
using lib::LaunchItem;
using lib::OpenLink;

// Each planned item as one line of text, for table comparisons.
std::vector<std::string> describe(const std::vector<LaunchItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    // Whatever is not a link is taken as a file; std::get throws if a planned item ever holds a
    // third type.
    if (const auto* link = std::get_if<OpenLink>(&item)) out.push_back("link " + link->link);
    else out.push_back("file " + std::get<ImportFile>(item).path.string());
  }
  return out;
}

TEST(PlanLaunchArgs, ReadsEachArgumentByItsForm) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> planned;
  };
  // The plan rests on the text of the arguments, as none of these paths has to exist. The first
  // argument is the program path and is skipped, and a leading dash wins over the ending, so
  // -x.ics is no file. A relative name is joined to the given folder: invite.ics with /home/u
  // becomes /home/u/invite.ics.
  const Case cases[] = {
      {"program path alone, even ending in .ics", {"/opt/x.ics"}, {}},
      {"deep link", {"p", "zentcal:new?start=2024-03-10"}, {"link zentcal:new?start=2024-03-10"}},
      {"scheme in capitals is no link", {"p", "ZENTCAL:new", "Zentcal:day/2024-01-01"}, {}},
      {"options skipped", {"p", "--link", "--zent-activation-token=t", "-x.ics"}, {}},
      {"ics in any case", {"p", "/a/b.ics", "/a/C.ICS", "/a/d.Ics"}, {"file /a/b.ics", "file /a/C.ICS", "file /a/d.Ics"}},
      {"other endings ignored", {"p", "/a/b.ics.txt", "/a/b.ical", "ics"}, {}},
      {"relative against the starter's folder", {"p", "invite.ics", "sub/x.ics"},
       {"file /home/u/invite.ics", "file /home/u/sub/x.ics"}},
      {"order kept", {"p", "/a.ics", "zentcal:day/2024-05-01"}, {"file /a.ics", "link zentcal:day/2024-05-01"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(lib::plan_launch_args(c.args, "/home/u")), c.planned);
  }
}

TEST(PlanLaunchArgs, RelativePathStaysWithoutAnAbsoluteFolder) {
  const std::vector<std::string> args{"p", "invite.ics"};
  // With an empty folder there is nothing to join, so the name is handed on unchanged and not
  // dropped.
  EXPECT_EQ(describe(lib::plan_launch_args(args, "")), std::vector<std::string>{"file invite.ics"});
}

TEST(ActivationToken, FirstPrefixedArgumentDecides) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"none", {"p", "x.ics"}, std::nullopt},
      {"given", {"p", "--zent-activation-token=abc"}, "abc"},
      {"empty gives none, a later one is not looked at",
       {"p", "--zent-activation-token=", "--zent-activation-token=late"}, std::nullopt},
      {"first of two", {"p", "--zent-activation-token=one", "--zent-activation-token=two"}, "one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(front::take_activation_token(c.args), c.token);
  }
}

// Handlers that record what reaches them.
struct Recorder {
  // Holds one entry per call, so a test can check both the number of calls and the arguments
  // passed.
  std::vector<std::vector<std::string>> link_args;
  std::vector<std::string> links, imported_texts;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  bool import_fails = false;

  // The callbacks capture this, so the recorder must stay alive and in place for as long as the
  // returned handlers are used.
  lib::LaunchHandlers handlers() {
    return {
        .handle_link_arg = [this](std::span<const std::string> a, const std::filesystem::path&) {
          // The span is a view of the caller's arguments; copying them keeps the record valid
          // after the call.
          link_args.emplace_back(a.begin(), a.end());
        },
        .forward_open_link = [this](const std::string& l) { links.push_back(l); },
        .import_ics = [this](const std::string& t) -> Result<nlohmann::json> {
          // Recorded before the failure is decided, so a text whose import fails still counts as
          // having reached the import.
          imported_texts.push_back(t);
          if (import_fails) return tl::unexpected(CoreError::message("no es iCalendar"));
          // This value is expected again as the "preview" member of the announced event.
          return nlohmann::json{{"kind", "events"}, {"count", 1}};
        },
        .emit = [this](std::string_view n, const nlohmann::json& p) { events.emplace_back(std::string(n), p); },
        .run_aside = {},  // on the calling thread
    };
  }
};

// The stream is closed when the statement ends, so the bytes are on disk on return. Binary mode
// keeps the line endings as given.
void write(const std::filesystem::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(HandleLaunchArgs, ImportsRegularFilesOnlyAndAnnouncesThem) {
  TempDir dir;
  write(dir / "UPPER.ICS", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  write(dir / "notes.txt", "BEGIN:VCALENDAR");
  // The name passes the test on the ending, so this entry has to be turned away by its file type.
  std::filesystem::create_directory(dir / "folder.ics");
  std::filesystem::create_symlink(dir / "UPPER.ICS", dir / "link.ics");
  Recorder r;
  // The program path also ends in .ics, and must not be imported. The missing file must not stop
  // the arguments after it.
  const std::vector<std::string> args{(dir / "prog.ics").string(), "UPPER.ICS", "notes.txt", "folder.ics",
                                      "missing.ics", "link.ics", "zentcal:new"};
  lib::handle_launch_args(r.handlers(), args, dir.path());

  ASSERT_EQ(r.link_args.size(), 1u);
  // The link handler is called once and receives the complete list, program path and file names
  // included.
  EXPECT_EQ(r.link_args[0], args);
  EXPECT_EQ(r.links, std::vector<std::string>{"zentcal:new"});
  // The capital-letter file and the link to it; not the folder, not the text file.
  ASSERT_EQ(r.imported_texts.size(), 2u);
  EXPECT_EQ(r.imported_texts[0], "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  // One event for each imported file; the assertion stops the test before the indexing below could
  // run past the end.
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[0].first, "import");
  EXPECT_EQ(r.events[0].second, (nlohmann::json{{"preview", {{"kind", "events"}, {"count", 1}}}}));
}

TEST(HandleLaunchArgs, InvalidUtf8IsReplacedBeforeClassifying) {
  TempDir dir;
  // 0xE9 announces a three-byte UTF-8 sequence, but a line feed follows, so the byte is invalid on
  // its own. It must become U+FFFD, which is EF BF BD in UTF-8, with the rest of the line intact.
  write(dir / "a.ics", "SUMMARY:caf\xE9\n");
  Recorder r;
  const std::vector<std::string> args{"p", (dir / "a.ics").string()};
  lib::handle_launch_args(r.handlers(), args, "");
  ASSERT_EQ(r.imported_texts.size(), 1u);
  EXPECT_EQ(r.imported_texts[0], "SUMMARY:caf\xEF\xBF\xBD\n");
}

TEST(HandleLaunchArgs, FailuresAnnounceNothingAndTheNextArgumentFollows) {
  TempDir dir;
  write(dir / "bad.ics", "nonsense");
  write(dir / "locked.ics", "BEGIN:VCALENDAR");
  ::chmod((dir / "locked.ics").c_str(), 0);
  Recorder r;
  r.import_fails = true;
  // The order matters: the unreadable file and the failing import come first, so the link at the
  // end shows that neither stops the handling.
  const std::vector<std::string> args{"p", "locked.ics", "bad.ics", "zentcal:day/2024-01-02"};
  lib::handle_launch_args(r.handlers(), args, dir.path());
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.links, std::vector<std::string>{"zentcal:day/2024-01-02"});
  // Only the readable one reached the import (root reads anything).
  EXPECT_EQ(r.imported_texts.size(), ::geteuid() == 0 ? 2u : 1u);
}

TEST(HandleLaunchArgs, FilesOverTheImportLimitAreNotRead) {
  TempDir dir;
  // Creates an empty file and extends it to the wanted size, which avoids building the content in
  // memory. The stream is closed before the resize.
  const auto sized = [&](const char* name, std::uintmax_t size) {
    std::ofstream(dir / name).close();
    std::filesystem::resize_file(dir / name, size);
  };
  // The two files differ by one byte and so pin the limit as inclusive: kMaxBytes is still read,
  // kMaxBytes + 1 is not.
  sized("big.ics", ics_file::kMaxBytes + 1);
  sized("edge.ics", ics_file::kMaxBytes);
  Recorder r;
  const std::vector<std::string> args{"p", "big.ics", "edge.ics"};
  lib::handle_launch_args(r.handlers(), args, dir.path());
  EXPECT_EQ(r.imported_texts.size(), 1u);  // only the one at the limit
}

TEST(HandleLaunchArgs, FilesAreImportedAsideAfterTheLinksAreHandled) {
  TempDir dir;
  write(dir / "a.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  write(dir / "b.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  Recorder r;
  std::vector<std::function<void()>> aside;
  lib::LaunchHandlers handlers = r.handlers();
  // Replaces the empty run_aside with one that stores the work instead of running it, so the test
  // decides when the files are read. The other callbacks still write to the recorder.
  handlers.run_aside = [&aside](std::function<void()> work) { aside.push_back(std::move(work)); };
  // The link stands between two files, so its early delivery cannot come from its place in the
  // list.
  const std::vector<std::string> args{"p", "a.ics", "zentcal:new", "b.ics"};
  lib::handle_launch_args(handlers, args, dir.path());
  // Returned with the link delivered and nothing read yet.
  EXPECT_EQ(r.links, std::vector<std::string>{"zentcal:new"});
  EXPECT_TRUE(r.imported_texts.empty());
  ASSERT_EQ(aside.size(), 1u);  // one piece of work, the files in order
  // Runs the stored work on this thread while the folder and the recorder still exist, since it
  // needs both.
  aside[0]();
  EXPECT_EQ(r.imported_texts.size(), 2u);
  EXPECT_EQ(r.events.size(), 2u);
}

}  // namespace
