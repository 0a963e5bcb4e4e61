#include "vault/secrets.h"

#include <thread>

#include <fmt/format.h>

#include "base/detached_call.h"
#include "base/io_error.h"
#include "vault/key_resolution.h"
#include "vault/lockfile.h"
#include "base/log.h"
#include "base/private_dir.h"

namespace secrets {
namespace {

std::shared_ptr<spdlog::logger> log() { return zlog::module("zentcal_core::secrets"); }

CoreError locked_error() { return CoreError::from(VaultLocked{}); }

// A write killed half-way leaves its temporary sibling, a whole encrypted
// copy of an older vault. Every writer of `vault.bin` and `vault.key` holds
// `vault.lock`, so under it none is at work and every such file is stale.
// The lock is taken only when there is something to remove: a vault that
// starts Locked touches nothing.
Result<void> sweep_stale_temporaries(const std::filesystem::path& dir) {
  const auto targets = {dir / "vault.bin", dir / "vault.key"};
  auto leftovers = [&] {
    bool any = false;
    for (const auto& target : targets) any = any || has_stale_temporaries(target);
    return any;
  };
  if (!leftovers()) return {};
  auto lock = lock_file::lock(dir / "vault.lock");
  if (!lock) return forward_error(lock);
  int removed = 0;
  for (const auto& target : targets) removed += remove_stale_temporaries(target);
  if (removed > 0) log()->info("se borran {} copias temporales que dejaron escrituras cortadas", removed);
  return {};
}

}  // namespace

std::string account_key(std::string_view account_id, std::string_view item) {
  return fmt::format("acc/{}/{}", account_id, item);
}

Vault::Vault(std::filesystem::path dir, std::shared_ptr<const KeyringSetup> keyring, RetryPolicy policy)
    : dir_(std::move(dir)), path_(dir_ / "vault.bin"), keyring_(std::move(keyring)), policy_(policy) {}

Result<std::shared_ptr<Vault>> Vault::open(const std::filesystem::path& data_dir,
                                           std::shared_ptr<const KeyringSetup> keyring, RetryPolicy policy) {
  // The folder holds the key file: made readable by the user alone.
  if (auto made = create_private_folders(data_dir); !made)
    return tl::unexpected(CoreError::context(data_dir.string(), std::move(made.error())));
  if (auto swept = sweep_stale_temporaries(data_dir); !swept) return forward_error(swept);
  std::shared_ptr<Vault> vault(new Vault(data_dir, std::move(keyring), policy));
  auto resolved = resolve_key(vault->dir_, vault->path_, vault->keyring_.get());
  if (!resolved) return forward_error(resolved);
  if (auto* locked = std::get_if<LockedVault>(&*resolved)) {
    log()->warn("bóveda BLOQUEADA hasta que responda el llavero ({}); vault.bin no se toca", locked->reason);
    vault->locked_ = true;
  } else {
    auto& open = std::get<OpenVault>(*resolved);
    vault->key_ = open.key;
    vault->entries_ = std::move(open.entries);
  }
  vault->store_stamp();
  vault->start_retry_thread();
  return vault;
}

std::optional<std::string> Vault::get(const std::string& name) {
  std::scoped_lock lock(state_mutex_);
  reload(false);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

Result<void> Vault::set(const std::string& name, const std::string& secret) {
  return rewrite([&](Entries& entries) { entries[name] = secret; });
}

Result<void> Vault::remove(const std::string& prefix) {
  return rewrite([&](Entries& entries) {
    for (auto it = entries.lower_bound(prefix); it != entries.end() && it->first.starts_with(prefix);)
      it = entries.erase(it);
  });
}

Result<void> Vault::rewrite(const std::function<void(Entries&)>& change) {
  if (is_locked()) return tl::unexpected(locked_error());
  auto file_lock = lock_file::lock(dir_ / "vault.lock");
  if (!file_lock) return forward_error(file_lock);
  std::scoped_lock lock(state_mutex_);
  if (locked_) return tl::unexpected(locked_error());
  // Entries another process wrote since this one last looked must survive.
  reload(true);
  change(entries_);
  if (auto sealed = seal(path_, key_, entries_); !sealed) return forward_error(sealed);
  store_stamp();
  return {};
}

void Vault::reload(bool force) {
  if (locked_) return;
  auto current = file_stamp(path_);
  if (!current) return;  // no file: the entries in memory stand
  {
    std::scoped_lock lock(stamp_mutex_);
    if (!force && stamp_ == current) return;
  }
  auto bytes = read_file(path_);
  auto entries = bytes ? unseal(key_, *bytes) : forward_error(bytes);
  if (!entries) {
    // The stamp stays as it was, so the next read tries again.
    log()->warn("releer la bóveda: {}", entries.error().full_text());
    return;
  }
  entries_ = std::move(*entries);
  std::scoped_lock lock(stamp_mutex_);
  stamp_ = current;
}

void Vault::store_stamp() {
  auto current = file_stamp(path_);
  std::scoped_lock lock(stamp_mutex_);
  stamp_ = current;
}

bool Vault::is_locked() const {
  std::scoped_lock lock(state_mutex_);
  return locked_;
}

void Vault::on_lock_change(Listener listener) {
  std::scoped_lock lock(listeners_mutex_);
  listeners_.push_back(std::move(listener));
}

bool Vault::retry() {
  if (!is_locked()) return false;
  auto resolved = resolve_key(dir_, path_, keyring_.get());
  if (!resolved) {
    log()->warn("reintentar la bóveda: {}", resolved.error().full_text());
    return true;
  }
  if (auto* locked = std::get_if<LockedVault>(&*resolved)) {
    log()->info("la bóveda sigue bloqueada: {}", locked->reason);
    return true;
  }
  {
    std::scoped_lock lock(state_mutex_);
    // Another caller opened the vault meanwhile: its result stands.
    if (!locked_) return false;
    auto& open = std::get<OpenVault>(*resolved);
    key_ = open.key;
    entries_ = std::move(open.entries);
    locked_ = false;
    store_stamp();
  }
  log()->info("el llavero responde: bóveda abierta");
  std::scoped_lock lock(listeners_mutex_);
  for (const auto& listener : listeners_) listener(false);
  return false;
}

void Vault::start_retry_thread() {
  if (!is_locked() || retrying_.exchange(true)) return;
  std::weak_ptr<Vault> weak = weak_from_this();
  try {
    std::thread([weak] {
      set_thread_name("zumbrelcal-vault-retry");
      const auto started = std::chrono::steady_clock::now();
      for (;;) {
        RetryPolicy policy;
        {
          auto vault = weak.lock();
          if (!vault) return;
          std::scoped_lock lock(vault->policy_mutex_);
          policy = vault->policy_;
        }
        // No strong reference while asleep: dropping the vault ends the thread.
        std::this_thread::sleep_for(policy.interval);
        auto vault = weak.lock();
        if (!vault) return;
        if (!vault->retry() || std::chrono::steady_clock::now() - started >= policy.limit) {
          vault->retrying_ = false;
          return;
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no background retry; the flag stays set and only retry()
    // calls from outside can open the vault.
  }
}

}  // namespace secrets
