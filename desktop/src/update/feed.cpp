/*
 * Turns the bytes of an update feed into an UpdateManifest, or into the text of the first step
 * that refused them. The envelope is size-checked and parsed, its key id is looked up among the
 * trusted keys, and the Ed25519 signature is checked over the decoded payload; only then is that
 * payload parsed as the manifest. Version, notes, downloads, date and page come from the signed
 * payload. Package addresses come from the unsigned envelope, so they are filtered by url_allowed,
 * and the download stage holds what they deliver to the signed size and digest.
 */
#include "update/feed.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include <fmt/format.h>

#include "base/base64.h"
#include "json_reader.h"
#include "provider/url.h"
#include "base/text.h"

namespace update {

namespace {

using nlohmann::json;
namespace json_reader = suite::json_reader;

// Deep enough for any feed the maker writes; deeper texts are refused
// before a copy or a dump could recurse through them.
constexpr std::size_t kMaxDepth = 32;

template <class T>
tl::unexpected<CoreError> fail(T text) {
  return tl::unexpected(CoreError::message(std::string(std::move(text))));
}

// Reads both the envelope and the signed payload under the same limits. With keep_last a repeated
// key is no error and its last value stands, but the Document still remembers the repeat, which
// read_downloads asks about.
Result<json_reader::Document> read_json(std::string_view text) {
  auto doc = json_reader::read(text, {.max_depth = kMaxDepth, .repeats = json_reader::Repeats::keep_last});
  if (doc) return std::move(*doc);
  switch (doc.error().kind) {
    case json_reader::ReadError::Kind::syntax: return fail(doc.error().detail);
    case json_reader::ReadError::Kind::too_deep: return fail(fmt::format("JSON con más de {} niveles", kMaxDepth));
    case json_reader::ReadError::Kind::repeated_key: break;  // not with keep_last
  }
  return fail(fmt::format("clave repetida: {}", doc.error().repeat.key));
}

// A JSON number written as the integer 1: 1.0 and "1" are other things.
bool is_format_one(const json& object) {
  const auto it = object.find("format");
  if (it == object.end() || !it->is_number_integer()) return false;
  return it->is_number_unsigned() ? it->get<std::uint64_t>() == 1 : it->get<std::int64_t>() == 1;
}

// A missing or non-string member reads as the empty text.
Result<std::string> decode_member(const json& envelope, const char* name) {
  const auto it = envelope.find(name);
  const std::string text = it != envelope.end() && it->is_string() ? it->get<std::string>() : std::string();
  if (auto bytes = base64::decode(text)) return std::move(*bytes);
  return fail(base64::invalid_reason(text));
}

// Takes the oldest error in OpenSSL's per-thread queue and empties the rest, so that a later
// failure is not explained by a stale entry. The fallback serves when the queue is empty.
std::string openssl_error(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Steps 8 to 10: the key, the signature's length, the signature.
Result<void> check_signature(const std::string& key_text, const std::string& signature, const std::string& payload) {
  // A trusted key is the base64 of the raw 32-byte Ed25519 public key, with no PEM or DER
  // wrapping; any other length ends here as "llave".
  const auto key = base64::decode(key_text);
  if (!key || key->size() != 32) return fail("llave");
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()), key->size()));
  if (!pkey) return fail(openssl_error("clave Ed25519 no válida"));
  if (signature.size() != 64) return fail("firma");

  // The signature covers the prefix followed by the payload's decoded bytes, exactly as received.
  // Parsing and dumping the JSON again before this point could change spacing or key order and
  // break a valid signature.
  std::string message(signing_prefix());
  message += payload;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // Ed25519 hashes internally: no digest is named, and the whole message
  // goes in one call. OpenSSL refuses a non-canonical scalar half.
  const bool verified =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // A failed verification can leave entries in the queue; they are dropped here because the
  // refusal below has its own text.
  ERR_clear_error();
  if (!verified) return fail("FIRMA NO VÁLIDA");
  return {};
}

// An empty map does not refuse the manifest: verify_envelope accepts it without notes.
std::map<std::string, std::string> read_notes(const json& manifest) {
  std::map<std::string, std::string> notes;
  const auto it = manifest.find("notes");
  if (it == manifest.end() || !it->is_object()) return {};
  for (const auto& [tag, text] : it->items()) {
    if (!text.is_string()) return {};  // one unreadable entry empties the map
    notes.emplace(tag, text.get<std::string>());
  }
  return notes;
}

// Accepts two spellings of an entry: an object with "sha256" and "size", or the pair [digest,
// size]. A size of 1024 passes; -1, 1024.0 and "1024" do not. The digest's length and letters are
// not checked here; a malformed one simply never matches in same_digest.
std::optional<Download> read_download(const json& entry, bool repeated_member) {
  const json* sha = nullptr;
  const json* size = nullptr;
  if (entry.is_object()) {
    // With keep_last the object shows one value where the text had two, so an entry that names a
    // member twice is refused rather than read by its last value.
    if (repeated_member) return std::nullopt;
    if (auto s = entry.find("sha256"); s != entry.end()) sha = &*s;
    if (auto n = entry.find("size"); n != entry.end()) size = &*n;
  } else if (entry.is_array() && entry.size() == 2) {
    sha = &entry[0];
    size = &entry[1];
  }
  // An integer that is not negative; 1.0 is a fraction's spelling.
  if (!sha || !size || !sha->is_string() || !size->is_number_unsigned()) return std::nullopt;
  return Download{sha->get<std::string>(), size->get<std::uint64_t>()};
}

