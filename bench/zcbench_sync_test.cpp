// Runs `zcbench sync` twice against a real Radicale started by the test and
// checks its counts against the data folder the engine wrote.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dav_server.h"
#include "engine/engine.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace {

// Returns the number after "key=" in a line of output, or -1 when the key is absent. The leading
// space in the tag stops a match inside a longer key.
long figure(const std::string& line, const std::string& key) {
  const std::string tag = " " + key + "=";
  // The line is padded with a space so that a key at its very start matches too. This shifts
  // positions by one, hence the -1 below: for "objects=12" the tag is found at 0, has 9
  // characters, and the number starts at 8.
  std::size_t at = (" " + line).find(tag);
  if (at == std::string::npos) return -1;
  return std::stol(line.substr(at + tag.size() - 1));
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(ZcbenchSync, AddsThenSynchronisesAndCountsWhatItStored) {
  TempDir dir;
  const auto work = dir / "store" / "collection-root" / "ana" / "work";
  // Radicale takes a folder for a calendar by the tag in this file, so the collection exists
  // without any request creating it.
  write_file(work / ".Radicale.props", R"({"tag": "VCALENDAR", "D:displayname": "Work"})");
  constexpr int kEvents = 12;
  // The day must stay one digit: i = 8 gives 20260309 and i = 9 wraps to 20260301. Events may
  // share a day, but their UIDs differ.
  for (int i = 0; i < kEvents; ++i)
    write_file(work / fmt::format("e{}.ics", i),
               fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//\r\nBEGIN:VEVENT\r\nUID:e{}\r\n"
                           "DTSTAMP:20260101T000000Z\r\nDTSTART:2026030{}T090000Z\r\nSUMMARY:Evento {}\r\n"
                           "END:VEVENT\r\nEND:VCALENDAR\r\n",
                           i, i % 9 + 1, i));
  write_file(dir / "users", "ana:s3cret\n");
  write_file(dir / "rights", "[all]\nuser: .+\ncollection: .*\npermissions: RWrw\n");
  auto server = start_radicale(dir.path());
  ASSERT_TRUE(server->ready()) << server->log();

  const std::string data = (dir / "data").string();
  auto run = [&] {
    return run_process({ZC_ZCBENCH, "sync", server->base() + "/", "ana", "s3cret", data}, {},
                       {{"ZENTCAL_KEYRING", "off"}, {"TZ", "UTC"}});
  };
  ProcessResult first = run();
  ASSERT_EQ(first.exit_code, 0) << first.out;
  EXPECT_EQ(figure(first.out, "objects"), kEvents) << first.out;
  const long first_requests = figure(first.out, "requests");
  // Also fails on the -1 of a missing figure, so the comparison with the second run has a real
  // count to beat.
  EXPECT_GT(first_requests, 0);

  ProcessResult again = run();
  ASSERT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(figure(again.out, "objects"), kEvents);
  // Nothing changed: no fetch, only the listing and one sync report.
  EXPECT_LT(figure(again.out, "requests"), first_requests);

  setenv("ZENTCAL_KEYRING", "off", 1);
  auto engine = Engine::open(data, std::nullopt, std::nullopt);
  ASSERT_TRUE(engine) << engine.error().full_text();
  auto accounts = (*engine)->store().accounts();
  ASSERT_TRUE(accounts);
  // Exactly one: the second run must reuse the account that the first one added.
  EXPECT_EQ(std::count_if(accounts->begin(), accounts->end(), [](const Account& a) { return a.kind == "caldav"; }), 1);

  // A fresh data folder, so that the account of the earlier runs plays no part.
  ProcessResult refused = run_process({ZC_ZCBENCH, "sync", server->base() + "/", "ana", "wrong", (dir / "d2").string()},
                                      {}, {{"ZENTCAL_KEYRING", "off"}});
  EXPECT_EQ(refused.exit_code, 1);
}

}  // namespace
