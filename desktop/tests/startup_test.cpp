// `zumbrelcalendar` run as a process: each test gives it a temporary data
// folder and exactly the environment it sets (the keyring off, so no bus is
// needed), then reads its exit status, its output and its log.
//
// The environment names no display, so the shell cannot start: a run that
// gets past the engine ends there with status 101 and the start failure on
// standard error, after every step before the window has run. The window
// itself is tested under Xvfb (tests/e2e).
#include <sys/stat.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "program_run.h"
#include "temp_dir.h"

namespace {

using Env = std::map<std::string, std::string>;

// How a run that reached the shell ends without a display.
constexpr int kShellFailed = 101;
constexpr std::string_view kNoDisplay = "error al arrancar Zumbrel Calendar: no se puede abrir la pantalla";

// The time at the start of a log line: 9 a digit, + a sign, others as they are.
constexpr std::string_view kTimeMask = "9999-99-99T99:99:99.999+99:99";

bool is_log_time(std::string_view s) {
  if (s.size() != kTimeMask.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char m = kTimeMask[i];
    const bool ok = m == '9' ? (s[i] >= '0' && s[i] <= '9') : m == '+' ? (s[i] == '+' || s[i] == '-') : s[i] == m;
    if (!ok) return false;
  }
  return true;
}

class Startup : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return tmp / "data"; }
  // The installation kind comes from the override, which logs nothing, so
  // the log holds only the lines a test looks at.
  Env env() const {
    return {{"ZENTCAL_DATA_DIR", data().string()}, {"ZENTCAL_KEYRING", "off"}, {"TZ", "UTC"},
            {"ZENTCAL_INSTALL_KIND", "deb"}};
  }
  ProgramRun run(const Env& e, std::vector<std::string> args = {}) const {
    args.insert(args.begin(), ZC_PROGRAM);
    return run_program(args, e);
  }
  std::string log() const { return read_text(data() / "zumbrelcalendar.log"); }
  std::string start_line() const { return "Zumbrel Calendar 0.1.11 (linux) · datos en " + data().string(); }

  TempDir tmp;
};

TEST_F(Startup, VersionAnswersAloneAndTouchesNothing) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--update-now", "--version"}, {"--version", "--check-update", "x.ics"}}) {
    SCOPED_TRACE(args.front());
    auto r = run(env(), args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Zumbrel Calendar 0.1.11\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(data()));
  }
}

// The check from the command line opens nothing of the window's: it
// prints its lines, the check's warning among them, and gives code 3 for
// a feed that cannot be reached.
TEST_F(Startup, CheckUpdateReportsWithoutOpeningTheDataFolder) {
  Env e = env();
  e["ZENTCAL_UPDATE_FEED"] = "http://127.0.0.1:1/feed.json";
  auto r = run(e, {"x.ics", "--check-update"});
  EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("Zumbrel Calendar 0.1.11 · tipo de instalación: deb\ncanal http://127.0.0.1:1/feed.json\n", 0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find(" warning zentcal::update: actualizaciones: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nfallo: Failed { error: \""), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(data()));
}

