// A worker's global scope: `self` is an event target (listeners and `on...` handlers of its own
// types) with what a dedicated worker has of the web's platform: messages with its document,
// timers, location and navigator, URL and blobs (with the worker's own blob URLs), fetch with its
// classes, importScripts(), structuredClone, atob/btoa, performance, the text codecs and crypto.
// Run as a function of (natives, global); answers the hooks the engine calls: `fire` (a
// rejection's event), `receive` (a message or a load's answer from the document), `timer`,
// `error` (an uncaught exception: the error event at the scope) and the blob hooks of clones.
(function (N, global) {
'use strict';
const kScopeInterface = 'WorkerGlobalScope';
// @include _scope_basics.js
// @include _scope_image_data.js

// A worker's errors are DOMExceptions of the name.
class DOMException extends Error {
  #name;
  constructor(message = '', name = 'Error') { super(String(message)); this.#name = String(name); }
  get name() { return this.#name; }
  get code() { return kExceptionCodes[this.#name] || 0; }
}
const kExceptionCodes = { IndexSizeError: 1, NotFoundError: 8, NotSupportedError: 9, InvalidStateError: 11, SyntaxError: 12,
  InvalidAccessError: 15, TypeMismatchError: 17, SecurityError: 18, NetworkError: 19, AbortError: 20, QuotaExceededError: 22,
  TimeoutError: 23, DataCloneError: 25, InvalidCharacterError: 5 };
const domError = (name, message) => new DOMException(message, name);
const origin = Date.now();
N.now = () => Date.now() - origin;
const env = N.environment() || {};

// @include _events.js
// @include _page_text_codecs.js
// @include _crypto.js
// @include _page_crypto.js

const ErrorEvent = eventClass('ErrorEvent', Event, { message: '', filename: '', lineno: 0, colno: 0, error: undefined });
const MessageEvent = eventClass('MessageEvent', Event, { data: null, origin: '', lastEventId: '', source: null, ports: [] });

// An event stops at its target: the scope, or an object of the scope's (a request, a signal).
// A target other than the scope runs its `on<type>` property after its listeners.
function dispatch(target, event) {
  const s = eventState(event);
  Object.assign(s, { dispatching: true, target, currentTarget: target, phase: 2, path: [target] });
  try {
    runListeners(target, event, listenersOf(target, s.type, false), 2);
    const property = target !== global && !s.stopNow ? target['on' + s.type] : null;
    if (typeof property === 'function') {
      let result;
      try { result = property.call(target, event); } catch (error) { N.report(error); }
      if (result === false) event.preventDefault();
    }
  } finally {
    Object.assign(s, { dispatching: false, currentTarget: null, phase: 0, stop: false, stopNow: false, path: [] });
  }
  return !s.canceled;
}
function fire(target, type, Kind, init, trusted) {
  const event = new Kind(type, init);
  if (trusted) eventState(event).trusted = true;
  dispatch(target, event);
  return event;
}
// An `on...` handler: false cancels the event (true cancels an error event: onerror's own rule).
function runHandler(current, event, record) {
  let result;
  try {
    if (typeof record.value !== 'function') throw new TypeError(`The handler of '${event.type}' is not a function.`);
    result = current === global && event.type === 'error' && event instanceof ErrorEvent
      ? record.value.call(current, event.message, event.filename, event.lineno, event.colno, event.error)
      : record.value.call(current, event);
  } catch (error) {
    N.report(error);
    return;
  }
  if (current === global && event.type === 'error' && event instanceof ErrorEvent ? result === true : result === false)
    event.preventDefault();
}

// ---- Blob and File ----
// Blobs of the engine's (their bytes and type held natively, so that messages carry them) with
// this scope's classes around them.
const blobBytes = (blob) => new Uint8Array(N.blobBytes(blob));
const blobText = new TextEncoder();
function partBytes(part) {
  if (N.isBlob(part)) return blobBytes(part);
  if (part instanceof ArrayBuffer) return new Uint8Array(part.slice(0));
  if (ArrayBuffer.isView(part)) return new Uint8Array(part.buffer.slice(part.byteOffset, part.byteOffset + part.byteLength));
  return blobText.encode(String(part));
}
const kAdopt = Symbol('adopt');
let adopting = null;
class Blob {
  constructor(parts, options) {
    if (parts === kAdopt) return Object.setPrototypeOf(adopting, new.target.prototype);
    if (parts !== undefined && (parts === null || typeof parts !== 'object' || typeof parts[Symbol.iterator] !== 'function'))
      throw new TypeError(`Failed to construct '${new.target.name}': The provided value cannot be converted to a sequence.`);
    const chunks = parts === undefined ? [] : Array.from(parts, partBytes);
    let size = 0;
    for (const chunk of chunks) size += chunk.byteLength;
    const all = new Uint8Array(size);
    let at = 0;
    for (const chunk of chunks) { all.set(chunk, at); at += chunk.byteLength; }
    const type = options != null && options.type !== undefined ? String(options.type) : '';
    return Object.setPrototypeOf(N.makeBlob(all.buffer, type), new.target.prototype);
  }
  get size() { return N.blobBytes(this).byteLength; }
  get type() { return N.blobType(this); }
  async text() { return new TextDecoder().decode(blobBytes(this)); }
  async arrayBuffer() { return N.blobBytes(this); }
  async bytes() { return blobBytes(this); }
  slice(start, end, type) { return sliceBlob(this, start, end, type); }
  stream() { return new Response(this).body; }
}
// @include _scope_files.js
// Nothing here is a file the user chose or dropped.
const isBrowserFile = () => false;
const droppedFileBytes = () => null;

// @include _page_url.js
// @include _page_loading.js
// @include _page_blob_urls.js

// The 2-D canvas of OffscreenCanvases: a worker has no elements, so no <canvas> or <img> is ever
// one of these (the canvas script's element paths never run here).
const HTMLCanvasElement = class {};
const HTMLImageElement = class {};
const imageStates = new WeakMap();
// @include _page_canvas.js

// ---- The worker's own ----

const cloneFailed = (method, error) => domError('DataCloneError', `Failed to execute '${method}' on 'DedicatedWorkerGlobalScope': ` + (error && error.message ? error.message : String(error)));
function structuredClone(value, options) {
  if (arguments.length < 1) throw new TypeError("Failed to execute 'structuredClone' on 'WorkerGlobalScope': 1 argument required, but only 0 present.");
  if (options && options.transfer && options.transfer.length) throw cloneFailed('structuredClone', new Error('Transferring objects is not supported here.'));
  try { return N.clone(value); } catch (error) { throw cloneFailed('structuredClone', error); }
}

// Timers: each is a task of the worker's; nested ones (past five levels) wait at least 4 ms.
const timers = new Map();
let lastTimer = 0;
let timerNesting = 0;
function startTimer(handler, timeout, args, repeat) {
  const id = ++lastTimer;
  const delay = Math.max(0, Math.trunc(Number(timeout)) || 0);
  timers.set(id, { handler, args, repeat, delay, nesting: timerNesting + 1 });
  N.setTimer(id, timerNesting >= 5 ? Math.max(delay, 4) : delay);
  return id;
}
function runTimer(id) {
  const timer = timers.get(id);
  if (!timer) return;
  if (!timer.repeat) timers.delete(id);
  timerNesting = timer.nesting;
  try {
    if (typeof timer.handler === 'function') timer.handler.apply(global, timer.args);
    else (0, eval)(String(timer.handler));
  } catch (error) {
    N.report(error);
  } finally {
    timerNesting = 0;
  }
  if (timer.repeat && timers.get(id) === timer) N.setTimer(id, timer.nesting >= 5 ? Math.max(timer.delay, 4) : timer.delay);
}
const setTimeout = (handler, timeout, ...args) => startTimer(handler, timeout, args, false);
const setInterval = (handler, timeout, ...args) => startTimer(handler, timeout, args, true);
const clearTimeout = (id) => void timers.delete(Number(id));
const clearInterval = clearTimeout;

// location: the worker's URL, read only.
class WorkerLocation {
  constructor() { illegal(); }
}
const workerUrl = new URL(N.url());
for (const part of ['href', 'origin', 'protocol', 'host', 'hostname', 'port', 'pathname', 'search', 'hash'])
  defineGetter(WorkerLocation.prototype, part, () => workerUrl[part]);
WorkerLocation.prototype.toString = function toString() { return workerUrl.href; };
const location = Object.create(WorkerLocation.prototype);

// navigator: what the document's says, as it was when the worker started.
const navigatorFields = env.navigator || {};
class WorkerNavigator {
  constructor() { illegal(); }
  get userAgent() { return navigatorFields.userAgent || ''; }
  get appVersion() { return this.userAgent.replace(/^Mozilla\//, ''); }
  get appName() { return 'Netscape'; }
  get appCodeName() { return 'Mozilla'; }
  get product() { return 'Gecko'; }
  get platform() { return navigatorFields.platform || ''; }
  get language() { return navigatorFields.language || 'en-US'; }
  get languages() { return Object.freeze([...(navigatorFields.languages || [this.language])]); }
  get hardwareConcurrency() { return navigatorFields.hardwareConcurrency || 1; }
  get onLine() { return navigatorFields.onLine !== false; }
}
const navigator = Object.create(WorkerNavigator.prototype);
// @include _page_webgpu.js

class Performance extends EventTarget {
  constructor() { super(); illegal(); }
  now() { return N.now(); }
  get timeOrigin() { return origin; }
  toJSON() { return { timeOrigin: origin }; }
}
const performance = Object.create(Performance.prototype);

// importScripts(): each URL read whole through the document's loader, then run in order.
function importScripts(...urls) {
  if (env.type === 'module') throw new TypeError("Failed to execute 'importScripts' on 'WorkerGlobalScope': Module scripts don't support importScripts().");
  const resolved = urls.map((url) => {
    try {
      return new URL(String(url), workerUrl.href).href;
    } catch {
      throw domError('SyntaxError', `Failed to execute 'importScripts' on 'WorkerGlobalScope': The URL '${url}' is invalid.`);
    }
  });
  for (const url of resolved) {
    if (!N.importScript(url))
      throw domError('NetworkError', `Failed to execute 'importScripts' on 'WorkerGlobalScope': The script at '${url}' failed to load.`);
  }
}

// The worker's own blob URLs: its fetches read them; the document's are asked of it.
defineValue(URL, 'createObjectURL', function createObjectURL(object) {
  if (arguments.length < 1) throw new TypeError("Failed to execute 'createObjectURL' on 'URL': 1 argument required, but only 0 present.");
  if (!N.isBlob(object)) throw new TypeError("Failed to execute 'createObjectURL' on 'URL': Overload resolution failed.");
  return N.createObjectURL(object);
});
defineValue(URL, 'revokeObjectURL', function revokeObjectURL(url) {
  if (arguments.length < 1) throw new TypeError("Failed to execute 'revokeObjectURL' on 'URL': 1 argument required, but only 0 present.");
  N.revokeObjectURL(String(url));
});
{
  const { fetchSync } = N;
  N.fetchSync = (url) => {
    if (!isBlobUrl(url)) return fetchSync(url);
    const data = blobUrlEntry(url);
    return data ? [0, data[0]] : [-2, null];
  };
}

class WorkerGlobalScope extends EventTarget {
  constructor() { super(); illegal(); }
  get self() { return global; }
  get location() { return location; }
  get navigator() { return navigator; }
  importScripts(...urls) { return importScripts(...urls); }
}
class DedicatedWorkerGlobalScope extends WorkerGlobalScope {
  constructor() { super(); illegal(); }
  get name() { return env.name || ''; }
  postMessage(message, transfer) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'postMessage' on 'DedicatedWorkerGlobalScope': 1 argument required, but only 0 present.");
    const list = transferList('DedicatedWorkerGlobalScope', transfer);
    try {
      canvasGlobals.postWithCanvasTransfers(list, 'DedicatedWorkerGlobalScope', (rest) => N.post(message, rest));
    } catch (error) { throw cloneError('DedicatedWorkerGlobalScope', error); }
  }
  close() { N.close(); }
}
// The transfer list (or the options' `transfer`) as an array; what it holds is checked when the
// message is written: array buffers go (detached here), and message ports.
function transferList(what, transfer) {
  if (transfer === undefined || transfer === null) return undefined;
  const list = typeof transfer === 'object' && !(Symbol.iterator in transfer) ? transfer.transfer : transfer;
  if (list === undefined) return undefined;
  if (list === null || typeof list !== 'object' || typeof list[Symbol.iterator] !== 'function')
    throw new TypeError(`Failed to execute 'postMessage' on '${what}': The provided value cannot be converted to a sequence.`);
  return Array.from(list);
}
// What the list's check threw stands; a value that cannot be cloned is a DataCloneError.
const cloneError = (what, error) =>
  (error instanceof DOMException || error instanceof TypeError || error instanceof RangeError ? error
    : domError('DataCloneError', `Failed to execute 'postMessage' on '${what}': ` + (error && error.message ? error.message : String(error))));

// Message ports: the scope's own (MessageChannel) and those that came with a message. A port's
// messages wait until it is started (start(), or an onmessage handler set); close() ends it.
// The `on...` handlers of ports and workers this scope holds.
const ownHandlers = new WeakMap();
class MessagePort extends EventTarget {
  constructor() { super(); illegal(); }
  postMessage(message, transfer) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'postMessage' on 'MessagePort': 1 argument required, but only 0 present.");
    const list = transferList('MessagePort', transfer);
    try {
      canvasGlobals.postWithCanvasTransfers(list, 'MessagePort', (rest) => N.portPost(this, message, rest));
    } catch (error) { throw cloneError('MessagePort', error); }
  }
  start() { N.portStart(this); }
  close() { N.portClose(this); }
}
// The `on...` handlers of a port's or a worker's types; `changed` hears each set.
function defineOwnHandlers(prototype, types, changed) {
  for (const type of types) {
    Object.defineProperty(prototype, 'on' + type, {
      get() { return (ownHandlers.get(this) || {})[type] ?? null; },
      set(value) {
        const handlers = ownHandlers.get(this) || {};
        handlers[type] = typeof value === 'function' || (value !== null && typeof value === 'object') ? value : null;
        ownHandlers.set(this, handlers);
        if (changed) changed(this, type, handlers[type]);
      },
      configurable: true,
      enumerable: true,
    });
  }
}
defineOwnHandlers(MessagePort.prototype, ['message', 'messageerror', 'close'], (port, type, handler) => {
  if (type === 'message' && handler) N.portStart(port);
});
// Event sources and broadcast channels as the page has them: a source's connection is one of the
// worker's loads (so the document's), and a channel's messages go through the document to the
// browser, which hands them to the channels of the origin in the session (the document's workers'
// too). Their `on...` handlers are the worker's own.
const defineHandlers = (prototype, types) => defineOwnHandlers(prototype, types);
// @include _page_event_source.js
// @include _page_broadcast.js

class MessageChannel {
  #port1; #port2;
  constructor() {
    if (new.target === undefined) throw new TypeError("Failed to construct 'MessageChannel': Please use the 'new' operator, this DOM object constructor cannot be called as a function.");
    [this.#port1, this.#port2] = N.makeChannel();
  }
  get port1() { return this.#port1; }
  get port2() { return this.#port2; }
}
// Workers a worker starts: their scripts are read through the document's loader, their URLs
// resolved against this worker's; messages, errors and ports go as between a document and its
// workers. (A worker's worker runs no fetch() of its own: its loads fail as network errors.)
const nestedWorkers = new WeakMap();
class Worker extends EventTarget {
  constructor(url, options) {
    const { href, type, name } = workerArguments(new.target, arguments, workerUrl.href);
    super();
    const s = { id: 0, ended: false };
    nestedWorkers.set(this, s);
    const environment = {
      name, type,
      secureContext: env.secureContext, navigator: navigatorFields,
    };
    s.id = N.startWorker(href, (kind, record, unreadable, ports) => nestedEvent(this, s, kind, record, unreadable, ports), environment) || 0;
    if (!s.id) {
      s.ended = true;
      setTimeout(() => fire(this, 'error', Event, { cancelable: true }, true), 0);
    }
  }
  postMessage(message, transfer) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'postMessage' on 'Worker': 1 argument required, but only 0 present.");
    const s = nestedWorkers.get(this);
    if (!s) throw new TypeError('Illegal invocation');
    const list = transferList('Worker', transfer);
    try {
      canvasGlobals.postWithCanvasTransfers(list, 'Worker', (rest) => N.workerPost(s.id, 'message', message, rest));
    } catch (error) { throw cloneError('Worker', error); }
  }
  terminate() {
    const s = nestedWorkers.get(this);
    if (!s || s.ended) return;
    s.ended = true;
    N.terminateWorker(s.id);
  }
}
defineOwnHandlers(Worker.prototype, ['message', 'messageerror', 'error']);
function nestedEvent(worker, s, kind, record, unreadable, ports) {
  if (!s.ended) workerObjectEvent(worker, kind, record, unreadable, ports);
}

const handlerTypes = ['unhandledrejection', 'rejectionhandled', 'error', 'languagechange', 'offline', 'online'];
const ownHandlerTypes = ['message', 'messageerror'];
for (const [Kind, types] of [[WorkerGlobalScope, handlerTypes], [DedicatedWorkerGlobalScope, ownHandlerTypes]]) {
  for (const type of types) {
    Object.defineProperty(Kind.prototype, 'on' + type, {
      get() {
        const list = listenersOf(this == null ? global : this, type, false);
        return list && list.handler ? list.handler.value : null;
      },
      set(value) { putHandler(listenersOf(this == null ? global : this, type, true), handlerOrNull(value)); },
      configurable: true,
      enumerable: true,
    });
  }
}

// A dedicated worker is a secure context when its document is (whatever its script's URL); a
// service worker when its script's URL is of a secure origin.
defineGetter(WorkerGlobalScope.prototype, 'isSecureContext', () => env.secureContext ?? N.secureContext());
defineGetter(WorkerGlobalScope.prototype, 'origin', () => env.origin || workerUrl.origin);
const globals = {
  DOMException, Event, ErrorEvent, MessageEvent, PromiseRejectionEvent, EventTarget, WorkerGlobalScope, DedicatedWorkerGlobalScope,
  WorkerLocation, WorkerNavigator, Performance, TextEncoder, TextDecoder, Crypto, crypto, URL, URLSearchParams, Blob, File,
  ReadableStream, ReadableStreamDefaultReader, ReadableStreamDefaultController, Headers, FormData, Request, Response,
  AbortController, AbortSignal, ProgressEvent, XMLHttpRequest, XMLHttpRequestEventTarget, XMLHttpRequestUpload,
  fetch, importScripts, btoa, atob, queueMicrotask, structuredClone, setTimeout, setInterval, clearTimeout, clearInterval, performance,
  MessagePort, MessageChannel, Worker, ImageData, ...eventSourceGlobals, ...broadcastGlobals,
  OffscreenCanvas: canvasGlobals.OffscreenCanvas, OffscreenCanvasRenderingContext2D: canvasGlobals.OffscreenCanvasRenderingContext2D,
  ImageBitmap: canvasGlobals.ImageBitmap, ImageBitmapRenderingContext: canvasGlobals.ImageBitmapRenderingContext,
  createImageBitmap: canvasGlobals.createImageBitmap, Path2D: canvasGlobals.Path2D, CanvasGradient: canvasGlobals.CanvasGradient,
  CanvasPattern: canvasGlobals.CanvasPattern, TextMetrics: canvasGlobals.TextMetrics, DOMMatrix: canvasGlobals.DOMMatrix,
  DOMMatrixReadOnly: canvasGlobals.DOMMatrixReadOnly,
};
defineGlobals(global, globals, (name, value) => {
  if (typeof value === 'function' && /^[A-Z]/.test(name) && value.prototype && !Object.hasOwn(value.prototype, Symbol.toStringTag))
    Object.defineProperty(value.prototype, Symbol.toStringTag, { value: name, configurable: true });
});
// A service worker's scope is a worker scope with none of a dedicated one's own.
Object.setPrototypeOf(global, (N.dedicated() ? DedicatedWorkerGlobalScope : WorkerGlobalScope).prototype);
installCrypto();
installGpu(WorkerNavigator);

return {
  // A rejection's event at the scope; answers whether a listener prevented its default.
  fire(type, promise, reason, cancelable) {
    const event = new PromiseRejectionEvent(type, { promise, reason, cancelable });
    eventState(event).trusted = true;
    dispatch(global, event);
    return event.defaultPrevented;
  },
  // An uncaught exception's error event at the scope; answers whether it was handled.
  error(message, filename, lineno, colno, error) {
    return fire(global, 'error', ErrorEvent, { message, filename, lineno, colno, error, cancelable: true }, true).defaultPrevented;
  },
  // What the document sent: a message (null: one that could not be read) or a load's answer.
  receive(kind, record, ports) {
    if (kind === 'message') {
      if (record === null) fire(global, 'messageerror', MessageEvent, { data: null }, true);
      else fire(global, 'message', MessageEvent, { data: record, ports: Object.freeze(ports || []) }, true);
    } else if (kind === 'load') {
      loadEvent(...record);
    }
  },
  timer: runTimer,
  // A message at one of the scope's ports, with the ports that came with it.
  portMessage(port, data, ports) {
    fire(port, 'message', MessageEvent, { data, ports: Object.freeze(ports || []) }, true);
  },
  // A message for the scope's broadcast channels of a name.
  broadcastMessage,
  // A port whose other end went (closed, or dropped with its owner).
  portClosed(port) { fire(port, 'close', Event, {}, true); },
  // A port the engine made is one of the scope's MessagePorts.
  adoptPort(port) { Object.setPrototypeOf(port, MessagePort.prototype); },
  imageDataFields,
  makeImageData: adoptImageData,
  canvasObjectFields: canvasGlobals.canvasObjectFields,
  makeCanvasObject: canvasGlobals.makeCanvasObject,
  blobPrototype: Blob.prototype,
  fileFields,
  makeFile,
};
})
