/*
 * Carries the application's requests from any thread to the GTK window, page and tray. Most
 * methods queue a function with dispatchToGui and return at once; askQuestion and pickFolder also
 * wait for the user's reply, so they refuse to run on the GUI thread. Work that must leave the GUI
 * thread, such as the close handler, goes the other way through tasks_. Queued functions hold
 * `this`, so the shell must outlive them.
 */
#include "shell/gtk/gtk_shell.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/process_start.h"
#include "shell/gtk/folder_picker.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gui_dispatch.h"
#include "shell/gtk/question_dialog.h"
#include "shell/gtk/tray_host.h"

namespace vessa::gtk {

GtkShell::GtkShell(GtkWindow* window, PageView& page, Tray& tray) : window_(window), page_(page), tray_(tray) {
  // The window never goes away on its own: the close button is a request that the handler answers.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkShell*>(data);
                     // Posted to tasks_ because the handler may call askQuestion, which fails on
                     // the GUI thread.
                     if (self->closeHandler_)
                       self->tasks_.post(self->closeHandler_);
                     else
                       gtk_widget_hide(w);
                     // TRUE stops GTK's default handling, which would destroy the window.
                     return TRUE;
                   }),
                   this);
}

bool GtkShell::trayVisible() { return statusNotifierHostRegistered(); }

Error GtkShell::openFolder(const std::string& folder) {
  std::unique_ptr<gchar, GFreeDeleter> opener(g_find_program_in_path("xdg-open"));
  if (!opener) return Error::New("cannot open " + folder + ": xdg-open is not installed");
  return platform::startDetached(opener.get(), {folder}, "");
}

// The name is copied into a string because the view may be gone by the time the queued function
// runs.
void GtkShell::emitEvent(std::string_view name, const std::string& json) {
  dispatchToGui([this, name = std::string(name), json] {
    if (observer_) observer_(name, json);
    page_.deliverEvent(name, json);
  });
}

Result<std::string> GtkShell::askQuestion(const std::string& title, const std::string& message) {
  if (onGuiThread()) return {{}, Error::New("cannot ask a question from the GUI thread")};
  // `label` has three states: unset while the dialog is open, empty when it was closed without a
  // choice, else the chosen label.
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::string> label;
  };
  // Shared between the waiting thread and the dialog's callback, so it lives until both have let
  // go of it.
  auto answer = std::make_shared<Answer>();
  dispatchToGui([this, answer, title, message] {
    showQuestion(window_, title, message, [answer](std::string label) {
      {
        std::lock_guard lock(answer->mu);
        answer->label = std::move(label);
      }
      answer->cv.notify_all();
    });
  });
  std::unique_lock lock(answer->mu);
  // The predicate also covers an answer that came before the wait began, and wake-ups without one.
  answer->cv.wait(lock, [&] { return answer->label.has_value(); });
  if (answer->label->empty()) return {{}, Error::New("the question was closed without an answer")};
  return {*answer->label, {}};
}

// Waits in the same way as askQuestion, but a cancelled choice is no error here: it comes back as
// an empty folder with no error set, so callers must check for it.
Result<std::string> GtkShell::pickFolder(const std::string& title, const std::string& startIn) {
  if (onGuiThread()) return {{}, Error::New("cannot choose a folder from the GUI thread")};
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::string> folder;
  };
  auto answer = std::make_shared<Answer>();
  dispatchToGui([this, answer, title, startIn] {
    showFolderPicker(window_, title, startIn, [answer](std::string folder) {
      {
        std::lock_guard lock(answer->mu);
        answer->folder = std::move(folder);
      }
      answer->cv.notify_all();
    });
  });
  std::unique_lock lock(answer->mu);
  answer->cv.wait(lock, [&] { return answer->folder.has_value(); });
  return {*answer->folder, {}};
}

void GtkShell::showWindow() {
  dispatchToGui([this] {
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
  });
}

void GtkShell::hideWindow() {
  dispatchToGui([this] { gtk_widget_hide(GTK_WIDGET(window_)); });
}

void GtkShell::unminimiseWindow() {
  dispatchToGui([this] { gtk_window_deiconify(window_); });
}

// The default settings are null when there is no display, hence the check.
void GtkShell::setDarkTheme() {
  dispatchToGui([] {
    if (GtkSettings* s = gtk_settings_get_default())
      g_object_set(s, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  });
}

// A quit handler replaces gtk_main_quit, so it has to end the main loop itself if that is wanted.
void GtkShell::quit() {
  dispatchToGui([this] {
    if (quitHandler_)
      quitHandler_();
    else
      gtk_main_quit();
  });
}

// The callback is posted only after tray_.start() has returned, so a menu it sets reaches a tray
// that was already started.
void GtkShell::startTray(std::function<void()> onReady) {
  dispatchToGui([this, onReady = std::move(onReady)] {
    tray_.start();
    // The ready callback sets the menu, which comes back here through the dispatch.
    if (onReady) tasks_.post(onReady);
  });
}

// tasks_ goes along with the menu, giving the tray the same route off the GUI thread that the
// close handler uses.
void GtkShell::setTrayMenu(TrayMenu menu) {
  dispatchToGui([this, menu = std::move(menu)] { tray_.setMenu(menu, tasks_); });
}

void GtkShell::endTray() {
  dispatchToGui([this] { tray_.end(); });
}

}  // namespace vessa::gtk
