/*
 * Takes a suggestion from the page's JSON to a record ready for the outbox. read_request checks
 * the types, validate checks the contents, and make_pending builds the record without checking
 * again, so it must follow a validate that returned none. The state kept between calls is a hash
 * key per thread, which new_id draws on.
 */
#include "suggest/request.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "base/content_hash.h"
#include "base/text.h"
#include "utf8.h"

namespace suggest {

namespace {

using nlohmann::json;

// The text limits count characters after trimming and the address limits count bytes; both refuse
// the request. The version, language and system limits shorten the value silently instead.
constexpr std::size_t kMinTextChars = 3;
constexpr std::size_t kMaxTextChars = 4000;
constexpr std::size_t kMaxEmailBytes = 254;
constexpr std::size_t kMaxLocalBytes = 64;
constexpr std::size_t kVersionChars = 32;
constexpr std::size_t kLangChars = 12;
constexpr std::size_t kOsChars = 60;

// The processor architecture this program is built for.
constexpr const char* kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#elif defined(__powerpc64__)
    "powerpc64";
#elif defined(__s390x__)
    "s390x";
#else
    "unknown";
#endif

// Counts characters, not bytes: "año" is four bytes but counts 3, just enough for kMinTextChars.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += text::utf8_char_len(s, i)) ++n;
  return n;
}

// Steps by whole characters, so white space that takes several bytes is found too.
bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); i += text::utf8_char_len(s, i))
    if (text::white_space_prefix(s.substr(i)) > 0) return true;
  return false;
}

// The address rules, in bytes: at most 254; 1 to 64 before the first "@";
// after it a "." somewhere but not first; no "." at the very end; no white
// space, ",", "<" or ">" anywhere. A later "@" is allowed.
bool is_acceptable_address(std::string_view address) {
  if (address.size() > kMaxEmailBytes) return false;
  const std::size_t at = address.find('@');
  // `at` is also the length of the part before the "@": 64 passes, 65 does not.
  if (at == std::string_view::npos || at == 0 || at > kMaxLocalBytes) return false;
  const std::string_view domain = address.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.')) return false;
  if (address.ends_with('.')) return false;
  if (address.find_first_of(",<>") != std::string_view::npos) return false;
  return !has_white_space(address);
}

// A missing optional member reads as empty text, but one present as null is an error.
Result<std::string> text_member(const json& object, const char* key, bool required) {
  const auto it = object.find(key);
  if (it == object.end()) {
    if (required) return tl::unexpected(CoreError::message(fmt::format("missing field `{}`", key)));
    return std::string();
  }
  if (!it->is_string()) return tl::unexpected(CoreError::message(fmt::format("`{}` must be a string", key)));
  return it->get<std::string>();
}

// The thread's random hash key, drawn once from the system's random
// source; k0 grows by one for each hasher, so no two hashers of a thread
// share a key.
struct HashKey {
  std::uint64_t k0, k1;
};
HashKey next_hash_key() {
  // One key per thread, so the increment below needs no lock.
  thread_local HashKey key = [] {
    std::random_device random;
    // Joins two 32-bit draws. The first is widened before the shift, since shifting a 32-bit value
    // by 32 is undefined.
    auto word = [&random] { return (std::uint64_t{random()} << 32) | random(); };
    return HashKey{word(), word()};
  }();
  const HashKey taken = key;
  ++key.k0;  // unsigned: wraps
  return taken;
}

// Lowest byte first whatever the machine's own order: 0x0102 in 4 bytes gives 02 01 00 00. `bytes`
// must not exceed 8, the width of the value.
void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

// Never splits a character: "año" cut to 2 gives "añ", three bytes. A shorter text comes back
// whole.
std::string cut_chars(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < s.size() && n < count; ++n) i += text::utf8_char_len(s, i);
  return std::string(s.substr(0, i));
}

