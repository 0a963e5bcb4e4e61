/*
 * Turns the texts of a manifest into decisions without keeping any state. Version texts become
 * lists of numbers through parts_of and part_value, and compare_versions walks two such lists
 * together. The notes and package choices are lookups that answer none instead of failing.
 */
#include "update/versions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace update {

namespace {

std::uint64_t part_value(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 passes and gives the largest 64-bit number; digit 6 lowers the
    // limit to 1844674407370955160, so the part counts as 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;  // overflows
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::uint64_t> parts_of(std::string_view version) {
  version = version.substr(0, version.find('-'));
  std::vector<std::uint64_t> parts;
  while (true) {
    const std::size_t dot = version.find('.');
    // Pushed before the end test, so even an empty version gives one part, 0.
    parts.push_back(part_value(version.substr(0, dot)));
    if (dot == std::string_view::npos) return parts;
    version.remove_prefix(dot + 1);
  }
}

}  // namespace

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto pa = parts_of(a), pb = parts_of(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    // The shorter list is padded with zeros: "1.2" equals "1.2.0" and is less than "1.2.1".
    const std::uint64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

std::optional<std::string> notes_for(const std::map<std::string, std::string>& notes, std::string_view lang) {
  std::string normalised = lang == "es" ? std::string("es-ES") : std::string(lang);
  std::replace(normalised.begin(), normalised.end(), '_', '-');
  const std::string_view primary = std::string_view(normalised).substr(0, normalised.find('-'));

  if (auto it = notes.find(std::string(lang)); it != notes.end()) return it->second;
  if (auto it = notes.find(normalised); it != notes.end()) return it->second;
  // For "pt_PT" without an exact entry the primary is "pt", and "pt-BR" matches through its own
  // part before the dash.
  for (const auto& [tag, text] : notes) {
    if (std::string_view(tag).substr(0, tag.find('-')) == primary) return text;
  }
  if (auto it = notes.find("en"); it != notes.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> select_package(const std::optional<std::string>& kind, const UpdateManifest& manifest) {
  if (!kind) return std::nullopt;
  // Flatpak updates through its own store; msix through Windows'.
  constexpr std::array<std::string_view, 4> kOffered = {"nsis", "rpm", "deb", "appimage"};
  if (std::find(kOffered.begin(), kOffered.end(), *kind) == kOffered.end()) return std::nullopt;
  if (!manifest.downloads.contains(*kind) || !manifest.urls.contains(*kind)) return std::nullopt;
  return kind;
}

}  // namespace update
