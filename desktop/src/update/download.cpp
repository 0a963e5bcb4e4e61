#include "update/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "state/product.h"
#include "provider/http.h"
#include "provider/url.h"
#include "base/text.h"
#include "update/feed.h"
#include "update/updater.h"
#include "update/versions.h"
#include "utf8.h"

namespace update {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kProgressEvery = std::chrono::milliseconds(251);

tl::unexpected<CoreError> fail(std::string text) { return tl::unexpected(CoreError::message(std::move(text))); }

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

std::string hex(const unsigned char* bytes, unsigned n) {
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  return hex(md, n);
}

// Texts of different lengths never match; ASCII letters compare without case.
bool same_digest(const std::string& computed, const std::string& signed_hex) {
  return computed.size() == signed_hex.size() && text::iequals(computed, signed_hex);
}

// What the stage needs of the manifest, or the precondition that fails.
struct Package {
  std::string version;
  Download download;
  std::string address;
};

Result<Package> package_of(const Updater& updater, bool need_address) {
  const auto manifest = updater.last_manifest();
  if (!manifest) return fail("primero buscar");
  const auto kind = select_package(updater.kind(), *manifest);
  if (!kind) return fail(need_address ? "sin paquete para este equipo" : "sin paquete");
  const auto download = manifest->downloads.find(*kind);
  if (download == manifest->downloads.end()) return fail("sin paquete");
  const auto address = manifest->urls.find(*kind);
  if (need_address && address == manifest->urls.end()) return fail("sin URL");
  return Package{manifest->version, download->second, address == manifest->urls.end() ? "" : address->second};
}

// One transfer into an open file descriptor, hashed and counted as it
// arrives (no read-back): the state of one hop.
struct Transfer {
  Updater* updater = nullptr;
  const Package* package = nullptr;
  const DownloadSettings* settings = nullptr;
  fs::path part{};  // the temporary file (L3)
  int fd = -1;
  Digest digest{};
  std::uint64_t done = 0;
  CURL* handle = nullptr;     // the transfer's client, asked for the answer's status
  bool body_started = false;  // the final answer is a 2xx one and its body began
  std::optional<std::string> stopped{};  // why the transfer stopped, when it did
  Clock::time_point last_progress{};

  Clock::time_point now() const { return settings->clock ? settings->clock() : Clock::now(); }

  // Steps 9 and 10: the file and the first progress state, once the answer is known to be the package.
  bool start_body() {
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      stopped = os_error(errno);
      return false;
    }
    digest.reset(EVP_MD_CTX_new());
    EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
    updater->set_status(Downloading{package->version, 0, package->download.size});
    last_progress = now();
    body_started = true;
    return true;
  }

  // Step 11, one piece.
  bool take(const char* data, std::size_t n) {
    done += n;
    if (done > package->download.size) {
      stopped = "el paquete es más grande de lo firmado";
      return false;
    }
    EVP_DigestUpdate(digest.get(), data, n);
    for (std::size_t written = 0; written < n;) {
      const ssize_t w = ::write(fd, data + written, n - written);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        stopped = os_error(errno);
        return false;
      }
      written += static_cast<std::size_t>(w);
    }
    if (now() - last_progress >= kProgressEvery) {
      updater->set_status(Downloading{package->version, done, package->download.size});
      last_progress = now();
    }
    return true;
  }
};

bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// Body bytes come only from the final answer of a hop: not from a proxy's
// "200 Connection established" (whose headers are not even passed on) nor
// from an informational answer. So the status that decides is the final
// answer's, asked when its first bytes arrive, never a header block's.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->body_started) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return size * count;  // a redirect's or an error's body: not the package
    if (!t->start_body()) return 0;
  }
  return t->take(data, size * count) ? size * count : 0;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// Steps 7 and 8 with each hop checked (L4); fills the temporary file.
