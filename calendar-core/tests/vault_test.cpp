// The vault and its key resolution, with keyrings scripted through the
// KeyringBackend interface (the real keyrings are exercised in
// vault_bus_test.cpp), and a second process through vault_writer.
#include "vault/secrets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "vault/key_resolution.h"
#include "base/log.h"
#include "vault/quarantine.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace {

using namespace secrets;
using namespace std::chrono_literals;

// A keyring whose answers the test sets.
class ScriptedKeyring final : public KeyringBackend {
 public:
  explicit ScriptedKeyring(std::string name) : name_(std::move(name)) {}
  // There are three kinds of answer: an error for a keyring that does not respond, an empty
  // optional for one that responds without an entry, and a text, which need not be a valid key.
  // The vault may replace a lost key only after the last two, so they must stay distinct. Failed
  // calls are counted too.
  Result<std::optional<std::string>> get(const std::string& service, const std::string& user) override {
    std::scoped_lock lock(mutex_);
    ++gets;
    EXPECT_EQ(service, "Zumbrel Calendar");
    EXPECT_EQ(user, "vault-master-key");
    if (failing) return tl::unexpected(CoreError::message("no contesta"));
    return stored;
  }
  // A refused call is counted but leaves the stored text as it was. The failing flag has no effect
  // here; it governs reading only.
  Result<void> set(const std::string&, const std::string&, const std::string& text) override {
    std::scoped_lock lock(mutex_);
    ++sets;
    if (refuse_set) return tl::unexpected(CoreError::message("rechazado"));
    stored = text;
    return {};
  }
  std::string name() const override { return name_; }

  // Needed once a vault is open, because its retry thread may be inside get() at that moment.
  // Tests write the other fields directly only before opening.
  void fail(bool f) {
    std::scoped_lock lock(mutex_);
    failing = f;
  }

  std::mutex mutex_;
  std::string name_;
  std::optional<std::string> stored;
  bool failing = false;
  bool refuse_set = false;
  int gets = 0;
  int sets = 0;
};

// The test keeps shared ownership of the keyrings it hands to the vault, so it can change their
// answers and read their counters while the vault uses them.
struct Keyrings {
  std::shared_ptr<ScriptedKeyring> primary = std::make_shared<ScriptedKeyring>("llavero del sistema");
  std::vector<std::shared_ptr<ScriptedKeyring>> further;
  std::shared_ptr<int> probes = std::make_shared<int>(0);

  std::shared_ptr<const KeyringSetup> make() const {
    auto setup = std::make_shared<KeyringSetup>();
    setup->primary = primary;
    // The closure copies the list of further keyrings, so one added after make() would not be
    // found. The counter is shared, which lets the test see how often the vault went looking
    // beyond the primary keyring.
    setup->probe = [further = further, probes = probes] {
      ++*probes;
      KeyringList list(further.begin(), further.end());
      return list;
    };
    return setup;
  }
};

// Every log line of the secrets module, to check what is (never) said.
std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> capture_log() {
  // A new sink holds only what is logged after this call, so a test must capture before it opens
  // the vault. It keeps the last 1000 lines.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000);
  auto logger = zlog::module("zentcal_core::secrets");
  logger->sinks().push_back(sink);
  // With a higher level, a secret in a trace line would be filtered out and the search for it
  // would pass wrongly.
  logger->set_level(spdlog::level::trace);
  return sink;
}

std::string joined(const std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt>& sink) {
  std::string out;
  for (const auto& line : sink->last_formatted()) out += line;
  return out;
}

// A null setup means that no keyring is used and the key lives in vault.key. ASSERT macros cannot
// return from a function with a result, so a failed opening is recorded here and null is returned
// for the caller to test.
std::shared_ptr<Vault> open_vault(const TempDir& dir, std::shared_ptr<const KeyringSetup> setup,
                                  RetryPolicy policy = {}) {
  auto vault = Vault::open(dir.path(), std::move(setup), policy);
  if (!vault) ADD_FAILURE() << vault.error().full_text();
  return vault ? *vault : nullptr;
}

