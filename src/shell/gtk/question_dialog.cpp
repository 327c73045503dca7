/*
 * Asks a yes/no question in a modal dialog without blocking: showQuestion returns at once and the
 * answer arrives later through `done`. The callback waits in a Pending tied to the dialog, and
 * whichever of the "response" and "destroy" handlers comes first takes it out, so it runs at most
 * once.
 */
#include "shell/gtk/question_dialog.h"

namespace vessa::gtk {

namespace {

// Positive, because GTK's built-in response ids are negative and must not be mistaken for an
// answer.
constexpr int kYes = 1;
constexpr int kNo = 2;

struct Pending {
  std::function<void(std::string)> done;
};

}  // namespace

GtkWidget* showQuestion(GtkWindow* parent, const std::string& title, const std::string& message,
                        std::function<void(std::string label)> done) {
  // A hidden parent is not used; the dialog then stands alone, centred on the screen.
  const bool attach = parent && gtk_widget_get_visible(GTK_WIDGET(parent));
  GtkWidget* dialog = gtk_message_dialog_new(attach ? parent : nullptr,
                                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), attach ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Yes", kYes);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_No", kNo);
  // No default button: Enter alone must not answer for the player.
  gtk_widget_set_can_default(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kYes), FALSE);
  gtk_widget_set_can_default(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kNo), FALSE);
  // Only a hint to the window manager, so "delete-event" is blocked below as well.
  gtk_window_set_deletable(GTK_WINDOW(dialog), FALSE);
  // Neither the close button nor Escape answers: only Yes or No do.
  g_signal_connect(dialog, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }), nullptr);
  g_signal_connect(dialog, "close",
                   G_CALLBACK(+[](GtkDialog* d, gpointer) { g_signal_stop_emission_by_name(d, "close"); }), nullptr);

  // Owned by the dialog: freed with it, after both handlers below are gone.
  auto* pending = new Pending{std::move(done)};
  g_object_set_data_full(
      G_OBJECT(dialog), "vessa-pending", pending, +[](gpointer data) { delete static_cast<Pending*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     if (response != kYes && response != kNo) return;
                     auto* p = static_cast<Pending*>(data);
                     // Taken out before the destroy call, which runs the "destroy" handler at
                     // once; that handler would otherwise report an empty label first.
                     auto done = std::move(p->done);
                     // A moved-from std::function has no guaranteed state, so it is emptied
                     // explicitly.
                     p->done = nullptr;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     // Uses the local copy, since `p` may have been freed with the dialog.
                     if (done) done(response == kYes ? "Yes" : "No");
                   }),
                   pending);
  // Destroyed without an answer (its parent went away): the waiting side hears an empty label.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     if (auto done = std::move(p->done)) {
                       p->done = nullptr;
                       done("");
                     }
                   }),
                   pending);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  return dialog;
}

}  // namespace vessa::gtk
