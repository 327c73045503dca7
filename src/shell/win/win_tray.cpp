#include "shell/win/win_tray.h"

#include <shellapi.h>

#include <thread>

#include "platform/win_text.h"
#include "shell/win/win_window.h"

namespace vessa::win {

namespace {

void copyTip(NOTIFYICONDATAW& nid, const std::string& tip) {
  const std::wstring w = platform::widen(tip);
  lstrcpynW(nid.szTip, w.c_str(), static_cast<int>(std::size(nid.szTip)));
}

}  // namespace

bool WinTray::add() {
  wanted_ = true;
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = owner_;
  nid.uID = 1;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = kMsgTray;
  nid.hIcon = icon_;
  copyTip(nid, menu_.tooltip.empty() ? "Vessa Launcher" : menu_.tooltip);
  added_ = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
  return added_;
}

void WinTray::remove() {
  wanted_ = false;
  if (!added_) return;
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = owner_;
  nid.uID = 1;
  Shell_NotifyIconW(NIM_DELETE, &nid);
  added_ = false;
}

void WinTray::setMenu(TrayMenu menu) {
  menu_ = std::move(menu);
  // Marks the window once the menu's commands work, for tools that drive the launcher (its tests).
  SetPropW(owner_, kMenuReadyProperty, reinterpret_cast<HANDLE>(1));
  if (!added_) return;
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = owner_;
  nid.uID = 1;
  nid.uFlags = NIF_TIP;
  copyTip(nid, menu_.tooltip);
  Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void WinTray::onNotify(LPARAM lp) {
  switch (LOWORD(lp)) {
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
      showMenu();
      break;
    default:
      break;
  }
}

void WinTray::showMenu() {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (size_t i = 0; i < menu_.items.size(); ++i) {
    const auto& item = menu_.items[i];
    if (item.title.empty()) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, MF_STRING, kFirstCommand + i, platform::widen(item.title).c_str());
    }
  }
  POINT at{};
  GetCursorPos(&at);
  // Without the owner in front the menu would not close when the player clicks elsewhere.
  SetForegroundWindow(owner_);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, owner_, nullptr);
  PostMessageW(owner_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

void WinTray::onCommand(UINT id) {
  if (id < kFirstCommand || id - kFirstCommand >= menu_.items.size()) return;
  // Item actions may block (they dispatch back to this thread and may wait): never on this thread.
  if (auto action = menu_.items[id - kFirstCommand].onClick) runInOrder(std::move(action));
}

void WinTray::runInOrder(std::function<void()> action) {
  std::lock_guard lock(mu_);
  actions_.push_back(std::move(action));
  cv_.notify_one();
  if (workerStarted_) return;
  workerStarted_ = true;
  // Lives as long as the process, like the tray itself.
  std::thread([this] {
    for (;;) {
      std::function<void()> next;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !actions_.empty(); });
        next = std::move(actions_.front());
        actions_.pop_front();
      }
      next();
    }
  }).detach();
}

}  // namespace vessa::win
