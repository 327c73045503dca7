/*
 * Carries the application's requests to the window's thread as tasks posted to the window; most
 * callers return without waiting. The question and the folder chooser need an answer, so they
 * block the calling thread until the posted task has stored one, and refuse to run on the window's
 * own thread. The tray and the event sink are used inside such tasks. Opening a folder is the
 * exception: it calls the Windows shell directly on the caller's thread.
 */
#include "shell/win/win_shell.h"

#include <shellapi.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/system_error.h"
#include "platform/win_text.h"
#include "shell/win/folder_picker.h"
#include "shell/win/win_window.h"

namespace vessa::win {

void WinShell::emitEvent(std::string_view name, const std::string& json) {
  // The name is copied because the text behind a string_view may be gone when the task runs. The
  // sink is checked at that moment too, not when the event is posted.
  dispatchToWindow(window_, [this, name = std::string(name), json] {
    if (sink_) sink_(name, json);
  });
}

Result<std::string> WinShell::askQuestion(const std::string& title, const std::string& message) {
  if (GetCurrentThreadId() == guiThread_) return {{}, Error::New("cannot ask a question from the GUI thread")};
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<int> id;
  };
  // Shared by the caller and the task: notify_all runs after the lock is released, when the caller
  // may already have seen the answer and returned, so neither side alone can own the mutex and
  // condition variable.
  auto answer = std::make_shared<Answer>();
  const bool posted = dispatchToWindow(window_, [this, answer, title, message] {
    // Owned by the window, so it stays in front of it and the window waits for it.
    const int id = MessageBoxW(window_, platform::widen(message).c_str(), platform::widen(title).c_str(),
                               MB_YESNO | MB_SETFOREGROUND);
    {
      std::lock_guard lock(answer->mu);
      answer->id = id;
    }
    answer->cv.notify_all();
  });
  if (!posted) return {{}, wrap("cannot show the question", platform::lastSystemError())};
  std::unique_lock lock(answer->mu);
  // The predicate also covers an answer stored before this wait begins, whose notification would
  // otherwise be missed.
  answer->cv.wait(lock, [&] { return answer->id.has_value(); });
  switch (*answer->id) {
    case IDYES:
      return {"Yes", {}};
    case IDNO:
      return {"No", {}};
    case 0:
      return {{}, Error::New("the question could not be shown")};
    default:
      return {{}, Error::New("the question was closed without an answer")};
  }
}

void WinShell::showWindow() {
  dispatchToWindow(window_, [this] {
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
  });
}

void WinShell::hideWindow() {
  dispatchToWindow(window_, [this] { ShowWindow(window_, SW_HIDE); });
}

void WinShell::unminimiseWindow() {
  dispatchToWindow(window_, [this] {
    if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  });
}

void WinShell::setDarkTheme() {
  dispatchToWindow(window_, [this] { useDarkTitleBar(window_); });
}

void WinShell::quit() {
  // PostQuitMessage ends the message loop of the thread that calls it, so it must run on the
  // window's thread.
  dispatchToWindow(window_, [] { PostQuitMessage(0); });
}

void WinShell::startTray(std::function<void()> onReady) {
  dispatchToWindow(window_, [this, onReady = std::move(onReady)] {
    tray_.add();
    // The ready callback sets the menu, which comes back here through the dispatch.
    if (onReady) std::thread(onReady).detach();
  });
}

void WinShell::setTrayMenu(TrayMenu menu) {
  dispatchToWindow(window_, [this, menu = std::move(menu)]() mutable { tray_.setMenu(std::move(menu)); });
}

void WinShell::endTray() {
  dispatchToWindow(window_, [this] { tray_.remove(); });
}

Result<std::string> WinShell::pickFolder(const std::string& title, const std::string& startIn) {
  if (GetCurrentThreadId() == guiThread_) return {{}, Error::New("cannot choose a folder from the GUI thread")};
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    // Empty until the chooser has returned. A failed choice fills it as well, so an error also
    // ends the caller's wait.
    std::optional<Result<std::string>> picked;
  };
  auto answer = std::make_shared<Answer>();
  const bool posted = dispatchToWindow(window_, [this, answer, title, startIn] {
    auto picked = pickFolderModal(window_, title, startIn);
    {
      std::lock_guard lock(answer->mu);
      answer->picked = std::move(picked);
    }
    answer->cv.notify_all();
  });
  if (!posted) return {{}, wrap("cannot show the folder chooser", platform::lastSystemError())};
  std::unique_lock lock(answer->mu);
  answer->cv.wait(lock, [&] { return answer->picked.has_value(); });
  return *answer->picked;
}

Error WinShell::openFolder(const std::string& folder) {
  auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", platform::widenPath(folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute reports failure as a value of 32 or less.
  if (rc <= 32) return Error::New("cannot open " + folder + " (shell error " + std::to_string(rc) + ")");
  return {};
}

}  // namespace vessa::win
