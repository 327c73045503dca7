#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "core/app/bridge.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/page/embedded_files.h"

namespace vessa::gtk {

// The script that reports "first-paint" through the message handler "vessaTrace" once the page has
// painted its content (used by the start-up trace and its benchmark).
std::string_view firstPaintTraceScript();

struct PageViewOptions {
  // Website data (local storage) and cache folders; an empty dataDir keeps website data in memory only.
  std::string dataDir;
  std::string cacheDir;
  // Lets WebKitWebDriver drive this view (tests only).
  bool allowAutomation = false;
  // When set, called on the GUI thread with "first-paint" once the page has painted its content.
  std::function<void(const std::string& mark)> onTrace;
};

// The web view that shows the embedded page and carries the bridge. Lives on the GUI thread; every member
// must be called there.
class PageView {
 public:
  // Runs one bridge call; `done` may be called on any thread, exactly once.
  using CallHandler = std::function<void(const std::string& method, const std::vector<Json>& args,
                                         std::function<void(BridgeReply)> done)>;

  PageView(PageViewOptions options, std::span<const page::EmbeddedFile> files, CallHandler onCall);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* view() const { return view_; }

  // Loads the page's start document.
  void load();
  // Hands one event with its JSON value to the page's listeners.
  void deliverEvent(std::string_view name, const std::string& json);

  // Counts documents loaded so far; a reply started under an older document is dropped.
  std::uint64_t generation() const { return generation_.load(); }

 private:
  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onCallMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self);
  static void onTraceMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

  void serve(WebKitURISchemeRequest* request);
  void handleCall(JSCValue* value, WebKitScriptMessageReply* reply);

  PageViewOptions options_;
  std::span<const page::EmbeddedFile> files_;
  CallHandler onCall_;
  GObjectPtr<WebKitWebsiteDataManager> dataManager_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;  // owned by its GTK container once added; kept alive by our own reference
  std::atomic<std::uint64_t> generation_{0};
  // Cleared when the view goes; replies that arrive later on the GUI thread see it and stop.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vessa::gtk
