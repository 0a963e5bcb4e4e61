// trust.h: what of the link directory this process believes.
//
// The link directory, its folders, the manifests and the hand-off files
// steer what the calendar starts and which requests it takes for a
// sibling's. They count only when they belong to this user and nobody else
// may write to them: a folder or file of another user, or one that others
// or a group with other members may write, could carry a manifest naming a
// program of that user's choosing. Whatever fails the test is passed over, with a warning in the
// log ("link: se ignora ...").
//
// The folders that lead to the link directory are not judged: a link
// directory of ours that nobody else may write to cannot be swapped by
// anyone else, whatever lies above it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "error.h"

namespace suite::link {

// Owned by this process's user, not writable by others, and writable by its
// group only when that group is the user's private group (its name or id
// the user's, no other member): what a sibling writes under umask 0002.
bool is_ours_alone(const struct stat& info);

// The folder at `dir` (symbolic links followed) when it exists and passes
// is_ours_alone; a folder that exists and fails is logged. Never creates.
bool trusted_folder(const std::filesystem::path& dir);

// The link directory when there is one and it is trusted.
std::optional<std::filesystem::path> trusted_link_dir();

// Creates the missing folders of `dir` with mode 0755 (the umask may only
// narrow it), then takes group and other write permission away from `dir`
// when it is ours: folders this suite made under a wider umask would fail
// the test. `denied` when `dir` is not ours alone afterwards.
Result<void> make_trusted_folder(const std::filesystem::path& dir);

// The refusal of something that failed the test, logged here.
Error untrusted(const std::filesystem::path& what);
// The same refusal for what trusted_folder has already logged.
Error untrusted_unlogged();

}  // namespace suite::link
