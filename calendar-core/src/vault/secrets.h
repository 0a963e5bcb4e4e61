// secrets.h: the vault, the one encrypted store of the accounts' secrets
// (CalDAV passwords, OAuth token sets) in `vault.bin` of the data folder.
//
// The file, not the memory, is the truth, as several processes may share a
// data folder: every write re-reads the file under the exclusive lock of
// `vault.lock` and replaces it atomically; every read re-reads it when its
// stamp (modification time and length) changed since this process saw it.
//
// States and transitions:
//   Open    key and entries present. Reached by open() when the key
//           resolves, or from Locked by retry(). Never left.
//   Locked  a keyring that may hold the key did not answer at open(): no
//           key, no entries, get() yields nothing, set() and remove() fail
//           with VaultLocked, and `vault.bin` is neither read nor written.
//           A retry thread ("zumbrelcal-vault-retry") tries again every
//           interval until the limit (5 s, 120 s); retry() may be called
//           at any time as well. The first resolution that opens the vault
//           installs it and tells the listeners `false`, exactly once.
//
// Lock order inside a write: `vault.lock`, then the state mutex, then the
// stamp mutex. Listeners run under the listener mutex and must not register
// further listeners. Nothing here ever logs a secret or a key.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "vault/keyring.h"
#include "vault/vault_file.h"

namespace secrets {

// The failure of a write while the vault is Locked.
struct VaultLocked {
  std::string text() const { return "la bóveda está bloqueada: el llavero del sistema no responde"; }
};

// How a Locked vault is retried in the background.
struct RetryPolicy {
  std::chrono::milliseconds interval = std::chrono::seconds(5);
  std::chrono::milliseconds limit = std::chrono::seconds(120);
};

// The entry name of an account's item: "acc/{account}/{item}".
std::string account_key(std::string_view account_id, std::string_view item);

class Vault : public std::enable_shared_from_this<Vault> {
 public:
  using Listener = std::function<void(bool locked)>;

  // Creates `data_dir` when missing and resolves the key; the vault comes
  // back Open or Locked. Fails when the folder cannot be created or the
  // resolution fails (quarantine, take-back or key creation).
  static Result<std::shared_ptr<Vault>> open(const std::filesystem::path& data_dir,
                                             std::shared_ptr<const KeyringSetup> keyring, RetryPolicy policy = {});

  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  // The secret stored under `name`; nothing when absent or Locked.
  std::optional<std::string> get(const std::string& name);
  // Stores `secret` under `name`: VaultLocked while Locked, else the error
  // of locking, sealing or replacing the file.
  Result<void> set(const std::string& name, const std::string& secret);
  // Removes every entry whose name begins with `prefix` (byte comparison);
  // the file is rewritten even when none matched.
  Result<void> remove(const std::string& prefix);

  bool is_locked() const;
  void on_lock_change(Listener listener);

  // Resolves the key again while Locked; true while still Locked.
  bool retry();

 private:
  Vault(std::filesystem::path dir, std::shared_ptr<const KeyringSetup> keyring, RetryPolicy policy);

  // Re-reads `vault.bin` into the entries when its stamp changed (always
  // with `force`); called with the state mutex held.
  void reload(bool force);
  Result<void> rewrite(const std::function<void(Entries&)>& change);
  void store_stamp();
  void start_retry_thread();

  const std::filesystem::path dir_;
  const std::filesystem::path path_;  // vault.bin
  const std::shared_ptr<const KeyringSetup> keyring_;

  mutable std::mutex state_mutex_;
  VaultKey key_;      // all zero while Locked
  Entries entries_;   // empty while Locked
  bool locked_ = false;

  std::mutex stamp_mutex_;
  std::optional<FileStamp> stamp_;

  std::mutex listeners_mutex_;
  std::vector<Listener> listeners_;

  std::mutex policy_mutex_;
  RetryPolicy policy_;
  std::atomic<bool> retrying_{false};
};

}  // namespace secrets
