// provider/url.h: absolute URLs for the providers, on libcurl's URL parser,
// and the percent-encoder of the unreserved set.
//
// A Url is always absolute and normalised by the parser (lower-case scheme
// and host, "." and ".." segments removed). Parse and resolution failures
// carry the parser's own message, which the providers put in their errors.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace url {

class Url {
 public:
  // The whole URL as text.
  const std::string& text() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  // The port, the scheme's default when the URL names none (80, 443).
  int port() const { return port_; }
  // The path, never empty ("/" at least), without query or fragment.
  const std::string& path() const { return path_; }
  // The user name and password written inside the URL ("https://ana:pw@h/"),
  // percent-decoded; empty when it names none.
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

  // Same scheme, host and port: the one place credentials may go to.
  bool same_origin(const Url& other) const {
    return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
  }

  bool operator==(const Url& other) const { return text_ == other.text_; }

 private:
  friend tl::expected<Url, std::string> from_text(const std::string&, const Url*);
  std::string text_, scheme_, host_, path_, user_, password_;
  int port_ = 0;
};

// Parses an absolute URL.
[[nodiscard]] tl::expected<Url, std::string> parse(const std::string& text);
// Resolves a reference (absolute URL, absolute path or relative path)
// against a base, as a browser resolves a link.
[[nodiscard]] tl::expected<Url, std::string> resolve(const Url& base, const std::string& reference);
// The same URL with another path (which must begin with "/").
[[nodiscard]] tl::expected<Url, std::string> with_path(const Url& base, const std::string& path);

// The same URL without the user name and password written inside it, so
// that a secret typed into an address is kept only where secrets are.
[[nodiscard]] tl::expected<Url, std::string> without_user_info(const Url& u);

// Keeps letters, digits and "-", ".", "_", "~"; every other byte becomes
// "%" and two upper-case hexadecimal digits.
std::string encode_unreserved(std::string_view text);

}  // namespace url