// Reports the first error in the order kind, text, lang, email. Unknown keys are ignored.
Result<SuggestReq> read_request(const json& value) {
  if (!value.is_object()) return tl::unexpected(CoreError::message("expected an object"));
  SuggestReq req;
  auto kind = text_member(value, "kind", true);
  if (!kind) return forward_error(kind);
  auto text = text_member(value, "text", true);
  if (!text) return forward_error(text);
  auto lang = text_member(value, "lang", false);
  if (!lang) return forward_error(lang);
  req.kind = std::move(*kind);
  req.text = std::move(*text);
  req.lang = std::move(*lang);
  // Missing and null both leave the address unset. An empty text is stored, and validate and
  // make_pending later treat it as no address.
  if (const auto email = value.find("email"); email != value.end() && !email->is_null()) {
    if (!email->is_string()) return tl::unexpected(CoreError::message("`email` must be a string or null"));
    req.email = email->get<std::string>();
  }
  return req;
}

// Gives the code of the first rule broken, or none when the request is acceptable: a bad kind with
// a short text answers "bad_kind".
std::optional<std::string> validate(const SuggestReq& req) {
  if (req.kind != "sugerencia" && req.kind != "fallo") return "bad_kind";
  // Trimmed as in make_pending, so the length checked is the length stored: "  ok  " counts 2 and
  // is too short.
  const std::size_t chars = char_count(text::trim(req.text));
  if (chars < kMinTextChars) return "too_short";
  if (chars > kMaxTextChars) return "too_long";
  if (req.email) {
    const std::string_view address = text::trim(*req.email);
    if (!address.empty() && !is_acceptable_address(address)) return "bad_email";
  }
  return std::nullopt;
}

Pending make_pending(const SuggestReq& req, std::string_view version) {
  Pending p;
  p.id = new_id();
  p.version = cut_chars(version, kVersionChars);
  p.texto = std::string(text::trim(req.text));
  if (req.email) {
    const std::string_view address = text::trim(*req.email);
    if (!address.empty()) p.correo = std::string(address);
  }
  // Cut but not trimmed, and validate does not look at it.
  p.idioma = cut_chars(req.lang, kLangChars);
  p.so = os_text();
  const char* test = std::getenv("ZENT_SUGGEST_TEST");
  // Only the exact text "1" marks a test; "true" or "01" does not.
  p.prueba = test && std::string_view(test) == "1";
  p.at = now_ms();
  p.tipo = req.kind;
  return p;
}

// 32 hexadecimal digits from two 64-bit hashes, each padded to 16 so that leading zeros do not
// shorten the id.
std::string new_id() {
  std::string id;
  for (std::uint64_t i = 0; i < 2; ++i) {
    std::string bytes;
    // The round number changes the time's lowest bit, so the two halves hash different bytes even
    // within one millisecond; the key differs as well.
    put_le(bytes, now_ms() ^ i, 8);
    put_le(bytes, static_cast<std::uint32_t>(::getpid()), 4);
    const HashKey key = next_hash_key();
    id += fmt::format("{:016x}", content_hash::siphash13(key.k0, key.k1, bytes));
  }
  return id;
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0; the cast would turn a negative time into a huge one.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string os_text_from(const std::optional<std::string>& os_release) {
  std::string name = "Linux";
  if (os_release && suite::utf8::is_valid(*os_release)) {
    std::string_view rest = *os_release;
    while (!rest.empty()) {
      // Without a further line break `end` is npos, and substr then takes the whole rest, so an
      // unterminated last line is still read.
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // A CR belongs to the line break only right before a LF.
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      // The first matching line wins. The 12 removed next is the length of "PRETTY_NAME=".
      if (!line.starts_with("PRETTY_NAME=")) continue;
      line.remove_prefix(12);
      while (line.starts_with('"')) line.remove_prefix(1);
      while (line.ends_with('"')) line.remove_suffix(1);
      name = std::string(line);
      break;
    }
  }
  // The cut comes after joining, so a very long name costs the architecture at the end.
  // PRETTY_NAME="Foo Linux" on x86_64 gives "Foo Linux (x86_64)".
  return cut_chars(fmt::format("{} ({})", name, kArch), kOsChars);
}

// A file that cannot be opened still gives a usable text, such as "Linux (x86_64)".
std::string os_text() {
  std::ifstream in("/etc/os-release", std::ios::binary);
  if (!in) return os_text_from(std::nullopt);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return os_text_from(std::nullopt);
  return os_text_from(bytes.str());
}

}  // namespace suggest