// Writes a vault file holding `entries` under `key`.
void write_vault(const std::filesystem::path& path, const VaultKey& key, const Entries& entries) {
  // A failure here leaves only this helper; the test that called it goes on, marked as failed.
  ASSERT_TRUE(seal(path, key, entries));
}

// Name, bytes and modification time of every file in a folder.
std::map<std::string, std::pair<std::string, int64_t>> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::pair<std::string, int64_t>> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    // Seconds and nanoseconds are joined in one number, 5 s and 20 ns giving 5000000020, so even a
    // rewrite with the same bytes shows up in a comparison.
    out[e.path().filename().string()] = {read_text(e.path()), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return out;
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Vault, FreshFolderWithAKeyringThatHasNoEntry) {
  TempDir dir;
  Keyrings keyrings;
  auto vault = open_vault(dir, keyrings.make());
  ASSERT_TRUE(vault);
  EXPECT_FALSE(vault->is_locked());
  // Opening alone makes the key and stores it in the keyring; vault.bin appears only with the
  // first set().
  EXPECT_EQ(keyrings.primary->sets, 1);
  ASSERT_TRUE(keyrings.primary->stored);
  EXPECT_EQ(keyrings.primary->stored->size(), 44u);
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.key"));
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.bin"));
  EXPECT_EQ(vault->get("acc/x/password"), std::nullopt);
  ASSERT_TRUE(vault->set("acc/x/password", "p"));
  EXPECT_EQ(mode_of(dir / "vault.bin"), 0600u);
  EXPECT_TRUE(std::filesystem::exists(dir / "vault.lock"));
  // Unsealing with the keyring's text proves that the stored key is the one in use, not just some
  // valid key.
  EXPECT_EQ(unseal(*decode_key(*keyrings.primary->stored), read_text(dir / "vault.bin")),
            (Entries{{"acc/x/password", "p"}}));
  EXPECT_EQ(*keyrings.probes, 0);
}

TEST(Vault, KeyFileWhenNoKeyringCanHoldTheKey) {
  struct Case {
    const char* name;
    bool keyring_off;
    bool keyring_fails;
    bool keyring_refuses;
    int keyring_gets;  // the second one looks again under vault.lock
  };
  // An unanswering keyring does not lock the vault here, because an empty folder has no vault.bin
  // that the unknown key might open. A new key in vault.key loses nothing. The refusing keyring is
  // asked twice since it does answer, without an entry.
  const Case cases[] = {
      {"keyring switched off", true, false, false, 0},
      {"keyring does not answer", false, true, false, 1},
      {"keyring refuses to store", false, false, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Keyrings keyrings;
    keyrings.primary->failing = c.keyring_fails;
    keyrings.primary->refuse_set = c.keyring_refuses;
    auto vault = open_vault(dir, c.keyring_off ? nullptr : keyrings.make());
    ASSERT_TRUE(vault);
    EXPECT_FALSE(vault->is_locked());
    const std::string text = read_text(dir / "vault.key");
    EXPECT_EQ(text.size(), 44u);  // no line break
    EXPECT_TRUE(decode_key(text));
    EXPECT_EQ(mode_of(dir / "vault.key"), 0600u);
    EXPECT_EQ(keyrings.primary->gets, c.keyring_gets);
    EXPECT_EQ(*keyrings.probes, 0);
  }
}

TEST(Vault, ReadsWritesAndRemovesByPrefix) {
  TempDir dir;
  auto vault = open_vault(dir, nullptr);
  ASSERT_TRUE(vault);
  // "a1" is the beginning of "a10", so these names show whether removal respects the end of an
  // account's name.
  for (const char* name : {"acc/a1/password", "acc/a1/oauth", "acc/a10/password", "acc/b/password"})
    ASSERT_TRUE(vault->set(name, std::string("secret of ") + name));
  const std::string before = read_text(dir / "vault.bin");
  ASSERT_TRUE(vault->set("acc/b/password", "secret of acc/b/password"));  // same entries again
  EXPECT_NE(read_text(dir / "vault.bin"), before);                         // a fresh nonce
  // With an empty last part the prefix is "acc/a1/", and its closing slash is what spares
  // "acc/a10/password".
  ASSERT_TRUE(vault->remove(account_key("a1", "")));
  EXPECT_EQ(vault->get("acc/a1/password"), std::nullopt);
  EXPECT_EQ(vault->get("acc/a1/oauth"), std::nullopt);
  EXPECT_EQ(vault->get("acc/a10/password"), "secret of acc/a10/password");
  EXPECT_EQ(vault->get("acc/b/password"), "secret of acc/b/password");
  EXPECT_EQ(account_key("caldav-1234", "password"), "acc/caldav-1234/password");
  // What is on disk is what a new opening reads.
  auto reopened = open_vault(dir, nullptr);
  EXPECT_EQ(reopened->get("acc/a10/password"), "secret of acc/a10/password");
  EXPECT_EQ(reopened->get("acc/a1/oauth"), std::nullopt);
}

// Two vaults on one folder stand for two processes: the file is the truth.
TEST(Vault, SharesOneFolderWithAnotherVault) {
  TempDir dir;
  // The first opening creates vault.key and the second reads it, so both seal under one key.
  auto first = open_vault(dir, nullptr);
  auto second = open_vault(dir, nullptr);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->set("acc/a/password", "from first"));
  EXPECT_EQ(second->get("acc/a/password"), "from first");  // re-read without a restart
  ASSERT_TRUE(second->set("acc/b/password", "from second"));
  // The first vault has not been asked for anything since the second one wrote. If it saved only
  // what it remembered, "acc/b/password" would be lost, so set() has to take in the file before it
  // writes.
  ASSERT_TRUE(first->set("acc/c/password", "first again"));
  for (const auto& v : {first, second}) {
    EXPECT_EQ(v->get("acc/a/password"), "from first");
    EXPECT_EQ(v->get("acc/b/password"), "from second");
    EXPECT_EQ(v->get("acc/c/password"), "first again");
  }
}

