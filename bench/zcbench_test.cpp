// Runs each zcbench subcommand once on a small generated calendar and checks
// what it counts against the engine's own answers on the same data.
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ical/document.h"
#include "engine/engine.h"
#include "ics_generator.h"
#include "ical/recur.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "zcbench_ops.h"

namespace {

std::size_t count_lines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// The number after " key=" (or at the start) in a line of timings; -1 when absent.
long figure(const std::string& line, const std::string& key) {
  const std::string tag = key + "=";
  for (std::size_t at = line.find(tag); at != std::string::npos; at = line.find(tag, at + 1)) {
    if (at != 0 && line[at - 1] != ' ') continue;
    std::size_t end = at + tag.size();
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end == at + tag.size()) return -1;
    return std::stol(line.substr(at + tag.size(), end - at - tag.size()));
  }
  return -1;
}

// The first word of three ASCII letters or more that opens a SUMMARY.
std::string first_summary_word(const std::string& text) {
  for (std::size_t at = text.find("SUMMARY:"); at != std::string::npos; at = text.find("SUMMARY:", at + 1)) {
    std::size_t begin = at + 8, end = begin;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    if (end - begin >= 3) return text.substr(begin, end - begin);
  }
  return {};
}

class Zcbench : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZENTCAL_KEYRING", "off", 1);
    setenv("TZ", "Europe/Madrid", 1);
    bench_data::CalendarShape shape;
    shape.events = 150;
    shape.seed = 7;
    text_ = bench_data::generate_calendar(shape);
    std::ofstream(file_path()) << text_;
  }
  std::string file_path() const { return (dir_ / "cal.ics").string(); }
  std::string data_dir() const { return (dir_ / "data").string(); }
  ProcessResult zcbench(std::vector<std::string> args) const {
    args.insert(args.begin(), ZC_ZCBENCH);
    return run_process(args, {}, {{"ZENTCAL_KEYRING", "off"}, {"TZ", "Europe/Madrid"}});
  }

  TempDir dir_;
  std::string text_;
};

TEST_F(Zcbench, EachSubcommandCountsWhatTheEngineAnswers) {
  // parse: the instances of every object over the window, as the expander counts them.
  ProcessResult parse = zcbench({"parse", file_path(), "20260101", "20270101"});
  ASSERT_EQ(parse.exit_code, 0) << parse.out;
  auto document = ical::parse_calendar(text_);
  ASSERT_TRUE(document);
  const tz::Zone zone = tz::local_zone();
  auto from = zcbench::parse_day("20260101"), to = zcbench::parse_day("20270101");
  ASSERT_TRUE(from && to);
  long expected_instances = 0;
  for (const auto& object : VCalendar::split_by_uid(*document))
    expected_instances += static_cast<long>(recur::expand_object(object.events, *from, *to, zone).size());
  EXPECT_GT(expected_instances, 0);
  EXPECT_EQ(figure(parse.out, "instances"), expected_instances) << parse.out;

  // import: one created event per draft of the import preview.
  ProcessResult imported = zcbench({"import", file_path(), data_dir()});
  ASSERT_EQ(imported.exit_code, 0) << imported.out;
  long events = figure(imported.out, "events");
  {
    auto engine = Engine::open(data_dir(), std::nullopt, std::nullopt);
    ASSERT_TRUE(engine) << engine.error().full_text();
    auto preview = (*engine)->import_ics(text_, "file");
    ASSERT_TRUE(preview);
    EXPECT_EQ(events, static_cast<long>(preview->events.size()));
    auto stored = (*engine)->store().objects_of_calendar("local:personal");
    ASSERT_TRUE(stored);
    EXPECT_EQ(static_cast<long>(stored->size()), events);
  }

  // list and search: one line per occurrence or hit, the engine's own lists.
  ProcessResult listed = zcbench({"list", data_dir(), "20260301", "42"});
  ASSERT_EQ(listed.exit_code, 0);
  const std::string word = first_summary_word(text_);
  ASSERT_GE(word.size(), 2u);
  ProcessResult found = zcbench({"search", data_dir(), word});
  ASSERT_EQ(found.exit_code, 0);
  auto engine = Engine::open(data_dir(), std::nullopt, std::nullopt);
  ASSERT_TRUE(engine);
  auto window = (*engine)->instances(*zcbench::parse_day("20260301"), *zcbench::parse_day("20260301") + date::days{42});
  ASSERT_TRUE(window);
  EXPECT_GT(window->size(), 0u);
  EXPECT_EQ(count_lines(listed.out), window->size());
  auto hits = (*engine)->search(word);
  ASSERT_TRUE(hits);
  EXPECT_GT(hits->size(), 0u);
  EXPECT_EQ(count_lines(found.out), hits->size());
}

TEST_F(Zcbench, RefusesBadArguments) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"parse", file_path(), "2025-01-01", "20260101"}, {"list", data_dir(), "20250230", "7"},
           {"list", data_dir(), "today", "x"}, {"frobnicate"}}) {
    EXPECT_EQ(zcbench(args).exit_code, 2);
  }
  EXPECT_EQ(zcbench({"import", (dir_ / "missing.ics").string(), data_dir()}).exit_code, 1);
}

}  // namespace
