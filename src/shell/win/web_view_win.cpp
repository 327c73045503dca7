/*
 * Hosts the launcher's page in a WebView2 control inside a parent window. start only asks for the
 * environment; its completion asks for the controller, whose completion stores the view and runs
 * setUp, which registers the handlers and then navigates. From there requests for the page are
 * answered from the embedded files, and messages pass through channel_ in both directions. The
 * objects in com_ stay empty until those completions fill them. Failures after start has returned
 * reach the owner through onError_.
 */
#include "shell/win/web_view_win.h"

#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "platform/win_text.h"
#include "shell/page/page_files.h"
#include "shell/win/win_window.h"

namespace vessa::win {

namespace {

// Owns one COM reference.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  // A copy would need an AddRef of its own; without one, two owners would release the same
  // reference. Ownership can therefore only be moved.
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  // Takes over a reference the caller already holds.
  static ComPtr adopt(T* p) {
    // No AddRef here: the count the caller holds becomes this object's and is given back once by
    // reset.
    ComPtr c;
    c.p_ = p;
    return c;
  }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held and lends the slot.
  T** put() {
    // The callee overwrites the slot without looking at it, so a reference still held there would
    // be leaked.
    reset();
    return &p_;
  }
  // Another interface of the same object, or empty when it has none (an older runtime).
  template <typename U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> out;
    if (p_) (void)p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A string the runtime allocated for us.
struct CoString {
  LPWSTR p = nullptr;
  // CoTaskMemFree accepts null, so a getter that failed and left `p` unset needs no special case.
  ~CoString() { CoTaskMemFree(p); }
  std::string utf8() const { return p ? platform::narrow(p) : std::string(); }
};

// A completion or event handler object around a function: the runtime holds it by reference count and
// calls Invoke on the window's thread. The signature is taken from the interface's own Invoke.
template <typename Interface, const IID& kIid, typename Invoke>
class Handler;
// Takes the parameter list out of the type of a pointer to Invoke. For the controller's completion
// handler Args becomes HRESULT and ICoreWebView2Controller*, so fn_ takes those two and returns an
// HRESULT.
template <typename Interface, const IID& kIid, typename C, typename... Args>
class Handler<Interface, kIid, HRESULT (C::*)(Args...)> final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  // Starts at 1 for the creator's own reference, which makeHandler passes to adopt. Starting from
  // 0, the first matched AddRef and Release would delete the object while its creator still used
  // it.
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};

// The creator's reference ends with the returned ComPtr. The runtime adds its own when it takes
// the handler, so a local ComPtr is enough where handlers are registered.
template <typename Interface, const IID& kIid, typename Fn>
ComPtr<Interface> makeHandler(Fn fn) {
  return ComPtr<Interface>::adopt(new Handler<Interface, kIid, decltype(&Interface::Invoke)>(std::move(fn)));
}

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browserFolder, PCWSTR userDataFolder,
                                                     ICoreWebView2EnvironmentOptions* options,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace

struct WebView::Com {
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
};

WebView::WebView(HWND parent, WebViewOptions options, std::span<const page::EmbeddedFile> files,
                 transport::CallRunner run, ErrorHandler onError)
    : parent_(parent),
      options_(std::move(options)),
      files_(files),
      onError_(std::move(onError)),
      channel_(
          std::move(run), [parent](std::function<void()> task) { dispatchToWindow(parent, std::move(task)); },
          [this](const std::string& text) {
            // Until the controller's completion has filled com_ there is no page to post to, and
            // the text is dropped.
            if (com_->view) (void)com_->view->PostWebMessageAsString(platform::widen(text).c_str());
          }),
      com_(new Com()) {}

WebView::~WebView() {
  // Close ends the view explicitly, before the references in com_ are released.
  if (com_->controller) (void)com_->controller->Close();
  delete com_;
}

// True means only that creation has begun. The view exists once both completions have run from
// this thread's message loop, and until then a failure comes through onError_.
bool WebView::start() {
  auto create = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(options_.createEnvironment));
  if (!create) {
    onError_("start the web view: the loader has no CreateCoreWebView2EnvironmentWithOptions", E_POINTER);
    return false;
  }
  auto environmentDone = makeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
        if (FAILED(hr) || !environment) {
          // A success code with a null pointer would read as no error, so that case is reported as
          // E_FAIL.
          onError_("create the web view environment", FAILED(hr) ? hr : E_FAIL);
          return S_OK;
        }
        // The argument is only lent for the length of the call, while adopt takes over a
        // reference, so one is added first.
        environment->AddRef();
        com_->environment = ComPtr<ICoreWebView2Environment>::adopt(environment);
        auto controllerDone = makeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [this](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
              if (FAILED(hr) || !controller) {
                onError_("create the web view", FAILED(hr) ? hr : E_FAIL);
                return S_OK;
              }
              controller->AddRef();
              com_->controller = ComPtr<ICoreWebView2Controller>::adopt(controller);
              if (FAILED(hr = controller->get_CoreWebView2(com_->view.put())) || !com_->view) {
                onError_("reach the web view", FAILED(hr) ? hr : E_FAIL);
                return S_OK;
              }
              setUp();
              return S_OK;
            });
        if (HRESULT hr2 = environment->CreateCoreWebView2Controller(parent_, controllerDone.get()); FAILED(hr2)) {
          onError_("create the web view", hr2);
        }
        return S_OK;
      });
  // An empty option becomes null, which lets WebView2 choose its default user-data folder.
  const wchar_t* dataFolder = options_.userDataFolder.empty() ? nullptr : options_.userDataFolder.c_str();
  if (HRESULT hr = create(nullptr, dataFolder, nullptr, environmentDone.get()); FAILED(hr)) {
    onError_("create the web view environment", hr);
    return false;
  }
  return true;
}

