// The account commands that meet the vault, on a vault that opened Locked.
//
// The vault is the real one of a real engine; what locks it is the system
// keyring's real lookup on a private session bus on which no secret service
// runs: the keyring does not answer, as on a desktop whose keyring daemon is
// gone, and no other key opens the vault file.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "env_scope.h"
#include "private_bus.h"
#include "vault/secrets.h"
#include "temp_dir.h"

namespace {

using namespace commands_test;
namespace fs = std::filesystem;

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LockedVaultCommands, SetPasswordIsRefusedUntilVaultRetryFindsTheKey) {
  TempDir dir;
  EnvScope env;
  env.set("TZ", "UTC");
  // A vault with one entry, sealed with a key kept in vault.key.
  env.set("ZENTCAL_KEYRING", "off");
  {
    auto first = Engine::open(dir.path(), std::nullopt, std::nullopt);
    ASSERT_TRUE(first) << first.error().full_text();
    ASSERT_TRUE((*first)->vault()->set("acc/caldav-1/password", "antigua"));
  }
  // The key goes where no reader looks, and the keyring that might hold it
  // does not answer: the vault must stay Locked, its file untouched.
  fs::rename(dir / "vault.key", dir / "vault.key.aparte");
  const std::string sealed = bytes_of(dir / "vault.bin");
  PrivateBus bus;
  env.set("ZENTCAL_KEYRING", nullptr);
  auto engine = Engine::open(dir.path(), std::nullopt, std::nullopt);
  ASSERT_TRUE(engine) << engine.error().full_text();
  ASSERT_TRUE((*engine)->vault()->is_locked());

  auto st = std::make_shared<AppState>();
  st->data_dir = dir.path();
  st->engine = *engine;
  Recorder recorder;
  commands::Context ctx;
  ctx.st = st;
  ctx.app = recorder.handle();
  const auto run = [&](const std::string& name, json args = json::object()) {
    return call(commands::command_table(), ctx, name, std::move(args));
  };

  auto refused = run("set_password", {{"id", "caldav-1"}, {"password", "nueva"}});
  ASSERT_TRUE(refused.handled);
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "la bóveda está bloqueada: el llavero del sistema no responde");
  auto still = run("vault_retry");
  ASSERT_TRUE(still.ok()) << still.error();
  EXPECT_EQ(still.value(), true);
  EXPECT_TRUE(recorder.calls.empty());  // nothing changed, nothing announced
  EXPECT_EQ(bytes_of(dir / "vault.bin"), sealed);
  EXPECT_FALSE(fs::exists(dir / "vault.key"));

  // Once a key that opens the file is found, the retry opens the vault with
  // what it held, and the password is taken.
  fs::rename(dir / "vault.key.aparte", dir / "vault.key");
  auto opened = run("vault_retry");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value(), false);
  EXPECT_EQ((*engine)->vault()->get("acc/caldav-1/password"), "antigua");
  auto stored = run("set_password", {{"id", "caldav-1"}, {"password", "nueva"}});
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ((*engine)->vault()->get("acc/caldav-1/password"), "nueva");
  EXPECT_EQ(recorder.calls, kLocalChange);
}

}  // namespace
