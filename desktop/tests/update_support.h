// update_support.h: what the update tests share: a throwaway Ed25519 key
// pair made by OpenSSL for one test, feeds signed with it as the maker
// would sign them, and a loopback server that serves them.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>

#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "http_stand_in.h"
#include "update/feed.h"

namespace update_test {

// The digest of `bytes` as a manifest signs it: 64 lower-case hex digits.
inline std::string sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

class KeyPair {
 public:
  KeyPair() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    if (!key_) std::abort();
  }
  // A key kept in a PEM file, such as the one a test build trusts.
  explicit KeyPair(const std::string& pem_path) : key_(nullptr) {
    std::FILE* f = std::fopen(pem_path.c_str(), "r");
    if (!f) std::abort();
    key_.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    if (!key_) std::abort();
  }
  // The public half as the build carries it: 32 bytes in base64.
  std::string public_base64() const {
    unsigned char raw[32];
    std::size_t n = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &n) != 1 || n != 32) std::abort();
    return base64::encode(std::string_view(reinterpret_cast<const char*>(raw), n));
  }
  // The 64-byte signature of `message`.
  std::string sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char sig[64];
    std::size_t n = sizeof sig;
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
      std::abort();
    return std::string(reinterpret_cast<const char*>(sig), n);
  }
  update::TrustedKeys table(const std::string& id = "c1") const { return {{id, public_base64()}}; }

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::unique_ptr<EVP_PKEY, Free> key_;
};

// A manifest as the maker writes one.
inline nlohmann::json manifest(const std::string& version = "0.2.0") {
  return {{"format", 1},
          {"app", "com.ostrelsystems.calendar"},
          {"version", version},
          {"notes", {{"en", "Faster search.\nA new week view."}, {"es-ES", "Búsqueda más rápida."}}},
          {"downloads", {{"deb", {{"sha256", std::string(64, 'a')}, {"size", 1234}}}}},
          {"page", "https://example.org/0.2.0"}};
}

// The envelope of `payload` (its bytes as signed) under `key` with id `id`.
inline nlohmann::json envelope(const std::string& payload, const KeyPair& key, const std::string& id = "c1") {
  const std::string prefix(update::signing_prefix());
  return {{"format", 1},
          {"key", id},
          {"payload", base64::encode(payload)},
          {"signature", base64::encode(key.sign(prefix + payload))},
          {"urls", {{"deb", "pkg/app.deb"}}}};
}
inline std::string signed_feed(const nlohmann::json& m, const KeyPair& key) { return envelope(m.dump(), key).dump(); }

// A loopback server answering GET /feed.json with whatever was set last.
class FeedServer {
 public:
  FeedServer() {
    stand_in_.server().Get("/feed.json", [this](const httplib::Request&, httplib::Response& res) {
      std::scoped_lock lock(mutex_);
      ++hits_;
      res.status = status_;
      res.set_content(body_, "application/json");
    });
  }
  void serve(std::string body, int status = 200) {
    std::scoped_lock lock(mutex_);
    body_ = std::move(body);
    status_ = status;
  }
  int hits() {
    std::scoped_lock lock(mutex_);
    return hits_;
  }
  std::string url(const std::string& path = "/feed.json") const { return stand_in_.base() + path; }
  StandIn& stand_in() { return stand_in_; }

 private:
  StandIn stand_in_;
  std::mutex mutex_;
  std::string body_;
  int status_ = 200;
  int hits_ = 0;
};

}  // namespace update_test
