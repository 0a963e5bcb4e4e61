// vault_file.h: the vault's bytes on disk.
//
// `vault.bin` is, with no header and no version field:
//   offset 0       12 bytes  nonce, fresh for every write
//   offset 12      n bytes   AES-256-GCM ciphertext of the plaintext
//   offset 12 + n  16 bytes  authentication tag (no associated data)
// The plaintext is one compact JSON object, entry name -> secret text,
// members in ascending byte order of their names.
//
// The vault key is 32 random bytes, written as padded standard base64
// (44 characters) in the keyring entry or in `vault.key`.
//
// Files that hold secrets are replaced whole: each write goes to its own
// temporary sibling, created 0600 before any byte is written, flushed to
// disk, renamed over the target, and the folder flushed, so a crash or a
// second writer never leaves a half-written, empty or crossed file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"

namespace secrets {

// The 32-byte vault key. Its bytes are wiped when it is dropped.
struct VaultKey {
  std::array<unsigned char, 32> bytes{};

  VaultKey() = default;
  VaultKey(const VaultKey&) = default;
  VaultKey& operator=(const VaultKey&) = default;
  ~VaultKey();
  bool operator==(const VaultKey&) const = default;
};

// Entry name -> secret text, in byte order of the names.
using Entries = std::map<std::string, std::string>;

// A file's modification time and length, by which a reader notices that
// another process replaced the file.
struct FileStamp {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  uint64_t length = 0;
  bool operator==(const FileStamp&) const = default;
};

// A fresh key from the system's secure random generator.
Result<VaultKey> random_key();
// The key as padded standard base64 (44 characters).
std::string encode_key(const VaultKey& key);
// The key of a key text (surrounding white space ignored), or nothing when
// it is not canonical padded base64 of exactly 32 bytes.
std::optional<VaultKey> decode_key(std::string_view text);
// The keys a damaged key text may still hold: white space anywhere is
// dropped, and every 44 characters that end in the padding of a key text
// are tried (a few at most). Only for the take-back, which proves a key
// by opening a vault file with it; never a key to write with.
std::vector<VaultKey> salvage_keys(std::string_view text);

// The entries as the compact JSON plaintext of the vault.
Result<std::string> plaintext(const Entries& entries);
// The file bytes of `entries` sealed under `key`, with a fresh nonce.
Result<std::string> seal_bytes(const VaultKey& key, const Entries& entries);
// The entries of a vault file: "bóveda corta" under 13 bytes, "no se pudo
// descifrar la bóveda" when the tag does not verify, else the JSON error
// when the plaintext is not an object of texts ("JSON no válido (error N)",
// never quoting the plaintext).
Result<Entries> unseal(const VaultKey& key, std::string_view file_bytes);
// seal_bytes written to `path` with write_private_file.
Result<void> seal(const std::filesystem::path& path, const VaultKey& key, const Entries& entries);

// Replaces `path` with `bytes`, readable by the owner only (see above).
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);
// Removes what killed writers of `path` left behind: the temporary siblings
// write_private_file names after it. Only safe while no writer of `path`
// can be at work, that is under `vault.lock`. Returns how many went.
int remove_stale_temporaries(const std::filesystem::path& path);
// Whether there is any such file, without touching it.
bool has_stale_temporaries(const std::filesystem::path& path);

// No vault file is anywhere near this; a larger file is not ours.
inline constexpr std::uint64_t kMaxVaultFileBytes = 16 * 1024 * 1024;
// The whole content of a regular file of at most `max_bytes`. The file is
// opened without blocking, so a FIFO or device planted under the name is
// refused ("no es un fichero normal") instead of hanging the reader.
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxVaultFileBytes);
// False only when nothing at all is at `path`: a file that cannot be read
// is still present, and must not be taken for a missing one.
bool is_present(const std::filesystem::path& path);
// The stamp of `path`, or nothing when its metadata cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

}  // namespace secrets
