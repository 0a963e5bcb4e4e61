// link_dir.h: where the suite applications of this user meet on disk, and
// how two paths named by different programs are compared.
//
// The link directory is decided anew on every call, from the environment of
// the moment, so a test or a launcher that changes it is followed at once.
// Nothing here creates a folder; the modules that write into the directory
// (manifest, handoff) do that themselves.
#pragma once

#include <filesystem>
#include <optional>

namespace suite::link {

// OSTREL_LINK_DIR as given (even empty or relative); else `ostrelsys` under
// an absolute XDG_DATA_HOME; else `.local/share/ostrelsys` under HOME; else
// none. A variable whose value is not valid UTF-8 counts as unset.
std::optional<std::filesystem::path> link_dir();

// `<link dir>/apps`, the folder of the manifests, or none.
std::optional<std::filesystem::path> apps_dir();

// True when `a` and `b` name the same file: their canonical forms when both
// resolve, else the paths as given, compared byte for byte or component by
// component (repeated separators, a trailing separator and "." components
// make no difference).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `path` names an existing regular file, symbolic links followed.
// A manifest counts as installed only while its `exe` passes this test.
bool names_regular_file(const std::filesystem::path& path);

}  // namespace suite::link
