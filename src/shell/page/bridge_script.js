// The page's bridge, run in every document before the page's own scripts: it defines window.vessa with
// call(name, ...args) -> Promise and on(event, handler) -> unsubscribe. Each shell runs this function with
// its transport (shell/page/bridge_script.h):
//   origin    only a document of this origin gets the bridge; null when the shell injects it there alone
//   messages  "handler": calls go to the WebKit script message handler "vessa", whose promise is the reply;
//             events come through window.__vessaDeliver(name, dataText)
//             "channel": the one web message channel (window.chrome.webview) carries calls out, and replies
//             (with the "id" of their call) and events (with their "event" name) in
// Every handler gets the event's value parsed afresh, so one handler cannot change what the next one sees.
(transport) => {
  'use strict';
  if (transport.origin && window.location.origin !== transport.origin) return;
  if (Object.prototype.hasOwnProperty.call(window, 'vessa')) return;
  const overChannel = transport.messages === 'channel';
  const port = overChannel ? window.chrome && window.chrome.webview :
                             window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vessa;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const asError = (e) => (e instanceof Error ? e : new Error(typeof e === 'string' ? e : String(e)));

  // The handler answers the message itself: its promise settles with the reply's text.
  function sendToHandler(id, text) {
    return port.postMessage(text).then(
        (replyText) => {
          const reply = JSON.parse(replyText);
          if (reply.id !== id) throw new Error('vessa.call: reply ' + reply.id + ' does not answer call ' + id);
          if (reply.ok) return reply.result;
          throw new Error(reply.error);
        },
        (e) => {
          throw asError(e);
        },
    );
  }

  // The reply comes later as a message of its own, matched to its call by id.
  function sendOnChannel(id, text) {
    return new Promise((resolve, reject) => {
      pending.set(id, {resolve, reject});
      try {
        port.postMessage(text);
      } catch (e) {
        pending.delete(id);
        reject(asError(e));
      }
    });
  }

  function call(method, ...args) {
    if (typeof method !== 'string' || method === '') {
      return Promise.reject(new Error('vessa.call: the operation name must be a non-empty string'));
    }
    if (!port) return Promise.reject(new Error('vessa.call: the launcher bridge is not available'));
    const id = nextId++;
    let text;
    try {
      text = JSON.stringify({id, method, args});
    } catch (e) {
      return Promise.reject(new Error('vessa.call: arguments of ' + method + ' are not JSON: ' + asError(e).message));
    }
    return overChannel ? sendOnChannel(id, text) : sendToHandler(id, text);
  }

  function on(event, handler) {
    if (typeof event !== 'string' || typeof handler !== 'function') {
      throw new TypeError('vessa.on(event, handler): event must be a string and handler a function');
    }
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = {handler};
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  // `readData` parses the event's value out of the text it came in, afresh for each handler.
  function deliver(name, readData) {
    const set = listeners.get(name);
    if (!set || set.size === 0) return;
    for (const entry of [...set]) {
      if (!set.has(entry)) continue;
      try {
        entry.handler(readData());
      } catch (e) {
        console.error('vessa: handler for "' + name + '" failed:', e);
      }
    }
  }

  function receive(e) {
    if (typeof e.data !== 'string') return;
    let m;
    try {
      m = JSON.parse(e.data);
    } catch (err) {
      console.error('vessa: a message from the launcher is not JSON:', err);
      return;
    }
    if (!m || typeof m !== 'object') return;
    if (typeof m.event === 'string') {
      deliver(m.event, () => JSON.parse(e.data).data);
      return;
    }
    const waiting = pending.get(m.id);
    if (!waiting) return;
    pending.delete(m.id);
    if (m.ok)
      waiting.resolve(m.result);
    else
      waiting.reject(new Error(m.error));
  }

  if (overChannel) {
    if (port) port.addEventListener('message', receive);
  } else {
    Object.defineProperty(window, '__vessaDeliver', {value: (name, data) => deliver(name, () => JSON.parse(data))});
  }
  Object.defineProperty(window, 'vessa', {value: Object.freeze({call, on}), enumerable: true});
}
