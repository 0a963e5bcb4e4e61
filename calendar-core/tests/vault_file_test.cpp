// The vault's file format, its key texts and its private-file writes.
#include "vault/vault_file.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace {

using namespace secrets;

// Gives all key bytes one value, so a test can build the same key twice and be sure that key_of(7)
// and key_of(8) differ.
VaultKey key_of(unsigned char fill) {
  VaultKey k;
  k.bytes.fill(fill);
  return k;
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned because a negative char would index before the digits. Each byte
  // gives two digits, 0x07 becoming "07", as bytes.fromhex in the Python script requires.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Base64, StrictCanonicalReading) {
  EXPECT_EQ(base64::encode(""), "");
  EXPECT_EQ(base64::encode("f"), "Zg==");
  EXPECT_EQ(base64::encode("fo"), "Zm8=");
  EXPECT_EQ(base64::encode("foo"), "Zm9v");
  // These two bytes split into the six-bit values 62, 63 and 60, so the result shows both
  // characters that differ in the URL alphabet.
  EXPECT_EQ(base64::encode("\xfb\xff"), "+/8=");
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // In "Zg==" only the top two bits of the second character belong to the byte. 'g' is 32 (100000)
  // and leaves zeros; 'h' is 33 (100001) and leaves a one, so "Zh==" would be a second spelling of
  // "f".
  const Case cases[] = {
      {"Zg==", "f"},      {"Zm8=", "fo"},       {"Zm9vYmFy", "foobar"}, {"+/8=", "\xfb\xff"},
      {"Zg", std::nullopt},   // padding missing
      {"Zh==", std::nullopt},  // stray bits in the last character
      {"Zm9=", std::nullopt},  // stray bits
      {"Zg=a", std::nullopt},  // padding in the middle
      {"Z===", std::nullopt}, {"====", std::nullopt}, {"Zg==Zg==", std::nullopt},
      {"-_8=", std::nullopt},  // the URL alphabet is another encoding
      {"Zm9v\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64::decode(c.text), c.bytes);
  }
}

TEST(KeyText, RoundTripAndRefusals) {
  auto key = random_key();
  ASSERT_TRUE(key);
  const std::string text = encode_key(*key);
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(decode_key(text), *key);
  EXPECT_EQ(decode_key("  " + text + "\n"), *key);  // surrounding white space is no part of the key
  // 31, 32 and 33 bytes all encode to 44 characters, so the text's length cannot tell a key from
  // these two; the decoded length must be checked.
  EXPECT_FALSE(decode_key(base64::encode(std::string(31, 'k'))));
  EXPECT_FALSE(decode_key(base64::encode(std::string(33, 'k'))));
  // 32 bytes end in one padding sign, so this cuts only the "=" and leaves all the key's bits in
  // place.
  EXPECT_FALSE(decode_key(text.substr(0, 43)));
  EXPECT_FALSE(decode_key("not a key"));
  EXPECT_NE(random_key()->bytes, key->bytes);
}

TEST(VaultBytes, LayoutAndPlaintext) {
  const VaultKey key = key_of(7);
  const Entries entries{{"acc/x/password", "p"}};
  EXPECT_EQ(plaintext(entries), R"({"acc/x/password":"p"})");
  EXPECT_EQ(plaintext(entries)->size(), 22u);
  // Names are sorted by byte value, which puts "B" (0x42) before "a" (0x61). Text outside ASCII
  // stays as UTF-8, and only the quote is escaped.
  EXPECT_EQ(plaintext({{"b", "2"}, {"a", "ü"}, {"B", "\""}}), R"({"B":"\"","a":"ü","b":"2"})");
  auto sealed = seal_bytes(key, entries);
  ASSERT_TRUE(sealed);
  // The nonce takes 12 bytes, the ciphertext is as long as the plaintext, and the GCM tag takes
  // 16: 50 bytes here.
  EXPECT_EQ(sealed->size(), 12u + 22u + 16u);
  EXPECT_EQ(unseal(key, *sealed), entries);
  // A fresh nonce on every write: the same entries never give the same file.
  auto again = seal_bytes(key, entries);
  EXPECT_NE(sealed->substr(0, 12), again->substr(0, 12));
  EXPECT_NE(*sealed, *again);
}

