#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"

namespace vessa::win {

// One launcher per user session: the first start owns the named mutex "Local\KEY" and a hidden message
// window titled KEY; a later start finds the mutex taken, hands its arguments and working folder to that
// window with WM_COPYDATA and ends. The setup program ends a running launcher before it replaces its files by
// sending that window WM_CLOSE.
class SingleInstance {
 public:
  // Called on the GUI thread for each later start.
  using LaunchHandler = std::function<void(std::vector<std::string> args, std::string workDir)>;
  // Called on the GUI thread when another program asks the launcher to end.
  using CloseHandler = std::function<void()>;

  enum class Outcome { kFirst, kHandedOver };

  // Claims the instance, or hands the command line to the running one (waiting up to `timeoutMs` for its
  // window to appear while it is still starting).
  [[nodiscard]] Result<Outcome> claimOrHandOver(const std::wstring& key, const std::vector<std::string>& args,
                                                const std::string& workDir, DWORD timeoutMs);
  // The first instance: creates the message window that receives later starts. Call on the GUI thread.
  [[nodiscard]] Error serve(HINSTANCE instance, LaunchHandler onLaunch, CloseHandler onClose = {});

  ~SingleInstance();

 private:
  static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);

  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  std::wstring key_;
  LaunchHandler onLaunch_;
  CloseHandler onClose_;
};

}  // namespace vessa::win
