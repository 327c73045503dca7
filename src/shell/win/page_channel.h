#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "shell/transport/call_messages.h"

// The Win32 side of the page's transport, kept free of Windows headers so its rules run in the Linux tests
// as well: the page's origin, which navigations the view allows, and the one message channel of WebView2
// (PostWebMessageAsString / WebMessageReceived) that carries calls, replies and events alike. The view
// itself (web_view_win.cpp) only moves texts between WebView2 and this class.
namespace vessa::win {

// The page's origin. WebView2 answers requests under it from WebResourceRequested, so they never reach a
// network: the top-level domain "invalid" is reserved and no name under it can ever resolve, and https makes
// the page a secure context whose local storage persists in the view's user-data folder.
inline constexpr char kPageOrigin[] = "https://vessa-launcher.invalid";
inline constexpr char kPageStartUri[] = "https://vessa-launcher.invalid/index.html";
// The request filter that routes every request of the origin to the embedded page.
inline constexpr char kPageRequestFilter[] = "https://vessa-launcher.invalid/*";

// True when the view may go to `uri`: only documents of the page's own origin ever load, in the top frame
// and in every other frame.
bool allowNavigation(std::string_view uri);

// The script run in every document before its own (AddScriptToExecuteOnDocumentCreated): it defines
// window.vessa with call(name, ...args) -> Promise and on(event, handler) -> unsubscribe on top of
// window.chrome.webview, in the page's origin only.
std::string_view bridgeScript();

// One view's message channel. Replies may finish on any thread; everything that touches the view goes
// through `toGui` and runs there. Calls answered after the view started another document are dropped, since
// the new document's calls reuse the old ids.
class PageChannel {
 public:
  // Runs `task` on the view's thread.
  using ToGui = std::function<void(std::function<void()> task)>;
  // Hands one message text to the page (on the view's thread).
  using Post = std::function<void(const std::string& text)>;

  PageChannel(transport::CallRunner run, ToGui toGui, Post post);

  // A navigation to a new document has started (view's thread).
  void documentStarting();
  // One web message from the view (view's thread): `source` is the address of the document that sent it
  // and `text` its string, or null when it was not a string. A call from the page's origin is run and
  // answered; anything else is refused and returned as the error, with an error reply when the message
  // still names the call it belongs to.
  [[nodiscard]] Error receive(std::string_view source, const std::string* text);
  // Hands one event to the page's listeners (any thread).
  void emitEvent(std::string_view name, const std::string& json);

 private:
  struct State {
    transport::CallRunner run;
    ToGui toGui;
    Post post;
    std::atomic<std::uint64_t> generation{0};
  };
  // Shared with replies still running, which may outlive the channel.
  std::shared_ptr<State> state_;
};

}  // namespace vessa::win
