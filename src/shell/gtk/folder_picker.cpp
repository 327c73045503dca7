/*
 * Opens GTK's native folder chooser and returns at once; the choice arrives later through the
 * "response" signal. A heap-allocated Pending carries the chooser's reference and the callback
 * from the call to that signal, whose handler releases both.
 */
#include "shell/gtk/folder_picker.h"

#include <memory>
#include <utility>

namespace vessa::gtk {

namespace {

struct Pending {
  GtkFileChooserNative* chooser;
  std::function<void(std::string)> done;
};

}  // namespace

void showFolderPicker(GtkWindow* parent, const std::string& title, const std::string& startIn,
                      std::function<void(std::string folder)> done) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // A missing start folder is skipped, leaving the chooser at its own default.
  if (!startIn.empty() && g_file_test(startIn.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), startIn.c_str());
  }
  auto* pending = new Pending{chooser, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     // Takes over the Pending allocated below, so it is freed when the handler
                     // ends, whatever the response was.
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     std::string folder;
                     // Any other response leaves `folder` empty, which the caller reads as
                     // cancelled.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                       if (name) folder = name;
                       // The name is a copy owned by the caller; g_free accepts null.
                       g_free(name);
                     }
                     // The callback runs once: the chooser is finished with here.
                     g_object_unref(p->chooser);
                     p->done(std::move(folder));
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace vessa::gtk
