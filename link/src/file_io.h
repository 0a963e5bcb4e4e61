// file_io.h: reading a whole file that another program wrote, with a bound
// on its size decided before the content is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.h"

namespace suite::link {

// The whole content of `path` (symbolic links followed). A file the system
// reports as larger than `max_bytes` is refused with `too_big` carrying that
// size before anything is read; one that turns out larger while it is read
// (it grew, or reports no size) with the bytes read by then. Failures to
// open or read are `io` with the system's description. A FIFO or device
// does not block the reader: it is read as far as it goes at once.
Result<std::string> read_bounded(const std::filesystem::path& path, std::uint64_t max_bytes);

// The same for a file of the link directory, which must also be ours alone
// (trust.h): judged on the file that was opened, so it cannot be swapped
// between the test and the read; else `denied`, logged.
Result<std::string> read_trusted(const std::filesystem::path& path, std::uint64_t max_bytes);

enum class Creation {
  exclusive,  // the file must not exist yet (hand-off files)
  replace,    // created or truncated (a writer's own temporary file)
};

// Writes all of `bytes` into `path`, created with `mode` (less the umask),
// never through a symbolic link.
// Failures are `io` with the system's description. An exclusive file whose
// write fails part-way is removed again; a replaced one keeps what was
// written.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, Creation creation,
                        unsigned mode);

}  // namespace suite::link
