// The package download against a loopback server: the states it passes,
// the size and digest checks, the folder it leaves, and the second check.
#include "update/download.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "env_scope.h"
#include "temp_dir.h"
#include "update/updater.h"
#include "update_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using update_test::sha256_hex;

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type. A
// failing stat gives 0, which matches none of the modes expected below, so a missing file fails
// the comparison.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(PackageFileName, FromTheAddress) {
  // The name comes from the last path segment, with the query cut off. Nothing is percent-decoded:
  // in "my%20app.deb" just the "%" becomes "_", and "20" stays. The two bytes of "é" give a single
  // "_", so the replacement goes by character and not by byte. An empty name becomes "update", and
  // a leading dot gets "update" put before it, so the result is never a hidden file.
  const std::pair<const char*, const char*> cases[] = {
      {"https://x.example/pkg/", "update"},
      {"https://x.example/pkg/.hidden", "update.hidden"},
      {"https://x.example/app.deb?x=1", "app.deb"},
      {"https://x.example/my%20app.deb", "my_20app.deb"},
      {"https://x.example/app.deb#f", "app.deb_f"},
      {"https://x.example/caf\xc3\xa9.deb", "caf_.deb"},
      {"https://x.example/zumbrelcalendar_0.2.0_amd64.deb", "zumbrelcalendar_0.2.0_amd64.deb"},
  };
  for (const auto& [address, name] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(update::package_file_name(address), name);
  }
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads `package_status` and `served` when a request arrives, so a test can change
    // the answer after SetUp by assigning the members.
    server.stand_in().server().Get("/pkg/app.deb", [this](const httplib::Request&, httplib::Response& res) {
      res.status = package_status;
      res.set_content(served, "application/vnd.debian.binary-package");
    });
  }
  // A checked manifest offering `package` (its size and digest signed) as the deb.
  std::shared_ptr<update::Updater> checked(std::optional<std::string> kind = "deb", std::string digest = "") {
    json m = update_test::manifest("0.2.0");
    // Size and digest are taken from `package` at this moment. A test that changes `package` must
    // do so before calling checked(), or the signed values describe the old bytes. What the server
    // sends is `served`, which may differ on purpose.
    m["downloads"]["deb"] = {{"sha256", digest.empty() ? sha256_hex(package) : digest}, {"size", package.size()}};
    server.serve(update_test::signed_feed(m, key));
    auto updater = update::Updater::create(
        dir.path(), "0.1.11", std::move(kind),
        [this](const update::Updater& u) { seen.push_back(update::debug_text(u.status())); },
        {.feed_url = server.url(), .keys = key.table(), .fetch = {}, .clock = [] { return std::int64_t{1}; }});
    (void)updater->check("en");
    // Drops the states that the check reported, so `seen` holds just those of the download that
    // follows.
    seen.clear();
    return updater;
  }
  // The clock stands still, so no time passes between two progress reports and the download shows
  // its first one alone. The total time-out is given separately, in real milliseconds.
  update::DownloadSettings frozen() {
    return {.total_timeout_ms = 5000, .max_redirects = 10, .clock = [] { return std::chrono::steady_clock::time_point{}; }};
  }
  // Gives bare file names. The iterator throws when the folder does not exist, so an empty result
  // also proves that the folder is there.
  std::vector<fs::path> folder_entries() {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(dir / "updates")) entries.push_back(e.path().filename());
    return entries;
  }

  TempDir dir;
  update_test::KeyPair key;
  update_test::FeedServer server;
  // 3000 + 3 = 3003 bytes, the total that the progress text shows. The different ending makes a
  // cut or shifted package differ from the whole one.
  std::string package = std::string(3000, 'p') + "end";
  // Initialised from `package`, and so declared after it: members are initialised in the order of
  // their declaration.
  std::string served = package;
  int package_status = 200;
  std::vector<std::string> seen;
};

