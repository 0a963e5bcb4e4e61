#include "launch_args.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "activation_token.h"
#include "base/log.h"
#include "utf8.h"
#include "shell/shell.h"
#include "base/text.h"

namespace lib {

namespace {

constexpr std::string_view kDeepLinkScheme = "zentcal:";

std::shared_ptr<spdlog::logger> log() { return zlog::module("zentcal::lib"); }

bool names_ics_file(std::string_view argument) {
  // ".ics" alone is a hidden file named so; any letter case counts.
  return argument.size() >= 4 && text::to_ascii_lower(argument.substr(argument.size() - 4)) == ".ics";
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected(CoreError::message(std::error_code(errno, std::generic_category()).message()));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return tl::unexpected(CoreError::message("error de lectura"));
  return bytes.str();
}

void import_file(const LaunchHandlers& handlers, const ImportFile& file) {
  std::error_code ec;
  // A directory, a pipe or a device named "*.ics" is no file to import.
  if (!std::filesystem::is_regular_file(file.path, ec)) return;
  auto bytes = read_file(file.path);
  if (!bytes) {
    log()->warn("abrir {}: {}", file.argument, bytes.error().full_text());
    return;
  }
  auto preview = handlers.import_ics(suite::utf8::lossy(*bytes));
  if (!preview) {
    log()->warn("abrir {}: {}", file.argument, preview.error().full_text());
    return;
  }
  handlers.emit("import", nlohmann::json{{"preview", std::move(*preview)}});
}

}  // namespace

std::vector<LaunchItem> plan_launch_args(std::span<const std::string> args, const std::filesystem::path& cwd) {
  std::vector<LaunchItem> items;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with(kDeepLinkScheme)) {  // the scheme in exactly these letters
      items.emplace_back(OpenLink{arg});
    } else if (arg.starts_with("-")) {
      continue;  // options: "--link", the activation token, and whatever else
    } else if (names_ics_file(arg)) {
      std::filesystem::path path(arg);
      // A second start's relative path names a file in its own folder, not in ours.
      if (path.is_relative() && cwd.is_absolute()) path = cwd / path;
      items.emplace_back(ImportFile{arg, std::move(path)});
    }
  }
  return items;
}

void handle_launch_args(const LaunchHandlers& handlers, std::span<const std::string> args,
                        const std::filesystem::path& cwd) {
  handlers.handle_link_arg(args, cwd);
  for (const auto& item : plan_launch_args(args, cwd)) {
    if (const auto* link = std::get_if<OpenLink>(&item)) {
      handlers.forward_open_link(link->link);
    } else {
      import_file(handlers, std::get<ImportFile>(item));
    }
  }
}

void on_second_instance(shell::Application& app, const LaunchHandlers& handlers, const PresentWindow& present,
                        std::span<const std::string> args, const std::string& cwd) {
  if (shell::Window* window = app.window("main")) present(*window, front::take_activation_token(args));
  handle_launch_args(handlers, args, std::filesystem::path(cwd));
}

}  // namespace lib
