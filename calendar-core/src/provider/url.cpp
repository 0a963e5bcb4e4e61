// provider/url.cpp: the URL parser on libcurl's CURLU handles.
#include "provider/url.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include <curl/curl.h>

namespace url {
namespace {

// Each URL goes through a short-lived CURLU handle: text is set on it, libcurl checks, resolves
// and normalises it, and the parts are read back into a Url. Only from_text fills a Url's fields;
// the functions that edit a URL change the handle, take its whole text and parse that again, so
// text and parts agree. The owning handle type frees the CURLU on every early return.
struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Owns a string that curl_url_get allocated, which must be released with curl_free; the null
// default makes a failed get harmless, as curl_free accepts null.
struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

// Copies one part out before `out` frees libcurl's buffer. A part the URL lacks can come back as
// an error, so the caller decides which absences matter.
tl::expected<std::string, std::string> part(CURLU* h, CURLUPart which, unsigned flags = 0) {
  CurlText out;
  CURLUcode rc = curl_url_get(h, which, &out.p, flags);
  if (rc != CURLUE_OK) return tl::unexpected(std::string(curl_url_strerror(rc)));
  return std::string(out.p);
}

}  // namespace

// Sets `text` on a fresh handle, or on a copy of the base's so that a
// relative reference resolves against it; then reads the parts back.
tl::expected<Url, std::string> from_text(const std::string& text, const Url* base) {
  UrlHandle h(curl_url());
  if (!h) return tl::unexpected(std::string("sin memoria"));
  if (base) {
    if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, base->text().c_str(), 0); rc != CURLUE_OK)
      return tl::unexpected(std::string(curl_url_strerror(rc)));
  }
  // Without a base only absolute URLs are accepted: no guessed scheme.
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return tl::unexpected(std::string(curl_url_strerror(rc)));
  Url u;
  auto whole = part(h.get(), CURLUPART_URL);
  auto scheme = part(h.get(), CURLUPART_SCHEME);
  auto host = part(h.get(), CURLUPART_HOST);
  auto path = part(h.get(), CURLUPART_PATH);
  auto port = part(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!whole) return tl::unexpected(whole.error());
  if (!scheme) return tl::unexpected(scheme.error());
  if (!host) return tl::unexpected(host.error());
  if (!path) return tl::unexpected(path.error());
  u.text_ = *whole;
  u.scheme_ = *scheme;
  // Host names compare without case; the text keeps what was written.
  u.host_ = *host;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : u.host_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  u.path_ = path->empty() ? "/" : *path;
  // A missing port is not a failure, unlike the four parts checked above: it becomes 0.
  u.port_ = port ? std::atoi(port->c_str()) : 0;
  // Absent parts answer CURLUE_NO_USER and CURLUE_NO_PASSWORD: empty here.
  u.user_ = part(h.get(), CURLUPART_USER, CURLU_URLDECODE).value_or(std::string());
  u.password_ = part(h.get(), CURLUPART_PASSWORD, CURLU_URLDECODE).value_or(std::string());
  return u;
}

tl::expected<Url, std::string> parse(const std::string& text) { return from_text(text, nullptr); }

tl::expected<Url, std::string> resolve(const Url& base, const std::string& reference) {
  return from_text(reference, &base);
}

// Replaces only the path, so a query or fragment in the base stays.
tl::expected<Url, std::string> with_path(const Url& base, const std::string& path) {
  UrlHandle h(curl_url());
  if (!h) return tl::unexpected(std::string("sin memoria"));
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, base.text().c_str(), 0); rc != CURLUE_OK)
    return tl::unexpected(std::string(curl_url_strerror(rc)));
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_PATH, path.c_str(), 0); rc != CURLUE_OK)
    return tl::unexpected(std::string(curl_url_strerror(rc)));
  auto whole = part(h.get(), CURLUPART_URL);
  if (!whole) return tl::unexpected(whole.error());
  return parse(*whole);
}

tl::expected<Url, std::string> without_user_info(const Url& u) {
  if (u.user().empty() && u.password().empty() && u.text().find('@') == std::string::npos) return u;
  UrlHandle h(curl_url());
  if (!h) return tl::unexpected(std::string("sin memoria"));
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, u.text().c_str(), 0); rc != CURLUE_OK)
    return tl::unexpected(std::string(curl_url_strerror(rc)));
  // Setting a part to null clears it.
  for (CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS})
    if (CURLUcode rc = curl_url_set(h.get(), which, nullptr, 0); rc != CURLUE_OK)
      return tl::unexpected(std::string(curl_url_strerror(rc)));
  auto whole = part(h.get(), CURLUPART_URL);
  if (!whole) return tl::unexpected(whole.error());
  return parse(*whole);
}

std::string encode_unreserved(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Bytes are read as unsigned so that the shift below gives an index from 0 to 15: "é" in UTF-8
  // is C3 A9 and becomes "%C3%A9".
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace url