// Escapes a key for use in a JSON Pointer, where "/" separates steps and "~" starts an escape.
// Going character by character keeps the new "~" from being escaped again: "a/b~c" becomes
// "a~1b~0c".
std::string pointer_token(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

std::map<std::string, Download> read_downloads(const json_reader::Document& doc) {
  std::map<std::string, Download> downloads;
  const auto it = doc.value.find("downloads");
  if (it == doc.value.end() || !it->is_object()) return {};
  for (const auto& [kind, entry] : it->items()) {
    const bool repeated = doc.repeated_in("/downloads/" + pointer_token(kind)) != nullptr;
    auto download = read_download(entry, repeated);
    if (!download) return {};  // one invalid entry empties the map
    downloads.emplace(kind, std::move(*download));
  }
  return downloads;
}

// Relative addresses are resolved against the feed's own: with a feed at
// /calendar/updates/v1/stable.json, "a.deb" becomes /calendar/updates/v1/a.deb on the same host.
// Unlike in read_downloads, a bad entry drops only its own kind. An address that cannot be
// resolved keeps its text and must still pass url_allowed.
std::map<std::string, std::string> read_urls(const json& envelope, std::string_view feed_url) {
  std::map<std::string, std::string> urls;
  const auto it = envelope.find("urls");
  if (it == envelope.end() || !it->is_object()) return {};
  const auto base = url::parse(std::string(feed_url));
  for (const auto& [kind, value] : it->items()) {
    if (!value.is_string()) continue;
    std::string address = value.get<std::string>();
    if (base) {
      if (auto resolved = url::resolve(*base, address)) address = resolved->text();
    }
    if (url_allowed(address)) urls.emplace(kind, std::move(address));
  }
  return urls;
}

std::optional<std::string> optional_text(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// The origin must not end in "/", since the path brings its own.
std::string feed_url_on(std::string_view origin) {
  if (origin.empty()) return {};
  return std::string(origin) + "/calendar/updates/v1/stable.json";
}

bool url_allowed(std::string_view text) {
  const auto parsed = url::parse(std::string(text));
  if (!parsed) return false;
  if (parsed->scheme() == "https") return true;
  // Plain http only to this machine: the tests' servers, never a network
  // where the feed or a package could be changed on its way.
  return parsed->scheme() == "http" && (parsed->host() == "127.0.0.1" || parsed->host() == "localhost");
}

// Part of every signed message, newline included: changing one byte makes all existing signatures
// fail.
std::string_view signing_prefix() { return "ZUMBRELCALENDAR-UPDATE1\n"; }

Result<UpdateManifest> verify_envelope(std::string_view body, std::string_view feed_url, const TrustedKeys& keys) {
  // Checked before parsing, so an oversized body costs no parse.
  if (body.size() > kMaxEnvelopeBytes) return fail("canal demasiado grande");
  auto envelope_doc = read_json(body);
  if (!envelope_doc) return forward_error(envelope_doc);
  const json& envelope = envelope_doc->value;
  if (!envelope.is_object() || !is_format_one(envelope)) return fail("sobre desconocido");

  const auto key_it = envelope.find("key");
  if (key_it == envelope.end() || !key_it->is_string()) return fail("sin llave");
  const std::string key_id = key_it->get<std::string>();
  // The envelope's key id is unsigned, but it can only choose among the keys given by the caller;
  // it never brings in a key of its own.
  const auto trusted = keys.find(key_id);
  if (trusted == keys.end()) return fail(fmt::format("llave {} desconocida", key_id));

  auto payload = decode_member(envelope, "payload");
  if (!payload) return forward_error(payload);
  auto signature = decode_member(envelope, "signature");
  if (!signature) return forward_error(signature);
  if (auto checked = check_signature(trusted->second, *signature, *payload); !checked)
    return forward_error(checked);

  // Signed by the maker from here on (F1).
  auto manifest_doc = read_json(*payload);
  if (!manifest_doc) return forward_error(manifest_doc);
  const json& manifest = manifest_doc->value;
  // The signature proves who signed, not for which application, so the signed "app" must match
  // too. is_object has to come first, because value() throws on anything but an object; a missing
  // "app" reads as null and is refused.
  if (!manifest.is_object() || !is_format_one(manifest) || manifest.value("app", json()) != json(kAppId))
    return fail("canal de otra app");
  const auto version = optional_text(manifest, "version");
  if (!version) return fail("sin versión");

  UpdateManifest kept;
  kept.version = *version;
  kept.notes = read_notes(manifest);
  kept.downloads = read_downloads(*manifest_doc);
  // Read from the envelope, not the manifest: addresses can change without a new signature, while
  // the digests in kept.downloads cannot.
  kept.urls = read_urls(envelope, feed_url);
  kept.released = optional_text(manifest, "released");
  kept.page = optional_text(manifest, "page");
  return kept;
}

}  // namespace update
