#include "shell/gtk/bridge_transport.h"

namespace vessa::gtk {

std::string_view bridgeScript() {
  // Replies come back through the promise of postMessage (the handler answers it directly); events come
  // through __vessaDeliver, which the shell calls with the JSON text as an argument. Every delivery
  // parses the text afresh, so one handler cannot change what the next one sees.
  static constexpr char kScript[] = R"JS((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "vessa")) return;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vessa;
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
    return port.postMessage(text).then(
      (replyText) => {
        const reply = JSON.parse(replyText);
        if (reply.id !== id) throw new Error("vessa.call: reply " + reply.id + " does not answer call " + id);
        if (reply.ok) return reply.result;
        throw new Error(reply.error);
      },
      (e) => {
        throw asError(e);
      },
    );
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

  function deliver(name, data) {
    const set = listeners.get(name);
    if (!set || set.size === 0) return;
    for (const entry of [...set]) {
      if (!set.has(entry)) continue;
      try {
        entry.handler(JSON.parse(data));
      } catch (e) {
        console.error("vessa: handler for \"" + name + "\" failed:", e);
      }
    }
  }

  Object.defineProperty(window, "vessa", { value: Object.freeze({ call, on }), enumerable: true });
  Object.defineProperty(window, "__vessaDeliver", { value: deliver });
})();
)JS";
  return kScript;
}

std::string_view eventDeliveryBody() { return "window.__vessaDeliver(name, data);"; }

}  // namespace vessa::gtk
