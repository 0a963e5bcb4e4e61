// The secret-store probe, the read-only reader and the system keyring,
// against gnome-keyring-daemon and our fake Secret Service on a private bus.
#include "vault/keyring.h"
#include "vault/secret_probe.h"

#include <cstdlib>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "private_bus.h"
#include "subprocess.h"

namespace {

using namespace std::chrono_literals;
using secret_probe::Found;
using secret_probe::NotFound;
using secret_probe::Unavailable;
using secrets::SecretServiceReader;
using secrets::SystemKeyring;

// These pairs must equal the attributes written into the item by config() and the two arguments
// given to get(), or the direct probes below would search for a different entry.
const secret_service::Attributes kKeyAttributes{{"service", "Zumbrel Calendar"}, {"username", "vault-master-key"}};

// Two digits per byte, taken as unsigned, so "\xff\xfe" becomes "fffe".
std::string hex(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out;
}

// Builds the JSON that sets up the fake service: the bus names it takes, at most one item, and how
// it reacts to Unlock. The secret travels as hex because JSON text cannot carry arbitrary bytes
// such as 0xff. Names and the unlock word are inserted without escaping, so they must not contain
// quotes or backslashes.
std::string config(const std::vector<std::string>& names, const std::string& secret, bool locked,
                   const std::string& unlock = "none", bool with_item = true) {
  std::string names_json;
  // The comma goes before each name but the first: two names a and b give "a","b".
  for (const auto& n : names) names_json += (names_json.empty() ? "\"" : ",\"") + n + "\"";
  std::string items = with_item ? fmt::format(R"([{{"attributes": {{"service": "Zumbrel Calendar", "username": "vault-master-key"}}, "secret_hex": "{}", "locked": {}}}])",
                                              hex(secret), locked ? "true" : "false")
                                : "[]";
  return fmt::format(R"({{"names": [{}], "items": {}, "unlock": "{}"}})", names_json, items, unlock);
}

// One text per answer, so that tables can compare them.
std::string answer(const Result<std::optional<std::string>>& got) {
  // An error, a missing entry and a secret each give a different text, so a comparison with "<no
  // entry>" fails on an error and shows its message.
  if (!got) return "error: " + got.error().full_text();
  return got->value_or("<no entry>");
}

// Sets an environment variable for one scope and puts the earlier state back at its end. The
// environment belongs to the whole process, so without this a setting would reach later tests. The
// name is kept as a pointer and must outlive the object; the callers pass literals.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    // A variable that was unset is removed again instead of being left as an empty string, which
    // getenv would report as present.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ProbeSecretStore, KdeServiceBesideAnotherOwner) {
  PrivateBus bus;
  GnomeKeyring keyring(bus);
  FakeSecretService kde(bus, config({"org.kde.ksecretd"}, "k", false), "org.kde.ksecretd");
  EXPECT_EQ(secret_probe::probe_secret_store(), std::vector<std::string>{"org.kde.ksecretd"});
  {
    // The inner block ends the setting before the next one is made, so the second ScopedEnv starts
    // from the original environment.
    ScopedEnv off("ZENT_SECRET_PROBE", "off");
    EXPECT_TRUE(secret_probe::probe_secret_store().empty());
  }
  ScopedEnv capital("ZENT_SECRET_PROBE", "Off");  // only the exact lower-case word switches it off
  EXPECT_EQ(secret_probe::probe_secret_store(), std::vector<std::string>{"org.kde.ksecretd"});
}

// A single process holds both names here, so the KDE name leads to no store other than the one
// behind org.freedesktop.secrets, and the probe leaves it out.
TEST(ProbeSecretStore, OneServiceOwningBothNamesIsNoSecondService) {
  PrivateBus bus;
  FakeSecretService both(bus, config({"org.freedesktop.secrets", "org.kde.ksecretd"}, "k", false),
                         "org.kde.ksecretd");
  EXPECT_TRUE(secret_probe::probe_secret_store().empty());
}

TEST(ProbeSecretStore, ActivatableOrAbsent) {
  PrivateBus bus;
  EXPECT_TRUE(secret_probe::probe_secret_store().empty());
  // Nothing runs under the name yet; the bus only knows a command to start it. The probe has to
  // count such a name as present too.
  bus.add_activatable("org.kde.ksecretd",
                      FakeSecretService::command(bus, config({"org.kde.ksecretd"}, "k", false), "kde"));
  EXPECT_EQ(secret_probe::probe_secret_store(), std::vector<std::string>{"org.kde.ksecretd"});
}

TEST(ProbeSecretStore, NoSessionBusGivesNothing) {
  ScopedEnv gone("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zc-bus");
  EXPECT_TRUE(secret_probe::probe_secret_store().empty());
  // Without a bus the two probes differ: the listing is just empty, while the lookup reports an
  // error, which keeps "could not ask" apart from Unavailable.
  auto answer = secret_probe::probe_secret_store_until("org.kde.ksecretd", kKeyAttributes, 2s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().short_text(), "bus de sesión");
}