TEST(Vault, TwoProcessesSettingAtOnceLoseNothing) {
  TempDir dir;
  // Both writers are started with the read end of this pipe before anything is written to it, so
  // they can be released together.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}};
  std::vector<ChildProcess> writers;
  for (const char* prefix : {"acc/p1/", "acc/p2/"})
    writers.emplace_back(std::vector<std::string>{ZC_VAULT_WRITER, dir.path().string(), prefix, "40"}, env, "",
                         go[0]);
  ::close(go[0]);
  ASSERT_EQ(::write(go[1], "gg", 2), 2);  // both first starts race for the key too
  ::close(go[1]);
  for (auto& w : writers) EXPECT_EQ(w.wait(), 0);
  // This opening has only vault.key to go by. If each writer had kept a key of its own, or had
  // written over the other's changes, some of the 80 entries would be missing below.
  auto vault = open_vault(dir, nullptr);
  ASSERT_TRUE(vault);
  for (const char* prefix : {"acc/p1/", "acc/p2/"}) {
    for (int i = 0; i < 40; ++i) {
      const std::string name = prefix + std::to_string(i);
      EXPECT_EQ(vault->get(name), "value of " + name);
    }
  }
}

TEST(Vault, LockedWhileAKeyringThatMayHoldTheKeyDoesNotAnswer) {
  // One folder serves all cases, which works only because a locked vault leaves it untouched.
  TempDir dir;
  const VaultKey key = *random_key();
  write_vault(dir / "vault.bin", key, {{"acc/a/password", "p"}});
  struct Case {
    const char* name;
    bool primary_fails;
    bool further_fails;
    const char* reason;
  };
  // None of these keyrings holds the key, but the vault cannot know that of one that failed. A
  // single silent keyring is enough to lock it, even when the other one answered, and the log
  // names each silent one, the primary first.
  const Case cases[] = {
      {"primary", true, false, "llavero del sistema: no contesta"},
      {"further", false, true, "org.kde.ksecretd: no contesta"},
      {"both", true, true, "llavero del sistema: no contesta; org.kde.ksecretd: no contesta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = capture_log();
    Keyrings keyrings;
    keyrings.primary->failing = c.primary_fails;
    keyrings.further.push_back(std::make_shared<ScriptedKeyring>("org.kde.ksecretd"));
    keyrings.further[0]->failing = c.further_fails;
    const auto before = snapshot(dir.path());
    auto vault = open_vault(dir, keyrings.make(), {1h, 1h});
    ASSERT_TRUE(vault);
    EXPECT_TRUE(vault->is_locked());
    // A locked vault gives the same empty result as a missing entry; is_locked() is what tells the
    // two apart.
    EXPECT_EQ(vault->get("acc/a/password"), std::nullopt);
    auto refused = vault->set("acc/a/password", "q");
    ASSERT_FALSE(refused);
    // Callers recognise the locked state by the error's type. The text is the same in all cases,
    // and the name of the silent keyring goes to the log only.
    ASSERT_NE(refused.error().template innermost<VaultLocked>(), nullptr);
    EXPECT_EQ(refused.error().full_text(), "la bóveda está bloqueada: el llavero del sistema no responde");
    EXPECT_FALSE(vault->remove("acc/"));
    EXPECT_EQ(snapshot(dir.path()), before);  // nothing created, moved or written
    // Storing a new key now could replace the one that opens the file.
    EXPECT_EQ(keyrings.primary->sets, 0);
    EXPECT_NE(joined(log).find(fmt::format("bóveda BLOQUEADA hasta que responda el llavero ({})", c.reason)),
              std::string::npos);
  }
}

// Keys are tried in the order primary keyring, vault.key, further keyrings. A key that does not
// open the file is passed over without being treated as damage.
TEST(Vault, FirstKeyThatOpensTheFileWins) {
  const VaultKey right = *random_key();
  const VaultKey wrong = *random_key();
  struct Case {
    const char* name;
    std::optional<VaultKey> primary, file, further;
    const char* label;
    int probes;
  };
  // Looking for further keyrings is the last resort: the count stays 0 while an earlier key opens
  // the file and becomes 1 only in the last case.
  const Case cases[] = {
      {"keyring", right, wrong, std::nullopt, "llavero del sistema", 0},
      {"vault.key after the keyring's key failed", wrong, right, std::nullopt, "vault.key", 0},
      {"further keyring", wrong, std::nullopt, right, "org.kde.ksecretd", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_vault(dir / "vault.bin", right, {{"acc/a/password", "p"}});
    if (c.file) {
      ASSERT_TRUE(write_private_file(dir / "vault.key", encode_key(*c.file)));
    }
    Keyrings keyrings;
    // Without this the keyring answers that it has no entry, which is different from failing.
    if (c.primary) keyrings.primary->stored = encode_key(*c.primary);
    keyrings.further.push_back(std::make_shared<ScriptedKeyring>("org.kde.ksecretd"));
    if (c.further) keyrings.further[0]->stored = encode_key(*c.further);
    auto log = capture_log();
    auto vault = open_vault(dir, keyrings.make());
    ASSERT_TRUE(vault);
    EXPECT_EQ(vault->get("acc/a/password"), "p");
    EXPECT_NE(joined(log).find(fmt::format("bóveda abierta con la llave de {}", c.label)), std::string::npos);
    EXPECT_EQ(*keyrings.probes, c.probes);
    EXPECT_EQ(keyrings.primary->sets, 0);  // keys are never migrated
  }
}

// Once every keyring has answered and no key fits, the file is moved aside with its bytes
// unchanged. The next vault is sealed with a valid key from the keyring, else with the one in
// vault.key, else with a new one.
TEST(Vault, QuarantinedOnlyWhenEveryKeyringAnswered) {
  struct Case {
    const char* name;
    bool keyring_has_valid_key;
    bool file_has_key;
    const char* new_key_from;  // "keyring", "vault.key" or "new"
  };
  const Case cases[] = {
      {"keyring key", true, true, "keyring"},
      {"vault.key", false, true, "vault.key"},
      {"new key", false, false, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The key exists only inside this expression, so nothing in the test can open the file
    // afterwards.
    const std::string lost = *seal_bytes(*random_key(), {{"acc/a/password", "unknown key"}});
    ASSERT_TRUE(write_private_file(dir / "vault.bin", lost));
    Keyrings keyrings;
    const VaultKey keyring_key = *random_key();
    const VaultKey file_key = *random_key();
    // A text that is no key still counts as an answer, so it leads to quarantine and not to a
    // locked vault.
    keyrings.primary->stored = c.keyring_has_valid_key ? encode_key(keyring_key) : "not a key";
    if (c.file_has_key) {
      ASSERT_TRUE(write_private_file(dir / "vault.key", encode_key(file_key)));
    }
    keyrings.further.push_back(std::make_shared<ScriptedKeyring>("org.kde.ksecretd"));  // answers: no entry
    auto vault = open_vault(dir, keyrings.make());
    ASSERT_TRUE(vault);
    EXPECT_FALSE(vault->is_locked());
    // Nothing takes the moved file's place until the first set().
    EXPECT_FALSE(std::filesystem::exists(dir / "vault.bin"));
    auto quarantined = quarantined_files(dir.path());
    ASSERT_EQ(quarantined.size(), 1u);
    EXPECT_EQ(read_text(quarantined[0]), lost);
    ASSERT_TRUE(vault->set("acc/b/password", "new"));
    const std::string sealed = read_text(dir / "vault.bin");
    std::optional<VaultKey> used;
    // Wrapping one side in std::string compares the characters; two char pointers would be
    // compared by address.
    if (std::string(c.new_key_from) == "keyring") used = keyring_key;
    if (std::string(c.new_key_from) == "vault.key") used = file_key;
    if (std::string(c.new_key_from) == "new") used = decode_key(*keyrings.primary->stored);  // stored anew
    ASSERT_TRUE(used);
    EXPECT_TRUE(unseal(*used, sealed));
  }
}

// Candidates are tried from the highest number down. 300 is the newest but no key opens it, so 200
// is taken. 100 would open too but is left alone, and "abc" is not a number, so that file is
// passed over although the key fits.
TEST(Vault, TakesBackTheMostRecentReadableQuarantinedFile) {
  TempDir dir;
  const VaultKey key = *random_key();
  write_vault(dir / "vault.bin.unreadable-100", key, {{"acc/old/password", "100"}});
  write_vault(dir / "vault.bin.unreadable-200", key, {{"acc/new/password", "200"}});
  write_vault(dir / "vault.bin.unreadable-300", *random_key(), {{"acc/x/password", "no known key"}});
  write_vault(dir / "vault.bin.unreadable-abc", key, {{"acc/abc/password", "ignored"}});
  Keyrings keyrings;
  keyrings.primary->stored = encode_key(key);
  auto log = capture_log();
  auto vault = open_vault(dir, keyrings.make());
  ASSERT_TRUE(vault);
  EXPECT_EQ(vault->get("acc/new/password"), "200");
  EXPECT_EQ(vault->get("acc/old/password"), std::nullopt);
  // The new name takes the file out of the set of quarantined ones, so a later opening does not
  // bring its entries back again.
  EXPECT_TRUE(std::filesystem::exists(dir / "vault.bin.recovered-200"));
  EXPECT_TRUE(std::filesystem::exists(dir / "vault.bin.unreadable-100"));
  EXPECT_TRUE(std::filesystem::exists(dir / "vault.bin.unreadable-300"));
  EXPECT_TRUE(std::filesystem::exists(dir / "vault.bin.unreadable-abc"));
  // Only the entries of 200 are taken; files are not merged.
  EXPECT_EQ(unseal(key, read_text(dir / "vault.bin")), (Entries{{"acc/new/password", "200"}}));
  EXPECT_NE(joined(log).find("bóveda recuperada de " + (dir / "vault.bin.unreadable-200").string() +
                             " (1 entradas); queda como " + (dir / "vault.bin.recovered-200").string()),
            std::string::npos);
}

// The vault opens with the keyring's key but is empty, which is reason enough to look at
// quarantined files. The key in vault.key is tried on them even though it was not needed for
// vault.bin.
TEST(Vault, EmptyVaultTakesOverQuarantinedEntriesUnderItsOwnKey) {
  TempDir dir;
  const VaultKey current = *random_key();
  const VaultKey older = *random_key();
  write_vault(dir / "vault.bin", current, {});
  ASSERT_TRUE(write_private_file(dir / "vault.key", encode_key(older)));
  write_vault(dir / "vault.bin.unreadable-7", older, {{"acc/a/password", "back"}});
  Keyrings keyrings;
  keyrings.primary->stored = encode_key(current);
  auto vault = open_vault(dir, keyrings.make());
  ASSERT_TRUE(vault);
  EXPECT_EQ(vault->get("acc/a/password"), "back");
  // The entries move to the current key. Keeping them under the older one would leave a vault.bin
  // that the keyring's key cannot open.
  EXPECT_EQ(unseal(current, read_text(dir / "vault.bin")), (Entries{{"acc/a/password", "back"}}));
}

TEST(Vault, RetryOpensOnceAndTellsTheListenersOnce) {
  TempDir dir;
  const VaultKey key = *random_key();
  write_vault(dir / "vault.bin", key, {{"acc/a/password", "p"}});
  Keyrings keyrings;
  keyrings.primary->stored = encode_key(key);
  keyrings.primary->failing = true;
  auto vault = open_vault(dir, keyrings.make(), {1h, 1h});  // no background attempt during the test
  ASSERT_TRUE(vault && vault->is_locked());
  // The listener may run on any of the calling threads, hence the atomic.
  std::atomic<int> unlocks{0};
  vault->on_lock_change([&](bool locked) {
    EXPECT_FALSE(locked);
    ++unlocks;
  });
  // The result tells whether the vault is still locked, so true means that this attempt failed.
  EXPECT_TRUE(vault->retry());  // still not answering
  EXPECT_EQ(unlocks, 0);
  keyrings.primary->fail(false);
  // Four callers race for one transition. Each must see an open vault on return, but only one of
  // them may tell the listeners; all are joined before the count is read.
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { EXPECT_FALSE(vault->retry()); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(unlocks, 1);
  EXPECT_FALSE(vault->is_locked());
  EXPECT_EQ(vault->get("acc/a/password"), "p");
  ASSERT_TRUE(vault->set("acc/b/password", "q"));
}

TEST(Vault, RetryThreadOpensWhenTheKeyringAnswersAgain) {
  TempDir dir;
  const VaultKey key = *random_key();
  write_vault(dir / "vault.bin", key, {{"acc/a/password", "p"}});
  Keyrings keyrings;
  keyrings.primary->stored = encode_key(key);
  keyrings.primary->failing = true;
  // The short first delay makes the background thread try again soon. This test does not call
  // retry() itself, so the unlock can only come from that thread.
  auto vault = open_vault(dir, keyrings.make(), {10ms, 1h});
  ASSERT_TRUE(vault && vault->is_locked());
  std::mutex m;
  std::condition_variable cv;
  int unlocks = 0;
  // The listener has to be in place before the keyring answers. Otherwise the thread could unlock
  // first, and the wait below would run out without a call.
  vault->on_lock_change([&](bool) {
    std::scoped_lock lock(m);
    ++unlocks;
    cv.notify_all();
  });
  keyrings.primary->fail(false);
  std::unique_lock lock(m);
  // The bound only guards against a thread that never runs.
  ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return unlocks > 0; }));
  EXPECT_EQ(unlocks, 1);
  EXPECT_EQ(vault->get("acc/a/password"), "p");
}

// The sleeping thread may have an hour to go. If it owned the vault, dropping the last outside
// reference would not free it until then.
TEST(Vault, RetryThreadHoldsNoStrongReference) {
  TempDir dir;
  write_vault(dir / "vault.bin", *random_key(), {{"acc/a/password", "p"}});
  Keyrings keyrings;
  keyrings.primary->failing = true;
  std::weak_ptr<Vault> weak;
  {
    auto vault = open_vault(dir, keyrings.make(), {1h, 1h});  // the thread is asleep
    ASSERT_TRUE(vault);
    // A weak reference observes the vault without prolonging its life past this block.
    weak = vault;
  }
  // Dropping the vault frees it; the thread ends when it wakes.
  EXPECT_TRUE(weak.expired());
}

TEST(Vault, NeverLogsASecretOrAKey) {
  TempDir dir;
  auto log = capture_log();
  const VaultKey key = *random_key();
  write_vault(dir / "vault.bin.unreadable-1", key, {{"acc/a/password", "hunter2-secret"}});
  // Forty bytes are more than a nonce and a tag, so this file gets as far as decryption and fails
  // there, not at the length check.
  ASSERT_TRUE(write_private_file(dir / "vault.bin", std::string(40, 'x')));  // unreadable: quarantined
  Keyrings keyrings;
  keyrings.primary->stored = encode_key(key);
  keyrings.primary->refuse_set = true;
  auto vault = open_vault(dir, keyrings.make());
  ASSERT_TRUE(vault);
  ASSERT_TRUE(vault->set("acc/b/password", "second-secret"));
  // A file another writer left unreadable is logged by its failure only.
  ASSERT_TRUE(write_private_file(dir / "vault.bin", std::string(40, 'y')));
  // The file has been spoiled under an open vault. Reading falls back on the entries last known
  // instead of reporting that the password is gone.
  EXPECT_EQ(vault->get("acc/b/password"), "second-secret");
  const std::string said = joined(log);
  // Finding this line also proves that the log was captured; the searches below would succeed on
  // an empty one.
  EXPECT_NE(said.find("releer la bóveda: no se pudo descifrar la bóveda"), std::string::npos);
  for (const std::string& secret : {std::string("hunter2-secret"), std::string("second-secret"), encode_key(key)})
    EXPECT_EQ(said.find(secret), std::string::npos) << secret;
}

// A key file a hand or an editor touched: white space around the text is
// no damage; anything else makes the file unreadable, and then it is set
// aside before a new key is written, and the take-back tries what it holds.
TEST(Vault, AKeyFileThatGivesNoKeyIsNeverWrittenOver) {
  const VaultKey key = *random_key();
  const std::string text = encode_key(key);
  struct Case {
    const char* name;
    std::string file;
    bool readable;    // opens the vault as "vault.key", nothing moved
    bool recovered;   // the secret comes back through the take-back
  };
  // White space at the ends still gives a key. The next three files give none as they stand, yet
  // the take-back gets the key out of them, so the entry returns. The last one holds nothing to
  // recover.
  const Case cases[] = {
      {"line feed", text + "\n", true, true},
      {"CR LF", text + "\r\n", true, true},
      {"blanks around", " \t" + text + " \n", true, true},
      {"two stray bytes", text + "xy", false, true},
      {"stray bytes before", "k=" + text, false, true},
      {"broken across lines", text.substr(0, 20) + "\n" + text.substr(20), false, true},
      {"no key at all", "not a key", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_vault(dir / "vault.bin", key, {{"acc/a/password", "p"}});
    {
      // The block ends the stream's life, so the bytes are on file before the vault is opened.
      std::ofstream out(dir / "vault.key", std::ios::binary);
      out << c.file;
    }
    auto log = capture_log();
    // Without a keyring, vault.key is the only place the key can come from.
    auto vault = open_vault(dir, nullptr);
    ASSERT_TRUE(vault);
    const auto aside = set_aside_key_files(dir.path());
    if (c.readable) {
      EXPECT_NE(joined(log).find("bóveda abierta con la llave de vault.key"), std::string::npos);
      EXPECT_TRUE(aside.empty());
      EXPECT_EQ(read_text(dir / "vault.key"), c.file);
    } else {
      ASSERT_EQ(aside.size(), 1u);
      // The damaged text is kept byte for byte, since it may be the only remaining copy of the
      // key.
      EXPECT_EQ(read_text(aside[0]), c.file);
      EXPECT_TRUE(decode_key(read_text(dir / "vault.key")));  // the new key
    }
    // In the last case the vault still opens, but empty, because no key for the old file can be
    // found.
    EXPECT_EQ(vault->get("acc/a/password"), c.recovered ? std::optional<std::string>("p") : std::nullopt);
    const auto new_key = decode_key(read_text(dir / "vault.key"));
    ASSERT_TRUE(new_key);
    // Recovered entries must be sealed under the new key, as the old one is no longer in
    // vault.key.
    if (c.recovered && !c.readable) EXPECT_EQ(unseal(*new_key, read_text(dir / "vault.bin")), (Entries{{"acc/a/password", "p"}}));
  }
}

// Here the keyring takes the new key, so nothing needs to be written to vault.key and the damaged
// file can stay where it is. It is still searched for a key that opens the quarantined vault.
TEST(Vault, AKeyFileLeftInPlaceByAKeyringStillServesTheTakeBack) {
  TempDir dir;
  const VaultKey key = *random_key();
  write_vault(dir / "vault.bin", key, {{"acc/a/password", "p"}});
  {
    std::ofstream out(dir / "vault.key", std::ios::binary);
    out << encode_key(key) << "xy";
  }
  Keyrings keyrings;  // answers without an entry, and takes the new key
  auto vault = open_vault(dir, keyrings.make());
  ASSERT_TRUE(vault);
  EXPECT_EQ(keyrings.primary->sets, 1);
  EXPECT_EQ(vault->get("acc/a/password"), "p");
  EXPECT_EQ(read_text(dir / "vault.key"), encode_key(key) + "xy");  // not the keyring's business
}

// Something that is not a regular file, or far too large, where the vault
// expects its files: opening does not hang on it, and does not write over
// it either; it is set aside like any file that gives no key.
TEST(Vault, OnlyRegularFilesOfBoundedSizeAreRead) {
  struct Case {
    const char* name;
    const char* file;
    bool fifo;
    const char* aside_prefix;
  };
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The third case is one byte over the limit.
  const Case cases[] = {
      {"fifo as vault.bin", "vault.bin", true, "vault.bin.unreadable-"},
      {"fifo as vault.key", "vault.key", true, "vault.key.unreadable-"},
      {"huge vault.bin", "vault.bin", false, "vault.bin.unreadable-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo((dir / c.file).c_str(), 0600), 0);
    } else {
      { std::ofstream create(dir / c.file); }
      std::filesystem::resize_file(dir / c.file, kMaxVaultFileBytes + 1);  // sparse: no time spent
    }
    auto vault = open_vault(dir, nullptr);
    ASSERT_TRUE(vault);
    EXPECT_FALSE(vault->is_locked());
    // This works only if the odd file was moved away first, leaving its name free for a regular
    // one.
    ASSERT_TRUE(vault->set("acc/a/password", "p"));
    EXPECT_EQ(vault->get("acc/a/password"), "p");
    bool kept = false;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      kept = kept || e.path().filename().string().starts_with(c.aside_prefix);
    EXPECT_TRUE(kept);
  }
}

TEST(Vault, OpeningRemovesWhatKilledWritesLeftBehind) {
  TempDir dir;
  const VaultKey key = *random_key();
  ASSERT_TRUE(write_private_file(dir / "vault.key", encode_key(key)));
  write_vault(dir / "vault.bin", key, {{"acc/a/password", "p"}});
  // A leftover is known by its exact form: one of the vault's two file names, ".tmp-" and six
  // letters or digits. The other list misses by one point each: seven characters, no suffix, a dot
  // among the six, and a foreign file name.
  const std::vector<std::string> stale = {"vault.bin.tmp-a1B2c3", "vault.key.tmp-ZZZZZZ"};
  const std::vector<std::string> others = {"vault.bin.tmp-toolong", "vault.bin.tmp", "vault.bin.tmp-ab.c12",
                                           "calendar.db.tmp-a1B2c3"};
  for (const auto& name : stale) ASSERT_TRUE(write_private_file(dir / name, "old copy"));
  for (const auto& name : others) ASSERT_TRUE(write_private_file(dir / name, "not ours"));
  auto vault = open_vault(dir, nullptr);
  ASSERT_TRUE(vault);
  EXPECT_EQ(vault->get("acc/a/password"), "p");
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

TEST(Vault, MakesItsMissingFolderForTheUserAlone) {
  TempDir dir;
  // With the mask at 0, a folder made with default permissions would come out as 0777 and fail the
  // checks. The old mask is restored before the first assertion, which could leave the test early.
  const mode_t before = ::umask(0);  // the mode must not depend on the umask
  auto vault = Vault::open(dir / "a/b", nullptr);
  ::umask(before);
  ASSERT_TRUE(vault);
  // Both levels are checked because the parent is created on the way, and an open parent would let
  // other users in as far as "b".
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
}

}  // namespace
