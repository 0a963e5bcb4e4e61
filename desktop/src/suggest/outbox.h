// suggest/outbox.h: the suggestions that wait for the service, kept in
// `suggestions/outbox.json` of the data folder.
//
// Nothing is kept in memory: every operation reads the file anew and writes
// it back whole. The file is written to `outbox.tmp` (mode 0600) and renamed
// over `outbox.json`, so a reader sees the old list or the new one whole,
// and it never holds an empty list: writing none deletes it.
//
// Written form: a JSON array of the records in queue order, two blanks of
// indentation, keys in Pending's field order, `correo` left out when none,
// no line break at the end. Read form: keys in any order, unknown keys
// ignored, `correo` absent or null for none, `prueba` absent for false;
// anything else (not UTF-8, not an array of such objects, a key missing or
// twice, a value of another type, trailing text) makes the whole file
// unreadable, which counts as an empty outbox.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "suggest/request.h"

namespace suggest {

// OUTBOX_LOCK: the process's one lock over the outbox file. Every
// read-modify-write of it, with the posts made in between, holds it, so a
// suggestion sent during a resend pass waits for the pass to end. A holder
// that fails unwinds and leaves it usable.
std::mutex& outbox_lock();

// <data_dir>/suggestions/outbox.json
std::filesystem::path outbox_path(const std::filesystem::path& data_dir);

// The waiting records; empty when the file is missing or unreadable.
std::vector<Pending> read_outbox(const std::filesystem::path& data_dir);

// Replaces the file by `records` (deletes it for none, ignoring errors);
// the failure's text when the folder, the temporary file or the rename
// fails, the old file then unchanged.
tl::expected<void, std::string> write_outbox(const std::filesystem::path& data_dir,
                                             const std::vector<Pending>& records);

// The written form of `records`, and its reader (none: unreadable).
std::string outbox_text(const std::vector<Pending>& records);
std::optional<std::vector<Pending>> parse_outbox(std::string_view text);

}  // namespace suggest
