/*
 * Compares packed version numbers as plain integers, and splits them into parts only to word the
 * refusal.
 */
#include "store/sqlite_version.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace sqlite {

int library_version() { return sqlite3_libversion_number(); }

Result<void> check_library_version(int version) {
  if (version >= kOldestLibraryVersion) return {};
  // Minor and patch take three decimal digits each: 3'034'001 splits into 3, 34 and 1, giving
  // "3.34.1".
  auto dotted = [](int v) { return fmt::format("{}.{}.{}", v / 1'000'000, v / 1'000 % 1'000, v % 1'000); };
  return tl::unexpected(CoreError::message(fmt::format("SQLite {} es demasiado antigua: hace falta {} o posterior",
                                                       dotted(version), dotted(kOldestLibraryVersion))));
}

}  // namespace sqlite
