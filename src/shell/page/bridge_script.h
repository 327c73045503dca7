#pragma once

#include <string>
#include <string_view>

// The script that gives the page window.vessa. Both desktop shells run the same script
// (bridge_script.js, carried inside the program); only how its messages travel differs between them.
namespace vessa::page {

// How the page's messages travel in one shell's web view.
enum class BridgeMessages {
  // WebKit's script message handler "vessa" takes the calls and its promise is the reply; the shell hands
  // events to window.__vessaDeliver(name, dataText).
  kHandler,
  // One web message channel (window.chrome.webview) carries calls, replies and events alike.
  kChannel,
};

struct BridgeTransport {
  BridgeMessages messages = BridgeMessages::kHandler;
  // Only a document of this origin gets window.vessa; empty when the shell injects the script into the
  // page's own documents alone.
  std::string_view origin;
};

// The whole script to run in a document before its own scripts.
std::string bridgeScript(const BridgeTransport& transport);

}  // namespace vessa::page
