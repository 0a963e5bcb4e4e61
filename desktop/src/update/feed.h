// update/feed.h: the maker's signed update feed: which addresses may serve
// it, the envelope and the signed manifest with every check in its order,
// and the table of keys the feed is trusted under.
//
// The feed is a JSON envelope {format, key, payload, signature, urls}. The
// payload is base64 of the manifest's JSON; the signature is Ed25519 over
// signing_prefix() followed by the payload's bytes, made with the key the
// envelope names. Only what is signed is trusted: `urls` lies outside the
// signature and merely says where to fetch a package whose size and digest
// the signed `downloads` fix.
//
// Invariant F1: a manifest comes back only from an envelope whose
// signature verified under a key of the table; an empty table (a build
// without the maker's key) therefore refuses every feed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"

namespace update {

// The longest envelope read, the same bound as a link message.
inline constexpr std::size_t kMaxEnvelopeBytes = 262'144;
// The application a manifest must name.
inline constexpr const char* kAppId = "com.ostrelsystems.calendar";

// One package of a release.
struct Download {
  std::string sha256;  // hexadecimal, as the manifest writes it
  std::uint64_t size = 0;
  friend bool operator==(const Download&, const Download&) = default;
};

// The verified manifest. The maps are in byte order of their keys; the
// choice of release notes depends on it.
struct UpdateManifest {
  std::string version;
  std::map<std::string, std::string> notes;      // language tag -> text
  std::map<std::string, Download> downloads;     // installation kind -> package
  std::map<std::string, std::string> urls;       // installation kind -> absolute address
  std::optional<std::string> released;
  std::optional<std::string> page;
  friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

// Key id -> the Ed25519 public key as 44 characters of standard base64.
using TrustedKeys = std::map<std::string, std::string, std::less<>>;

// The table this build trusts: {"c1": the maker's key} when the build was
// given one, else empty (F1).
TrustedKeys builtin_keys();
// The feed address this build was given: feed_url_on its origin; empty
// when it was given none.
std::string builtin_feed_url();
// The feed's address on the maker's https origin ("https://host[:port]"):
// the origin and the path "/calendar/updates/v1/stable.json"; empty for an
// empty origin.
std::string feed_url_on(std::string_view origin);

// An address a feed, a package or a redirect may come from: an absolute
// https URL, or an http URL whose host is exactly 127.0.0.1 or localhost
// (the tests' loopback servers). Every other scheme is refused, on any host.
bool url_allowed(std::string_view text);

// "ZUMBRELCALENDAR-UPDATE1\n": the bytes signed in front of the payload, so
// a signature over anything else the maker signs never passes as a feed.
std::string_view signing_prefix();

// The checks, the first failing one ending it with its text: size ("canal
// demasiado grande"), JSON (the reader's text), envelope format ("sobre
// desconocido"), key id ("sin llave", "llave {} desconocida"), base64 of
// payload and signature (the decoder's text), the key itself ("llave", or
// the signature library's text), signature length ("firma"), the signature
// ("FIRMA NO VÁLIDA"), the payload's JSON, its format and application
// ("canal de otra app") and version ("sin versión"). Notes, downloads and
// package addresses that cannot be read leave their maps empty (or, for
// addresses, shorter) and fail nothing. Relative package addresses resolve
// against `feed_url`.
Result<UpdateManifest> verify_envelope(std::string_view body, std::string_view feed_url, const TrustedKeys& keys);

}  // namespace update
