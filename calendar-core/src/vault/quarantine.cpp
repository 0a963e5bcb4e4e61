#include "vault/quarantine.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace secrets {
namespace {

constexpr std::string_view kPrefix = "vault.bin.unreadable-";

// The files of `dir` named `prefix` and a number, largest number first.
std::vector<std::filesystem::path> numbered_files(const std::filesystem::path& dir, std::string_view prefix) {
  std::vector<std::pair<int64_t, std::string>> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto hit = numbered_entry(prefix, {it->path().filename().string(), dir.string()});
    if (hit) found.push_back(std::move(*hit));
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::filesystem::path> paths;
  paths.reserve(found.size());
  for (auto& [number, path] : found) paths.emplace_back(std::move(path));
  return paths;
}

}  // namespace

std::optional<std::pair<int64_t, std::string>> quarantine_entry(DirEntry entry) {
  return numbered_entry(kPrefix, std::move(entry));
}

std::optional<std::pair<int64_t, std::string>> numbered_entry(std::string_view prefix, DirEntry entry) {
  const std::string_view name = entry.file_name;
  if (name.size() < prefix.size() || name.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view digits = name.substr(prefix.size());
  if (digits.empty()) return std::nullopt;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
  }
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Built towards the sign so that -2^63, which has no positive twin, fits.
    if (negative) {
      if (value < (kMin + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    } else {
      if (value > (kMax - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
  }
  std::string path = std::move(entry.dir_path);
  if (path.empty() || path.back() != '/') path += '/';
  path += entry.file_name;
  return std::pair{value, std::move(path)};
}

namespace {

std::string numbered_name(std::string_view prefix, std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  const int64_t ms =
      since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return fmt::format("{}{}", prefix, ms);
}

}  // namespace

std::string quarantine_name(std::chrono::system_clock::time_point now) { return numbered_name(kPrefix, now); }
std::string key_aside_name(std::chrono::system_clock::time_point now) { return numbered_name(kKeyAsidePrefix, now); }

std::string recovered_name(std::string_view quarantine_file_name) {
  constexpr std::string_view from = "unreadable";
  constexpr std::string_view to = "recovered";
  std::string out;
  std::size_t start = 0;
  for (std::size_t hit; (hit = quarantine_file_name.find(from, start)) != std::string_view::npos;
       start = hit + from.size()) {
    out.append(quarantine_file_name.substr(start, hit - start));
    out.append(to);
  }
  out.append(quarantine_file_name.substr(start));
  return out;
}

std::vector<std::filesystem::path> quarantined_files(const std::filesystem::path& dir) {
  return numbered_files(dir, kPrefix);
}

std::vector<std::filesystem::path> set_aside_key_files(const std::filesystem::path& dir) {
  return numbered_files(dir, kKeyAsidePrefix);
}

}  // namespace secrets
