/*
 * Turns the vault's entries into one encrypted file and back, and holds the file handling this
 * needs. Writing goes from JSON text through AES-256-GCM to a temporary sibling that is renamed
 * over the target; reading takes the whole file up to a size bound, checks and decrypts it, and
 * parses the JSON. Keys also travel as base64 text, which can be picked out of damaged or repeated
 * text. Plaintext buffers are wiped after use. No lock is taken here: callers that share a folder
 * must serialise writes and the removal of leftovers themselves.
 */
#include "vault/vault_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/base64.h"
#include "base/io_error.h"
#include "base/text.h"

namespace secrets {
namespace {

// File layout: 12 bytes of nonce, the ciphertext, 16 bytes of tag. An empty vault is the text
// "{}", so its file has 12 + 2 + 16 = 30 bytes.
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// May hold null when allocation fails; both users test `ctx` first in their chain of calls.
CipherCtx new_ctx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// The reader's own message may quote the text it choked on, which here is
// secret: only the kind of failure is kept.
CoreError json_error(const nlohmann::json::exception& e) {
  return CoreError::message(fmt::format("JSON no válido (error {})", e.id));
}

CoreError encrypt_failed() { return CoreError::message("cifrar"); }
// One text for a wrong key, altered bytes and a truncated file, since GCM cannot tell them apart.
CoreError decrypt_failed() { return CoreError::message("no se pudo descifrar la bóveda"); }

// A file descriptor closed when dropped.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failure of close (a deferred write error) is seen.
  int close() {
    // The descriptor is forgotten whatever the result, so the destructor cannot close a number
    // that may since have been reused.
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// write may take only part of the data: of 10000 bytes it may accept 4096, and the loop goes on
// with the other 5904. A signal that interrupts it just repeats the call. On false, errno still
// tells why.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The temporary file is removed unless it was renamed over its target.
struct TempFile {
  // Empty when there is no file to remove.
  std::string path;
  bool renamed = false;
  ~TempFile() {
    if (!path.empty() && !renamed) ::unlink(path.c_str());
  }
};

}  // namespace

// OPENSSL_cleanse is used because a plain memset on memory about to die may be optimised away.
// Every VaultKey, copies included, wipes its own bytes this way.
VaultKey::~VaultKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

Result<VaultKey> random_key() {
  VaultKey key;
  // Only a return of 1 means the bytes are random; any other result must not yield a key.
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1)
    return tl::unexpected(CoreError::message("no hay bytes aleatorios"));
  return key;
}

std::string encode_key(const VaultKey& key) {
  return base64::encode(std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
}

// Accepts whitespace around the text but only a result of exactly 32 bytes, which is 44 characters
// of padded base64.
std::optional<VaultKey> decode_key(std::string_view text) {
  auto bytes = base64::decode(text::trim(text));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  VaultKey key;
  // The length check above is what keeps this copy within the key's array.
  std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

// Recovers candidate keys from text that may hold line breaks, foreign characters or several keys
// in a row. They are only candidates: any window that decodes to 32 bytes qualifies, so the caller
// has to try them.
std::vector<VaultKey> salvage_keys(std::string_view text) {
  constexpr std::size_t kKeyTextLen = 44;
  constexpr std::size_t kMostKeys = 8;
  std::string compact;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
  std::vector<VaultKey> keys;
  auto add = [&](std::string_view window) {
    // Duplicates are dropped: for a text that is one clean key, the whole text and the window
    // ending at its "=" give the same key.
    auto key = decode_key(window);
    if (key && std::find(keys.begin(), keys.end(), *key) == keys.end()) keys.push_back(*key);
  };
  // The whole text goes first, so an intact key heads the list.
  add(compact);
  // A 32-byte key's text is 43 characters and one "=": each "=" far enough
  // in may close one.
  for (std::size_t end = compact.find('='); end != std::string::npos && keys.size() < kMostKeys;
       end = compact.find('=', end + 1)) {
    // Takes the 44 characters ending at this "=". Two keys run together make 88 characters with
    // "=" at 43 and 87, giving the windows 0 to 43 and 44 to 87. An "=" at index 42 or less has
    // too little before it and is skipped.
    if (end + 1 >= kKeyTextLen) add(std::string_view(compact).substr(end + 1 - kKeyTextLen, kKeyTextLen));
  }
  OPENSSL_cleanse(compact.data(), compact.size());
  return keys;
}

Result<std::string> plaintext(const Entries& entries) {
  try {
    // nlohmann::json keeps members in a std::map, so they are written in
    // byte order of their names.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, secret] : entries) object[name] = secret;
    // dump throws when a name or secret is not valid UTF-8, so such an entry makes the whole write
    // fail before the file is touched.
    return object.dump();
  } catch (const nlohmann::json::exception& e) {
    return tl::unexpected(json_error(e));
  }
}

Result<std::string> seal_bytes(const VaultKey& key, const Entries& entries) {
  auto plain = plaintext(entries);
  if (!plain) return forward_error(plain);
  // GCM ciphertext is as long as its plaintext, so the full size is known now and the three parts
  // are written in place.
  std::string out(kNonceLen + plain->size() + kTagLen, '\0');
  unsigned char* nonce = bytes_of(out);
  // A new nonce for every write: repeating one under the same key would break GCM's secrecy and
  // its tag.
  if (RAND_bytes(nonce, kNonceLen) != 1) return tl::unexpected(encrypt_failed());
  auto ctx = new_ctx();
  int len = 0;
  // The order matters: cipher first, then the nonce length, then key and nonce, and the tag only
  // after Final. The && chain stops at the first step that fails.
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nonce + kNonceLen, &len, bytes_of(*plain), static_cast<int>(plain->size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), nonce + kNonceLen + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, nonce + kNonceLen + plain->size()) == 1;
  // Wiped before the result is looked at, so the failure path clears it too.
  OPENSSL_cleanse(plain->data(), plain->size());
  if (!ok) return tl::unexpected(encrypt_failed());
  return out;
}

// Reverses seal_bytes. Sizes 0 to 12 are reported as a short vault and 13 to 27 as a failed
// decryption; from 28 on, nonce and tag both fit.
Result<Entries> unseal(const VaultKey& key, std::string_view file_bytes) {
  if (file_bytes.size() < kNonceLen + 1) return tl::unexpected(CoreError::message("bóveda corta"));
  if (file_bytes.size() < kNonceLen + kTagLen) return tl::unexpected(decrypt_failed());
  const std::string_view nonce = file_bytes.substr(0, kNonceLen);
  const std::string_view cipher = file_bytes.substr(kNonceLen, file_bytes.size() - kNonceLen - kTagLen);
  // A copy, because the control call that sets the tag takes a non-const pointer.
  std::string tag(file_bytes.substr(file_bytes.size() - kTagLen));
  std::string plain(cipher.size(), '\0');
  auto ctx = new_ctx();
  int len = 0;
  // Update already writes plaintext, but only Final compares the tag. Until Final returns 1,
  // `plain` is unverified and must not be used.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), bytes_of(nonce)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), bytes_of(plain), &len, bytes_of(cipher), static_cast<int>(cipher.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, bytes_of(tag)) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), bytes_of(plain) + len, &len) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return tl::unexpected(decrypt_failed());
  }
  // The parse error is kept aside instead of returned from the catch, so that the wipe below runs
  // on both paths.
  std::optional<CoreError> failure;
  Entries entries;
  try {
    // Throws on malformed text and also on a value that does not convert to the entry type; both
    // end up in the same catch.
    entries = nlohmann::json::parse(plain).get<Entries>();
  } catch (const nlohmann::json::exception& e) {
    failure = json_error(e);
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  if (failure) return tl::unexpected(std::move(*failure));
  return entries;
}

// Encrypts fully in memory first, so a failure there leaves the existing file as it was.
Result<void> seal(const std::filesystem::path& path, const VaultKey& key, const Entries& entries) {
  auto bytes = seal_bytes(key, entries);
  if (!bytes) return forward_error(bytes);
  return write_private_file(path, *bytes);
}

// Replaces `path` as a whole: a reader sees the old content or the new, never a mixture. An error
// from the last step, syncing the folder, comes after the rename, so `path` may already hold the
// new bytes when this fails.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  TempFile tmp;
  // Made in the target's own folder, as rename works only within one file system. For "vault.bin"
  // the name becomes something like "vault.bin.tmp-a1B2c3"; mkostemp fills in the last six
  // characters in place.
  tmp.path = (dir / (path.filename().string() + ".tmp-XXXXXX")).string();
  // mkostemp creates the file exclusively with mode 0600, so the secret is
  // never readable by others, not even before the first byte.
  Fd fd(::mkostemp(tmp.path.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    // errno is saved before the string is touched, and the path is emptied because no file was
    // created for TempFile to unlink.
    int err = errno;
    tmp.path.clear();
    return tl::unexpected(io_error(path, err));
  }
  // The data is synced and closed before the rename, so a crash cannot leave the final name on a
  // half-written file. fchmod fixes the mode at 0600 whatever the umask.
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0 || !write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 ||
      fd.close() != 0)
    return tl::unexpected(io_error(tmp.path, errno));
  if (::rename(tmp.path.c_str(), path.c_str()) != 0) return tl::unexpected(io_error(path, errno));
  tmp.renamed = true;
  // The rename is durable only once the folder itself reaches the disk.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0 || ::fsync(dir_fd.get()) != 0) return tl::unexpected(io_error(dir, errno));
  return {};
}

namespace {

// The temporary siblings of `path` that write_private_file makes: the name,
// ".tmp-" and mkostemp's six letters and digits, nothing else.
std::vector<std::filesystem::path> temporaries_of(const std::filesystem::path& path) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string prefix = path.filename().string() + ".tmp-";
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A missing folder or a failed step sets `ec` and ends the loop, returning what was found so
  // far.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // For "vault.bin" the prefix has 14 characters, so only names of exactly 20 go on to the
    // character check.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    // The cast matters: isalnum is undefined for negative values, which a plain char may hold.
    if (std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      found.push_back(it->path());
  }
  return found;
}

}  // namespace

