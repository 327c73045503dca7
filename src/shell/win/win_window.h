#pragma once

#include <windows.h>

#include <functional>

namespace vessa::win {

// The launcher's window class and the window's fixed client size in pixels at 96 DPI.
inline constexpr wchar_t kWindowClass[] = L"VessaLauncherWindow";
inline constexpr wchar_t kWindowTitle[] = L"Vessa Launcher";
inline constexpr int kClientWidth = 700;
inline constexpr int kClientHeight = 600;

// Messages the window handles for the rest of the shell.
inline constexpr UINT kMsgDispatch = WM_APP + 1;  // lParam: a std::function<void()>* to run and delete
inline constexpr UINT kMsgTray = WM_APP + 2;      // the tray icon's notifications

// What the window passes on; each runs on the GUI thread.
struct WindowHandlers {
  std::function<void()> onClose;               // the close button (the window stays)
  std::function<void(WPARAM, LPARAM)> onTray;  // kMsgTray
  std::function<void(UINT id)> onCommand;      // a menu command
  std::function<void()> onTaskbarCreated;      // Explorer (re)started: tray icons are gone
  std::function<void()> onResized;             // the client area changed size (the web view follows it)
  std::function<void()> onMoved;               // the window moved (the web view places its pop-ups by it)
};

// Creates the hidden launcher window: fixed client size for its monitor's DPI, centred on that monitor's
// work area, black, not resizable or maximisable, with the program's icon. Returns null on failure.
HWND createLauncherWindow(HINSTANCE instance, WindowHandlers handlers);

// Sizes `hwnd`'s client area to 700 x 600 at `dpi` and centres it on its monitor's work area.
void placeWindow(HWND hwnd, UINT dpi);

// Asks for a dark title bar where the system offers one; older systems keep the light one.
void useDarkTitleBar(HWND hwnd);

// Runs `task` on the window's thread; false when it could not be posted (the window is gone).
bool dispatchToWindow(HWND hwnd, std::function<void()> task);

}  // namespace vessa::win
