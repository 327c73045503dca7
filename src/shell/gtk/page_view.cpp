/*
 * Shows the embedded page in a WebKitGTK view and carries calls, replies and events between it and
 * the application. The constructor builds the data manager, the context, the content manager and
 * then the view, each needed by what follows; load() comes after that. Page files are answered by
 * serve(), while a page message goes through handleCall() to the owner's handler, and its reply
 * comes back by way of dispatchToGui. Two pieces of state guard late replies: `alive_` tells
 * whether the view still exists, and `generation_` whether the document that asked is still the
 * current one.
 */
#include "shell/gtk/page_view.h"

#include <cstdio>
#include <memory>

#include "shell/gtk/bridge_transport.h"
#include "shell/gtk/gui_dispatch.h"
#include "shell/gtk/page_origin.h"
#include "shell/transport/call_messages.h"

namespace vessa::gtk {

namespace {

// The same name is spelled out in kTraceScript and in the signal detail "vessaTrace"; all three
// must change together or the marks no longer arrive.
constexpr char kTraceHandlerName[] = "vessaTrace";

// Reports once the page has put content on screen: the first frame after the root element (or, for a page
// without one, the body) has children, two animation frames later so that frame has been painted.
constexpr char kTraceScript[] = R"JS((() => {
  const post = (mark) => window.webkit.messageHandlers.vessaTrace.postMessage(mark);
  const hasContent = () => {
    const root = document.getElementById("root");
    return root ? root.childElementCount > 0 : !!document.body && document.body.childElementCount > 0;
  };
  const wait = () => (hasContent() ? requestAnimationFrame(() => requestAnimationFrame(() => post("first-paint")))
                                   : requestAnimationFrame(wait));
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", wait, { once: true });
  else wait();
})();
)JS";

// What a pending reply needs on its way back to the GUI thread.
struct PendingReply {
  // Takes references of its own, because the reply is answered after the signal handler that
  // received it has returned.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::uint64_t gen, std::int64_t callId)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))), generation(gen), id(callId) {}
  // The reply is not a GObject, so it needs its own unref call; the context is released by its
  // GObjectPtr.
  ~PendingReply() { webkit_script_message_reply_unref(reply); }
  // A copy would release the same reply reference twice.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
  // The value of `generation_` when the call arrived, compared again just before the reply is
  // delivered.
  std::uint64_t generation;
  std::int64_t id;
};

}  // namespace

std::string_view firstPaintTraceScript() { return kTraceScript; }

