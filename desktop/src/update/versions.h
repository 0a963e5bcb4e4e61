// update/versions.h: reading a verified manifest for this installation:
// whether its version is newer, which release notes to show, and which
// package fits the installation kind.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "update/feed.h"

namespace update {

// Version texts compared as lists of numbers: cut before the first "-",
// split at ".", each part an unsigned 64-bit decimal (an optional "+");
// a part that is empty, holds anything else or overflows counts as 0, and
// so does a missing position. "0.1.11-hotfix" equals "0.1.11".
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// The notes for a user-interface language: the entry under the language as
// given; else under its normalised tag ("es" is "es-ES", "_" becomes "-");
// else the first entry in key order of the same primary language; else
// "en"; else none.
std::optional<std::string> notes_for(const std::map<std::string, std::string>& notes, std::string_view lang);

// The kind to download: only "nsis", "rpm", "deb" or "appimage", and only
// when the manifest has both a download and an address for it.
std::optional<std::string> select_package(const std::optional<std::string>& kind, const UpdateManifest& manifest);

}  // namespace update
