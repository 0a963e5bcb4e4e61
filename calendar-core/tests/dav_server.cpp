/*
 * Starts a CalDAV server as a child process and captures its output through a pipe. Construction
 * blocks until the ready line shows up in that output; then a thread takes over the pipe and
 * discards what follows. Destruction stops the child first, which ends the thread. The two start
 * functions pick a port and build the command line.
 */
#include "dav_server.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int DavServer::free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = -1;
  // Binding to port 0 lets the kernel choose; getsockname then reveals the choice. A failure of
  // either leaves -1.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

DavServer::DavServer(std::vector<std::string> argv, int port, std::string ready_line) : port_(port) {
  int fds[2];
  // Close-on-exec keeps both original ends out of the child, which holds only the copies on
  // descriptors 1 and 2.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_ = fds[0];
  if (rc != 0) {
    // With -1 the destructor neither signals nor waits; kill(-1) would reach every process it may
    // signal.
    pid_ = -1;
    return;
  }
  // Waits for the line, or for the server to end (end of file); a server
  // that says nothing for 30 s counts as not started.
  while (log_.find(ready_line) == std::string::npos) {
    pollfd p{out_, POLLIN, 0};
    // The timeout restarts with each chunk read.
    if (::poll(&p, 1, 30'000) <= 0) return;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return;
    // The whole log is searched again, so a line split as "Listen" and "ing on" is still found.
    log_.append(buf, static_cast<size_t>(n));
  }
  ready_ = true;
  // The thread never touches log_, so log() needs no lock.
  drain_ = std::thread([fd = out_] {
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  });
}

DavServer::~DavServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (drain_.joinable()) drain_.join();  // the pipe reaches end of file once the server is gone
  // Closed after the join, so the thread cannot read a reused descriptor.
  if (out_ >= 0) ::close(out_);
}

std::unique_ptr<DavServer> start_radicale(const std::filesystem::path& dir) {
  int port = DavServer::free_port();
  return std::make_unique<DavServer>(
      std::vector<std::string>{"radicale", "--server-hosts", "127.0.0.1:" + std::to_string(port),
                               "--storage-filesystem-folder", (dir / "store").string(), "--auth-type", "htpasswd",
                               "--auth-htpasswd-filename", (dir / "users").string(), "--auth-htpasswd-encryption",
                               "plain", "--rights-type", "from_file", "--rights-file", (dir / "rights").string(),
                               "--logging-level", "info"},
      port, "Listening on");
}

std::unique_ptr<DavServer> start_xandikos(const std::filesystem::path& dir) {
  int port = DavServer::free_port();
  return std::make_unique<DavServer>(std::vector<std::string>{"xandikos", "--defaults", "-d", (dir / "store").string(),
                                                              "-l", "127.0.0.1", "-p", std::to_string(port)},
                                     port, "Running on");  // aiohttp's line, once the socket is bound
}