PageView::PageView(PageViewOptions options, std::span<const page::EmbeddedFile> files, CallHandler onCall)
    : options_(std::move(options)), files_(files), onCall_(std::move(onCall)) {
  // With an empty dataDir the cacheDir is not used either.
  if (options_.dataDir.empty()) {
    dataManager_.reset(webkit_website_data_manager_new_ephemeral());
  } else {
    dataManager_.reset(webkit_website_data_manager_new("base-data-directory", options_.dataDir.c_str(),
                                                       "base-cache-directory", options_.cacheDir.c_str(), nullptr));
  }
  // The data manager can only be given to a context at creation, so it has to exist first.
  context_.reset(webkit_web_context_new_with_website_data_manager(dataManager_.get()));
  webkit_web_context_register_uri_scheme(context_.get(), kPageScheme, &PageView::onSchemeRequest, this, nullptr);
  // Secure, so the page is a secure context; deliberately not "local", which breaks module scripts.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_.get()),
                                                        kPageScheme);
  if (options_.allowAutomation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(&PageView::onAutomationStarted), this);
  }

  content_.reset(webkit_user_content_manager_new());
  // Only the page's own documents get window.vessa; other frames never see it.
  const std::string allow = std::string(kPageOrigin) + "/*";
  const char* allowList[] = {allow.c_str(), nullptr};
  const std::string script(bridgeScript());
  // Injected at document start, so the bridge is in place before the page's own scripts run.
  WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  webkit_user_content_manager_add_script(content_.get(), bridge);
  // The content manager keeps its own reference, so ours can go.
  webkit_user_script_unref(bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kBridgeHandlerName, nullptr);
  // The part after "::" is the message handler's name, so this literal and kBridgeHandlerName must
  // stay equal.
  g_signal_connect(content_.get(), "script-message-with-reply-received::vessa", G_CALLBACK(&PageView::onCallMessage),
                   this);
  // Without a trace callback neither the script nor its handler is installed, and an ordinary
  // start does no tracing work in the page.
  if (options_.onTrace) {
    WebKitUserScript* trace = webkit_user_script_new(kTraceScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
    webkit_user_content_manager_add_script(content_.get(), trace);
    webkit_user_script_unref(trace);
    webkit_user_content_manager_register_script_message_handler(content_.get(), kTraceHandlerName);
    g_signal_connect(content_.get(), "script-message-received::vessaTrace", G_CALLBACK(&PageView::onTraceMessage),
                     this);
  }

  // The context, the content manager and the automation flag can only be set while the view is
  // being constructed, hence g_object_new with properties.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                       content_.get(), "is-controlled-by-automation",
                                       options_.allowAutomation ? TRUE : FALSE, nullptr));
  // A new widget starts with a floating reference. Sinking it makes that one ours, so a container
  // that adds the view later takes a second one.
  g_object_ref_sink(view_);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, options_.allowAutomation ? TRUE : FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.allowAutomation ? TRUE : FALSE);

  // The same black as the launcher window, so no white area flashes up before the page paints.
  const GdkRGBA black{0, 0, 0, 1};
  webkit_web_view_set_background_color(view_, &black);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&PageView::onDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&PageView::onLoadChanged), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&PageView::onWebProcessTerminated), this);
}

PageView::~PageView() {
  *alive_ = false;
  // The handlers hold a bare `this`, and GTK or WebKit may keep these objects beyond our
  // references, so they are disconnected before anything is released.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  g_signal_handlers_disconnect_by_data(context_.get(), this);
  // Bumped so a reply still in flight finds its document gone.
  generation_.fetch_add(1);
  g_object_unref(view_);
}

void PageView::load() { webkit_web_view_load_uri(view_, kPageStartUri); }

void PageView::deliverEvent(std::string_view name, const std::string& json) {
  // Name and JSON travel as named arguments, which the script body sees as variables. Neither is
  // pasted into source text, so quotes or line breaks in them need no escaping.
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  // A string_view need not end in a null character, which the "s" format requires.
  const std::string n(name);
  g_variant_dict_insert(&dict, "name", "s", n.c_str());
  g_variant_dict_insert(&dict, "data", "s", json.c_str());
  const std::string_view body = eventDeliveryBody();
  // A page that is not ready for events yet (or not ours) makes the call fail; nothing to do about it.
  webkit_web_view_call_async_javascript_function(view_, body.data(), static_cast<gssize>(body.size()),
                                                 g_variant_dict_end(&dict), nullptr, kPageOrigin, nullptr, nullptr,
                                                 nullptr);
}

// ---- the embedded page ----

void PageView::onSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<PageView*>(self)->serve(request);
}

void PageView::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<page::EmbeddedFile> file;
  // A missing address counts as foreign, and the file lookup is only reached for the page's own
  // origin.
  if (isPageOrigin(uri ? uri : "")) file = page::findPageFile(files_, path ? path : "");
  if (!file) {
    GErrorPtr err(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the launcher's page: %s", uri));
    webkit_uri_scheme_request_finish_error(request, err.get());
    // A request is finished once, either with this error or with the response below.
    return;
  }
  // The bytes live in the program for its whole life: the stream borrows them.
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(file->data.data(), static_cast<gssize>(file->data.size()), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file->data.size())));
  const std::string type = page::contentTypeFor(file->path, file->data);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- the bridge ----