void WebView::setUp() {
  fitToParent();
  // Black behind the page while it loads, like the window.
  if (auto controller2 = com_->controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
    (void)controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 0, 0, 0});
  }
  applySettings();
  // window.vessa, before any script of the page runs.
  (void)com_->view->AddScriptToExecuteOnDocumentCreated(platform::widen(std::string(bridgeScript())).c_str(), nullptr);
  serveThePage();
  keepToTheOrigin();
  connectTheChannel();
  reloadAfterACrash();
  // Comes last: the request filter and the handlers above have to be registered before the first
  // request for the page, which no server would answer.
  if (HRESULT hr = com_->view->Navigate(platform::widen(kPageStartUri).c_str()); FAILED(hr)) {
    onError_("load the page", hr);
  }
}

void WebView::applySettings() {
  ICoreWebView2* view = com_->view.get();
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
    const BOOL tools = options_.developerTools ? TRUE : FALSE;
    (void)settings->put_AreDefaultContextMenusEnabled(tools);
    (void)settings->put_AreDevToolsEnabled(tools);
    (void)settings->put_IsStatusBarEnabled(FALSE);
    // The window has a fixed size and so has the page.
    (void)settings->put_IsZoomControlEnabled(FALSE);
    (void)settings->put_IsWebMessageEnabled(TRUE);
    // On a runtime without ICoreWebView2Settings3 the browser's shortcut keys keep their default,
    // whatever developerTools says.
    if (auto settings3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
      (void)settings3->put_AreBrowserAcceleratorKeysEnabled(tools);
    }
  }
}

void WebView::serveThePage() {
  ICoreWebView2* view = com_->view.get();
  // Every request of the page's origin is answered from memory; nothing of it reaches a network.
  const std::wstring filter = platform::widen(kPageRequestFilter);
  (void)view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  EventRegistrationToken token{};
  auto onRequest =
      makeHandler<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            ComPtr<ICoreWebView2WebResourceRequest> request;
            CoString uri;
            // With no address there is nothing to look up, so the event ends with no response set.
            if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&uri.p))) return S_OK;
            const page::PageResponse answer = page::answerPageRequest(files_, kPageOrigin, uri.utf8());
            // The stream holds its own copy of the bytes.
            ComPtr<IStream> body = ComPtr<IStream>::adopt(SHCreateMemStream(
                reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
            std::wstring headers;
            if (!answer.contentType.empty()) headers = L"Content-Type: " + platform::widen(answer.contentType);
            ComPtr<ICoreWebView2WebResourceResponse> response;
            if (SUCCEEDED(com_->environment->CreateWebResourceResponse(body.get(), answer.status,
                                                                       platform::widen(answer.reason).c_str(),
                                                                       headers.c_str(), response.put()))) {
              (void)args->put_Response(response.get());
            }
            return S_OK;
          });
  (void)view->add_WebResourceRequested(onRequest.get(), &token);
}