Result<void> fetch_package(Transfer& t, std::string address) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) return fail("cliente HTTP: libcurl no pudo iniciarse");
  const std::string agent = fmt::format("ZumbrelCalendar/{}", lib::kVersion);
  for (int hop = 0;; ++hop) {
    if (!url_allowed(address)) return fail(fmt::format("dirección no permitida: {}", address));
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_reset(h.get());
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h.get(), CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, t.settings->total_timeout_ms);
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h.get(), CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!t.settings->ca_file.empty()) curl_easy_setopt(h.get(), CURLOPT_CAINFO, t.settings->ca_file.c_str());
    t.handle = h.get();
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &t);
    const CURLcode rc = curl_easy_perform(h.get());
    if (t.stopped) return fail(*t.stopped);
    if (rc != CURLE_OK) return fail(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    if (is_redirect(static_cast<int>(status)) && hop < t.settings->max_redirects) {
      char* location = nullptr;
      curl_easy_getinfo(h.get(), CURLINFO_REDIRECT_URL, &location);
      if (!location) return fail(fmt::format("HTTP {}", http::status_text(static_cast<int>(status))));
      address = location;
      continue;
    }
    if (status < 200 || status > 299) return fail(fmt::format("HTTP {}", http::status_text(static_cast<int>(status))));
    if (!t.body_started && !t.start_body()) return fail(*t.stopped);  // a 2xx answer without a body
    return {};
  }
}

// Steps 12 to 15: flush, compare, and give the verified file its name.
Result<fs::path> finish(Transfer& t, const fs::path& target) {
  if (::fsync(t.fd) != 0) return fail(os_error(errno));
  const int fd = t.fd;
  t.fd = -1;
  if (::close(fd) != 0) return fail(os_error(errno));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(t.digest.get(), md, &n);
  if (t.done != t.package->download.size || !same_digest(hex(md, n), t.package->download.sha256))
    return fail("el paquete no coincide con lo firmado");
  (void)::chmod(t.part.c_str(), 0644);
  if (::rename(t.part.c_str(), target.c_str()) != 0) return fail(os_error(errno));  // L3
  return target;
}

}  // namespace

std::string package_file_name(std::string_view address) {
  std::string_view segment = address.substr(address.rfind('/') == std::string_view::npos ? 0 : address.rfind('/') + 1);
  segment = segment.substr(0, segment.find('?'));
  std::string name;
  for (std::size_t i = 0; i < segment.size();) {
    const char c = segment[i];
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    name += keep ? c : '_';
    i += text::utf8_char_len(segment, i);  // a multi-byte character is one "_"
  }
  if (name.empty() || name.front() == '.') name = "update" + name;
  return name;
}

Result<fs::path> download(Updater& updater, const DownloadSettings& settings) {
  const auto operation = updater.lock_operation();  // L1, held to the end of the stage
  return download(updater, operation, settings);
}

Result<fs::path> download(Updater& updater, const std::unique_lock<std::mutex>& held, const DownloadSettings& settings) {
  if (!held.owns_lock()) return fail("sin el cerrojo de la operación");  // a caller's slip, never the user's
  auto package = package_of(updater, /*need_address=*/true);
  if (!package) return forward_error(package);

  Transfer transfer{.updater = &updater, .package = &*package, .settings = &settings};
  const fs::path folder = updater.data_dir() / "updates";
  const fs::path target = folder / package_file_name(package->address);
  transfer.part = folder / (target.filename().string() + ".part");

  auto stage = [&]() -> Result<fs::path> {
    std::error_code ec;
    fs::remove_all(folder, ec);  // ignored: it may well not exist
    fs::create_directories(folder, ec);
    if (ec) return fail(os_error(ec.value()));
    if (::chmod(folder.c_str(), 0700) != 0) return fail(os_error(errno));  // L2
    if (auto fetched = fetch_package(transfer, package->address); !fetched) return tl::unexpected(fetched.error());
    return finish(transfer, target);
  };
  auto result = stage();
  if (transfer.fd >= 0) ::close(transfer.fd);
  if (!result) {
    std::error_code ignored;
    fs::remove(transfer.part, ignored);
    updater.set_status(Failed{suite::utf8::lossy(result.error().full_text())});
    return result;
  }
  updater.set_status(Ready{package->version, suite::utf8::lossy(result->string())});
  return result;
}

Result<void> check_package_file(const Updater& updater, const fs::path& path) {
  auto package = package_of(updater, /*need_address=*/false);
  if (!package) return forward_error(package);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(os_error(errno ? errno : ENOENT));
  std::stringstream content;
  content << in.rdbuf();
  const std::string bytes = content.str();
  if (bytes.size() != package->download.size || !same_digest(sha256_hex(bytes), package->download.sha256)) {
    std::error_code ignored;
    fs::remove(path, ignored);
    return fail("el paquete no coincide con lo firmado");
  }
  return {};
}

}  // namespace update
