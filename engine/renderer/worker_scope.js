// A worker scope's events: `self` is an event target (listeners and `on...` handlers of its own
// types), with the event classes its events are. Run as a function of (natives, global); answers
// the `fire` the engine raises rejections' events with.
(function (N, global) {
'use strict';
const defineValue = (object, name, value) =>
  Object.defineProperty(object, name, { value, writable: true, configurable: true, enumerable: false });
const defineGetter = (object, name, get, set) =>
  Object.defineProperty(object, name, { get, set, configurable: true, enumerable: true });
const illegal = () => { throw new TypeError('Illegal constructor'); };
// A worker has no DOMException: its errors are errors of the name.
const domError = (name, message) => Object.assign(new Error(message), { name });
const origin = Date.now();
N.now = () => Date.now() - origin;

// @include _events.js
// @include _page_text_codecs.js
// @include _crypto.js
// @include _page_crypto.js

// The scope is the only target of its events: they stop at it.
function dispatch(target, event) {
  const s = eventState(event);
  Object.assign(s, { dispatching: true, target, currentTarget: target, phase: 2, path: [target] });
  try {
    runListeners(target, event, listenersOf(target, s.type, false), 2);
  } finally {
    Object.assign(s, { dispatching: false, currentTarget: null, phase: 0, stop: false, stopNow: false, path: [] });
  }
  return !s.canceled;
}
// An `on...` handler: false cancels the event.
function runHandler(current, event, record) {
  let result;
  try {
    if (typeof record.value !== 'function') throw new TypeError(`The handler of '${event.type}' is not a function.`);
    result = record.value.call(current, event);
  } catch (error) {
    N.report(error);
    return;
  }
  if (result === false) event.preventDefault();
}

class WorkerGlobalScope extends EventTarget {
  constructor() { throw new TypeError('Illegal constructor'); }
}
for (const type of ['unhandledrejection', 'rejectionhandled']) {
  Object.defineProperty(WorkerGlobalScope.prototype, 'on' + type, {
    get() {
      const list = listenersOf(this == null ? global : this, type, false);
      return list && list.handler ? list.handler.value : null;
    },
    set(value) { putHandler(listenersOf(this == null ? global : this, type, true), handlerOrNull(value)); },
    configurable: true,
    enumerable: true,
  });
}

// A worker is a secure context when its script's URL is of a secure origin.
defineGetter(WorkerGlobalScope.prototype, 'isSecureContext', () => N.secureContext());
const globals = { Event, PromiseRejectionEvent, EventTarget, WorkerGlobalScope, TextEncoder, TextDecoder, Crypto, crypto };
for (const [name, value] of Object.entries(globals)) {
  defineValue(global, name, value);
  if (typeof value === 'function') Object.defineProperty(value.prototype, Symbol.toStringTag, { value: name, configurable: true });
}
Object.setPrototypeOf(global, WorkerGlobalScope.prototype);
installCrypto();

return {
  // A rejection's event at the scope; answers whether a listener prevented its default.
  fire(type, promise, reason, cancelable) {
    const event = new PromiseRejectionEvent(type, { promise, reason, cancelable });
    eventState(event).trusted = true;
    dispatch(global, event);
    return event.defaultPrevented;
  },
};
})
