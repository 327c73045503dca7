#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/common/shell.h"

namespace vessa::win {

// A property the owner window carries once the menu is set.
inline constexpr wchar_t kMenuReadyProperty[] = L"VessaTrayMenuReady";

// The notification-area icon with its menu. Lives on the GUI thread: every member is called there.
class WinTray {
 public:
  WinTray(HWND owner, HICON icon) : owner_(owner), icon_(icon) {}
  ~WinTray() { remove(); }
  WinTray(const WinTray&) = delete;
  WinTray& operator=(const WinTray&) = delete;

  // Adds the icon (again, after Explorer restarted); false when the system refused it.
  bool add();
  void remove();
  // Explorer restarted and forgot every icon: the icon comes back if it was there.
  void onTaskbarCreated() {
    if (!wanted_) return;
    added_ = false;
    add();
  }
  void setMenu(TrayMenu menu);
  // Handles the icon's notifications (kMsgTray): either mouse button opens the menu.
  void onNotify(LPARAM lp);
  // A menu command: runs the item's action off the GUI thread.
  void onCommand(UINT id);

  // Menu command of the i-th item.
  static constexpr UINT kFirstCommand = 100;

 private:
  void showMenu();
  // Item actions run one after another on a worker thread of their own, in the order of the clicks, so
  // two quick "Show / Hide" clicks toggle twice instead of racing.
  void runInOrder(std::function<void()> action);

  HWND owner_;
  HICON icon_;
  bool added_ = false;
  bool wanted_ = false;
  TrayMenu menu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> actions_;
  bool workerStarted_ = false;
};

}  // namespace vessa::win