gboolean PageView::onCallMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self) {
  static_cast<PageView*>(self)->handleCall(value, reply);
  // TRUE marks the message as taken, even though its reply is usually sent later.
  return TRUE;
}

void PageView::handleCall(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Navigation away from the page's origin is refused, so this holds unless something slipped past it;
  // a document of any other origin must never reach the operations.
  const char* current = webkit_web_view_get_uri(view_);
  // The checks run from origin to type to parsing, and each failure rejects the page's promise at
  // once, without reaching `onCall_`.
  if (!isPageOrigin(current ? current : "")) {
    webkit_script_message_reply_return_error_message(reply, "bridge refused: the document is not the launcher's page");
    return;
  }
  // The conversion below would turn any value into text, 42 into "42" for instance, so other types
  // are turned away first.
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "bridge message is not a JSON text");
    return;
  }
  std::unique_ptr<char, GFreeDeleter> text(jsc_value_to_string(value));
  auto message = transport::parseCallMessage(text.get());
  if (message.err) {
    webkit_script_message_reply_return_error_message(reply, message.err.text().c_str());
    return;
  }
  // Shared because std::function needs copyable captures and PendingReply cannot be copied. The
  // generation is read now: a call that arrives at 3 and is answered after a reload has made it 4
  // is dropped.
  auto pending =
      std::make_shared<PendingReply>(reply, jsc_value_get_context(value), generation_.load(), message.value.id);
  // The pending reply moves with the outcome onto the GUI thread, so its last reference drops there.
  onCall_(message.value.method, message.value.args, [this, alive = alive_, pending](BridgeReply r) mutable {
    // This may run on any thread, so it uses only the stored id and touches neither WebKit objects
    // nor members of the view.
    std::string envelope = transport::replyEnvelope(pending->id, r);
    // `this` may be gone by the time this runs, so `*alive` has to be tested before `generation_`
    // is read.
    dispatchToGui([this, alive = std::move(alive), pending = std::move(pending), envelope = std::move(envelope)] {
      // A page that reloaded meanwhile has no promise waiting for this reply: drop it.
      if (!*alive || pending->generation != generation_.load()) return;
      GObjectPtr<JSCValue> v(jsc_value_new_string(pending->context.get(), envelope.c_str()));
      webkit_script_message_reply_return_value(pending->reply, v.get());
    });
  });
}

// ---- navigation ----

gboolean PageView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Every frame stays on the page's origin, so no other origin ever runs in this view.
      if (isPageOrigin(uri ? uri : ""))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // New windows are refused for every address, the page's own included.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // FALSE leaves the remaining decisions, such as those about responses, to WebKit's default
    // handling.
    default:
      return FALSE;
  }
}

void PageView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Counted when a load starts, not when it finishes, so replies to the old document stop as soon
  // as it is being replaced. The first load moves the count from 0 to 1.
  if (event == WEBKIT_LOAD_STARTED) static_cast<PageView*>(self)->generation_.fetch_add(1);
}

void PageView::onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // The program itself asked for this end, and loading again would undo it.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  std::fprintf(stderr, "vessa-launcher: the page's web process ended (%d); loading the page again\n",
               static_cast<int>(reason));
  // The new load also raises `generation_` through onLoadChanged, so replies owed to the dead
  // process are dropped.
  webkit_web_view_load_uri(view, kPageStartUri);
}

void PageView::onTraceMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* pv = static_cast<PageView*>(self);
  // WebKit returns a newly allocated string, which the unique_ptr frees.
  std::unique_ptr<char, GFreeDeleter> mark(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
  if (pv->options_.onTrace) pv->options_.onTrace(mark.get());
}

// ---- automation (tests only) ----

void PageView::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vessa-launcher");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Automation is handed the existing view instead of a new one, which works because the
  // constructor marked it as controlled by automation.
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer pv) -> WebKitWebView* {
                     return static_cast<PageView*>(pv)->view();
                   }),
                   self);
}

}  // namespace vessa::gtk
