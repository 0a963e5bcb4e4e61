// The ZENTCAL_LOG directives and the log's rotation rule.
#include "app/log_setup.h"

#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using log_setup::LogFilter;
using spdlog::level::level_enum;

// Pieces are separated by commas: a bare level sets the default, `module=level` sets one module.
// Blanks and letter case around levels do not matter, and without a bare level the default is
// info.
TEST(LogFilter, ParsesSpdlogDirectives) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<LogFilter> filter;
  };
  // One bad piece rejects the whole text: "info,a=loud" gives nullopt, not a filter with just
  // info. Empty pieces are skipped, but at least one real directive must remain, so " , ," is
  // rejected too.
  const Case cases[] = {
      {"default level", "debug", LogFilter{spdlog::level::debug, {}}},
      {"modules only keep info", "zentcal_core::recur=trace",
       LogFilter{spdlog::level::info, {{"zentcal_core::recur", spdlog::level::trace}}}},
      {"level and modules, blanks and case", " WARN , zentcal::lib = Error ,zentcal_core::secrets=off",
       LogFilter{spdlog::level::warn,
                 {{"zentcal::lib", spdlog::level::err}, {"zentcal_core::secrets", spdlog::level::off}}}},
      {"spdlog's other names", "warning,a=err,b=critical",
       LogFilter{spdlog::level::warn, {{"a", spdlog::level::err}, {"b", spdlog::level::critical}}}},
      {"empty pieces skipped", "info,,a=debug,", LogFilter{spdlog::level::info, {{"a", spdlog::level::debug}}}},
      {"later directive wins", "a=debug,a=warn", LogFilter{spdlog::level::info, {{"a", spdlog::level::warn}}}},
      {"unknown level", "loud", std::nullopt},
      {"unknown module level", "info,a=loud", std::nullopt},
      {"module without a name", "=debug", std::nullopt},
      {"module without a level", "a=", std::nullopt},
      {"empty", "", std::nullopt},
      {"only commas", " , ,", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log_setup::parse_filter(c.text), c.filter);
  }
}

// Compares the whole map, so a further module quietened by default would fail here.
TEST(LogFilter, DefaultQuietsTheShellWindowAndWebview) {
  const LogFilter filter = log_setup::default_filter();
  EXPECT_EQ(filter.default_level, spdlog::level::info);
  EXPECT_EQ(filter.modules, (std::map<std::string, level_enum>{{log_setup::kWindowModule, spdlog::level::warn},
                                                                 {log_setup::kWebviewModule, spdlog::level::warn}}));
}

TEST(LogRotation, MovesOnlyALogAboveTheLimit) {
  struct Case {
    const char* name;
    std::uintmax_t size;
    bool moved;
  };
  // The limit itself still counts as small enough: 5,000,000 bytes stay, 5,000,001 are moved.
  const Case cases[] = {{"at the limit", 5'000'000, false}, {"one byte more", 5'000'001, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::ofstream(dir / "zumbrelcalendar.old.log") << "older generation";
    std::ofstream(dir / "zumbrelcalendar.log").close();
    // Sets the length without writing five megabytes.
    std::filesystem::resize_file(dir / "zumbrelcalendar.log", c.size);
    log_setup::rotate(dir.path());
    EXPECT_EQ(std::filesystem::exists(dir / "zumbrelcalendar.log"), !c.moved);
    // "older generation" is 16 bytes long, so 16 means the old log was left alone. After a move it
    // has the size of the current log, which replaced it.
    EXPECT_EQ(std::filesystem::file_size(dir / "zumbrelcalendar.old.log"), c.moved ? c.size : 16u);
  }
}

// With no log yet, rotating must neither fail nor leave an empty old log.
TEST(LogRotation, NoLogIsNoError) {
  TempDir dir;
  log_setup::rotate(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / "zumbrelcalendar.old.log"));
}

}  // namespace
