#pragma once

#include <windows.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "shell/page/embedded_files.h"
#include "shell/transport/call_messages.h"
#include "shell/win/page_channel.h"

namespace vessa::win {

struct WebViewOptions {
  // CreateCoreWebView2EnvironmentWithOptions from the loader (webview_loader.h).
  FARPROC createEnvironment = nullptr;
  // The view's user-data folder (local storage, cache); the launcher's data/webview.
  std::wstring userDataFolder;
  // Context menu, developer tools and the browser's own keys (reload, find, print): debug builds only.
  bool developerTools = false;
};

// The WebView2 view that fills the launcher's window, shows the embedded page on its private origin and
// carries the bridge. Created and used on the window's thread; emitEvent may be called from any thread.
// The view is created asynchronously: until it exists, events are dropped, as for a page still loading.
class WebView {
 public:
  using ErrorHandler = std::function<void(const std::string& what, HRESULT hr)>;

  WebView(HWND parent, WebViewOptions options, std::span<const page::EmbeddedFile> files, transport::CallRunner run,
          ErrorHandler onError);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Starts creating the view; the page loads once it exists. False when the creation could not even start
  // (onError has been told).
  bool start();
  // The parent's client area changed size (a move to a monitor of another scale) or place.
  void fitToParent();
  void parentMoved();
  // Hands one event with its JSON value to the page's listeners.
  void emitEvent(std::string_view name, const std::string& json) { channel_.emitEvent(name, json); }

 private:
  // The view exists: settings, the bridge script, the page's requests, the navigation rules, the messages.
  void setUp();
  // The steps of setUp, in order.
  void applySettings();
  void serveThePage();
  void keepToTheOrigin();
  void connectTheChannel();
  void reloadAfterACrash();

  struct Com;  // the WebView2 objects, kept out of this header
  HWND parent_;
  WebViewOptions options_;
  std::span<const page::EmbeddedFile> files_;
  ErrorHandler onError_;
  PageChannel channel_;
  Com* com_;
};

}  // namespace vessa::win