TEST(VaultBytes, Refusals) {
  const VaultKey key = key_of(7);
  auto sealed = *seal_bytes(key, {{"a", "b"}});
  struct Case {
    const char* name;
    std::string bytes;
    VaultKey key;
    const char* error;
  };
  // Offset 14 is past the 12-byte nonce, in the ciphertext of {"a":"b"}, so the tag no longer
  // matches.
  std::string flipped = sealed;
  flipped[14] ^= 1;
  // Twelve bytes are a nonce with nothing behind it and get their own message. 13 and 20 bytes
  // leave 1 and 8 after the nonce, less than a tag, and fail with the same text as a wrong key or
  // a changed byte.
  const Case cases[] = {
      {"12 bytes", std::string(12, 'x'), key, "bóveda corta"},
      {"13 bytes", std::string(13, 'x'), key, "no se pudo descifrar la bóveda"},
      {"20 bytes", std::string(20, 'x'), key, "no se pudo descifrar la bóveda"},
      {"other key", sealed, key_of(8), "no se pudo descifrar la bóveda"},
      {"changed byte", flipped, key, "no se pudo descifrar la bóveda"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = unseal(c.key, c.bytes);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().full_text(), c.error);
  }
  // A vault without entries is still a valid file, to be told apart from one that cannot be read.
  EXPECT_TRUE(unseal(key, *seal_bytes(key, {}))->empty());
}

// Files sealed by another implementation: any object of texts is read, any
// other plaintext is refused with the JSON reader's error.
TEST(VaultBytes, ReadsWhatAnotherWriterSealed) {
  // The fill value must match bytes([9] * 32) in the script.
  const VaultKey key = key_of(9);
  const char* script = R"(
import os, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
nonce = os.urandom(12)
sys.stdout.buffer.write(nonce + AESGCM(bytes([9] * 32)).encrypt(nonce, sys.argv[1].encode(), None))
)";
  struct Case {
    const char* plaintext;
    std::optional<Entries> entries;
  };
  // All four decrypt correctly, so a refusal comes from the JSON alone: a number as value, an
  // array, and an object that is not closed.
  const Case cases[] = {
      {R"({ "z" : "1", "a":"2" })", Entries{{"a", "2"}, {"z", "1"}}},
      {R"({"a":1})", std::nullopt},
      {R"(["a"])", std::nullopt},
      {R"({"a":"b")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plaintext);
    auto file = run_process({"python3", "-c", script, c.plaintext});
    ASSERT_EQ(file.exit_code, 0);
    auto got = unseal(key, file.out);
    // Comparing presence first keeps the code below from dereferencing an empty expectation.
    ASSERT_EQ(got.has_value(), c.entries.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.entries);
    }
  }
}

// Another implementation of AES-256-GCM reads the file as laid out above.
TEST(VaultBytes, DecryptedIndependently) {
  TempDir tmp;
  const VaultKey key = *random_key();
  const Entries entries{{"acc/a1/oauth", "{\"t\":1}"}, {"acc/a1/password", "contraseña"}};
  ASSERT_TRUE(seal(tmp / "vault.bin", key, entries));
  const char* script = R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key = bytes.fromhex(sys.argv[1])
data = open(sys.argv[2], 'rb').read()
sys.stdout.buffer.write(AESGCM(key).decrypt(data[:12], data[12:], None))
)";
  auto got = run_process({"python3", "-c", script,
                          hex({reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()}),
                          (tmp / "vault.bin").string()});
  ASSERT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.out, *plaintext(entries));
}

TEST(PrivateFile, OwnerOnlyAndNoTemporaryLeft) {
  TempDir tmp;
  const auto path = tmp / "vault.key";
  ASSERT_TRUE(write_private_file(path, "first"));
  // The second write meets an existing file, so it covers replacement as well as creation.
  ASSERT_TRUE(write_private_file(path, "second"));
  EXPECT_EQ(read_file(path), "second");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The folder holds nothing but the target, so a temporary left by either write would raise the
  // count to 2.
  int count = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) ++count, (void)e;
  EXPECT_EQ(count, 1);
  auto stamp = file_stamp(path);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->length, 6u);
  EXPECT_FALSE(file_stamp(tmp / "missing"));
}

TEST(PrivateFile, FailedRenameLeavesTheTargetAndNoTemporary) {
  TempDir tmp;
  const auto target = tmp / "vault.bin";
  // A file cannot be renamed over a directory, which makes the write fail at its last step, when
  // the temporary already exists.
  std::filesystem::create_directory(target);
  std::ofstream(target / "inside") << "kept";
  auto written = write_private_file(target, "bytes");
  ASSERT_FALSE(written);
  EXPECT_EQ(read_file(target / "inside"), "kept");
  int count = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) ++count, (void)e;
  EXPECT_EQ(count, 1);
  // Missing parent folders are an error here; they are not created.
  EXPECT_FALSE(write_private_file(tmp / "no/such/folder/vault.bin", "x"));
}

}  // namespace