bool has_stale_temporaries(const std::filesystem::path& path) { return !temporaries_of(path).empty(); }

// A writer's temporary in use looks the same as a leftover, so call this only while no write to
// `path` can be running. Files that cannot be unlinked are left and not counted.
int remove_stale_temporaries(const std::filesystem::path& path) {
  int removed = 0;
  for (const auto& file : temporaries_of(path))
    if (::unlink(file.c_str()) == 0) ++removed;
  return removed;
}

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // O_NONBLOCK keeps the open from hanging on a FIFO with no writer, and O_NOCTTY keeps a terminal
  // from becoming the process's controlling one. Both kinds are then refused below.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return tl::unexpected(io_error(path, errno));
  struct stat st {};
  // Examines the open descriptor, not the path, so the checks apply to the very file that is read.
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(io_error(path, errno));
  if (!S_ISREG(st.st_mode))
    return tl::unexpected(CoreError::context(path.string(), CoreError::message("no es un fichero normal")));
  auto too_big = [&](uint64_t size) {
    return tl::unexpected(
        CoreError::context(path.string(), CoreError::message(fmt::format("demasiado grande ({} bytes)", size))));
  };
  // Refuses early, before any memory is reserved. A file of exactly `max_bytes` is accepted.
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return too_big(static_cast<uint64_t>(st.st_size));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[8192];
  // Reads until end of file; the size from fstat only sizes the buffer, as the file may change
  // meanwhile.
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(io_error(path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the same bound.
    if (out.size() > max_bytes) return too_big(out.size());
  }
  return out;
}

// False only when the path is surely absent. lstat does not follow links, so a dangling one counts
// as present, and so does a path that cannot be examined, for example for lack of permission.
bool is_present(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// Any failure of stat gives nothing, not just a missing file. Vault::reload compares stamps for
// equality, not for age, so a file replaced by an older one is noticed as well.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<uint64_t>(st.st_size)};
}

}  // namespace secrets
