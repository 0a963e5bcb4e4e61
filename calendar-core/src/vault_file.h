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

#include "core_error.h"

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
// The whole content of a file.
Result<std::string> read_file(const std::filesystem::path& path);
// The stamp of `path`, or nothing when its metadata cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

}  // namespace secrets
