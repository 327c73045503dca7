/*
 * Decides whether the page can be shown: loads WebView2Loader.dll by full path from the running
 * program's folder, looks up two of its functions and asks one of them for the runtime's version.
 * The first step that fails records which piece is missing, together with its error, and ends the
 * check, so the loader is tested before the runtime. The player's message is then chosen by the
 * missing piece and carries the recorded error as its details.
 */
#include "shell/win/webview_loader.h"

#include <objbase.h>

#include <cstdio>

#include "platform/system_error.h"
#include "platform/win_text.h"

namespace vessa::win {

namespace {

using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browserFolder, LPWSTR* version);

std::wstring ownFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A path that does not fit is cut and reported with the buffer's full size, so only a smaller
    // count means a whole path. Otherwise the buffer doubles, from 260 to 520 characters and so
    // on.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::string hresultText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

}  // namespace

WebViewCheck checkWebView() {
  WebViewCheck check;
  const std::wstring path = ownFolder() + L"\\WebView2Loader.dll";
  // A full path, so no other folder on the search path can supply a DLL of that name.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    check.missing = WebViewMissing::kLoader;
    check.err = wrap("load " + platform::narrow(path), platform::lastSystemError());
    return check;
  }
  check.loader.module = module;
  check.loader.createEnvironment = GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions");
  auto getVersion = reinterpret_cast<GetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  // A DLL of the right name without both functions counts as a missing loader, so the player is
  // told to unpack the launcher again, not to install the runtime.
  if (!check.loader.createEnvironment || !getVersion) {
    check.missing = WebViewMissing::kLoader;
    check.err = Error::New(platform::narrow(path) + " is not the web view loader (its functions are missing)");
    return check;
  }
  LPWSTR version = nullptr;
  const HRESULT hr = getVersion(nullptr, &version);
  if (FAILED(hr) || !version) {
    check.missing = WebViewMissing::kRuntime;
    check.err =
        Error::New(FAILED(hr) ? "the web view runtime is not installed (loader answered " + hresultText(hr) + ")"
                              : "the web view runtime is not installed");
    if (version) CoTaskMemFree(version);
    return check;
  }
  check.loader.runtimeVersion = platform::narrow(version);
  // The loader allocates the string with COM's task allocator, so it is freed with the matching
  // call once the text is copied.
  CoTaskMemFree(version);
  return check;
}

std::string missingWebViewText(const WebViewCheck& check) {
  std::string text;
  if (check.missing == WebViewMissing::kLoader) {
    text =
        "Vessa Launcher cannot show its window: the file WebView2Loader.dll is missing or damaged in the "
        "launcher's folder.\n\nReinstall Vessa Launcher (unpack the whole launcher folder again), then start it "
        "again.";
  } else {
    text =
        "Vessa Launcher cannot show its window: the web view runtime (Microsoft Edge WebView2 Runtime) is "
        "missing on this computer.\n\nInstall the Evergreen WebView2 Runtime from Microsoft "
        "(https://go.microsoft.com/fwlink/p/?LinkId=2124703), then start Vessa Launcher again.";
  }
  if (check.err) text += "\n\nDetails: " + check.err.text();
  return text;
}

}  // namespace vessa::win
