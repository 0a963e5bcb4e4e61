// ics_file.h: reading an iCalendar file the user asked to import, from the
// import command or from the launch arguments, under one size limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace ics_file {

// The largest file read for an import: 20 MiB, exactly that size accepted.
inline constexpr std::uintmax_t kMaxBytes = 20'971'520;

// The file's bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
// Fails with the bare token "too_big" over kMaxBytes, without reading it;
// with the system's text when its size cannot be asked or it cannot be read.
tl::expected<std::string, std::string> read_text(const std::filesystem::path& path);

}  // namespace ics_file