TEST(SecretServiceReader, Answers) {
  struct Case {
    const char* name;
    bool locked;
    const char* unlock;
    bool with_item;
    std::string expected;    // the secret, "" for no entry, or the error text
    bool error;
    // The full call log in order, compared exactly, so an extra or missing call fails the row even
    // when the secret is right.
    const char* calls;
  };
  // Unlock is called only for a locked item, and Prompt only when Unlock alone does not settle it.
  // GetSecret follows only once the item is open. The session is closed on each path, failures
  // included, and a prompt that nobody answers is dismissed before that.
  const Case cases[] = {
      {"unlocked item", false, "none", true, "k1", false, "OpenSession\nSearchItems\nGetSecret\nClose\n"},
      {"locked, no prompt needed", true, "none", true, "k1", false,
       "OpenSession\nSearchItems\nUnlock\nGetSecret\nClose\n"},
      {"locked, prompt accepted", true, "prompt-ok", true, "k1", false,
       "OpenSession\nSearchItems\nUnlock\nPrompt\nGetSecret\nClose\n"},
      {"locked, prompt dismissed", true, "prompt-dismiss", true, "llavero cerrado: cancelado", true,
       "OpenSession\nSearchItems\nUnlock\nPrompt\nClose\n"},
      {"locked, nobody answers the prompt", true, "prompt-never", true,
       "llavero cerrado: tiempo agotado esperando a que se abra el llavero", true,
       "OpenSession\nSearchItems\nUnlock\nPrompt\nDismiss\nClose\n"},
      {"no item", false, "none", false, "", false, "OpenSession\nSearchItems\nClose\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bus and a new fake for each row, so that the log holds the calls of that row alone.
    PrivateBus bus;
    FakeSecretService kde(bus, config({"org.kde.ksecretd"}, "k1", c.locked, c.unlock, c.with_item),
                          "org.kde.ksecretd");
    // The 2 s limit is what ends the "prompt-never" row; the other rows get their answer from the
    // fake.
    SecretServiceReader reader("org.kde.ksecretd", 2s);
    EXPECT_EQ(reader.name(), "org.kde.ksecretd");
    auto got = reader.get("Zumbrel Calendar", "vault-master-key");
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().full_text(), c.expected);
    } else {
      ASSERT_TRUE(got) << got.error().full_text();
      // Here "" stands for no entry. It cannot be confused with a secret, since the rows with an
      // item store "k1".
      EXPECT_EQ(got->value_or(""), c.expected);
    }
    EXPECT_EQ(FakeSecretService::calls(bus, "fake"), c.calls);
  }
}

TEST(SecretServiceReader, NonTextSecretUnavailableServiceAndWrites) {
  PrivateBus bus;
  // The reader is made before any service exists and used again after one appears, so it must look
  // the service up on each get() and not settle the matter when constructed.
  SecretServiceReader reader("org.kde.ksecretd", 2s);
  // Not on the bus and not activatable: unavailable, which reads as no entry.
  auto probe = secret_probe::probe_secret_store_until("org.kde.ksecretd", kKeyAttributes, 2s);
  ASSERT_TRUE(probe);
  EXPECT_TRUE(std::holds_alternative<Unavailable>(*probe));
  EXPECT_EQ(answer(reader.get("Zumbrel Calendar", "vault-master-key")), "<no entry>");
  EXPECT_EQ(reader.set("Zumbrel Calendar", "vault-master-key", "x").error().full_text(), "solo lectura");

  // 0xff and 0xfe cannot occur in UTF-8. The probe hands back the raw bytes as Found, while the
  // reader above it treats a secret that is not text as no entry.
  FakeSecretService kde(bus, config({"org.kde.ksecretd"}, "\xff\xfe", false), "org.kde.ksecretd");
  probe = secret_probe::probe_secret_store_until("org.kde.ksecretd", kKeyAttributes, 2s);
  ASSERT_TRUE(probe);
  EXPECT_EQ(std::get<Found>(*probe).bytes, "\xff\xfe");
  EXPECT_EQ(answer(reader.get("Zumbrel Calendar", "vault-master-key")), "<no entry>");
}

TEST(SecretServiceReader, StartsAnActivatableService) {
  PrivateBus bus;
  bus.add_activatable("org.kde.ksecretd",
                      FakeSecretService::command(bus, config({"org.kde.ksecretd"}, "k2", false), "kde"));
  // The limit has to cover starting the service process as well as its answer, hence more than the
  // 2 s used elsewhere.
  SecretServiceReader reader("org.kde.ksecretd", 10s);
  auto got = reader.get("Zumbrel Calendar", "vault-master-key");
  ASSERT_TRUE(got) << got.error().full_text();
  EXPECT_EQ(got->value_or(""), "k2");
}

