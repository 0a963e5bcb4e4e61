#include "vault/key_resolution.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "base/io_error.h"
#include "vault/lockfile.h"
#include "base/log.h"
#include "vault/quarantine.h"

namespace secrets {
namespace {

constexpr const char* kPrimaryLabel = "llavero del sistema";
// A key text is 44 characters; a key file far larger is not one.
constexpr std::uint64_t kMaxKeyFileBytes = 64 * 1024;

struct Candidate {
  VaultKey key;
  std::string label;
};

// The working state of one resolution.
struct Resolver {
  Resolver(const std::filesystem::path& d, const std::filesystem::path& p, const KeyringSetup* k)
      : dir(d), vault_path(p), keyring(k) {}

  const std::filesystem::path& dir;
  const std::filesystem::path& vault_path;
  const KeyringSetup* keyring;
  std::shared_ptr<spdlog::logger> log = zlog::module("zentcal_core::secrets");

  std::vector<Candidate> candidates;
  std::vector<std::string> unanswered;
  bool further_asked = false;
  // What the primary keyring said: it answered (with or without a usable
  // key), and its key when it had one.
  bool primary_answered = false;
  std::optional<VaultKey> primary_key;
  std::optional<VaultKey> file_key;

  // Asks the primary keyring for the key.
  void ask_primary() {
    if (!keyring || !keyring->primary) return;
    auto answer = keyring->primary->get(kKeyService, kKeyUser);
    if (!answer) {
      const auto why = answer.error().full_text();
      log->warn("llavero del sistema no disponible: {}", why);
      unanswered.push_back(fmt::format("llavero del sistema: {}", why));
      return;
    }
    primary_answered = true;
    if (!*answer) return;
    primary_key = decode_key(**answer);
    if (primary_key) {
      candidates.push_back({*primary_key, kPrimaryLabel});
    } else {
      log->warn("la llave del llavero del sistema no es válida");
    }
  }

  // Asks the further keyrings of the probe, once per resolution.
  void read_keyring_key() {
    if (further_asked) return;
    further_asked = true;
    if (!keyring || !keyring->probe) return;
    for (const auto& backend : keyring->probe()) {
      const auto name = backend->name();
      auto answer = backend->get(kKeyService, kKeyUser);
      if (!answer) {
        const auto why = answer.error().full_text();
        log->warn("{} no responde: {}", name, why);
        unanswered.push_back(fmt::format("{}: {}", name, why));
      } else if (!*answer) {
        log->info("{} responde y no tiene la llave", name);
      } else if (auto key = decode_key(**answer)) {
        candidates.push_back({*key, name});
      } else {
        log->warn("la llave de {} no es válida", name);
      }
    }
  }

  // The first candidate that opens `bytes`, with the entries it reveals.
  std::optional<std::pair<const Candidate*, Entries>> open_with_candidates(std::string_view bytes) const {
    for (const auto& c : candidates)
      if (auto entries = unseal(c.key, bytes)) return std::pair{&c, std::move(*entries)};
    return std::nullopt;
  }

  // Renames `from` to `first_name` in the data folder, or to the next
  // free number of its kind: never over an earlier file set aside, as two
  // in one millisecond would otherwise lose the first. Called under
  // `vault.lock`.
  Result<std::filesystem::path> move_aside(const std::filesystem::path& from, std::string_view prefix,
                                           const std::string& first_name) {
    auto target = dir / first_name;
    for (int attempt = 0;; ++attempt) {
      if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
      if (errno != EEXIST || attempt == 1000) return tl::unexpected(io_error(from, errno));
      auto number = numbered_entry(prefix, {target.filename().string(), dir.string()});
      target = dir / fmt::format("{}{}", prefix, number ? number->first + 1 : 0);
    }
  }

  // Moves the unreadable vault aside, under `vault.lock`.
  Result<void> quarantine() {
    auto lock = lock_file::lock(dir / "vault.lock");
    if (!lock) return forward_error(lock);
    const auto name = quarantine_name(std::chrono::system_clock::now());
    log->warn(
        "ninguna llave abre la bóveda (todos los llaveros responden y no la tienen); se guarda aparte en {}",
        (dir / name).string());
    auto moved = move_aside(vault_path, "vault.bin.unreadable-", name);
    if (!moved) return forward_error(moved);
    return {};
  }

  // A `vault.key` that is there but gives no key may still be the only
  // copy of the key of a quarantined vault: it is moved aside, never
  // written over, and the take-back tries what it holds. Under `vault.lock`.
  Result<void> set_key_file_aside() {
    const auto key_path = dir / "vault.key";
    if (!is_present(key_path)) return {};
    auto moved = move_aside(key_path, kKeyAsidePrefix, key_aside_name(std::chrono::system_clock::now()));
    if (!moved) return forward_error(moved);
    log->warn("vault.key no da una llave válida; se guarda aparte en {}", moved->string());
    return {};
  }

