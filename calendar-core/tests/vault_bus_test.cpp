// The vault against real keyrings on a private bus: gnome-keyring-daemon as
// the system keyring, our fake Secret Service as KDE's, a stopped daemon
// (SIGSTOP) as a keyring that does not answer.
#include "vault/secrets.h"

#include <sys/stat.h>

#include <condition_variable>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vault/key_resolution.h"
#include "private_bus.h"
#include "vault/quarantine.h"
#include "vault/secret_probe.h"
#include "temp_dir.h"

namespace {

using namespace secrets;
using namespace std::chrono_literals;

// The real keyrings with limits shorter than the 30 s of the application,
// so that a stopped one fails within seconds.
std::shared_ptr<const KeyringSetup> real_keyrings() {
  auto setup = std::make_shared<KeyringSetup>();
  setup->primary = std::make_shared<SystemKeyring>(3s);
  setup->probe = [] {
    KeyringList found;
    for (auto& name : secret_probe::probe_secret_store())
      found.push_back(std::make_shared<SecretServiceReader>(name, 3s));
    return found;
  };
  return setup;
}

// Bytes, modification time and mode of every file in the folder.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    out[e.path().filename().string()] =
        fmt::format("{}|{}.{}|{:o}", read_text(e.path()), st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_mode);
  }
  return out;
}

// Counts the listeners' calls; lets a test wait for the first one.
struct UnlockCounter {
  std::mutex m;
  std::condition_variable cv;
  int unlocks = 0;
  void attach(Vault& vault) {
    vault.on_lock_change([this](bool locked) {
      EXPECT_FALSE(locked);
      std::scoped_lock lock(m);
      ++unlocks;
      cv.notify_all();
    });
  }
  bool wait_first() {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 60s, [&] { return unlocks > 0; });  // a guard, not a timing
  }
  int count() {
    std::scoped_lock lock(m);
    return unlocks;
  }
};

// A data folder whose vault key is in gnome-keyring and whose vault holds one entry.
void prepare(const TempDir& dir) {
  auto vault = Vault::open(dir.path(), real_keyrings());
  ASSERT_TRUE(vault) << vault.error().full_text();
  ASSERT_FALSE((*vault)->is_locked());
  ASSERT_TRUE((*vault)->set("acc/a/password", "p"));
  ASSERT_FALSE(std::filesystem::exists(dir / "vault.key"));
}

TEST(VaultOnTheBus, StoppedKeyringLocksAndTouchesNothingThenOneUnlock) {
  PrivateBus bus;
  GnomeKeyring keyring(bus);
  TempDir dir;
  prepare(dir);
  EXPECT_EQ(keyring.lookup(kKeyService, kKeyUser).size(), 44u);
  const auto before = snapshot(dir.path());
  keyring.pause();
  auto opened = Vault::open(dir.path(), real_keyrings(), {1h, 1h});
  ASSERT_TRUE(opened);
  auto vault = *opened;
  EXPECT_TRUE(vault->is_locked());
  EXPECT_FALSE(vault->set("acc/b/password", "q"));
  EXPECT_TRUE(vault->retry());  // still stopped
  EXPECT_EQ(snapshot(dir.path()), before);
  UnlockCounter counter;
  counter.attach(*vault);
  keyring.resume();
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) callers.emplace_back([&] { vault->retry(); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(counter.count(), 1);
  EXPECT_FALSE(vault->is_locked());
  EXPECT_EQ(vault->get("acc/a/password"), "p");
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(VaultOnTheBus, RetryThreadOpensWhenTheKeyringAnswersAgain) {
  PrivateBus bus;
  GnomeKeyring keyring(bus);
  TempDir dir;
  prepare(dir);
  keyring.pause();
  auto opened = Vault::open(dir.path(), real_keyrings(), {50ms, 10min});
  ASSERT_TRUE(opened);
  auto vault = *opened;
  ASSERT_TRUE(vault->is_locked());
  UnlockCounter counter;
  counter.attach(*vault);
  keyring.resume();
  ASSERT_TRUE(counter.wait_first());
  EXPECT_FALSE(vault->retry());  // a later command finds it open and tells nobody
  EXPECT_EQ(counter.count(), 1);
  EXPECT_EQ(vault->get("acc/a/password"), "p");
}

TEST(VaultOnTheBus, QuarantinesOnlyOnceTheSecondKeyringAnswersToo) {
  PrivateBus bus;
  GnomeKeyring keyring(bus);  // answers, without the key
  TempDir dir;
  const VaultKey lost = *random_key();
  ASSERT_TRUE(seal(dir / "vault.bin", lost, {{"acc/a/password", "p"}}));
  FakeSecretService kde(bus, R"({"names": ["org.kde.ksecretd"], "items": []})", "org.kde.ksecretd");
  kde.pause();
  const auto before = snapshot(dir.path());
  auto opened = Vault::open(dir.path(), real_keyrings(), {1h, 1h});
  ASSERT_TRUE(opened);
  auto vault = *opened;
  ASSERT_TRUE(vault->is_locked());
  EXPECT_EQ(snapshot(dir.path()), before);
  kde.resume();
  EXPECT_FALSE(vault->retry());  // every keyring answers now, none has the key
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.bin"));
  auto quarantined = quarantined_files(dir.path());
  ASSERT_EQ(quarantined.size(), 1u);
  EXPECT_EQ(unseal(lost, read_text(quarantined[0])), (Entries{{"acc/a/password", "p"}}));
  // The fresh vault's key went to the answering system keyring.
  EXPECT_EQ(keyring.lookup(kKeyService, kKeyUser).size(), 44u);
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.key"));
}

TEST(VaultOnTheBus, KeyFoundInTheSecondSecretService) {
  PrivateBus bus;
  GnomeKeyring keyring(bus);
  TempDir dir;
  const VaultKey key = *random_key();
  ASSERT_TRUE(seal(dir / "vault.bin", key, {{"acc/a/password", "p"}}));
  std::string hex;
  for (char c : encode_key(key)) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  FakeSecretService kde(bus,
                        fmt::format(R"({{"names": ["org.kde.ksecretd"], "items": [{{"attributes": {{"service":
                        "Zumbrel Calendar", "username": "vault-master-key"}}, "secret_hex": "{}"}}]}})",
                                    hex),
                        "org.kde.ksecretd");
  auto opened = Vault::open(dir.path(), real_keyrings());
  ASSERT_TRUE(opened);
  EXPECT_FALSE((*opened)->is_locked());
  EXPECT_EQ((*opened)->get("acc/a/password"), "p");
  // Keys are never migrated: the system keyring stays without it.
  EXPECT_EQ(keyring.lookup(kKeyService, kKeyUser), "");
}

}  // namespace
