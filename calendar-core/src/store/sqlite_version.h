// sqlite_version.h: whether the SQLite library in use is new enough for the
// store's statements, checked when the store opens.
#pragma once

#include "base/core_error.h"

namespace sqlite {

// The oldest library the store runs on: RETURNING came with 3.35.0, the
// trigram tokenizer of the word index with 3.34.0. As a version number:
// major * 1,000,000 + minor * 1,000 + patch.
inline constexpr int kOldestLibraryVersion = 3'035'000;

// The version number of the library linked at run time, which may be older
// than the headers the program was built with.
int library_version();

// Refuses a library older than kOldestLibraryVersion, naming both versions,
// so that an old one fails at open rather than at its first statement.
[[nodiscard]] Result<void> check_library_version(int version);

}  // namespace sqlite
