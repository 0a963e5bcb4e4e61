/*
 * Turns a request into a modal native chooser, shows it and returns at once; the answer comes
 * later through the dialog's response signal. A heap record carries the dialog reference and the
 * caller's callback across that gap, and the response handler releases the record before it calls
 * back. Cancelling takes the same path as accepting, just with no paths.
 */
#include "shell/file_dialog.h"

#include <gtk/gtk.h>

#include "shell/shell.h"

namespace shell {

namespace {

struct Pending {
  GtkFileChooserNative* dialog;  // our reference, dropped once answered
  std::function<void(std::vector<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::vector<std::string> paths;
  // Other responses leave the list empty. So does an accepted choice with no local path, since GTK
  // leaves such files out.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      paths.emplace_back(static_cast<const char*>(f->data));
      // The names are ours to free as well as the list: g_slist_free releases only the links.
      g_free(f->data);
    }
    g_slist_free(files);
  }
  // Taken out before the record is deleted, so that the callback runs last and holds nothing of
  // this dialog.
  auto done = std::move(pending->done);
  g_object_unref(pending->dialog);
  delete pending;
  done(std::move(paths));
}

}  // namespace

void show_file_dialog(Window* parent, const FileDialogRequest& request,
                      std::function<void(std::vector<std::string>)> done) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  if (request.action == FileDialogAction::folder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  } else if (request.action == FileDialogAction::save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
  }
  GtkWindow* owner = parent ? GTK_WINDOW(parent->native()) : nullptr;
  // No labels of ours: the chooser's own fit the action and the language.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.c_str(), owner, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (request.action == FileDialogAction::open) gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (request.action == FileDialogAction::save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  }
  if (!request.start_dir.empty()) gtk_file_chooser_set_current_folder(chooser, request.start_dir.c_str());
  // A filter without patterns would match no file, so an empty one is skipped; "ics" becomes
  // "*.ics".
  if (request.filter && !request.filter->extensions.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter->name.c_str());
    for (const auto& ext : request.filter->extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  auto* pending = new Pending{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace shell
