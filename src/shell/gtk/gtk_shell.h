#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/common/shell.h"
#include "shell/gtk/page_view.h"
#include "shell/gtk/tray.h"

namespace vessa::gtk {

// The desktop front of the application object: the window, its page, the tray and the question dialog.
// Every member may be called from any thread; GUI work goes through dispatchToGui.
class GtkShell : public Shell {
 public:
  // `window`, `page` and `tray` belong to the caller and outlive the shell.
  GtkShell(GtkWindow* window, PageView& page, Tray& tray);

  void emitEvent(std::string_view name, const std::string& json) override;
  // Fails at once when called on the GUI thread, which would otherwise wait for itself.
  Result<std::string> askQuestion(const std::string& title, const std::string& message) override;
  void showWindow() override;
  void hideWindow() override;
  void unminimiseWindow() override;
  void setDarkTheme() override;
  void quit() override;
  void startTray(std::function<void()> onReady) override;
  void setTrayMenu(TrayMenu menu) override;
  void endTray() override;
  // A tray host on the session bus shows the icon (see statusNotifierHostRegistered).
  bool trayVisible() override;
  // Through xdg-open, the desktop's own choice of file manager.
  Error openFolder(const std::string& folder) override;
  Result<std::string> pickFolder(const std::string& title, const std::string& startIn) override;

  // Sees every event on the GUI thread just before it goes to the page.
  void setEventObserver(std::function<void(std::string_view name, const std::string& json)> observer) {
    observer_ = std::move(observer);
  }
  // What quit() does on the GUI thread; by default it ends the GTK main loop.
  void setQuitHandler(std::function<void()> handler) { quitHandler_ = std::move(handler); }
  // What the window's close button does, run off the GUI thread (it may ask a question); by default the
  // window hides. Set before the window can be closed.
  void setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }

 private:
  GtkWindow* window_;
  PageView& page_;
  Tray& tray_;
  TrayTasks tasks_;
  std::function<void(std::string_view, const std::string&)> observer_;
  std::function<void()> quitHandler_;
  std::function<void()> closeHandler_;
};

}  // namespace vessa::gtk