  // The key of a new vault: the primary keyring's, else the file's, else a
  // new one, created under `vault.lock` only while there is still none.
  Result<VaultKey> new_vault_key() {
    if (primary_key) return *primary_key;
    if (file_key) return *file_key;
    auto lock = lock_file::lock(dir / "vault.lock");
    if (!lock) return forward_error(lock);
    // Another process sharing the folder may have created the key while
    // this one was looking.
    if (primary_answered) {
      if (auto again = keyring->primary->get(kKeyService, kKeyUser); again && *again)
        if (auto key = decode_key(**again)) return *key;
    }
    if (auto text = read_file(dir / "vault.key", kMaxKeyFileBytes))
      if (auto key = decode_key(*text)) return *key;
    if (primary_answered) {
      auto key = random_key();
      if (!key) return forward_error(key);
      auto stored = keyring->primary->set(kKeyService, kKeyUser, encode_key(*key));
      if (stored) return *key;
      log->warn("no se pudo guardar la llave en el llavero ({}); va a vault.key (0600)", stored.error().full_text());
    }
    if (auto aside = set_key_file_aside(); !aside) return forward_error(aside);
    return write_key_file(dir);
  }

  // The keys a damaged key file may still hold: `vault.key` itself when it
  // gives no key (a keyring took the new key, so it stayed in place), and
  // every key file set aside before.
  std::vector<VaultKey> salvaged_keys() const {
    std::vector<VaultKey> keys;
    auto add_from = [&](const std::filesystem::path& path) {
      auto text = read_file(path, kMaxKeyFileBytes);
      if (!text) return;
      for (auto& key : salvage_keys(*text)) keys.push_back(std::move(key));
      OPENSSL_cleanse(text->data(), text->size());
    };
    if (!file_key) add_from(dir / "vault.key");
    for (const auto& path : set_aside_key_files(dir)) add_from(path);
    return keys;
  }

  // Brings back the entries of the most recent quarantined file that some
  // known key opens, sealed under `key` into a new `vault.bin`.
  Result<Resolution> take_back(VaultKey key, Entries current) {
    const auto files = quarantined_files(dir);
    if (files.empty()) return Resolution(OpenVault{std::move(key), std::move(current)});
    read_keyring_key();
    std::vector<VaultKey> keys{key};
    for (const auto& c : candidates) keys.push_back(c.key);
    for (auto& salvaged : salvaged_keys()) keys.push_back(std::move(salvaged));
    for (const auto& file : files) {
      auto bytes = read_file(file);
      if (!bytes) continue;
      for (const auto& k : keys) {
        auto entries = unseal(k, *bytes);
        if (!entries || entries->empty()) continue;
        auto lock = lock_file::lock(dir / "vault.lock");
        if (!lock) return forward_error(lock);
        if (auto sealed = seal(vault_path, key, *entries); !sealed) return forward_error(sealed);
        const auto recovered = file.parent_path() / recovered_name(file.filename().string());
        std::error_code ignored;  // the entries are already safe in vault.bin
        std::filesystem::rename(file, recovered, ignored);
        log->info("bóveda recuperada de {} ({} entradas); queda como {}", file.string(), entries->size(),
                  recovered.string());
        return Resolution(OpenVault{std::move(key), std::move(*entries)});
      }
    }
    return Resolution(OpenVault{std::move(key), std::move(current)});
  }

  Result<Resolution> run() {
    auto vault_bytes = read_file(vault_path);
    // A file that is there but cannot be read (no regular file, too large,
    // not readable) is treated like one no key opens: set aside when every
    // keyring answered, never taken for a missing vault and written over.
    const bool vault_present = vault_bytes || is_present(vault_path);
    if (auto text = read_file(dir / "vault.key", kMaxKeyFileBytes)) file_key = decode_key(*text);
    ask_primary();
    if (file_key) candidates.push_back({*file_key, "vault.key"});

    if (vault_present) {
      std::optional<std::pair<const Candidate*, Entries>> opened;
      if (vault_bytes) opened = open_with_candidates(*vault_bytes);
      if (!opened) {
        read_keyring_key();
        if (vault_bytes) opened = open_with_candidates(*vault_bytes);
      }
      if (opened) {
        log->info("bóveda abierta con la llave de {}", opened->first->label);
        VaultKey key = opened->first->key;
        if (!opened->second.empty()) return Resolution(OpenVault{std::move(key), std::move(opened->second)});
        return take_back(std::move(key), {});
      }
      if (!unanswered.empty()) {
        std::string reason;
        for (const auto& u : unanswered) reason += (reason.empty() ? "" : "; ") + u;
        return Resolution(LockedVault{std::move(reason)});
      }
      if (auto moved = quarantine(); !moved) return forward_error(moved);
    }
    auto key = new_vault_key();
    if (!key) return forward_error(key);
    return take_back(std::move(*key), {});
  }
};

}  // namespace

Result<VaultKey> write_key_file(const std::filesystem::path& data_dir) {
  auto key = random_key();
  if (!key) return forward_error(key);
  if (auto written = write_private_file(data_dir / "vault.key", encode_key(*key)); !written)
    return forward_error(written);
  return key;
}

Result<Resolution> resolve_key(const std::filesystem::path& data_dir, const std::filesystem::path& vault_path,
                               const KeyringSetup* keyring) {
  return Resolver(data_dir, vault_path, keyring).run();
}

}  // namespace secrets
