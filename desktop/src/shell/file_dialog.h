// file_dialog.h: the native file chooser (GtkFileChooserNative, which goes
// through the XDG desktop portal when GTK_USE_PORTAL asks for it).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {

class Window;

enum class FileDialogAction { open, folder, save };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "ics"
};

struct FileDialogRequest {
  FileDialogAction action = FileDialogAction::open;
  std::string title;
  std::optional<FileFilter> filter;
  bool multiple = false;  // opening only
  std::string suggested_name;  // saving only
  std::string start_dir;  // empty: the chooser's own choice
};

// Main thread. Shows the chooser over `parent` (may be null) and calls `done`
// once, on the main thread, with the chosen paths: empty when cancelled.
void show_file_dialog(Window* parent, const FileDialogRequest& request,
                      std::function<void(std::vector<std::string>)> done);

}  // namespace shell
