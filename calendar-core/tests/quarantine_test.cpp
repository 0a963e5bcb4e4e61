// Quarantined vault file names: which names count, the number they carry,
// the order in which a folder's quarantined files are tried.
#include "vault/quarantine.h"

#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using secrets::DirEntry;
using secrets::quarantine_entry;

// Each suffix is appended to the fixed prefix, and all of it must read as one signed 64-bit
// decimal with at most one sign. One stray character or an overflow rejects the name instead of
// clamping or cutting the number.
TEST(QuarantineEntry, NamesAndNumbers) {
  struct Case {
    const char* name;
    std::string suffix;  // after "vault.bin.unreadable-"
    // Empty means the name is rejected, which differs from carrying zero: "-0" is accepted and
    // gives 0.
    std::optional<int64_t> number;
  };
  const Case cases[] = {
      {"present-day milliseconds", "1718000000123", 1718000000123},
      {"nothing", "", std::nullopt},
      {"lone plus", "+", std::nullopt},
      {"lone minus", "-", std::nullopt},
      {"plus sign", "+42", 42},
      {"minus sign", "-42", -42},
      {"leading zeros", "007", 7},
      {"minus zero", "-0", 0},
      {"twenty-five zeros", std::string(25, '0') + "1", 1},
      {"suffix", "123.bak", std::nullopt},
      {"trailing space", "123 ", std::nullopt},
      {"leading space", " 123", std::nullopt},
      {"underscore", "1_000", std::nullopt},
      {"two signs", "+-1", std::nullopt},
      {"i64 max", "9223372036854775807", INT64_MAX},
      {"i64 max + 1", "9223372036854775808", std::nullopt},
      {"i64 min", "-9223372036854775808", INT64_MIN},
      {"i64 min - 1", "-9223372036854775809", std::nullopt},
      {"far beyond", "99999999999999999999999", std::nullopt},
      {"invalid UTF-8", "\xff" "1", std::nullopt},
      {"letter", "12a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = quarantine_entry({"vault.bin.unreadable-" + c.suffix, "/data"});
    // A mismatch must end the test here, since the block below dereferences c.number whenever got
    // holds a value.
    ASSERT_EQ(got.has_value(), c.number.has_value());
    if (got) {
      EXPECT_EQ(got->first, *c.number);
      // The path keeps the name as spelled: "007" gives the number 7, but its path still ends in
      // 007.
      EXPECT_EQ(got->second, "/data/vault.bin.unreadable-" + c.suffix);
    }
  }
}

// The prefix is matched case-sensitively, from the first character, and includes the final hyphen.
TEST(QuarantineEntry, OtherNamesNeverMatch) {
  for (const char* name : {"VAULT.BIN.UNREADABLE-1", "vault.bin.Unreadable-1", "vault.bin", "vault.key",
                           "vault.lock", "vault.bin.recovered-5", "vault.bin.unreadable", "xvault.bin.unreadable-1"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(quarantine_entry({name, "/data"}));
  }
}

TEST(QuarantineEntry, PathJoinsWithOneSlash) {
  EXPECT_EQ(quarantine_entry({"vault.bin.unreadable-5", "/data/"})->second, "/data/vault.bin.unreadable-5");
  EXPECT_EQ(quarantine_entry({"vault.bin.unreadable-5", "rel"})->second, "rel/vault.bin.unreadable-5");
}

TEST(QuarantineNames, TimeAndRecoveredName) {
  using namespace std::chrono;
  // The extra 999 microseconds are dropped; rounding to nearest would give a name ending in 124.
  EXPECT_EQ(secrets::quarantine_name(system_clock::time_point(milliseconds(1718000000123) + microseconds(999))),
            "vault.bin.unreadable-1718000000123");
  // A time before the epoch becomes 0, not -5000.
  EXPECT_EQ(secrets::quarantine_name(system_clock::time_point(-seconds(5))), "vault.bin.unreadable-0");
  EXPECT_EQ(secrets::recovered_name("vault.bin.unreadable-200"), "vault.bin.recovered-200");
  // Both occurrences are replaced, not just the first.
  EXPECT_EQ(secrets::recovered_name("unreadable-unreadable"), "recovered-recovered");
}

TEST(QuarantinedFiles, LargestFirstAndStableAmongEquals) {
  TempDir tmp;
  for (const char* name : {"vault.bin.unreadable-5", "vault.bin.unreadable-100", "vault.bin.unreadable-05",
                           "vault.bin.unreadable-+5", "vault.bin.unreadable--3", "vault.bin.unreadable-abc",
                           "vault.bin.recovered-900", "vault.bin"}) {
    std::ofstream(tmp / name) << "x";
  }
  std::filesystem::create_directory(tmp / "vault.bin.unreadable-7");  // a folder still counts by name
  auto files = secrets::quarantined_files(tmp.path());
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.filename().string());
  // Six of the nine entries count; "abc", the recovered file and the plain vault.bin drop out.
  // Stopping here on another size keeps the indexing below in range.
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], "vault.bin.unreadable-100");
  EXPECT_EQ(names[1], "vault.bin.unreadable-7");
  // The three fives in listing order, whatever that order is.
  std::vector<std::string> listed;
  // Directory iteration order is unspecified, so the expected order of the ties comes from walking
  // the unchanged folder again.
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    auto n = e.path().filename().string();
    if (n == "vault.bin.unreadable-5" || n == "vault.bin.unreadable-05" || n == "vault.bin.unreadable-+5")
      listed.push_back(n);
  }
  EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.begin() + 5), listed);
  // The first hyphen ends the prefix and the second is the sign, so this is -3 and sorts last.
  EXPECT_EQ(names[5], "vault.bin.unreadable--3");
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(secrets::quarantined_files(tmp / "missing").empty());
}

}  // namespace
