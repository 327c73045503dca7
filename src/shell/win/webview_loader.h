#pragma once

#include <windows.h>

#include <string>

#include "base/errors.h"

namespace vessa::win {

// What the launcher needs to show its page: WebView2Loader.dll beside the program, and the web view runtime
// installed on the machine. The loader is loaded at run time, so a missing piece is an error to show the
// player, never a program that fails to start.
struct WebViewLoader {
  HMODULE module = nullptr;
  FARPROC createEnvironment = nullptr;  // CreateCoreWebView2EnvironmentWithOptions
  std::string runtimeVersion;           // the installed runtime's version
};

// Which of the two is missing, for the player's message.
enum class WebViewMissing { kNothing, kLoader, kRuntime };

struct WebViewCheck {
  WebViewLoader loader;
  WebViewMissing missing = WebViewMissing::kNothing;
  Error err;  // what the loader or the system said
};

// Loads the loader from the program's own folder (never from the search path) and asks it for the runtime.
WebViewCheck checkWebView();

// The text of the message box for a missing piece.
std::string missingWebViewText(const WebViewCheck& check);

}  // namespace vessa::win
