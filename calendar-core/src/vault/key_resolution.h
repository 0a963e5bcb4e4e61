// key_resolution.h: finds the vault key, or decides that the vault must stay
// locked, or sets an unreadable vault file aside and starts a fresh vault.
//
// The guiding rule: `vault.bin` is never moved or overwritten while any
// keyring that could hold its key has not answered. Only when every keyring
// answered and no known key opens the file is it quarantined.
//
// Candidates are tried in this order: the primary keyring's key, the key of
// `vault.key`, then the keys of further keyrings found by the probe (asked
// only when the first ones fail, at most once per resolution). A new key
// goes to the primary keyring when it answered, else to `vault.key`; it is
// created under `vault.lock` and only while still absent, so two first
// starts sharing a data folder end with one key. Keys are never migrated.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "base/core_error.h"
#include "vault/keyring.h"
#include "vault/vault_file.h"

namespace secrets {

// The keyring entry of the vault key, the same in every keyring.
inline constexpr const char* kKeyService = "Zumbrel Calendar";
inline constexpr const char* kKeyUser = "vault-master-key";

// The vault can open with this key and these entries.
struct OpenVault {
  VaultKey key;
  Entries entries;
};
// A keyring that may hold the key did not answer; the reason lists them
// ("llavero del sistema: {}", "{name}: {}", joined by "; ").
struct LockedVault {
  std::string reason;
};
using Resolution = std::variant<OpenVault, LockedVault>;

// Resolves the key of the vault file `vault_path` in `data_dir`. `keyring`
// may be null (no keyring at all). Errors: a failed quarantine, take-back
// or key creation (the vault cannot open).
Result<Resolution> resolve_key(const std::filesystem::path& data_dir, const std::filesystem::path& vault_path,
                               const KeyringSetup* keyring);

// Draws a new key and writes it to `vault.key` in `data_dir` (0600, 44
// characters, no line break).
Result<VaultKey> write_key_file(const std::filesystem::path& data_dir);

}  // namespace secrets
