#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/common/shell.h"
#include "shell/win/win_tray.h"

namespace vessa::win {

// The Windows desktop front of the application object: the window, the tray and the question dialog.
// Every member may be called from any thread; GUI work is posted to the window's thread.
class WinShell : public Shell {
 public:
  // `window` and `tray` belong to the GUI thread and outlive the shell.
  WinShell(HWND window, WinTray& tray, DWORD guiThread) : window_(window), tray_(tray), guiThread_(guiThread) {}

  // Events go to `sink` on the GUI thread (the web view once it exists); without one they are dropped.
  void setEventSink(std::function<void(std::string_view name, const std::string& json)> sink) {
    sink_ = std::move(sink);
  }

  void emitEvent(std::string_view name, const std::string& json) override;
  // A modal Yes/No box owned by the window. Fails at once on the GUI thread, which would wait for itself.
  Result<std::string> askQuestion(const std::string& title, const std::string& message) override;
  void showWindow() override;
  void hideWindow() override;
  void unminimiseWindow() override;
  void setDarkTheme() override;
  void quit() override;
  void startTray(std::function<void()> onReady) override;
  void setTrayMenu(TrayMenu menu) override;
  void endTray() override;
  bool trayVisible() override { return true; }
  [[nodiscard]] Error openFolder(const std::string& folder) override;
  Result<std::string> pickFolder(const std::string& title, const std::string& startIn) override;

 private:
  HWND window_;
  WinTray& tray_;
  DWORD guiThread_;
  std::function<void(std::string_view, const std::string&)> sink_;
};

}  // namespace vessa::win
