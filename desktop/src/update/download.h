// update/download.h: fetching the package the last verified manifest
// names, checked against its signed size and SHA-256 while it arrives and
// again before it is installed.
//
// Invariants:
//   L1. The whole stage holds the updater's operation lock: no check and no
//       other download overlaps it.
//   L2. The folder `updates` is made anew for each download, readable by
//       the user alone (0700), and holds at most this one package.
//   L3. The package arrives in a temporary sibling and takes its final name
//       only after its size and digest matched: a file under that name is
//       always a verified one.
//   L4. Every address it speaks to passes url_allowed, each redirect's too.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/core_error.h"

namespace update {

class Updater;

// The package file's name from its address: the last "/"-segment cut before
// "?", every character other than an ASCII letter, digit, ".", "_" or "-"
// made "_" (a multi-byte one counts once), "update" in front of an empty
// name or one that begins with ".".
std::string package_file_name(std::string_view address);

struct DownloadSettings {
  long total_timeout_ms = 1'800'000;
  int max_redirects = 10;
  // The progress clock: a `Downloading` state at most every 251 ms of it.
  std::function<std::chrono::steady_clock::time_point()> clock;  // empty: steady_clock
  // The certificate authorities https addresses are checked against, as a
  // PEM file; empty: the system's store (the only one the program uses).
  std::string ca_file{};
};

// The download stage: waits for the operation lock (L1), fails at once with
// "primero buscar", "sin paquete para este equipo", "sin paquete" or
// "sin URL" leaving state and folder as they were; otherwise empties and
// re-creates the folder (L2), fetches the package into it (Downloading,
// done of the signed size), and ends in Ready with the file's path, or in
// Failed with the full text of what stopped it ("el paquete es más grande
// de lo firmado", "el paquete no coincide con lo firmado", "HTTP {}", the
// client's or the system's text), the partial file removed.
Result<std::filesystem::path> download(Updater& updater, const DownloadSettings& settings = {});
// The same stage for a caller that already holds the operation lock
// (`held`, from updater.lock_operation()) and keeps it past the stage, so
// that nothing rewrites the package while it is being installed.
Result<std::filesystem::path> download(Updater& updater, const std::unique_lock<std::mutex>& held,
                                       const DownloadSettings& settings = {});

// The second check before an installation: the file read whole must have
// the signed size and digest; a file that does not is removed ("el paquete
// no coincide con lo firmado"). "primero buscar" without a manifest, "sin
// paquete" without a package for this kind. The state is not changed.
Result<void> check_package_file(const Updater& updater, const std::filesystem::path& path);

}  // namespace update
