/*
 * Installs a downloaded package and starts the program again. `apply` picks the route by package
 * kind: deb and rpm go through pkexec and the system's package tool, run by `run_tool`, while an
 * AppImage is replaced in place by a flushed copy and a rename. Only after a successful install,
 * and only when given an AppExit, does it launch a detached shell and then end the application.
 * The paths and overrides travel in one Programs value, gathered by `system_programs`. Failures
 * come back as message errors, and a failed install leaves the application running.
 */
#include "install/apply.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "child_env.h"
#include "utf8.h"

namespace install {

namespace {

namespace fs = std::filesystem;

tl::unexpected<CoreError> fail(std::string text) { return tl::unexpected(CoreError::message(std::move(text))); }

// For ENOENT this gives "No such file or directory (os error 2)".
std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// A value that is not UTF-8 counts as unset, while one set to nothing is still returned as an
// empty text.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !suite::utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

// argv and envp views over owned texts, for posix_spawn.
struct SpawnArgs {
  std::vector<std::string> argv_texts;
  std::vector<std::string> env_texts = suite::link::child_environment();
  std::vector<char*> argv;
  std::vector<char*> envp;
  // The pointers are taken only once both text vectors are complete: growing a vector afterwards
  // could move the texts and leave the pointers dangling. A copy of this object would still point
  // into the original. Both arrays end in the null pointer that posix_spawn requires.
  explicit SpawnArgs(const Command& command) : argv_texts{command.program} {
    argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
    for (auto& a : argv_texts) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

struct FileActions {
  posix_spawn_file_actions_t actions{};
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// Owns one descriptor, with -1 for none. Pass it by reference, since a copy would close the same
// number twice.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Both pipes read to their ends together, so a tool that fills one while
// we wait on the other cannot stall.
void drain(Fd& out, Fd& err, std::string& err_text) {
  while (out.fd >= 0 || err.fd >= 0) {
    // poll skips negative descriptors and reports no events for them, so a pipe already closed can
    // stay in the array.
    pollfd fds[2] = {{out.fd, POLLIN, 0}, {err.fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      Fd& pipe = i == 0 ? out : err;
      // Any event leads to a read, not just POLLIN: a hang-up without data arrives as POLLHUP, and
      // the read returning 0 is what closes the pipe and ends the loop.
      if (pipe.fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(pipe.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        pipe.reset();
        continue;
      }
      if (i == 1) err_text.append(buf, static_cast<std::size_t>(n));  // standard output is not used
    }
  }
}

// The standard-error line that explains a failure: the last one that is
// not blank and does not begin with "N:" (apt's notices), up to 300
// characters.
std::string detail_line(std::string_view err_bytes) {
  // Made valid UTF-8 first so the cut below can step by whole characters. The lines are views into
  // this text, which is why the result is copied out.
  const std::string text = suite::utf8::lossy(err_bytes);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    // Without a line feed `lf` is npos and substr takes all that remains: "a\r\nb" gives "a" and
    // "b".
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (text::is_blank(*it) || it->starts_with("N:")) continue;
    std::size_t end = 0;
    // `end` counts bytes and `chars` characters: a line of 400 "ñ", two bytes each, is cut at byte
    // 600 and never inside a letter.
    for (int chars = 0; chars < 300 && end < it->size(); ++chars) end += text::utf8_char_len(*it, end);
    return std::string(it->substr(0, end));
  }
  return {};
}

// Gives an absolute path without symbolic links. pkexec does not keep the caller's working folder,
// and apt-get takes an argument for a file only when it holds a slash. A missing package fails
// here, before any password prompt.
Result<std::string> canonical_text(const std::string& package) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(package, ec);
  if (ec) return fail(os_error(ec.value()));
  return resolved.string();
}

Command with_privilege(const Programs& programs, std::vector<std::string> args, std::string package) {
  args.push_back(std::move(package));
  return {programs.pkexec, std::move(args)};
}

// Writes the whole of `from` into a new file `to` with the mode `mode`,
// flushed to the disk. What stood at `to` (a stale copy of an earlier
// attempt) is removed first, and the file is then created exclusively and
// never through a symbolic link: a link planted there cannot steer the
// write to some other file of the user's. The mode is set on the open file,
// so no other file can take it in between.
Result<void> copy_flushed(const std::string& from, const fs::path& to, mode_t mode) {
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return fail(os_error(errno));
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) return fail(os_error(errno));
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) return fail(os_error(errno));
  // The mode given to open is narrowed by the umask; fchmod is not, so the copy gets exactly
  // `mode`.
  if (::fchmod(out.fd, mode) != 0) return fail(os_error(errno));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    if (n == 0) break;
    // write may take fewer bytes than asked, so the rest is offered again from where it stopped.
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(out.fd, buf + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(os_error(errno));
      written += w;
    }
  }
  if (::fsync(out.fd) != 0) return fail(os_error(errno));
  // Closed by hand because the destructor would swallow a late write error. The number is cleared
  // first so that it is not closed twice.
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace

std::string pkexec_path() { return env_text("ZENTCAL_UPDATE_PKEXEC").value_or("/usr/bin/pkexec"); }

Programs system_programs() {
  Programs programs;
  programs.pkexec = pkexec_path();
  programs.appimage = env_text("APPIMAGE");
  programs.relauncher = env_text("ZENTCAL_UPDATE_RELAUNCH");
  std::error_code ec;
  // The kernel adds " (deleted)" to this link once the running binary has been replaced, so it
  // must be read before installing. On failure `self_exe` keeps its default.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) programs.self_exe = self.string();
  return programs;
}

// stat follows links, so a dangling link counts as absent, as does an empty path. Whether the file
// can be executed is not checked.
bool path_exists(const fs::path& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// Inside single quotes the shell treats everything literally except the quote itself, which is
// closed, escaped and reopened: it's becomes 'it'\''s'. Used for the commands shown to the user;
// run_tool needs no quoting.
std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

Result<void> run_tool(const Command& command) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the duplicates made on 1 and 2
  // lose that flag and stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(os_error(errno));
  Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(os_error(errno));
  Fd err_read{err_pipe[0]}, err_write{err_pipe[1]};

  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&fa.actions, err_write.fd, 2);
  SpawnArgs spawn(command);
  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, command.program.c_str(), &fa.actions, nullptr, spawn.argv.data(),
                                    spawn.envp.data());
  // Our write ends must go before draining: while they are open the pipes never reach their end
  // and `drain` would wait forever.
  out_write.reset();
  err_write.reset();
  // posix_spawn returns the error number itself and does not report through errno.
  if (started != 0) return fail(os_error(started));

