#pragma once

#include <gtk/gtk.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/common/shell.h"

struct _AppIndicator;

namespace vessa::gtk {

// Runs tray menu actions one after another on a thread of their own, never the GUI thread, so an action
// that waits (a quit that cancels work, a show that dispatches to the GUI) never stalls the window.
class TrayTasks {
 public:
  TrayTasks();
  ~TrayTasks();
  TrayTasks(const TrayTasks&) = delete;
  TrayTasks& operator=(const TrayTasks&) = delete;

  void post(std::function<void()> task);

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

// The icon in the notification area with its menu. GUI thread only.
class Tray {
 public:
  // `icon` is the picture's absolute path, or a name for the icon theme to find.
  explicit Tray(std::string icon);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Creates the icon; without a tray host on the desktop it simply stays unseen.
  void start();
  // Replaces the title (the tooltip on most desktops) and the menu; clicks run on `tasks`.
  void setMenu(const TrayMenu& menu, TrayTasks& tasks);
  // Removes the icon; later calls do nothing.
  void end();

  bool started() const { return indicator_ != nullptr; }
  // The menu shown by the icon (for tests and for activating items).
  GtkMenu* menu() const { return menu_; }

 private:
  std::string icon_;
  _AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  bool ended_ = false;
};

}  // namespace vessa::gtk
