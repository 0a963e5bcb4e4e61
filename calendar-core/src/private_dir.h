// private_dir.h: folders made on the user's behalf, readable by the user alone.
//
// The data folder holds the vault's key file and the calendars, so every
// folder this system creates on the way to it (such as ~/.local/share)
// starts private; folders that already exist keep their mode.
#pragma once

#include <filesystem>

#include "core_error.h"

// Creates each missing folder of `dir`, parents first, with mode 0700.
Result<void> create_private_folders(const std::filesystem::path& dir);
