#include "app/launch_args.h"

#include <system_error>

#include "window/activation_token.h"
#include "base/log.h"
#include "commands/ics_file.h"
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

void import_file(const LaunchHandlers& handlers, const ImportFile& file) {
  std::error_code ec;
  // A directory, a pipe or a device named "*.ics" is no file to import.
  if (!std::filesystem::is_regular_file(file.path, ec)) return;
  auto text = ics_file::read_text(file.path);
  if (!text) {
    log()->warn("abrir {}: {}", file.argument, text.error());
    return;
  }
  auto preview = handlers.import_ics(*text);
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
  std::vector<ImportFile> files;
  for (auto& item : plan_launch_args(args, cwd)) {
    if (const auto* link = std::get_if<OpenLink>(&item)) {
      handlers.forward_open_link(link->link);
    } else {
      files.push_back(std::move(std::get<ImportFile>(item)));
    }
  }
  if (files.empty()) return;
  // Reading and classifying a file of up to 20 MiB takes a while: off the
  // caller's thread, so the window keeps painting and a second start's
  // hand-over is answered at once; the files one after the other, in order.
  auto work = [handlers, files = std::move(files)] {
    for (const ImportFile& file : files) import_file(handlers, file);
  };
  if (handlers.run_aside) {
    handlers.run_aside(std::move(work));
  } else {
    work();
  }
}

void on_second_instance(shell::Application& app, const LaunchHandlers& handlers, const PresentWindow& present,
                        std::span<const std::string> args, const std::string& cwd) {
  if (shell::Window* window = app.window("main")) present(*window, front::take_activation_token(args));
  handle_launch_args(handlers, args, std::filesystem::path(cwd));
}

}  // namespace lib