TEST_F(Startup, OpensTheEngineAndLogsTheStartLine) {
  auto r = run(env());
  EXPECT_EQ(r.exit_code, kShellFailed) << r.err;
  EXPECT_EQ(r.err, std::string(kNoDisplay) + "\n");
  EXPECT_TRUE(std::filesystem::exists(data() / "calendar.db"));
  EXPECT_TRUE(std::filesystem::exists(data() / "vault.key"));
  struct stat info {};
  ASSERT_EQ(::stat(data().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // Time with milliseconds and offset, level, module, message: the start
  // line, then the shell's failure.
  const std::string text = log();
  const std::string first = " info zentcal::lib: " + start_line() + "\n";
  const std::string second = " error zentcal::lib: " + std::string(kNoDisplay) + "\n";
  ASSERT_EQ(text.size(), 2 * kTimeMask.size() + first.size() + second.size()) << text;
  EXPECT_TRUE(is_log_time(text.substr(0, kTimeMask.size()))) << text;
  EXPECT_EQ(text.substr(kTimeMask.size(), first.size()), first);
  const std::size_t at = kTimeMask.size() + first.size();
  EXPECT_TRUE(is_log_time(text.substr(at, kTimeMask.size()))) << text;
  EXPECT_EQ(text.substr(at + kTimeMask.size()), second);
}

// Without the override the kind is probed once, and the probe's account
// is logged after the start line.
TEST_F(Startup, LogsTheProbedInstallationKind) {
  Env e = env();
  e.erase("ZENTCAL_INSTALL_KIND");
  auto r = run(e);
  EXPECT_EQ(r.exit_code, kShellFailed) << r.err;
  const std::string text = log();
  const std::size_t start = text.find(start_line());
  const std::size_t kind = text.find(" info zentcal::install: tipo de instalación: ");
  ASSERT_NE(kind, std::string::npos) << text;
  EXPECT_LT(start, kind);
  EXPECT_NE(text.find("(msix=false windows=false nsis_uninstaller=false appimage=false", kind), std::string::npos) << text;
}

// A data folder and files an older version left readable by others become
// the user's alone, and what the start creates is, whatever the umask.
TEST_F(Startup, TheDataFolderAndItsFilesAreTheUsersAlone) {
  std::filesystem::create_directories(data());
  std::filesystem::permissions(data(), std::filesystem::perms(0755));
  std::ofstream(data() / "zumbrelcalendar.log") << "older lines\n";
  std::filesystem::permissions(data() / "zumbrelcalendar.log", std::filesystem::perms(0644));
  const mode_t old_mask = ::umask(0);
  auto r = run(env());
  ::umask(old_mask);
  EXPECT_EQ(r.exit_code, kShellFailed) << r.err;
  auto mode = [](const std::filesystem::path& p) {
    struct stat info {};
    return ::stat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 01000u;
  };
  EXPECT_EQ(mode(data()), 0700u);
  for (const char* name : {"zumbrelcalendar.log", "calendar.db", "vault.key"})
    EXPECT_EQ(mode(data() / name), 0600u) << name;
  EXPECT_NE(log().find("la carpeta de datos " + data().string() + " queda solo para su usuario (0700)"),
            std::string::npos)
      << log();
}

TEST_F(Startup, DataFolderFromHomeWhenTheVariableIsEmpty) {
  for (const char* value : {"unset", ""}) {
    SCOPED_TRACE(value);
    TempDir home;
    Env e{{"HOME", home.path().string()}, {"ZENTCAL_KEYRING", "off"}};
    if (std::string(value) != "unset") e["ZENTCAL_DATA_DIR"] = value;
    auto r = run(e);
    EXPECT_EQ(r.exit_code, kShellFailed) << r.err;
    const auto dir = home / ".local/share/zumbrelcalendar";
    EXPECT_NE(read_text(dir / "zumbrelcalendar.log").find("datos en " + dir.string() + "\n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat((home / ".local").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
}

TEST_F(Startup, LogRotatesAboveFiveMillionBytes) {
  struct Case {
    const char* name;
    std::uintmax_t size;
    bool moved;
  };
  for (const Case& c : {Case{"at the limit", 5'000'000, false}, Case{"one byte more", 5'000'001, true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(data());
    std::ofstream(data() / "zumbrelcalendar.old.log") << "older";
    std::ofstream(data() / "zumbrelcalendar.log").close();
    std::filesystem::resize_file(data() / "zumbrelcalendar.log", c.size);
    ASSERT_EQ(run(env()).exit_code, kShellFailed);
    const auto log_size = std::filesystem::file_size(data() / "zumbrelcalendar.log");
    const auto old_size = std::filesystem::file_size(data() / "zumbrelcalendar.old.log");
    if (c.moved) {
      EXPECT_EQ(old_size, c.size);
      EXPECT_LT(log_size, 300u);  // this run's two lines alone
    } else {
      EXPECT_EQ(old_size, 5u);
      EXPECT_GT(log_size, c.size);  // appended to
    }
  }
}

TEST_F(Startup, LogFilterFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* value;
    bool start_line_logged;
  };
  const Case cases[] = {
      {"default level warn", "warn", false},
      {"the module at warn", "info,zentcal::lib=warn", false},
      {"another module at warn", "zentcal_core::recur=warn", true},
      {"unparsable falls back", "zentcal::lib=loud", true},
      {"lower level kept", "debug", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data());
    Env e = env();
    e["ZENTCAL_LOG"] = c.value;
    ASSERT_EQ(run(e).exit_code, kShellFailed);
    EXPECT_EQ(log().find(start_line()) != std::string::npos, c.start_line_logged) << log();
  }
}

TEST_F(Startup, LogGoesToStandardErrorWhenTheFileCannotOpen) {
  std::filesystem::create_directories(data() / "zumbrelcalendar.log");  // a folder where the file should be
  auto r = run(env());
  EXPECT_EQ(r.exit_code, kShellFailed);
  EXPECT_NE(r.err.find(" info zentcal::lib: " + start_line() + "\n"), std::string::npos) << r.err;
}

TEST_F(Startup, StoreThatCannotOpenEndsWithStatusOne) {
  std::filesystem::create_directories(data());
  std::ofstream(data() / "calendar.db") << std::string(4096, 'x');
  auto r = run(env());
  EXPECT_EQ(r.exit_code, 1);
  const std::string prefix = "Zumbrel Calendar: ";
  ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  ASSERT_EQ(r.err.back(), '\n');
  const std::string error = r.err.substr(prefix.size(), r.err.size() - prefix.size() - 1);
  EXPECT_EQ(error, "file is not a database");
  EXPECT_NE(log().find(" error zentcal::lib: no se pudo abrir el calendario: " + error + "\n"), std::string::npos)
      << log();
  EXPECT_FALSE(std::filesystem::exists(data() / "vault.key"));  // nothing after the failing step
}

}  // namespace
