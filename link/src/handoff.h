// handoff.h: the hand-off folder `<link dir>/link`, through which a request
// reaches a suite application that was not running, and the attachments
// that travel with requests.
//
// Layout (the folder is shared by every suite application of the user):
//   link/<id>.json     one Message whose id is <id>          mode 0600
//   link/<id>/         the attachments of request <id>       mode 0700
//   link/<id>/<name>   one attachment                        mode 0600
// A sender writes; the receiver reads a hand-off file once and deletes it,
// and leaves attachments for the sweep, which removes whatever is older than
// a day whenever an application registers.
//
// Invariant H1: files here are created exclusively after removing any file
// of the same name, so a file someone slipped in between makes the write
// fail instead of being overwritten.
// Invariant H2: a path read from a request or a --link argument is only
// opened when its canonical form lies strictly inside the canonical folder;
// a symbolic link placed in the folder that points elsewhere is outside.
// Nothing here logs and nothing is locked: every call may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.h"

namespace suite::link {

struct Message;

inline constexpr std::uint64_t kMaxAttachmentBytes = 52'428'800;

// Creates `<link dir>/link` with its parents and sets that folder's mode to
// 0700, on every call, so a folder someone widened is narrowed again. `io`
// "sin carpeta de datos" when there is no link directory.
Result<std::filesystem::path> handoff_dir();

// True when `path` resolves to a file strictly inside the hand-off folder.
bool in_handoff_dir(const std::filesystem::path& path);

// Creates `path`, which must not exist yet, with mode 0600 and writes all of
// `bytes`; a write that fails part-way removes the file again.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `message`, which has passed Message::check_target (so its id holds
// only letters, digits and "-"), as `<hand-off folder>/<id>.json` and returns
// the path.
Result<std::filesystem::path> write_handoff(const Message& message);

// The request in the hand-off file named after --link: the file must lie in
// the hand-off folder (else `denied` "--link fuera de la carpeta de paso",
// and the file is left alone); it is deleted once read, before its content
// is judged, and then parsed as a Message.
Result<Message> handoff_path_from_arg(const std::filesystem::path& path);

// Writes `bytes` as `<hand-off folder>/<folder>/<name>` and returns its path.
// `name` must pass the attachment-name rule and `folder` must be non-empty
// and hold none of "/", "\" and "." (else `bad_payload` "nombre no válido");
// more than kMaxAttachmentBytes is `too_big`.
Result<std::filesystem::path> write_attachment(std::string_view folder, std::string_view name,
                                               std::string_view bytes);

// The bytes of an attachment named in a request, which must lie in the
// hand-off folder (else `denied` "el adjunto no está en la carpeta de paso")
// and hold at most kMaxAttachmentBytes. The file is left in place.
Result<std::string> check_attachment(const std::filesystem::path& path);

// Removes every entry of the hand-off folder modified more than `max_age`
// before now (strictly): folders with their content, anything else as one
// file, symbolic links as links. Entries whose time cannot be read or lies
// in the future stay; every failure is passed over.
void sweep_handoff(std::chrono::nanoseconds max_age);
// The same, judged against `now` rather than the clock.
void sweep_handoff(std::chrono::nanoseconds max_age, std::chrono::system_clock::time_point now);

}  // namespace suite::link