  std::string err_bytes;
  drain(out_read, err_read, err_bytes);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // pkexec exits with 126 when the user dismisses the authorisation and 127 when it is not
  // granted; both become the fixed text "cancelled".
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) return fail("cancelled");
  // Exit status 100 with "E: no lock" as the last useful line reads "código Some(100): E: no
  // lock"; a tool ended by a signal gives "None".
  const std::string code = WIFEXITED(status) ? fmt::format("Some({})", WEXITSTATUS(status)) : "None";
  return fail(fmt::format("código {}: {}", code, detail_line(err_bytes)));
}

Result<void> apply_deb(const std::string& package, const Programs& programs) {
  if (!path_exists(programs.pkexec)) return fail(fmt::format("no hay pkexec: sudo apt install {}", shell_quote(package)));
  auto resolved = canonical_text(package);
  if (!resolved) return forward_error(resolved);
  std::vector<std::string> args;
  if (path_exists(programs.apt_get)) {
    // apt-get is preferred because it also fetches missing dependencies, which dpkg does not. The
    // timeout lets it wait up to 120 seconds for another package run to release the lock.
    args = {programs.apt_get.string(), "install", "-y", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=120"};
  } else {
    args = {programs.dpkg.string(), "-i"};
  }
  auto ran = run_tool(with_privilege(programs, std::move(args), std::move(*resolved)));
  if (!ran) return ran;
  zlog::module("zentcal::install")->info("actualización .deb instalada con {}", programs.pkexec);
  return {};
}

Result<void> apply_rpm(const std::string& package, const Programs& programs) {
  const bool dnf = path_exists(programs.dnf);
  const bool zypper = path_exists(programs.zypper);
  if (!path_exists(programs.pkexec)) {
    // The suggested command follows the same preference as the install below: with both tools
    // present, dnf wins.
    if (zypper && !dnf)
      return fail(fmt::format("no hay pkexec (sudo zypper install pkexec): sudo zypper install --allow-unsigned-rpm {}",
                              shell_quote(package)));
    return fail(fmt::format("no hay pkexec: sudo dnf install -y {}", shell_quote(package)));
  }
  auto resolved = canonical_text(package);
  if (!resolved) return forward_error(resolved);
  std::vector<std::string> args;
  if (dnf) {
    args = {programs.dnf.string(), "install", "-y"};
  } else if (zypper) {
    // --non-interactive is a global zypper option and has to stand before the subcommand.
    args = {programs.zypper.string(), "--non-interactive", "install", "--allow-unsigned-rpm"};
  } else {
    // --replacepkgs lets rpm install a version that is already present instead of refusing it.
    args = {programs.rpm.string(), "-U", "--replacepkgs"};
  }
  auto ran = run_tool(with_privilege(programs, std::move(args), std::move(*resolved)));
  if (!ran) return ran;
  zlog::module("zentcal::install")->info("actualización .rpm instalada con {}", programs.pkexec);
  return {};
}

Result<void> replace_appimage(const std::string& package, const Programs& programs) {
  if (!programs.appimage) return fail("no se sabe dónde está el AppImage");
  const fs::path appimage = *programs.appimage;
  fs::path fresh = appimage;
  // The copy sits beside the original, as rename is atomic only within one file system:
  // /opt/Cal.AppImage is prepared as /opt/Cal.new.
  fresh.replace_extension("new");
  if (auto copied = copy_flushed(package, fresh, 0755); !copied) {
    std::error_code ignored;
    fs::remove(fresh, ignored);  // a half-written copy is nobody's program
    return fail(fmt::format("no se puede escribir en {} ({}); baja la versión nueva desde la web",
                            appimage.parent_path().string(), copied.error().full_text()));
  }
  // One step: whoever starts the AppImage meets the old file or the new one.
  if (::rename(fresh.c_str(), appimage.c_str()) != 0) return fail(os_error(errno));
  zlog::module("zentcal::install")->info("AppImage sustituido: {}", appimage.string());
  return {};
}

// An AppImage comes first, since its own executable lives in a temporary mount; then the installed
// path, then the running binary. The path reaches the shell as a positional parameter, not as
// script text, so spaces and quotes in it need no escaping. The two-second sleep gives the old
// process time to end; a relauncher gets the program as its argument, without that wait.
Command relaunch_command(const Programs& programs) {
  std::string program;
  if (programs.appimage) {
    program = *programs.appimage;
  } else if (path_exists(programs.installed)) {
    program = programs.installed.string();
  } else {
    program = programs.self_exe;
  }
  if (programs.relauncher) return {programs.sh.string(), {"-c", R"(exec "$0" "$1")", *programs.relauncher, program}};
  return {programs.sh.string(), {"-c", R"(sleep 2; exec "$0")", program}};
}

void start_relaunch(const Programs& programs) {
  const Command command = relaunch_command(programs);
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0);
  SpawnArgs spawn(command);
  pid_t pid = 0;
  // Its own session: the relaunch outlives us and must not die with our
  // terminal or process group.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  (void)::posix_spawn(&pid, command.program.c_str(), &fa.actions, &attr, spawn.argv.data(), spawn.envp.data());
  posix_spawnattr_destroy(&attr);
}

Result<void> apply(const AppExit* app, const std::string& package, const std::string& kind, const Programs& programs) {
  Result<void> installed;
  if (kind == "appimage") {
    installed = replace_appimage(package, programs);
  } else if (kind == "deb") {
    installed = apply_deb(package, programs);
  } else if (kind == "rpm") {
    installed = apply_rpm(package, programs);
  } else {
    return fail(fmt::format("no se sabe instalar «{}» aquí", kind));
  }
  // A null `app` means install only, without relaunching.
  if (!installed || !app) return installed;
  // Started before the application is told to end, because nothing after that call can be relied
  // on to run.
  start_relaunch(programs);
  if (app->end_application) app->end_application();
  return {};
}

}  // namespace install
