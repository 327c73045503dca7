/*
 * Asks the player for a folder through the system's COM dialog and returns its path. COM is
 * entered first and left last; in between the dialog is created, set up, shown and read. Failing
 * to create, show or read it ends in an error naming the step, while the start folder is best
 * effort.
 */
#include "shell/win/folder_picker.h"

#include <shobjidl.h>

#include <cstdio>

#include "platform/win_text.h"

namespace vessa::win {

namespace {

// Releases a COM interface when it goes out of scope.
template <class T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

Error comError(const char* what, HRESULT hr) {
  return Error::New(std::string("folder chooser: ") + what + " failed (0x" + [&] {
    char buf[16];
    // Pads to eight hex digits, so E_FAIL reads 80004005.
    snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(hr));
    return std::string(buf);
  }() + ")");
}

}  // namespace

Result<std::string> pickFolderModal(HWND owner, const std::string& title, const std::string& startIn) {
  // The window thread already joined a single-threaded apartment for the web view; this only makes sure.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // S_FALSE, meaning COM was already joined on this thread, also succeeds and needs its own
  // CoUninitialize; a failed call needs none.
  const bool balance = SUCCEEDED(init);
  struct Uninit {
    bool on;
    ~Uninit() {
      if (on) CoUninitialize();
    }
  } uninit{balance};

  // Declared after `uninit` and so destroyed before it: the dialog must be released while COM is
  // still up.
  ComRef<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.out()));
  if (FAILED(hr)) return {{}, comError("create", hr)};
  FILEOPENDIALOGOPTIONS options = 0;
  if (SUCCEEDED(dialog->GetOptions(&options))) {
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  }
  dialog->SetTitle(platform::widen(title).c_str());
  if (!startIn.empty()) {
    ComRef<IShellItem> start;
    if (SUCCEEDED(SHCreateItemFromParsingName(platform::widenPath(startIn).c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(start.out())))) {
      dialog->SetFolder(start.p);
    }
  }
  hr = dialog->Show(owner);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return {"", {}};
  if (FAILED(hr)) return {{}, comError("show", hr)};
  ComRef<IShellItem> item;
  hr = dialog->GetResult(item.out());
  if (FAILED(hr)) return {{}, comError("read the choice", hr)};
  PWSTR path = nullptr;
  hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr) || !path) return {{}, comError("read the folder's path", hr)};
  std::string folder = platform::narrow(path);
  // The shell allocated the path, so it is freed here once copied.
  CoTaskMemFree(path);
  return {folder, {}};
}

}  // namespace vessa::win