TEST_F(Download, VerifiedPackageIsReadyInAFolderOfTheUserAlone) {
  auto updater = checked("deb", [&] {
    std::string upper = sha256_hex(package);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;  // signed in upper case: still the same digest
  }());
  auto path = update::download(*updater, frozen());
  ASSERT_TRUE(path) << path.error().full_text();
  EXPECT_EQ(*path, dir / "updates" / "app.deb");
  EXPECT_EQ(read_text(*path), package);
  // The folder's 0700 is what keeps other users out; the file inside has the ordinary 0644.
  EXPECT_EQ(mode_of(dir / "updates"), 0700u);
  EXPECT_EQ(mode_of(*path), 0644u);
  // The finished package is the sole entry: a partial file left beside it would show up here.
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"app.deb"});
  // A quick transfer: one progress state, at 0 bytes, then Ready.
  EXPECT_EQ(seen, (std::vector<std::string>{"Downloading { version: \"0.2.0\", done: 0, total: 3003 }",
                                            fmt::format("Ready {{ version: \"0.2.0\", path: \"{}\" }}", path->string())}));
  EXPECT_TRUE(update::check_package_file(*updater, *path));
}

TEST_F(Download, ProgressAtMostEvery251Milliseconds) {
  auto updater = checked();
  // Both members change together, and checked() then signs the new size and digest. Without the
  // second check the updater would still expect the 3003 bytes of before.
  served = package = std::string(2'000'000, 'q');
  updater = checked();
  auto ticks = std::make_shared<int>(0);
  // Each reading of the clock is 300 ms after the last: 0, 300, 600 and so on. That is more than
  // the interval between two reports, so a report is due whenever the download looks at the time.
  // The counter is shared by pointer, because a copy of the function must go on counting where the
  // other stopped.
  update::DownloadSettings settings{.total_timeout_ms = 5000, .max_redirects = 10, .clock = [ticks] {
    return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(300 * (*ticks)++);
  }};
  ASSERT_TRUE(update::download(*updater, settings));
  // The first report, at least one during the transfer, and Ready. How many come between depends
  // on the pieces in which the body arrives, so the test sets just a lower bound.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "Downloading { version: \"0.2.0\", done: 0, total: 2000000 }");
  EXPECT_EQ(seen[seen.size() - 2].rfind("Downloading", 0), 0u);
  EXPECT_EQ(seen.back().rfind("Ready", 0), 0u);
}

TEST_F(Download, WrongPackagesAreRemovedAndFail) {
  struct Case {
    const char* name;
    std::string served;
    int status;
    std::string error;
  };
  // The signed package stays at 3003 bytes while the answer changes. 3004 bytes exceed the signed
  // size and have their own text; 3002 bytes, or 3003 other ones, fail the comparison at the end
  // and share a text.
  const Case cases[] = {
      {"one byte more", package + "x", 200, "el paquete es más grande de lo firmado"},
      {"one byte short", package.substr(1), 200, "el paquete no coincide con lo firmado"},
      {"another digest", std::string(package.size(), 'x'), 200, "el paquete no coincide con lo firmado"},
      {"not found", "", 404, "HTTP 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    served = c.served;
    package_status = c.status;
    auto updater = checked();
    auto path = update::download(*updater, frozen());
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().full_text(), c.error);
    // The text returned to the caller and the one kept in the state must be the same, since the
    // page sees just the state.
    EXPECT_EQ(updater->status(), update::UpdateState(update::Failed{c.error}));
    EXPECT_TRUE(folder_entries().empty());  // made anew, and left empty
  }
}

TEST_F(Download, PreconditionsLeaveStateAndFolderAlone) {
  // Never checked, so there is no manifest to take a package from, and the call ends before it
  // needs a feed or a key.
  auto idle = update::Updater::create(dir.path(), "0.1.11", "deb", {}, {});
  EXPECT_EQ(update::download(*idle).error().full_text(), "primero buscar");
  EXPECT_EQ(idle->status(), update::UpdateState(update::Idle{}));
  for (const std::optional<std::string>& kind : {std::optional<std::string>("flatpak"), std::optional<std::string>()}) {
    auto updater = checked(kind);
    // The state left by the check must survive the refusal: having no package for this kind is not
    // a failed download, so the available version stays on show.
    const auto before = updater->status();
    EXPECT_EQ(update::download(*updater).error().full_text(), "sin paquete para este equipo");
    EXPECT_EQ(updater->status(), before);
  }
  // Holds for all three refusals above: the folder is made after the preconditions, not before.
  EXPECT_FALSE(fs::exists(dir / "updates"));
}

