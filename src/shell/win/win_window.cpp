/*
 * Creates the launcher's window, routes its messages to a set of handlers and lets other threads
 * run code on the window's thread. The handlers are allocated at creation, passed in as the create
 * parameter and kept in the window's user data, where the window procedure finds them. Work from
 * elsewhere arrives as a heap-allocated function in a posted message, which the procedure runs and
 * frees. Sizes are scaled from 96 dpi, and the window is sized and centred again when its scale
 * changes.
 */
#include "shell/win/win_window.h"

#include <memory>

namespace vessa::win {

namespace {

// Both appeared in Windows 10 (1607 and 1809 updates); looked up at run time so older systems still start.
using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
using DpiForWindowFn = UINT(WINAPI*)(HWND);
using DwmSetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

// With no sizing border or maximise box, the player cannot resize the window away from its layout.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kExStyle = WS_EX_APPWINDOW;

template <typename Fn>
Fn user32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

// Tries the window's own dpi, then the device context's, and ends at 96 (no scaling), so the
// result is never zero.
UINT dpiOf(HWND hwnd) {
  if (auto fn = user32Function<DpiForWindowFn>("GetDpiForWindow")) {
    if (UINT dpi = fn(hwnd)) return dpi;
  }
  HDC dc = GetDC(hwnd);
  UINT dpi = dc ? static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSX)) : 96;
  if (dc) ReleaseDC(hwnd, dc);
  return dpi ? dpi : 96;
}

UINT taskbarCreatedMessage() {
  static const UINT msg = RegisterWindowMessageW(L"TaskbarCreated");
  return msg;
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Still null until WM_NCCREATE has stored the pointer, hence the checks before each handler.
  auto* handlers = reinterpret_cast<WindowHandlers*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      // DefWindowProcW must still handle this message: its nonzero result lets the creation go on.
      break;
    }
    case kMsgDispatch: {
      // Takes back the ownership that dispatchToWindow gave up when the message was posted.
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lp));
      if (task && *task) (*task)();
      return 0;
    }
    case kMsgTray:
      if (handlers && handlers->onTray) handlers->onTray(wp, lp);
      return 0;
    case WM_COMMAND:
      // A menu choice has a high word of 0; an accelerator sends 1.
      if (handlers && handlers->onCommand && HIWORD(wp) == 0) handlers->onCommand(LOWORD(wp));
      return 0;
    case WM_CLOSE:
      // The close button never destroys the window: the handler decides (normally: hide).
      if (handlers && handlers->onClose)
        handlers->onClose();
      else
        ShowWindow(hwnd, SW_HIDE);
      return 0;
    case WM_DPICHANGED:
      // Moved to a monitor of another scale: the same 700 x 600 layout in that monitor's pixels.
      placeWindow(hwnd, HIWORD(wp));
      return 0;
    case WM_SIZE:
      if (handlers && handlers->onResized) handlers->onResized();
      break;
    case WM_MOVE:
      if (handlers && handlers->onMoved) handlers->onMoved();
      break;
    default:
      // The number is assigned at run time, so it cannot be a case label.
      if (msg == taskbarCreatedMessage() && handlers && handlers->onTaskbarCreated) {
        handlers->onTaskbarCreated();
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

// Scales the client area first, then adds the caption and borders: a 700 x 600 layout at 144 dpi
// becomes 1050 x 900 before the frame.
void placeWindow(HWND hwnd, UINT dpi) {
  RECT r{0, 0, MulDiv(kClientWidth, static_cast<int>(dpi), 96), MulDiv(kClientHeight, static_cast<int>(dpi), 96)};
  if (auto adjust = user32Function<AdjustForDpiFn>("AdjustWindowRectExForDpi")) {
    adjust(&r, kStyle, FALSE, kExStyle, dpi);
  } else {
    AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
  }
  const int w = r.right - r.left, h = r.bottom - r.top;
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi)) area = mi.rcWork;
  // Starts from the area's own corner because a monitor left of the primary has negative
  // coordinates: for an area from -1920 to 0 and a width of 1000, x is -1920 + 460 = -1460.
  const int x = area.left + ((area.right - area.left) - w) / 2;
  const int y = area.top + ((area.bottom - area.top) - h) / 2;
  SetWindowPos(hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

void useDarkTitleBar(HWND hwnd) {
  HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
  if (!dwm) return;
  if (auto set =
          reinterpret_cast<DwmSetAttributeFn>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")))) {
    // DWMWA_USE_IMMERSIVE_DARK_MODE: 20 since Windows 10 20H1, 19 on the builds before it.
    const BOOL on = TRUE;
    if (FAILED(set(hwnd, 20, &on, sizeof on))) (void)set(hwnd, 19, &on, sizeof on);
  }
  // dwmapi stays loaded for the process: the attribute lives with the window.
}

HWND createLauncherWindow(HINSTANCE instance, WindowHandlers handlers) {
  taskbarCreatedMessage();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &windowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  // The handlers live as long as the window, which lives as long as the process.
  auto* kept = new WindowHandlers(std::move(handlers));
  HWND hwnd = CreateWindowExW(kExStyle, kWindowClass, kWindowTitle, kStyle, CW_USEDEFAULT, CW_USEDEFAULT, kClientWidth,
                              kClientHeight, nullptr, nullptr, instance, kept);
  // No window is left to read the handlers, so they are freed here.
  if (!hwnd) {
    delete kept;
    return nullptr;
  }
  // The dpi can be asked only once the window exists. It was created without WS_VISIBLE, so the
  // correction happens before it is shown.
  placeWindow(hwnd, dpiOf(hwnd));
  return hwnd;
}

// Returns before the task runs, even on the window's own thread. On success the message owns the
// function; when posting fails, it is freed here and the task never runs.
bool dispatchToWindow(HWND hwnd, std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  if (PostMessageW(hwnd, kMsgDispatch, 0, reinterpret_cast<LPARAM>(heap))) return true;
  delete heap;
  return false;
}

}  // namespace vessa::win
