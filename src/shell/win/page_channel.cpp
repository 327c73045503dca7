#include "shell/win/page_channel.h"

#include "base/json_read.h"
#include "shell/page/page_files.h"

namespace vessa::win {

bool allowNavigation(std::string_view uri) { return page::isSameOrigin(kPageOrigin, uri); }

std::string_view bridgeScript() {
  // Replies and events arrive as the text of one message event: a reply carries the "id" of its call, an
  // event its "event" name. Every handler gets the event's value parsed afresh, so one handler cannot change
  // what the next one sees.
  static constexpr char kScript[] = R"JS((() => {
  "use strict";
  if (window.location.origin !== "https://vessa-launcher.invalid") return;
  if (Object.prototype.hasOwnProperty.call(window, "vessa")) return;
  const port = window.chrome && window.chrome.webview;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const asError = (e) => (e instanceof Error ? e : new Error(typeof e === "string" ? e : String(e)));

  function call(method, ...args) {
    if (typeof method !== "string" || method === "") {
      return Promise.reject(new Error("vessa.call: the operation name must be a non-empty string"));
    }
    if (!port) return Promise.reject(new Error("vessa.call: the launcher bridge is not available"));
    const id = nextId++;
    let text;
    try {
      text = JSON.stringify({ id, method, args });
    } catch (e) {
      return Promise.reject(new Error("vessa.call: arguments of " + method + " are not JSON: " + asError(e).message));
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        port.postMessage(text);
      } catch (e) {
        pending.delete(id);
        reject(asError(e));
      }
    });
  }

  function on(event, handler) {
    if (typeof event !== "string" || typeof handler !== "function") {
      throw new TypeError("vessa.on(event, handler): event must be a string and handler a function");
    }
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  function deliver(name, text) {
    const set = listeners.get(name);
    if (!set || set.size === 0) return;
    for (const entry of [...set]) {
      if (!set.has(entry)) continue;
      try {
        entry.handler(JSON.parse(text).data);
      } catch (e) {
        console.error("vessa: handler for \"" + name + "\" failed:", e);
      }
    }
  }

  if (port) {
    port.addEventListener("message", (e) => {
      if (typeof e.data !== "string") return;
      let m;
      try {
        m = JSON.parse(e.data);
      } catch (err) {
        console.error("vessa: a message from the launcher is not JSON:", err);
        return;
      }
      if (!m || typeof m !== "object") return;
      if (typeof m.event === "string") {
        deliver(m.event, e.data);
        return;
      }
      const waiting = pending.get(m.id);
      if (!waiting) return;
      pending.delete(m.id);
      if (m.ok) waiting.resolve(m.result);
      else waiting.reject(new Error(m.error));
    });
  }

  Object.defineProperty(window, "vessa", { value: Object.freeze({ call, on }), enumerable: true });
})();
)JS";
  return kScript;
}

PageChannel::PageChannel(transport::CallRunner run, ToGui toGui, Post post) : state_(std::make_shared<State>()) {
  state_->run = std::move(run);
  state_->toGui = std::move(toGui);
  state_->post = std::move(post);
}

void PageChannel::documentStarting() { state_->generation.fetch_add(1); }

Error PageChannel::receive(std::string_view source, const std::string* text) {
  // Navigation away from the origin is refused, so this holds unless something slipped past it; a document
  // of any other origin must never reach the operations, nor learn anything from an answer.
  if (!allowNavigation(source)) {
    return Error::New("bridge refused: the document is not the launcher's page (" + std::string(source) + ")");
  }
  if (!text) return Error::New("bridge message is not a JSON text");
  const std::uint64_t generation = state_->generation.load();
  std::weak_ptr<State> weak = state_;
  auto answer = [weak, generation](std::string envelope) {
    auto state = weak.lock();
    if (!state) return;
    state->toGui([weak, generation, envelope = std::move(envelope)] {
      auto state = weak.lock();
      // A document that started meanwhile has no promise waiting for this reply: drop it.
      if (!state || state->generation.load() != generation) return;
      state->post(envelope);
    });
  };
  Error err = transport::answerCallMessage(*text, state_->run, answer);
  if (!err) return {};
  // A message that still names its call gets its promise rejected rather than left waiting for ever.
  Json j = parseJsonOrDiscarded(*text);
  if (j.is_object()) {
    if (auto id = j.find("id"); id != j.end() && id->is_number_integer()) {
      answer(transport::replyEnvelope(id->get<std::int64_t>(), BridgeReply{false, {}, err.text()}));
    }
  }
  return err;
}

void PageChannel::emitEvent(std::string_view name, const std::string& json) {
  std::weak_ptr<State> weak = state_;
  state_->toGui([weak, text = transport::eventEnvelope(name, json)] {
    if (auto state = weak.lock()) state->post(text);
  });
}

}  // namespace vessa::win
