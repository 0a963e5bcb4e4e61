// quarantine.h: the names under which an unreadable vault file is set aside
// ("vault.bin.unreadable-" and a signed 64-bit number, the time of the
// quarantine in milliseconds) and the name it takes once its entries were
// taken back ("unreadable" replaced by "recovered"). Pure functions: nothing
// here reads the disk except `quarantined_files`, which lists one folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace secrets {

// One entry of a folder listing: its raw file name and the listed folder.
struct DirEntry {
  std::string file_name;
  std::string dir_path;
};

// The number of a quarantined vault file and the entry's full path, or
// nothing when the name is not "vault.bin.unreadable-" followed by an
// optional sign and ASCII digits whose value fits a signed 64-bit integer.
std::optional<std::pair<int64_t, std::string>> quarantine_entry(DirEntry entry);

// "vault.bin.unreadable-" and the time in whole milliseconds since the
// epoch (0 for a clock before the epoch).
std::string quarantine_name(std::chrono::system_clock::time_point now);

// The name of a taken-back file: every "unreadable" replaced by "recovered".
std::string recovered_name(std::string_view quarantine_file_name);

// The quarantined files of `dir`, most recent (largest number) first, the
// listing order kept among equal numbers. A folder that cannot be listed,
// and entries that cannot be read, give nothing.
std::vector<std::filesystem::path> quarantined_files(const std::filesystem::path& dir);

// A `vault.key` that could not be read is never overwritten: it is set
// aside as "vault.key.unreadable-" and the time in milliseconds, named and
// listed like the quarantined vault files.
inline constexpr std::string_view kKeyAsidePrefix = "vault.key.unreadable-";
std::string key_aside_name(std::chrono::system_clock::time_point now);
std::vector<std::filesystem::path> set_aside_key_files(const std::filesystem::path& dir);

// What both kinds share: "`prefix`" and a signed 64-bit number.
std::optional<std::pair<int64_t, std::string>> numbered_entry(std::string_view prefix, DirEntry entry);

}  // namespace secrets
