#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace vessa {

// One entry of the tray menu; an empty title is a separator.
struct TrayItem {
  std::string title;
  std::string tooltip;
  std::function<void()> onClick;  // called on a thread of the shell's choosing, never the GUI thread
};

struct TrayMenu {
  std::string tooltip;
  std::vector<TrayItem> items;
};

// What the application object needs from the program's front: the desktop window or the command line.
// Every member may be called from any thread; implementations move GUI work onto their GUI thread.
class Shell {
 public:
  virtual ~Shell() = default;

  // Sends the event `name` with one JSON value to the page.
  virtual void emitEvent(std::string_view name, const std::string& json) = 0;
  // A modal question with the buttons "Yes" and "No"; blocks the caller until answered and returns
  // the chosen button's label, or an error when no answer can be had.
  virtual Result<std::string> askQuestion(const std::string& title, const std::string& message) = 0;

  virtual void showWindow() = 0;
  virtual void hideWindow() = 0;
  virtual void unminimiseWindow() = 0;
  virtual void setDarkTheme() = 0;
  // Ends the application; running operations are cut off.
  virtual void quit() = 0;

  // Starts the tray icon; `onReady` runs once the icon exists. Shells without a tray do nothing.
  virtual void startTray(std::function<void()> onReady) = 0;
  // Sets the tray's tooltip and menu.
  virtual void setTrayMenu(TrayMenu menu) = 0;
  // Removes the tray icon.
  virtual void endTray() = 0;
  // Whether the tray icon can be seen: a tray host on the desktop shows it. Without one a hidden window
  // could not be brought back, so the close button quits instead.
  virtual bool trayVisible() = 0;

  // Opens `folder` in the desktop's file manager.
  [[nodiscard]] virtual Error openFolder(const std::string& folder) = 0;

  // Lets the player choose a folder, starting in `startIn`; blocks the caller until answered. The chosen
  // folder, an empty text when the player cancelled, or an error where this front has no picker.
  virtual Result<std::string> pickFolder(const std::string& title, const std::string& startIn) {
    (void)title, (void)startIn;
    return {{}, Error::New("no folder picker in this front")};
  }
};

}  // namespace vessa