void WebView::keepToTheOrigin() {
  ICoreWebView2* view = com_->view.get();
  // A token serves to remove a handler later. These handlers stay for the life of the view, so one
  // variable can be reused by each registration and its value ignored.
  EventRegistrationToken token{};
  // The view never leaves its origin: links, redirects and scripts that would go elsewhere are stopped,
  // in the top frame and in every other frame.
  auto onNavigation =
      makeHandler<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>(
          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            CoString uri;
            // A navigation whose address cannot be read is cancelled as well: what cannot be
            // checked does not load.
            if (FAILED(args->get_Uri(&uri.p)) || !allowNavigation(uri.utf8())) (void)args->put_Cancel(TRUE);
            return S_OK;
          });
  (void)view->add_NavigationStarting(onNavigation.get(), &token);
  (void)view->add_FrameNavigationStarting(onNavigation.get(), &token);
  // No new windows: window.open and target=_blank links do nothing.
  auto onNewWindow =
      makeHandler<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            (void)args->put_Handled(TRUE);
            return S_OK;
          });
  (void)view->add_NewWindowRequested(onNewWindow.get(), &token);
}

void WebView::connectTheChannel() {
  ICoreWebView2* view = com_->view.get();
  EventRegistrationToken token{};
  // A new document (not a change of the route inside one): replies meant for the old one are dropped.
  auto onContent = makeHandler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
        // Each document numbers its calls anew, so a late reply to the old call 3 would settle the
        // new call 3; raising the generation makes the channel drop it.
        channel_.documentStarting();
        return S_OK;
      });
  (void)view->add_ContentLoading(onContent.get(), &token);

  auto onMessage =
      makeHandler<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            CoString source;
            (void)args->get_Source(&source.p);
            CoString text;
            std::string message;
            // TryGetWebMessageAsString fails when the page posted something other than a string,
            // say an object. receive then gets null and refuses the message, after checking the
            // source.
            const bool isText = SUCCEEDED(args->TryGetWebMessageAsString(&text.p)) && text.p;
            if (isText) message = text.utf8();
            if (Error err = channel_.receive(source.utf8(), isText ? &message : nullptr)) {
              std::fprintf(stderr, "vessa-launcher: %s\n", err.text().c_str());
            }
            return S_OK;
          });
  (void)view->add_WebMessageReceived(onMessage.get(), &token);
}

void WebView::reloadAfterACrash() {
  ICoreWebView2* view = com_->view.get();
  EventRegistrationToken token{};
  // The page's process ended (a crash, or the system reclaimed it): the page loads again.
  auto onFailed = makeHandler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
      [this](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
        // Kinds not named below, such as a failed GPU process, get no action here; WebView2 starts
        // its helper processes again by itself.
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        (void)args->get_ProcessFailedKind(&kind);
        // With the browser process gone the control itself is dead and Navigate could not revive
        // it, so the owner is told instead.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
          onError_("keep the web view running: its browser process ended", E_FAIL);
        } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                   kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
          std::fprintf(stderr, "vessa-launcher: the page's process ended (%d); loading the page again\n",
                       static_cast<int>(kind));
          (void)sender->Navigate(platform::widen(kPageStartUri).c_str());
        }
        return S_OK;
      });
  (void)view->add_ProcessFailed(onFailed.get(), &token);
}

void WebView::fitToParent() {
  // The parent can change size before the controller exists. Nothing is lost, as setUp calls this
  // again once it does.
  if (!com_->controller) return;
  RECT bounds{};
  // A client rectangle starts at 0, 0, which suits put_Bounds: a client area of 1280 by 720 gives
  // the bounds 0, 0, 1280, 720.
  GetClientRect(parent_, &bounds);
  (void)com_->controller->put_Bounds(bounds);
}

void WebView::parentMoved() {
  // WebView2 does not notice by itself that the parent moved, and would go on placing its popups
  // and dialogs by the old screen position.
  if (com_->controller) (void)com_->controller->NotifyParentWindowPositionChanged();
}

}  // namespace vessa::win