TEST(SystemKeyring, StoresInTheDefaultCollectionUnderTheSearchedAttributes) {
  PrivateBus bus;
  GnomeKeyring keyring(bus);
  SystemKeyring system;
  EXPECT_EQ(answer(system.get("Zumbrel Calendar", "vault-master-key")), "<no entry>");
  ASSERT_TRUE(system.set("Zumbrel Calendar", "vault-master-key", "first"));
  // The attributes identify the entry, so a second set() under the same pair must overwrite it.
  // The item paths checked below show whether it did.
  ASSERT_TRUE(system.set("Zumbrel Calendar", "vault-master-key", "second"));  // replaces, adds no second item
  EXPECT_EQ(answer(system.get("Zumbrel Calendar", "vault-master-key")), "second");
  EXPECT_EQ(keyring.lookup("Zumbrel Calendar", "vault-master-key"), "second");
  // The search goes through dbus-send and not through the code under test, because the object
  // paths in the reply tell which collection holds the item; get() alone could not show that.
  auto items = run_process({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                            "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                            "dict:string:string:service,Zumbrel Calendar,username,vault-master-key"},
                           {}, bus.service_env());
  EXPECT_NE(items.out.find("/org/freedesktop/secrets/collection/login/"), std::string::npos) << items.out;
  // The session collection lives only in memory, so an item there would be lost when the daemon
  // ends.
  EXPECT_EQ(items.out.find("/collection/session/"), std::string::npos) << items.out;
  EXPECT_EQ(items.out.find("/collection/login/2"), std::string::npos) << items.out;  // one item only
  // A secret stored by another client under the same attributes is read.
  ASSERT_TRUE(keyring.store("Zumbrel Calendar", "other-user", "theirs"));
  EXPECT_EQ(answer(system.get("Zumbrel Calendar", "other-user")), "theirs");
}

TEST(SystemKeyring, KeyringThatDoesNotAnswerIsAnError) {
  PrivateBus bus;
  GnomeKeyring keyring(bus);
  ASSERT_TRUE(keyring.store("Zumbrel Calendar", "vault-master-key", "k"));
  keyring.pause();
  // The paused daemon still owns its name, so the call finds a receiver but no reply; only this
  // limit ends the wait.
  SystemKeyring system(300ms);
  auto got = system.get("Zumbrel Calendar", "vault-master-key");
  EXPECT_FALSE(got);
  EXPECT_FALSE(system.set("Zumbrel Calendar", "vault-master-key", "x"));
  keyring.resume();
  // Once the daemon runs again the old secret is expected, so the set() that timed out must not
  // have replaced "k" with "x".
  EXPECT_EQ(answer(SystemKeyring().get("Zumbrel Calendar", "vault-master-key")), "k");
}

// The search does find the item here, but the dismissed prompt keeps its secret out of reach.
// Reporting no entry would tell the caller that nothing is stored.
TEST(SystemKeyring, LockedItemIsAnErrorNotNoEntry) {
  PrivateBus bus;
  FakeSecretService locked(bus, config({"org.freedesktop.secrets"}, "k", true, "prompt-dismiss"),
                           "org.freedesktop.secrets");
  auto got = SystemKeyring(2s).get("Zumbrel Calendar", "vault-master-key");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().full_text(), "llavero cerrado: cancelado");
}

TEST(SystemKeyring, LockedCollectionOfGnomeKeyringIsAnError) {
  PrivateBus bus;
  GnomeKeyring keyring(bus);
  ASSERT_TRUE(keyring.store("Zumbrel Calendar", "vault-master-key", "k"));
  auto locked = run_process({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                             "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                             "array:objpath:/org/freedesktop/secrets/collection/login"},
                            {}, bus.service_env());
  // If locking failed, get() would succeed and the test would blame the keyring code, so this
  // stops first.
  ASSERT_EQ(locked.exit_code, 0);
  // No one can answer the unlock dialog here: an error, never "no entry".
  auto got = SystemKeyring(3s).get("Zumbrel Calendar", "vault-master-key");
  ASSERT_FALSE(got);
  // Only the short text is compared; the detail after it depends on how the unlock attempt ends.
  EXPECT_EQ(got.error().short_text(), "llavero cerrado");
}

// The opposite of SecretServiceReader, which reads an absent service as no entry: for the system
// keyring an absent service is a failure.
TEST(SystemKeyring, NoSecretServiceIsAnError) {
  PrivateBus bus;
  auto got = SystemKeyring(2s).get("Zumbrel Calendar", "vault-master-key");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().full_text(), "el servicio de secretos no está en el bus");
}

TEST(KeyringSetup, SwitchedOffOnlyByTheExactWord) {
  {
    ScopedEnv off("ZENTCAL_KEYRING", "off");
    EXPECT_EQ(secrets::keyring_backend_from_env(), nullptr);
  }
  ScopedEnv capital("ZENTCAL_KEYRING", "Off");
  auto setup = secrets::keyring_backend_from_env();
  // ASSERT guards the dereference below. "Off" differs from "off" only in case and must leave the
  // keyring switched on.
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->primary->name(), "llavero del sistema");
}

}  // namespace