TEST_F(Download, RedirectsOnlyToAllowedAddressesAndStallsEnd) {
  auto& http = server.stand_in().server();
  http.Get("/pkg/moved.deb", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/pkg/app.deb"); });
  http.Get("/pkg/ftp.deb", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1/app.deb");
  });
  // Accepts the request but does not complete the answer, so the time-out has to end the transfer.
  server.stand_in().stall("/pkg/stall.deb");
  struct Case {
    const char* path;
    std::string error;  // empty: the package arrives
  };
  const Case cases[] = {
      {"pkg/moved.deb", ""},
      {"pkg/ftp.deb", "dirección no permitida: ftp://127.0.0.1/app.deb"},
      {"pkg/stall.deb", "Operation timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    json m = update_test::manifest("0.2.0");
    m["downloads"]["deb"] = {{"sha256", sha256_hex(package)}, {"size", package.size()}};
    json e = update_test::envelope(m.dump(), key);
    // The addresses lie outside the signed payload, so one can be exchanged after signing and the
    // envelope still verifies. The digest inside the payload is what ties the bytes to the
    // signature, wherever they come from.
    e["urls"]["deb"] = c.path;
    server.serve(e.dump());
    auto updater = update::Updater::create(dir.path(), "0.1.11", "deb", {},
                                           {.feed_url = server.url(), .keys = key.table(), .fetch = {}, .clock = {}});
    (void)updater->check("en");
    auto settings = frozen();
    // Shortens the stalled row to half a second; the other rows end well before that on loopback.
    settings.total_timeout_ms = 500;
    auto path = update::download(*updater, settings);
    if (c.error.empty()) {
      ASSERT_TRUE(path) << path.error().full_text();
      EXPECT_EQ(read_text(*path), package);
    } else {
      ASSERT_FALSE(path);
      // Compared as a prefix, because the transfer library adds details such as the elapsed time
      // after "Operation timed out".
      EXPECT_EQ(path.error().full_text().rfind(c.error, 0), 0u) << path.error().full_text();
      EXPECT_TRUE(folder_entries().empty());
    }
  }
}

// An HTTPS proxy as a browser meets one: it answers CONNECT with
// "200 Connection established" and then passes bytes both ways.
class TunnelProxy {
 public:
  // Binds to port 0, so the system picks a free port and getsockname() reads it back. The socket
  // listens before the thread starts, so a client may connect as soon as the constructor returns.
  TunnelProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      std::abort();
    port_ = ntohs(at.sin_port);
    accepting_ = std::thread([this] {
      for (;;) {
        // Blocks until a client connects. The destructor's shutdown makes it fail, and that
        // failure is what ends the thread.
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;  // shut down
        tunnels_.emplace_back([this, client] { tunnel(client); });
      }
    });
  }
  ~TunnelProxy() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // The accepting thread is joined first: after that no tunnel can be added, and the vector can
    // be walked without a lock. Each tunnel ends when one of its sides closes, or after 30 seconds
    // of silence.
    accepting_.join();
    for (auto& t : tunnels_) t.join();
  }
  int port() const { return port_; }
  int connects() const { return connects_; }

 private:
  void tunnel(int client) {
    std::string head;
    char buffer[16384];
    // The head may arrive in several pieces, so it is collected up to the blank line. A client
    // sends its TLS bytes after the proxy's answer, so none are expected in this buffer.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::read(client, buffer, sizeof buffer);
      if (got <= 0) return (void)::close(client);
      head.append(buffer, static_cast<std::size_t>(got));
    }
    // "CONNECT 127.0.0.1:port HTTP/1.1": only the loopback origin of the test.
    const auto colon = head.find(':');
    if (!head.starts_with("CONNECT 127.0.0.1:") || colon == std::string::npos) return (void)::close(client);
    const int origin = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(head.c_str() + colon + 1)));
    if (::connect(origin, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(origin);
      return (void)::close(client);
    }
    // Counted once the origin is reached, so connects() tells of tunnels that opened and not of
    // mere attempts.
    ++connects_;
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    (void)::write(client, established.data(), established.size());
    pollfd ends[2] = {{client, POLLIN, 0}, {origin, POLLIN, 0}};
    while (::poll(ends, 2, 30'000) > 0) {
      // Hang-ups and errors count as readable too: the read then returns 0 or less and ends the
      // tunnel, where ignoring them would make poll() return at once again and again. When both
      // sides are ready the client goes first, and the origin's bytes wait for a later round.
      const bool from_client = (ends[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      const int from = from_client ? client : origin;
      const ssize_t got = ::read(from, buffer, sizeof buffer);
      if (got <= 0) break;
      if (::write(from_client ? origin : client, buffer, static_cast<std::size_t>(got)) != got) break;
    }
    ::close(origin);
    ::close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  // Atomic because the tunnel threads raise it while the test's thread reads it.
  std::atomic<int> connects_{0};
  std::thread accepting_;
  std::vector<std::thread> tunnels_;  // touched by the accepting thread alone until the join
};

// Behind an HTTPS proxy the package address redirects: the proxy's own
// "200" and the redirect's body are not the package.
TEST_F(Download, ThroughAProxyTheBodyIsTheFinalAnswersAlone) {
  const fs::path cert = dir / "origin.pem", key_file = dir / "origin.key";
  // A certificate for this test alone, signed by its own key. The address is an IP number, which
  // TLS clients look up among the subjectAltName entries, hence the extension. The `openssl`
  // program must be on the path, or the assertion below ends the test.
  const std::string make_cert = fmt::format(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '{}' -out '{}' 2>/dev/null",
      key_file.string(), cert.string());
  ASSERT_EQ(std::system(make_cert.c_str()), 0);
  httplib::SSLServer origin(cert.c_str(), key_file.c_str());
  ASSERT_TRUE(origin.is_valid());
  origin.Get("/moved.deb", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/app.deb");
    res.set_content("moved over there", "text/plain");  // a body, as real servers send
  });
  origin.Get("/app.deb", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(package, "application/vnd.debian.binary-package");
  });
  // Binding comes before the thread, so the port is known here without waiting. The loop below
  // then gives the server up to 3000 × 10 ms, or 30 seconds, to start.
  const int origin_port = origin.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { origin.listen_after_bind(); });
  for (int i = 0; i < 3000 && !origin.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // FAIL() returns from the test, and destroying a thread that was not joined would end the whole
  // program, so the server is stopped and joined first.
  if (!origin.is_running()) {
    origin.stop();
    serving.join();
    FAIL() << "the origin did not start";
  }
  TunnelProxy proxy;
  EnvScope env;
  env.set("https_proxy", fmt::format("http://127.0.0.1:{}", proxy.port()).c_str());
  env.set("HTTPS_PROXY", nullptr);
  env.set("no_proxy", nullptr);
  env.set("NO_PROXY", nullptr);

  json m = update_test::manifest("0.2.0");
  m["downloads"]["deb"] = {{"sha256", sha256_hex(package)}, {"size", package.size()}};
  json e = update_test::envelope(m.dump(), key);
  e["urls"]["deb"] = fmt::format("https://127.0.0.1:{}/moved.deb", origin_port);
  server.serve(e.dump());
  auto updater = update::Updater::create(dir.path(), "0.1.11", "deb", {},
                                         {.feed_url = server.url(), .keys = key.table(), .fetch = {}, .clock = {}});
  (void)updater->check("en");
  auto settings = frozen();
  // The certificate is its own issuer, so naming it as the authority lets the transfer verify the
  // origin.
  settings.ca_file = cert.string();
  auto path = update::download(*updater, settings);
  // Stopped and joined before the assertions, since a failing ASSERT returns from the test and
  // must not leave the thread running.
  origin.stop();
  serving.join();
  ASSERT_TRUE(path) << path.error().full_text();
  EXPECT_EQ(read_text(*path), package);
  // At least one and not exactly one: the redirected request may reuse the first tunnel or open
  // another.
  EXPECT_GE(proxy.connects(), 1);  // it went through the proxy
}

TEST_F(Download, SecondCheckRemovesAChangedFile) {
  auto updater = checked();
  auto path = update::download(*updater, frozen());
  ASSERT_TRUE(path);
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the check
  // below sees the added byte.
  std::ofstream(*path, std::ios::app) << "!";
  EXPECT_EQ(update::check_package_file(*updater, *path).error().full_text(), "el paquete no coincide con lo firmado");
  EXPECT_FALSE(fs::exists(*path));
  // The refusal removes the file but does not touch the state, so a caller cannot take Ready as
  // proof that the file still exists.
  EXPECT_TRUE(std::holds_alternative<update::Ready>(updater->status()));
}

}  // namespace
