/*
 * Keeps one running launcher per key in a user session. claimOrHandOver comes first: creating the
 * named mutex decides the role, and a later start sends its hand-over text to the first one's
 * message window until that answers 1 or time runs out. The first start then calls serve, which
 * creates the window under the same key, and proc passes what arrives to the handlers.
 */
#include "shell/win/single_instance_win.h"

#include "platform/system_error.h"
#include "shell/shell_timeouts.h"
#include "shell/transport/hand_over.h"

namespace vessa::win {

namespace {

constexpr wchar_t kMessageClass[] = L"VessaLauncherInstance";
// Marks our WM_COPYDATA among any other program's.
constexpr ULONG_PTR kHandOverTag = 0x56455353;  // "VESS"
constexpr size_t kMaxHandOver = 64 * 1024;

}  // namespace

Result<SingleInstance::Outcome> SingleInstance::claimOrHandOver(const std::wstring& key,
                                                                const std::vector<std::string>& args,
                                                                const std::string& workDir, DWORD timeoutMs) {
  key_ = key;
  // "Local\" keeps it to this user's session: another user's launcher on the same machine is not ours.
  const std::wstring name = L"Local\\" + key;
  mutex_ = CreateMutexW(nullptr, TRUE, name.c_str());
  if (!mutex_) return {{}, wrap("create the instance mutex", platform::lastSystemError())};
  // CreateMutexW returns a valid handle even when the name was taken. Only the last error tells
  // the two cases apart, so no other system call may come in between.
  if (GetLastError() != ERROR_ALREADY_EXISTS) return {Outcome::kFirst, {}};
  // A later start drops its handle, or the mutex name would outlive the first launcher for as long
  // as this process runs.
  CloseHandle(mutex_);
  mutex_ = nullptr;

  const std::string text = transport::encodeHandOver({args, workDir});
  COPYDATASTRUCT cds{};
  cds.dwData = kHandOverTag;
  cds.cbData = static_cast<DWORD>(text.size());
  // lpData only borrows `text`, which has to stay alive and unchanged through each send of the
  // loop.
  cds.lpData = const_cast<char*>(text.data());
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    // The first instance may still be starting: its window comes a moment after its mutex.
    if (HWND first = FindWindowExW(HWND_MESSAGE, nullptr, kMessageClass, key.c_str())) {
      DWORD_PTR answer = 0;
      if (SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG,
                              static_cast<UINT>(shellTimeouts().HandOverMessage.count()), &answer) &&
          answer == 1) {
        return {Outcome::kHandedOver, {}};
      }
    }
    // Checked after the attempt, so even a timeout of 0 tries once.
    if (GetTickCount64() >= deadline) {
      return {{}, Error::New("another launcher is running but did not take the hand-over")};
    }
    Sleep(static_cast<DWORD>(shellTimeouts().HandOverRetry.count()));
  }
}

Error SingleInstance::serve(HINSTANCE instance, LaunchHandler onLaunch, CloseHandler onClose) {
  onLaunch_ = std::move(onLaunch);
  onClose_ = std::move(onClose);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &SingleInstance::proc;
  wc.hInstance = instance;
  wc.lpszClassName = kMessageClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return wrap("register the instance window", platform::lastSystemError());
  }
  // The title is the key, which FindWindowExW matches together with the class; `this` reaches proc
  // through WM_NCCREATE.
  window_ = CreateWindowExW(0, kMessageClass, key_.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  if (!window_) return wrap("create the instance window", platform::lastSystemError());
  return {};
}

SingleInstance::~SingleInstance() {
  if (window_) DestroyWindow(window_);
  if (mutex_) {
    // Only the thread that claimed the mutex can release it.
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
}

LRESULT CALLBACK SingleInstance::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    // WM_NCCREATE still goes on to DefWindowProcW below, whose result lets the creation continue.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  } else if (msg == WM_COPYDATA) {
    auto* self = reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    if (!self || !cds || cds->dwData != kHandOverTag || cds->cbData > kMaxHandOver) return 0;
    // The bytes carry no closing null, so the length comes from cbData.
    auto handOver = transport::decodeHandOver(std::string_view(static_cast<const char*>(cds->lpData), cds->cbData));
    if (handOver.err) return 0;
    if (self->onLaunch_) self->onLaunch_(std::move(handOver.value.args), std::move(handOver.value.workDir));
    return 1;
  } else if (msg == WM_CLOSE) {
    // Not DefWindowProc's DestroyWindow: the launcher ends as through its tray's Quit, window and all.
    auto* self = reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->onClose_) self->onClose_();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace vessa::win
