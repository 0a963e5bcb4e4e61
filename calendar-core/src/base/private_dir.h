// private_dir.h: folders and files made on the user's behalf, readable by
// the user alone.
//
// The data folder holds the vault's key file, the calendars and the log, so
// every folder this system creates on the way to it (such as ~/.local/share)
// starts private, and so does every file it writes there. The modes are
// given explicitly, never left to the umask.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/core_error.h"

// Creates each missing folder of `dir`, parents first, with mode 0700;
// folders that already exist keep their mode.
Result<void> create_private_folders(const std::filesystem::path& dir);

// Takes group and other permissions away from `dir` when it is a folder
// of this user's; true when it changed. Nothing else is touched.
bool narrow_private_folder(const std::filesystem::path& dir);

// Creates `file` empty with mode 0600 when nothing is there, and narrows a
// regular file of this user's to 0600. Best effort: whatever opens the file
// next reports the failures. A symbolic link is left alone.
void make_private_file(const std::filesystem::path& file);
// The same for a file that may exist, without creating it.
void narrow_private_file(const std::filesystem::path& file);

// Writes `bytes` to `temporary` (created or truncated, mode 0600 before the
// first byte) and renames it over `target`, so a reader sees the old or the
// new file whole. On failure the target is unchanged and the error is the
// system's description.
Result<void> replace_private_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                  std::string_view bytes);
