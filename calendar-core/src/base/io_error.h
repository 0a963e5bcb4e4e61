// io_error.h: a failed system call on a file as a CoreError, so every module
// that touches files reports them the same way ("{path}: {system text}").
#pragma once

#include <filesystem>
#include <string_view>

#include "base/core_error.h"

// The error of a call that failed with errno `code` on `path`.
CoreError io_error(const std::filesystem::path& path, int code);
// The same for a std::error_code from <filesystem>.
CoreError io_error(const std::filesystem::path& path, const std::error_code& code);
