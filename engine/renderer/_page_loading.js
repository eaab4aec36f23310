// ---- Loading: streams, headers, bodies, fetch, XMLHttpRequest, storage and cookies ----
// Every load goes to the browser (N.startFetch), which answers through loadEvent: the response's
// head, its body in chunks as the frame reads them from the body's pipe (each taken off the stream
// is told back with N.bodyRead: the frame stops reading while the page is behind, so the pipe fills
// and the browser holds the load), then the end.

const utf8 = new TextEncoder();
const utf8Text = (bytes) => new TextDecoder().decode(bytes);
const concatBytes = (chunks) => {
  let size = 0;
  for (const chunk of chunks) size += chunk.byteLength;
  const all = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) { all.set(chunk, at); at += chunk.byteLength; }
  return all;
};
const kNetworkError = 'Failed to fetch';

// ---- Streams (the readable half) ----

const streamState = new WeakMap();
class ReadableStreamDefaultController {
  constructor() { illegal(); }
  get desiredSize() {
    const s = streamState.get(this.stream);
    if (s.state === 'errored') return null;
    if (s.state === 'closed') return 0;
    return s.highWaterMark - s.queue.length;
  }
  enqueue(chunk) {
    const s = streamState.get(this.stream);
    if (s.state !== 'readable' || s.closeRequested) throw new TypeError("Failed to execute 'enqueue' on 'ReadableStreamDefaultController': Cannot enqueue a chunk into a closed stream.");
    if (s.reads.length) {
      s.reads.shift().resolve({ value: chunk, done: false });
      if (s.onTake) s.onTake(chunk);
    } else {
      s.queue.push(chunk);
    }
    pullIfWanted(this.stream);
  }
  close() {
    const s = streamState.get(this.stream);
    if (s.state !== 'readable' || s.closeRequested) throw new TypeError("Failed to execute 'close' on 'ReadableStreamDefaultController': Cannot close a stream that is already closed or errored.");
    s.closeRequested = true;
    if (!s.queue.length) closeStream(this.stream);
  }
  error(reason) { errorStream(this.stream, reason); }
}
const makeController = (stream) => {
  const controller = Object.create(ReadableStreamDefaultController.prototype);
  Object.defineProperty(controller, 'stream', { value: stream });
  return controller;
};
function closeStream(stream) {
  const s = streamState.get(stream);
  if (s.state !== 'readable') return;
  s.state = 'closed';
  for (const read of s.reads.splice(0)) read.resolve({ value: undefined, done: true });
  if (s.reader) s.reader.closedResolve();
}
function errorStream(stream, reason) {
  const s = streamState.get(stream);
  if (s.state !== 'readable') return;
  s.state = 'errored';
  s.error = reason;
  s.queue = [];
  for (const read of s.reads.splice(0)) read.reject(reason);
  if (s.reader) s.reader.closedReject(reason);
}
function pullIfWanted(stream) {
  const s = streamState.get(stream);
  if (!s.started || s.state !== 'readable' || s.closeRequested || !s.source.pull) return;
  if (s.pulling) { s.pullAgain = true; return; }
  if (s.queue.length >= s.highWaterMark && !s.reads.length) return;
  s.pulling = true;
  Promise.resolve().then(() => s.source.pull.call(s.source, s.controller)).then(() => {
    s.pulling = false;
    if (s.pullAgain) { s.pullAgain = false; pullIfWanted(stream); }
  }, (reason) => errorStream(stream, reason));
}
function takeChunk(stream) {
  const s = streamState.get(stream);
  if (s.queue.length) {
    const chunk = s.queue.shift();
    if (s.onTake) s.onTake(chunk);
    if (s.closeRequested && !s.queue.length) closeStream(stream);
    else pullIfWanted(stream);
    return Promise.resolve({ value: chunk, done: false });
  }
  if (s.state === 'closed') return Promise.resolve({ value: undefined, done: true });
  if (s.state === 'errored') return Promise.reject(s.error);
  return new Promise((resolve, reject) => {
    s.reads.push({ resolve, reject });
    pullIfWanted(stream);
  });
}
function cancelStream(stream, reason) {
  const s = streamState.get(stream);
  s.disturbed = true;
  if (s.state === 'closed') return Promise.resolve();
  if (s.state === 'errored') return Promise.reject(s.error);
  s.queue = [];
  closeStream(stream);
  return Promise.resolve(s.source.cancel ? s.source.cancel.call(s.source, reason) : undefined).then(() => undefined);
}

class ReadableStreamDefaultReader {
  #stream;
  #closed;
  constructor(stream) {
    if (!(stream instanceof ReadableStream)) throw new TypeError("Failed to construct 'ReadableStreamDefaultReader': parameter 1 is not of type 'ReadableStream'.");
    const s = streamState.get(stream);
    if (s.reader) throw new TypeError("Failed to construct 'ReadableStreamDefaultReader': ReadableStream is locked.");
    this.#stream = stream;
    const hooks = {};
    this.#closed = new Promise((resolve, reject) => { hooks.closedResolve = resolve; hooks.closedReject = reject; });
    this.#closed.catch(() => {});
    s.reader = hooks;
    s.disturbed = true;
    if (s.state === 'closed') hooks.closedResolve();
    if (s.state === 'errored') hooks.closedReject(s.error);
  }
  get closed() { return this.#closed; }
  read() {
    if (!this.#stream) return Promise.reject(new TypeError("Failed to execute 'read' on 'ReadableStreamDefaultReader': This readable stream reader has been released and cannot be used to read from its previous owner stream"));
    return takeChunk(this.#stream);
  }
  cancel(reason) {
    if (!this.#stream) return Promise.reject(new TypeError('This readable stream reader has been released.'));
    return cancelStream(this.#stream, reason);
  }
  releaseLock() {
    if (!this.#stream) return;
    const s = streamState.get(this.#stream);
    for (const read of s.reads.splice(0)) read.reject(new TypeError('Releasing reader'));
    s.reader = null;
    this.#stream = null;
  }
}

class ReadableStream {
  constructor(source = {}, strategy = {}) {
    source = source == null ? {} : source;
    const s = {
      state: 'readable', queue: [], reads: [], reader: null, source, started: false, pulling: false,
      pullAgain: false, closeRequested: false, disturbed: false, error: undefined, onTake: null,
      highWaterMark: strategy.highWaterMark === undefined ? 1 : Number(strategy.highWaterMark),
    };
    streamState.set(this, s);
    s.controller = makeController(this);
    Promise.resolve(source.start ? source.start.call(source, s.controller) : undefined).then(() => {
      s.started = true;
      pullIfWanted(this);
    }, (reason) => errorStream(this, reason));
  }
  get locked() { return streamState.get(this).reader !== null; }
  getReader(options) {
    if (options && options.mode !== undefined) throw new TypeError("Failed to execute 'getReader' on 'ReadableStream': byte readers are not supported.");
    return new ReadableStreamDefaultReader(this);
  }
  cancel(reason) {
    if (this.locked) return Promise.reject(new TypeError("Failed to execute 'cancel' on 'ReadableStream': Cannot cancel a locked stream"));
    return cancelStream(this, reason);
  }
  tee() {
    const reader = this.getReader();
    let controllers = [];
    let reading = false;
    const pull = () => {
      if (reading) return;
      reading = true;
      reader.read().then(({ value, done }) => {
        reading = false;
        for (const c of controllers) {
          try { if (done) c.close(); else c.enqueue(value); } catch {}
        }
      }, (reason) => { for (const c of controllers) c.error(reason); });
    };
    const branch = () => new ReadableStream({ start(c) { controllers.push(c); }, pull });
    return [branch(), branch()];
  }
  async *values() {
    const reader = this.getReader();
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) return;
        yield value;
      }
    } finally { reader.releaseLock(); }
  }
  [Symbol.asyncIterator]() { return this.values(); }
}

// ---- Headers ----

const kToken = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
const headerName = (name, method) => {
  name = String(name);
  if (!kToken.test(name)) throw new TypeError(`Failed to execute '${method}' on 'Headers': Invalid name`);
  return name.toLowerCase();
};
const headerValue = (value, method) => {
  value = String(value).replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, '');
  if (/[\0\r\n]/.test(value)) throw new TypeError(`Failed to execute '${method}' on 'Headers': Invalid value`);
  return value;
};
const headersState = new WeakMap();
class Headers {
  constructor(init) {
    headersState.set(this, { list: [], guard: 'none' });
    if (init === undefined || init === null) return;
    if (init instanceof Headers) {
      for (const [name, value] of headersState.get(init).list) this.append(name, value);
    } else if (typeof init === 'object' && typeof init[Symbol.iterator] === 'function') {
      for (const pair of init) {
        const items = [...pair];
        if (items.length !== 2) throw new TypeError("Failed to construct 'Headers': Invalid value");
        this.append(items[0], items[1]);
      }
    } else if (typeof init === 'object') {
      for (const name of Object.keys(init)) this.append(name, init[name]);
    } else {
      throw new TypeError("Failed to construct 'Headers': The provided value is not of type '(record<ByteString, ByteString> or sequence<sequence<ByteString>>)'.");
    }
  }
  #check(method) {
    if (headersState.get(this).guard === 'immutable') throw new TypeError(`Failed to execute '${method}' on 'Headers': Headers are immutable`);
  }
  append(name, value) {
    this.#check('append');
    headersState.get(this).list.push([headerName(name, 'append'), headerValue(value, 'append')]);
  }
  delete(name) {
    this.#check('delete');
    const key = headerName(name, 'delete');
    const s = headersState.get(this);
    s.list = s.list.filter(([n]) => n !== key);
  }
  get(name) {
    const key = headerName(name, 'get');
    const values = headersState.get(this).list.filter(([n]) => n === key).map(([, v]) => v);
    return values.length ? values.join(', ') : null;
  }
  getSetCookie() { return headersState.get(this).list.filter(([n]) => n === 'set-cookie').map(([, v]) => v); }
  has(name) {
    const key = headerName(name, 'has');
    return headersState.get(this).list.some(([n]) => n === key);
  }
  set(name, value) {
    this.#check('set');
    const key = headerName(name, 'set');
    const v = headerValue(value, 'set');
    const s = headersState.get(this);
    const at = s.list.findIndex(([n]) => n === key);
    if (at < 0) return void s.list.push([key, v]);
    s.list[at] = [key, v];
    s.list = s.list.filter(([n], i) => n !== key || i === at);
  }
  forEach(callback, thisArg) {
    for (const [name, value] of this) callback.call(thisArg, value, name, this);
  }
  *entries() {
    const names = [...new Set(headersState.get(this).list.map(([n]) => n))].sort();
    for (const name of names) {
      if (name === 'set-cookie') for (const value of this.getSetCookie()) yield [name, value];
      else yield [name, this.get(name)];
    }
  }
  *keys() { for (const [name] of this.entries()) yield name; }
  *values() { for (const [, value] of this.entries()) yield value; }
  [Symbol.iterator]() { return this.entries(); }
}
const headerPairs = (headers) => headersState.get(headers).list.map(([n, v]) => [n, v]);
const freezeHeaders = (headers) => { headersState.get(headers).guard = 'immutable'; return headers; };

// ---- FormData ----

const formState = new WeakMap();
const formEntry = (name, value, filename) => {
  name = String(name);
  // A file the browser holds (dropped, or chosen for a file input) goes in as it is.
  if (isBrowserFile(value) && filename === undefined) return [name, value, value.name];
  if (N.isBlob(value)) {
    const file = filename !== undefined ? String(filename) : (value instanceof File ? value.name : 'blob');
    // A blob goes in as a File of that name.
    if (!(value instanceof File) || filename !== undefined) {
      value = new File([value], file, { type: value.type, lastModified: value instanceof File ? value.lastModified : undefined });
    }
    return [name, value, file];
  }
  return [name, String(value), undefined];
};
class FormData {
  constructor(form, submitter) {
    formState.set(this, []);
    if (form === undefined) return;
    if (!(form instanceof HTMLFormElement)) throw new TypeError("Failed to construct 'FormData': parameter 1 is not of type 'HTMLFormElement'.");
    if (submitter != null) {
      if (!isSubmitButton(submitter)) throw new TypeError("Failed to construct 'FormData': The specified element is not a submit button.");
      if (formOwner(submitter) !== form) throw domError('NotFoundError', "Failed to construct 'FormData': The specified element is not owned by this form element.");
    }
    for (const [name, value] of formEntries(form, submitter)) this.append(name, value);
  }
  append(name, value, filename) { formState.get(this).push(formEntry(name, value, filename)); }
  delete(name) { formState.set(this, formState.get(this).filter(([n]) => n !== String(name))); }
  get(name) { const found = formState.get(this).find(([n]) => n === String(name)); return found ? found[1] : null; }
  getAll(name) { return formState.get(this).filter(([n]) => n === String(name)).map(([, v]) => v); }
  has(name) { return formState.get(this).some(([n]) => n === String(name)); }
  set(name, value, filename) {
    const entry = formEntry(name, value, filename);
    const list = formState.get(this);
    const at = list.findIndex(([n]) => n === entry[0]);
    if (at < 0) return void list.push(entry);
    list[at] = entry;
    formState.set(this, list.filter(([n], i) => n !== entry[0] || i === at));
  }
  forEach(callback, thisArg) { for (const [name, value] of this) callback.call(thisArg, value, name, this); }
  *entries() { for (const [name, value] of formState.get(this).slice()) yield [name, value]; }
  *keys() { for (const [name] of this.entries()) yield name; }
  *values() { for (const [, value] of this.entries()) yield value; }
  [Symbol.iterator]() { return this.entries(); }
}
// A blob's bytes, or a file's the browser holds (its DOMException thrown when it cannot be read).
function fileBytes(value) {
  if (!isBrowserFile(value)) return N.blobBytes(value);
  const dropped = droppedFileBytes(value);
  if (dropped.error) throw dropped.error;
  return dropped.bytes;
}
const escapeFormName = (name) => name.replace(/\r\n|\r|\n/g, '\r\n').replace(/\n/g, '%0A').replace(/\r/g, '%0D').replace(/"/g, '%22');
// multipart/form-data: the parts and the boundary that separates them.
function encodeFormData(form) {
  const random = N.random(new Uint8Array(12));
  const boundary = '----BrontileFormBoundary' + Array.from(random, (b) => b.toString(16).padStart(2, '0')).join('');
  const chunks = [];
  for (const [name, value, filename] of formState.get(form)) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${escapeFormName(name)}"`;
    if (filename !== undefined) {
      head += `; filename="${escapeFormName(filename)}"\r\nContent-Type: ${value.type || 'application/octet-stream'}`;
      chunks.push(utf8.encode(head + '\r\n\r\n'), new Uint8Array(fileBytes(value)), utf8.encode('\r\n'));
    } else {
      chunks.push(utf8.encode(head + '\r\n\r\n' + value.replace(/\r\n|\r|\n/g, '\r\n') + '\r\n'));
    }
  }
  chunks.push(utf8.encode(`--${boundary}--\r\n`));
  return { bytes: concatBytes(chunks), type: 'multipart/form-data; boundary=' + boundary };
}
function parseFormBody(bytes, type) {
  const form = new FormData();
  const mime = (type || '').split(';')[0].trim().toLowerCase();
  if (mime === 'application/x-www-form-urlencoded') {
    for (const [name, value] of new URLSearchParams(utf8Text(bytes))) form.append(name, value);
    return form;
  }
  const boundary = /boundary="?([^";]+)"?/i.exec(type || '');
  if (mime !== 'multipart/form-data' || !boundary) throw new TypeError("Failed to execute 'formData' on 'Response': Failed to fetch");
  // Latin-1 keeps every byte one character, so file parts keep their bytes.
  let text = '';
  for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  const parts = text.split('--' + boundary[1]);
  for (const part of parts.slice(1)) {
    if (part.startsWith('--')) break;
    const split = part.indexOf('\r\n\r\n');
    if (split < 0) continue;
    const head = part.slice(2, split);
    const body = part.slice(split + 4, part.length - 2);
    const name = /name="([^"]*)"/i.exec(head);
    if (!name) continue;
    const filename = /filename="([^"]*)"/i.exec(head);
    const partType = /content-type:\s*([^\r\n]*)/i.exec(head);
    const raw = Uint8Array.from(body, (c) => c.charCodeAt(0));
    if (filename) form.append(name[1], N.makeBlob(raw.buffer, partType ? partType[1] : ''), filename[1]);
    else form.append(name[1], utf8Text(raw));
  }
  return form;
}

// ---- Bodies (of requests and responses) ----

// What a body init becomes: a stream, or bytes with the content type they imply.
function extractBody(init) {
  if (init instanceof ReadableStream) return { stream: init, type: null };
  if (N.isBlob(init) || isBrowserFile(init)) return { bytes: new Uint8Array(fileBytes(init)), type: init.type || null };
  if (init instanceof ArrayBuffer) return { bytes: new Uint8Array(init.slice(0)), type: null };
  if (ArrayBuffer.isView(init)) return { bytes: new Uint8Array(init.buffer.slice(init.byteOffset, init.byteOffset + init.byteLength)), type: null };
  if (init instanceof FormData) { const { bytes, type } = encodeFormData(init); return { bytes, type }; }
  if (init instanceof URLSearchParams) return { bytes: utf8.encode(init.toString()), type: 'application/x-www-form-urlencoded;charset=UTF-8' };
  return { bytes: utf8.encode(String(init)), type: 'text/plain;charset=UTF-8' };
}

const bodyState = new WeakMap();
const setBody = (target, body) => bodyState.set(target, { body, used: false });
async function consumeBody(target, method) {
  const s = bodyState.get(target);
  const kind = target instanceof Request ? 'Request' : 'Response';
  if (s.used || (s.body && s.body.stream && streamState.get(s.body.stream).disturbed))
    throw new TypeError(`Failed to execute '${method}' on '${kind}': body stream already read`);
  s.used = true;
  if (!s.body) return new Uint8Array(0);
  if (s.body.bytes) return s.body.bytes;
  const reader = s.body.stream.getReader();
  const chunks = [];
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    if (!(value instanceof Uint8Array)) throw new TypeError(`Failed to execute '${method}' on '${kind}': the stream gave a chunk that is not a Uint8Array`);
    chunks.push(value);
  }
  return concatBytes(chunks);
}
const bodyMethods = {
  get body() {
    const s = bodyState.get(this);
    if (!s.body) return null;
    if (!s.body.stream) {
      const bytes = s.body.bytes;
      s.body.stream = new ReadableStream({ start(c) { if (bytes.byteLength) c.enqueue(bytes); c.close(); } });
      delete s.body.bytes;
    }
    return s.body.stream;
  },
  get bodyUsed() {
    const s = bodyState.get(this);
    return s.used || !!(s.body && s.body.stream && streamState.get(s.body.stream).disturbed);
  },
  async arrayBuffer() { const bytes = await consumeBody(this, 'arrayBuffer'); return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength); },
  async bytes() { return new Uint8Array(await this.arrayBuffer()); },
  async text() { return utf8Text(await consumeBody(this, 'text')); },
  async json() { return JSON.parse(utf8Text(await consumeBody(this, 'json'))); },
  async blob() {
    const bytes = await consumeBody(this, 'blob');
    return N.makeBlob(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength), (this.headers.get('content-type') || '').toLowerCase());
  },
  async formData() { return parseFormBody(await consumeBody(this, 'formData'), this.headers.get('content-type')); },
};
const addBodyMethods = (Kind) => {
  for (const name of Object.getOwnPropertyNames(bodyMethods)) {
    Object.defineProperty(Kind.prototype, name, { ...Object.getOwnPropertyDescriptor(bodyMethods, name), enumerable: true });
  }
};
// A second body that reads the same bytes (a stream body is split in two).
function cloneBody(source, target) {
  const s = bodyState.get(source);
  if (s.used || (s.body && s.body.stream && streamState.get(s.body.stream).disturbed)) return false;
  if (!s.body) setBody(target, null);
  else if (s.body.bytes) setBody(target, { bytes: s.body.bytes });
  else {
    const [a, b] = s.body.stream.tee();
    s.body.stream = a;
    setBody(target, { stream: b });
  }
  return true;
}

// ---- AbortController and AbortSignal ----

const signalState = new WeakMap();
class AbortSignal extends EventTarget {
  constructor() { super(); illegal(); }
  get aborted() { return signalState.get(this).aborted; }
  get reason() { return signalState.get(this).reason; }
  throwIfAborted() { if (this.aborted) throw this.reason; }
  static abort(reason) { const signal = makeSignal(); abortSignal(signal, reason); return signal; }
  static timeout(ms) {
    const signal = makeSignal();
    global.setTimeout(() => abortSignal(signal, domError('TimeoutError', 'signal timed out')), Number(ms));
    return signal;
  }
  static any(signals) {
    const signal = makeSignal();
    for (const other of signals) {
      if (other.aborted) { abortSignal(signal, other.reason); return signal; }
    }
    for (const other of signals) other.addEventListener('abort', () => abortSignal(signal, other.reason), { once: true });
    return signal;
  }
}
const makeSignal = () => {
  const signal = Reflect.construct(EventTarget, [], AbortSignal);
  signalState.set(signal, { aborted: false, reason: undefined, steps: [] });
  return signal;
};
function abortSignal(signal, reason) {
  const s = signalState.get(signal);
  if (s.aborted) return;
  s.aborted = true;
  s.reason = reason === undefined ? domError('AbortError', 'signal is aborted without reason') : reason;
  for (const step of s.steps.splice(0)) step(s.reason);
  fire(signal, 'abort', Event, {}, true);
}
const onAbort = (signal, step) => { if (signal) signalState.get(signal).steps.push(step); };
class AbortController {
  #signal = makeSignal();
  get signal() { return this.#signal; }
  abort(reason) { abortSignal(this.#signal, reason); }
}

// ---- Request and Response ----

const kModes = { cors: 0, 'same-origin': 1, 'no-cors': 2 };
const kCredentials = { omit: 0, 'same-origin': 1, include: 2 };
const kRedirects = { follow: 0, error: 1, manual: 2 };
const kReferrerPolicies = {
  '': 1, 'unsafe-url': 0, 'no-referrer-when-downgrade': 2, 'no-referrer': 3, origin: 4, 'origin-when-cross-origin': 5,
  'strict-origin-when-cross-origin': 6, 'same-origin': 7, 'strict-origin': 8,
};
const enumValue = (table, value, what, kind) => {
  value = String(value);
  if (!(value in table)) throw new TypeError(`Failed to construct '${kind}': The provided value '${value}' is not a valid enum value of type ${what}.`);
  return value;
};
const documentUrl = () => { const url = N.url(); return url === 'about:blank' || url === '' ? 'about:blank' : url; };
const resolveUrl = (url, kind) => {
  try {
    return new URL(String(url), documentUrl()).href;
  } catch {
    throw new TypeError(`Failed to construct '${kind}': Failed to parse URL from ${url}`);
  }
};

const requestState = new WeakMap();
class Request {
  constructor(input, init = {}) {
    init = init == null ? {} : init;
    let base;
    if (input instanceof Request) {
      base = { ...requestState.get(input) };
      if (init.body === undefined && bodyState.get(input).body) {
        if (input.bodyUsed) throw new TypeError("Failed to construct 'Request': Cannot construct a Request with a Request object that has already been used.");
        base.bodyFrom = input;
      }
    } else {
      const url = resolveUrl(input, 'Request');
      if (/^[a-z][a-z0-9+.-]*:\/\/[^/]*@/i.test(url)) throw new TypeError(`Failed to construct 'Request': Request cannot be constructed from a URL that includes credentials: ${input}`);
      base = { url, method: 'GET', headers: new Headers(), mode: 'cors', credentials: 'same-origin', redirect: 'follow',
        referrer: 'about:client', referrerPolicy: '', cache: 'default', integrity: '', keepalive: false, signal: null };
    }
    const s = { ...base };
    if (init.method !== undefined) {
      const method = String(init.method);
      if (!kToken.test(method)) throw new TypeError(`Failed to construct 'Request': '${method}' is not a valid HTTP method.`);
      const upper = method.toUpperCase();
      if (['CONNECT', 'TRACE', 'TRACK'].includes(upper)) throw new TypeError(`Failed to construct 'Request': '${method}' HTTP method is unsupported.`);
      s.method = ['DELETE', 'GET', 'HEAD', 'OPTIONS', 'POST', 'PUT', 'PATCH'].includes(upper) ? upper : method;
    }
    if (init.mode !== undefined) {
      if (String(init.mode) === 'navigate') throw new TypeError("Failed to construct 'Request': Cannot construct a Request with a RequestInit whose mode member is set as 'navigate'.");
      s.mode = enumValue(kModes, init.mode, 'RequestMode', 'Request');
    }
    if (init.credentials !== undefined) s.credentials = enumValue(kCredentials, init.credentials, 'RequestCredentials', 'Request');
    if (init.redirect !== undefined) s.redirect = enumValue(kRedirects, init.redirect, 'RequestRedirect', 'Request');
    if (init.referrerPolicy !== undefined) s.referrerPolicy = enumValue(kReferrerPolicies, init.referrerPolicy, 'ReferrerPolicy', 'Request');
    if (init.referrer !== undefined) s.referrer = init.referrer === '' ? '' : resolveUrl(init.referrer, 'Request');
    for (const name of ['cache', 'integrity']) if (init[name] !== undefined) s[name] = String(init[name]);
    if (init.keepalive !== undefined) s.keepalive = !!init.keepalive;
    s.headers = new Headers(init.headers !== undefined ? init.headers : base.headers);
    const signal = makeSignal();
    const from = init.signal !== undefined ? init.signal : base.signal;
    if (from) {
      if (!(from instanceof AbortSignal)) throw new TypeError("Failed to construct 'Request': member signal is not of type AbortSignal.");
      if (from.aborted) abortSignal(signal, from.reason);
      else from.addEventListener('abort', () => abortSignal(signal, from.reason), { once: true });
    }
    s.signal = signal;
    s.bodyFrom = undefined;
    requestState.set(this, s);
    const bodyInit = init.body !== undefined ? init.body : null;
    if ((bodyInit !== null || base.bodyFrom) && (s.method === 'GET' || s.method === 'HEAD'))
      throw new TypeError("Failed to construct 'Request': Request with GET/HEAD method cannot have body.");
    if (bodyInit !== null) {
      const body = extractBody(bodyInit);
      if (body.type && !s.headers.has('content-type')) s.headers.append('content-type', body.type);
      setBody(this, body);
    } else if (base.bodyFrom) {
      cloneBody(base.bodyFrom, this);
      bodyState.get(base.bodyFrom).used = true;
    } else {
      setBody(this, null);
    }
  }
  get url() { return requestState.get(this).url; }
  get method() { return requestState.get(this).method; }
  get headers() { return requestState.get(this).headers; }
  get mode() { return requestState.get(this).mode; }
  get credentials() { return requestState.get(this).credentials; }
  get redirect() { return requestState.get(this).redirect; }
  get referrer() { return requestState.get(this).referrer; }
  get referrerPolicy() { return requestState.get(this).referrerPolicy; }
  get cache() { return requestState.get(this).cache; }
  get integrity() { return requestState.get(this).integrity; }
  get keepalive() { return requestState.get(this).keepalive; }
  get signal() { return requestState.get(this).signal; }
  get destination() { return ''; }
  clone() {
    if (this.bodyUsed) throw new TypeError("Failed to execute 'clone' on 'Request': Request body is already used");
    const copy = new Request(this.url, { method: this.method, headers: this.headers, mode: this.mode, credentials: this.credentials,
      redirect: this.redirect, referrerPolicy: this.referrerPolicy, signal: this.signal });
    cloneBody(this, copy);
    return copy;
  }
}
addBodyMethods(Request);

const kResponseTypes = ['basic', 'cors', 'opaque', 'opaqueredirect'];
const kNullBodyStatuses = [101, 103, 204, 205, 304];
const responseState = new WeakMap();
const makeResponse = (fields, body) => {
  const response = Object.create(Response.prototype);
  responseState.set(response, { type: 'default', url: '', redirected: false, status: 200, statusText: '', headers: new Headers(), ...fields });
  setBody(response, body);
  return response;
};
class Response {
  constructor(body = null, init = {}) {
    init = init == null ? {} : init;
    const status = init.status === undefined ? 200 : Number(init.status);
    if (!(status >= 200 && status <= 599) || !Number.isInteger(status)) throw new RangeError(`Failed to construct 'Response': The status provided (${init.status}) is outside the range [200, 599].`);
    const statusText = init.statusText === undefined ? '' : String(init.statusText);
    if (/[^\t\x20-\x7e\x80-\xff]/.test(statusText)) throw new TypeError("Failed to construct 'Response': Invalid statusText");
    const headers = new Headers(init.headers);
    let extracted = null;
    if (body !== null && body !== undefined) {
      if (kNullBodyStatuses.includes(status)) throw new TypeError("Failed to construct 'Response': Response with null body status cannot have body");
      extracted = extractBody(body);
      if (extracted.type && !headers.has('content-type')) headers.append('content-type', extracted.type);
    }
    responseState.set(this, { type: 'default', url: '', redirected: false, status, statusText, headers });
    setBody(this, extracted);
  }
  static error() { return makeResponse({ type: 'error', status: 0, headers: freezeHeaders(new Headers()) }, null); }
  static redirect(url, status = 302) {
    if (![301, 302, 303, 307, 308].includes(Number(status))) throw new RangeError("Failed to execute 'redirect' on 'Response': Invalid status code");
    const headers = new Headers({ location: resolveUrl(url, 'Response') });
    return makeResponse({ status: Number(status), headers: freezeHeaders(headers) }, null);
  }
  static json(data, init = {}) {
    const text = JSON.stringify(data);
    if (text === undefined) throw new TypeError("Failed to execute 'json' on 'Response': The data is not JSON serializable");
    const headers = new Headers(init && init.headers);
    if (!headers.has('content-type')) headers.set('content-type', 'application/json');
    return new Response(text, { ...init, headers });
  }
  get type() { return responseState.get(this).type; }
  get url() { return responseState.get(this).url; }
  get redirected() { return responseState.get(this).redirected; }
  get status() { return responseState.get(this).status; }
  get ok() { const status = this.status; return status >= 200 && status <= 299; }
  get statusText() { return responseState.get(this).statusText; }
  get headers() { return responseState.get(this).headers; }
  clone() {
    const s = responseState.get(this);
    const copy = makeResponse({ ...s, headers: new Headers(s.headers) }, null);
    if (headersState.get(s.headers).guard === 'immutable') freezeHeaders(copy.headers);
    if (!cloneBody(this, copy)) throw new TypeError("Failed to execute 'clone' on 'Response': Response body is already used");
    return copy;
  }
}
addBodyMethods(Response);

// ---- The page's loads ----

// The live loads by id: { head(fields), chunk(bytes), end(error) }.
const loads = new Map();
function startLoad(s, bodyBytes, handlers) {
  if (isBlobUrl(s.url)) return startBlobLoad(s, handlers);
  const flat = [];
  for (const [name, value] of headerPairs(s.headers)) flat.push(name, value);
  const policy = s.referrer === '' ? 3 : kReferrerPolicies[s.referrerPolicy];
  const id = N.startFetch(s.method, s.url, flat, bodyBytes, kModes[s.mode], kCredentials[s.credentials], kRedirects[s.redirect], policy);
  loads.set(id, handlers);
  return id;
}
function loadEvent(kind, id, ...args) {
  const handlers = loads.get(id);
  if (!handlers) return;
  if (kind === 'response') {
    const [status, statusText, url, redirected, type, flat] = args;
    const headers = new Headers();
    for (let i = 0; i + 1 < flat.length; i += 2) {
      try { headers.append(flat[i], flat[i + 1]); } catch {}
    }
    handlers.head({ status, statusText, url, redirected, type: kResponseTypes[type] || 'basic', headers: freezeHeaders(headers) });
  } else if (kind === 'body') {
    handlers.chunk(new Uint8Array(args[0]));
  } else {
    loads.delete(id);
    handlers.end(args[0]);
  }
}

// data: URLs are read here: "data:[<type>][;base64],<data>".
function readDataUrl(url) {
  const comma = url.indexOf(',');
  if (comma < 0) return null;
  let meta = url.slice(5, comma).trim();
  const data = url.slice(comma + 1);
  const base64 = /;\s*base64$/i.test(meta);
  if (base64) meta = meta.replace(/;\s*base64$/i, '');
  let bytes;
  if (base64) {
    try { bytes = Uint8Array.from(atob(decodeURIComponent(data).replace(/\s+/g, '')), (c) => c.charCodeAt(0)); } catch { return null; }
  } else {
    let text;
    try { text = decodeURIComponent(data); } catch { return null; }
    bytes = Uint8Array.from(unescape(encodeURIComponent(text)), (c) => c.charCodeAt(0));
  }
  return { bytes, type: meta === '' || meta.startsWith(';') ? 'text/plain;charset=US-ASCII' + meta : meta };
}

async function requestBodyBytes(request) {
  const s = bodyState.get(request);
  if (!s.body) return null;
  return consumeBody(request, 'fetch');
}

function fetch(input, init) {
  let request;
  try {
    request = new Request(input, init);
  } catch (error) {
    return Promise.reject(error);
  }
  const s = requestState.get(request);
  const signal = s.signal;
  if (signal.aborted) return Promise.reject(signal.reason);
  const blob = isBlobUrl(s.url) ? blobUrlEntry(s.url) : undefined;
  if (s.url.startsWith('data:')) {
    const data = s.method === 'GET' ? readDataUrl(s.url) : null;
    if (!data) return Promise.reject(new TypeError(kNetworkError));
    return Promise.resolve(makeResponse({ type: 'basic', url: s.url, status: 200, statusText: 'OK',
      headers: freezeHeaders(new Headers({ 'content-type': data.type })) }, { bytes: data.bytes }));
  }
  return new Promise((resolve, reject) => {
    let id = 0;
    let controller = null;
    let stream = null;
    let settled = false;
    onAbort(signal, (reason) => {
      if (id) N.cancelFetch(id);
      loads.delete(id);
      if (!settled) { settled = true; reject(reason); }
      if (controller) { try { controller.error(reason); } catch {} }
    });
    requestBodyBytes(request).then((bytes) => {
      if (signal.aborted) return;
      id = startLoad(blob === undefined ? s : { ...s, blob }, bytes, {
        head(fields) {
          if (settled) return;
          settled = true;
          const nullBody = fields.type === 'opaque' || fields.type === 'opaqueredirect' || s.method === 'HEAD' ||
            kNullBodyStatuses.includes(fields.status);
          if (nullBody) return resolve(makeResponse(fields, null));
          stream = new ReadableStream({ start(c) { controller = c; }, cancel() { N.cancelFetch(id); loads.delete(id); } }, { highWaterMark: 0 });
          // What the page takes off its body is told back, so the browser sends on.
          streamState.get(stream).onTake = (chunk) => N.bodyRead(id, chunk.byteLength);
          resolve(makeResponse(fields, { stream }));
        },
        chunk(bytes) { if (controller) { try { controller.enqueue(bytes); } catch {} } },
        end(error) {
          if (!settled) { settled = true; return reject(new TypeError(kNetworkError)); }
          if (!controller) return;
          try {
            if (error === 0) controller.close();
            else controller.error(new TypeError('network error'));
          } catch {}
        },
      });
    }, (error) => { if (!settled) { settled = true; reject(error); } });
  });
}

// A style sheet's load (a link's, an @import's): no-cors with credentials, as the web loads one,
// its answer applied even when opaque (the browser keeps an opaque body only of text/css); with
// `cors` (a crossorigin attribute's "anonymous" or "use-credentials") a cors load the server must
// allow. Answers { text, opaque }; throws when it did not load. At most kMaxSheetBytes are read.
const kMaxSheetBytes = 16 * 1024 * 1024;
async function fetchStyleSheet(url, cors) {
  if (cors !== undefined || url.startsWith('data:') || isBlobUrl(url)) {
    const credentials = cors === 'use-credentials' ? 'include' : 'same-origin';
    const response = await fetch(url, cors === undefined ? {} : { credentials });
    if (!response.ok) throw new TypeError(kNetworkError);
    return { text: await response.text(), opaque: false };
  }
  const s = { ...requestState.get(new Request(url, { mode: 'no-cors', credentials: 'include' })) };
  return new Promise((resolve, reject) => {
    const flat = [];
    for (const [name, value] of headerPairs(s.headers)) flat.push(name, value);
    const chunks = [];
    let head = null, size = 0;
    const policy = s.referrer === '' ? 3 : kReferrerPolicies[s.referrerPolicy];
    const id = N.startFetch('GET', s.url, flat, null, 3, kCredentials.include, kRedirects.follow, policy);
    loads.set(id, {
      head(fields) { head = fields; },
      chunk(bytes) {
        size += bytes.byteLength;
        if (size > kMaxSheetBytes) { N.cancelFetch(id); loads.delete(id); reject(new TypeError(kNetworkError)); return; }
        chunks.push(bytes);
        N.bodyRead(id, bytes.byteLength);
      },
      end(error) {
        if (error !== 0 || !head || (head.type !== 'opaque' && (head.status < 200 || head.status > 299))) return reject(new TypeError(kNetworkError));
        const bytes = new Uint8Array(size);
        let at = 0;
        for (const chunk of chunks) { bytes.set(chunk, at); at += chunk.byteLength; }
        resolve({ text: new TextDecoder().decode(bytes), opaque: head.type === 'opaque' });
      },
    });
  });
}

// ---- XMLHttpRequest ----

const ProgressEvent = eventClass('ProgressEvent', Event, { lengthComputable: false, loaded: 0, total: 0 });
class XMLHttpRequestEventTarget extends EventTarget {}
class XMLHttpRequestUpload extends XMLHttpRequestEventTarget {
  constructor() { super(); illegal(); }
}
const kForbiddenXhrHeaders = /^(accept-charset|accept-encoding|access-control-request-headers|access-control-request-method|connection|content-length|cookie|cookie2|date|dnt|expect|host|keep-alive|origin|referer|te|trailer|transfer-encoding|upgrade|via|proxy-.*|sec-.*)$/i;
const xhrState = new WeakMap();
class XMLHttpRequest extends XMLHttpRequestEventTarget {
  constructor() {
    super();
    xhrState.set(this, {
      readyState: 0, method: 'GET', url: '', async: true, headers: new Headers(), sent: false, id: 0,
      status: 0, statusText: '', responseUrl: '', responseHeaders: new Headers(), chunks: [], received: 0, total: 0,
      responseType: '', response: null, error: false, timeout: 0, timer: 0, withCredentials: false, mime: null,
      upload: Reflect.construct(XMLHttpRequestEventTarget, [], XMLHttpRequestUpload), generation: 0,
    });
  }
  get readyState() { return xhrState.get(this).readyState; }
  get status() { return xhrState.get(this).status; }
  get statusText() { return xhrState.get(this).statusText; }
  get responseURL() { return xhrState.get(this).responseUrl; }
  get upload() { return xhrState.get(this).upload; }
  get timeout() { return xhrState.get(this).timeout; }
  set timeout(value) {
    const s = xhrState.get(this);
    if (!s.async && s.readyState === 1) throw domError('InvalidAccessError', "Failed to set the 'timeout' property on 'XMLHttpRequest': Timeouts cannot be set for synchronous requests made from a document.");
    s.timeout = Math.max(0, Number(value) >>> 0);
  }
  get withCredentials() { return xhrState.get(this).withCredentials; }
  set withCredentials(value) {
    const s = xhrState.get(this);
    if (s.readyState > 1 || s.sent) throw domError('InvalidStateError', "Failed to set the 'withCredentials' property on 'XMLHttpRequest': The value may only be set if the object's state is UNSENT or OPENED.");
    s.withCredentials = !!value;
  }
  get responseType() { return xhrState.get(this).responseType; }
  set responseType(value) {
    const s = xhrState.get(this);
    value = String(value);
    if (!['', 'text', 'json', 'arraybuffer', 'blob', 'document'].includes(value)) return;
    if (s.readyState >= 3) throw domError('InvalidStateError', "Failed to set the 'responseType' property on 'XMLHttpRequest': The response type cannot be set if the object's state is LOADING or DONE.");
    if (!s.async && s.readyState === 1) throw domError('InvalidAccessError', "Failed to set the 'responseType' property on 'XMLHttpRequest': The response type cannot be changed for synchronous requests made from a document.");
    s.responseType = value;
  }
  get responseText() {
    const s = xhrState.get(this);
    if (s.responseType !== '' && s.responseType !== 'text') throw domError('InvalidStateError', `Failed to read the 'responseText' property from 'XMLHttpRequest': The value is only accessible if the object's 'responseType' is '' or 'text' (was '${s.responseType}').`);
    if (s.error || s.readyState < 3) return '';
    return utf8Text(concatBytes(s.chunks));
  }
  get responseXML() { return null; }
  get response() {
    const s = xhrState.get(this);
    if (s.responseType === '' || s.responseType === 'text') return this.responseText;
    if (s.readyState !== 4 || s.error) return null;
    if (s.response !== null) return s.response;
    const bytes = concatBytes(s.chunks);
    if (s.responseType === 'json') {
      try { s.response = JSON.parse(utf8Text(bytes)); } catch { s.response = null; }
    } else if (s.responseType === 'arraybuffer') {
      s.response = bytes.buffer;
    } else if (s.responseType === 'blob') {
      s.response = N.makeBlob(bytes.buffer, (s.mime || s.responseHeaders.get('content-type') || '').toLowerCase());
    }
    return s.response;
  }
  open(method, url, async = true, username = null, password = null) {
    if (arguments.length < 2) throw new TypeError(`Failed to execute 'open' on 'XMLHttpRequest': 2 arguments required, but only ${arguments.length} present.`);
    const s = xhrState.get(this);
    method = String(method);
    if (!kToken.test(method)) throw domError('SyntaxError', `Failed to execute 'open' on 'XMLHttpRequest': '${method}' is not a valid HTTP method.`);
    const upper = method.toUpperCase();
    if (['CONNECT', 'TRACE', 'TRACK'].includes(upper)) throw domError('SecurityError', `Failed to execute 'open' on 'XMLHttpRequest': '${method}' HTTP method is unsupported.`);
    let parsed;
    try { parsed = new URL(String(url), documentUrl()); } catch {
      throw domError('SyntaxError', `Failed to execute 'open' on 'XMLHttpRequest': Invalid URL`);
    }
    if (!async && !mayLoadSynchronously(parsed)) throw domError('InvalidAccessError', "Failed to execute 'open' on 'XMLHttpRequest': Synchronous requests are only for the application's own files (file: and app URLs of the document's origin).");
    this.abortLoad();
    s.generation++;
    Object.assign(s, {
      method: ['DELETE', 'GET', 'HEAD', 'OPTIONS', 'POST', 'PUT', 'PATCH'].includes(upper) ? upper : method,
      url: parsed.href, async: !!async, headers: new Headers(), sent: false, status: 0, statusText: '', responseUrl: '',
      responseHeaders: new Headers(), chunks: [], received: 0, total: 0, response: null, error: false,
    });
    this.setState(1);
  }
  setRequestHeader(name, value) {
    const s = xhrState.get(this);
    if (s.readyState !== 1 || s.sent) throw domError('InvalidStateError', "Failed to execute 'setRequestHeader' on 'XMLHttpRequest': The object's state must be OPENED.");
    if (!kToken.test(String(name))) throw domError('SyntaxError', `Failed to execute 'setRequestHeader' on 'XMLHttpRequest': '${name}' is not a valid HTTP header field name.`);
    if (kForbiddenXhrHeaders.test(String(name))) return;
    s.headers.append(name, value);
  }
  getResponseHeader(name) {
    const s = xhrState.get(this);
    if (s.readyState < 2 || s.error) return null;
    return s.responseHeaders.get(String(name));
  }
  getAllResponseHeaders() {
    const s = xhrState.get(this);
    if (s.readyState < 2 || s.error) return '';
    let text = '';
    for (const [name, value] of s.responseHeaders) text += `${name}: ${value}\r\n`;
    return text;
  }
  overrideMimeType(mime) {
    const s = xhrState.get(this);
    if (s.readyState >= 3) throw domError('InvalidStateError', "Failed to execute 'overrideMimeType' on 'XMLHttpRequest': MimeType cannot be overridden when the state is LOADING or DONE.");
    s.mime = String(mime);
  }
  send(body = null) {
    const s = xhrState.get(this);
    if (s.readyState !== 1 || s.sent) throw domError('InvalidStateError', "Failed to execute 'send' on 'XMLHttpRequest': The object's state must be OPENED.");
    let bytes = null;
    if (body !== null && body !== undefined && s.method !== 'GET' && s.method !== 'HEAD') {
      const extracted = extractBody(body instanceof ReadableStream ? String(body) : body);
      bytes = extracted.bytes;
      if (extracted.type && !s.headers.has('content-type')) s.headers.set('content-type', extracted.type);
    }
    s.sent = true;
    if (!s.async) return this.sendSynchronously();
    const generation = s.generation;
    this.fireProgress('loadstart', 0, 0, false);
    if (bytes && s.upload) {
      fire(s.upload, 'loadstart', ProgressEvent, { loaded: 0, total: bytes.byteLength, lengthComputable: true }, true);
    }
    if (s.generation !== generation || !s.sent) return;
    const request = { method: s.method, url: s.url, headers: s.headers, mode: 'cors', credentials: s.withCredentials ? 'include' : 'same-origin',
      redirect: 'follow', referrer: 'about:client', referrerPolicy: '' };
    if (s.timeout > 0) s.timer = global.setTimeout(() => this.failLoad('timeout'), s.timeout);
    s.id = startLoad(request, bytes, {
      head: (fields) => {
        if (bytes && s.upload) {
          for (const type of ['progress', 'load', 'loadend']) fire(s.upload, type, ProgressEvent, { loaded: bytes.byteLength, total: bytes.byteLength, lengthComputable: true }, true);
        }
        s.status = fields.status;
        s.statusText = fields.statusText;
        s.responseUrl = fields.url;
        s.responseHeaders = fields.headers;
        s.total = Number(fields.headers.get('content-length')) || 0;
        this.setState(2);
      },
      chunk: (chunk) => {
        N.bodyRead(s.id, chunk.byteLength);
        s.chunks.push(chunk);
        s.received += chunk.byteLength;
        if (s.readyState === 2) this.setState(3);
        this.fireProgress('progress', s.received, s.total, s.total > 0);
      },
      end: (error) => {
        global.clearTimeout(s.timer);
        s.id = 0;
        if (error !== 0) return this.failLoad('error');
        if (s.readyState < 3) this.setState(3);
        this.setState(4);
        s.sent = false;
        this.fireProgress('load', s.received, s.total, s.total > 0);
        this.fireProgress('loadend', s.received, s.total, s.total > 0);
      },
    });
  }
  sendSynchronously() {
    const s = xhrState.get(this);
    const [error, buffer] = N.fetchSync(s.url);
    s.sent = false;
    if (error !== 0) {
      s.error = true;
      this.setState(4);
      throw domError('NetworkError', `Failed to execute 'send' on 'XMLHttpRequest': Failed to load '${s.url}'.`);
    }
    s.status = 200;
    s.statusText = 'OK';
    s.responseUrl = s.url;
    s.chunks = [new Uint8Array(buffer)];
    s.received = buffer.byteLength;
    this.setState(4);
    this.fireProgress('load', s.received, s.received, true);
    this.fireProgress('loadend', s.received, s.received, true);
  }
  abort() {
    const s = xhrState.get(this);
    const active = s.sent && s.readyState !== 4;
    this.abortLoad();
    if (active) this.failLoad('abort');
    if (s.readyState === 4) { s.readyState = 0; s.status = 0; s.statusText = ''; }
  }
  abortLoad() {
    const s = xhrState.get(this);
    global.clearTimeout(s.timer);
    if (s.id) { N.cancelFetch(s.id); loads.delete(s.id); s.id = 0; }
  }
  failLoad(type) {
    const s = xhrState.get(this);
    this.abortLoad();
    s.error = true;
    s.sent = false;
    s.status = 0;
    s.statusText = '';
    s.chunks = [];
    s.responseHeaders = new Headers();
    this.setState(4);
    if (s.upload) for (const name of [type, 'loadend']) fire(s.upload, name, ProgressEvent, {}, true);
    this.fireProgress(type, 0, 0, false);
    this.fireProgress('loadend', 0, 0, false);
  }
  setState(state) {
    const s = xhrState.get(this);
    s.readyState = state;
    fire(this, 'readystatechange', Event, {}, true);
  }
  fireProgress(type, loaded, total, lengthComputable) {
    fire(this, type, ProgressEvent, { loaded, total, lengthComputable }, true);
  }
}
for (const [name, value] of [['UNSENT', 0], ['OPENED', 1], ['HEADERS_RECEIVED', 2], ['LOADING', 3], ['DONE', 4]]) {
  Object.defineProperty(XMLHttpRequest, name, { value, enumerable: true });
  Object.defineProperty(XMLHttpRequest.prototype, name, { value, enumerable: true });
}
for (const name of ['abortLoad', 'failLoad', 'setState', 'fireProgress', 'sendSynchronously']) {
  Object.defineProperty(XMLHttpRequest.prototype, name, { enumerable: false });
}
// Synchronous loads: only of the document's own origin, for its file: and app URLs, and of blob URLs.
function mayLoadSynchronously(url) {
  // A blob URL's bytes are the renderer's own.
  if (url.protocol === 'blob:') return true;
  const document = new URL(documentUrl());
  const scheme = url.protocol.slice(0, -1);
  if (scheme !== 'file' && scheme !== 'brontile-archive') return false;
  return url.protocol === document.protocol && url.host === document.host;
}

// ---- Storage ----

const StorageEvent = eventClass('StorageEvent', Event, { key: null, oldValue: null, newValue: null, url: '', storageArea: null });
const kStorageOk = 0, kStorageMissing = 1, kStorageQuota = 2;
const storageKind = new WeakMap();
const storageCall = (area, operation, key = '', value = '', index = 0) => N.storage(storageKind.get(area), operation, key, value, index);
class Storage {
  constructor() { illegal(); }
  get length() { return storageCall(this, 0)[2]; }
  key(index) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'key' on 'Storage': 1 argument required, but only 0 present.");
    const [result, value] = storageCall(this, 1, '', '', Number(index) >>> 0);
    return result === kStorageOk ? value : null;
  }
  getItem(key) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'getItem' on 'Storage': 1 argument required, but only 0 present.");
    const [result, value] = storageCall(this, 2, String(key));
    return result === kStorageOk ? value : null;
  }
  setItem(key, value) {
    if (arguments.length < 2) throw new TypeError(`Failed to execute 'setItem' on 'Storage': 2 arguments required, but only ${arguments.length} present.`);
    key = String(key);
    const [result] = storageCall(this, 3, key, String(value));
    if (result === kStorageQuota) throw domError('QuotaExceededError', `Failed to execute 'setItem' on 'Storage': Setting the value of '${key}' exceeded the quota.`);
    if (result !== kStorageOk) throw domError('SecurityError', "Failed to execute 'setItem' on 'Storage': Access is denied for this document.");
  }
  removeItem(key) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'removeItem' on 'Storage': 1 argument required, but only 0 present.");
    storageCall(this, 4, String(key));
  }
  clear() { storageCall(this, 5); }
}
// Items are also the area's properties (localStorage.name, delete localStorage.name).
function makeStorage(local) {
  const area = Object.create(Storage.prototype);
  storageKind.set(area, local);
  const own = (key) => typeof key === 'string' && !(key in Storage.prototype);
  const proxy = new Proxy(area, {
    get(target, key) {
      if (!own(key)) { const value = Reflect.get(target, key, proxy); return typeof value === 'function' ? value.bind(proxy) : value; }
      const value = target.getItem.call(proxy, key);
      return value === null ? undefined : value;
    },
    set(target, key, value) {
      if (!own(key)) return Reflect.set(target, key, value);
      target.setItem.call(proxy, key, value);
      return true;
    },
    deleteProperty(target, key) {
      if (own(key)) target.removeItem.call(proxy, key);
      return true;
    },
    has(target, key) { return own(key) ? target.getItem.call(proxy, key) !== null : key in target; },
    ownKeys() {
      const keys = [];
      const length = storageCall(proxy, 0)[2];
      for (let i = 0; i < length; ++i) { const [result, key] = storageCall(proxy, 1, '', '', i); if (result === kStorageOk) keys.push(key); }
      return keys;
    },
    getOwnPropertyDescriptor(target, key) {
      if (!own(key)) return undefined;
      const value = target.getItem.call(proxy, key);
      return value === null ? undefined : { value, writable: true, enumerable: true, configurable: true };
    },
  });
  storageKind.set(proxy, local);
  return proxy;
}
let localStorageArea = null;
let sessionStorageArea = null;
function storageArea(local) {
  // A document of no origin (about:blank's opaque one, say) keeps nothing, nor one the embedder
  // keeps from storage.
  if (N.storage(local, 0, '', '', 0)[0] === 3) throw domError('SecurityError', `Failed to read the '${local ? 'localStorage' : 'sessionStorage'}' property from 'Window': Access is denied for this document.`);
  if (local) return localStorageArea || (localStorageArea = makeStorage(true));
  return sessionStorageArea || (sessionStorageArea = makeStorage(false));
}
function storageChanged(key, oldValue, newValue, url) {
  fire(global, 'storage', StorageEvent, { key, oldValue, newValue, url, storageArea: localStorageArea || storageArea(true) }, true);
}

// ---- WebSocket ----

const CloseEvent = eventClass('CloseEvent', Event, { wasClean: false, code: 0, reason: '' });
const socketState = new WeakMap();
// What a socket may hold of messages not yet sent, as the browser bounds it (PageLoads); one larger
// message is held alone.
const kMaxWebSocketBufferedBytes = 16 << 20;
// The largest message that reaches the browser in one piece (a frame message, or a message on the
// socket's own pipe, carries at most 64 MiB less 64 KiB, with its fields); a larger one closes the
// socket as a full buffer does.
const kMaxWebSocketMessageBytes = (64 << 20) - (128 << 10);
const sockets = new Map();
class WebSocket extends EventTarget {
  constructor(url, protocols = []) {
    super();
    if (arguments.length < 1) throw new TypeError("Failed to construct 'WebSocket': 1 argument required, but only 0 present.");
    let parsed;
    try { parsed = new URL(String(url), documentUrl()); } catch {
      throw domError('SyntaxError', `Failed to construct 'WebSocket': The URL '${url}' is invalid.`);
    }
    if (parsed.protocol === 'http:') parsed.protocol = 'ws:';
    if (parsed.protocol === 'https:') parsed.protocol = 'wss:';
    if (parsed.protocol !== 'ws:' && parsed.protocol !== 'wss:') throw domError('SyntaxError', `Failed to construct 'WebSocket': The URL's scheme must be either 'http', 'https', 'ws', or 'wss'. '${parsed.protocol.slice(0, -1)}' is not allowed.`);
    if (parsed.hash) throw domError('SyntaxError', `Failed to construct 'WebSocket': The URL contains a fragment identifier ('${parsed.hash}'). Fragment identifiers are not allowed in WebSocket URLs.`);
    const list = typeof protocols === 'string' ? [protocols] : [...protocols].map(String);
    for (const protocol of list) {
      if (!kToken.test(protocol)) throw domError('SyntaxError', `Failed to construct 'WebSocket': The subprotocol '${protocol}' is invalid.`);
    }
    if (new Set(list).size !== list.length) throw domError('SyntaxError', "Failed to construct 'WebSocket': The subprotocols contain a duplicate.");
    const s = { url: parsed.href, origin: parsed.origin, readyState: 0, protocol: '', binaryType: 'blob', bufferedAmount: 0, id: 0 };
    socketState.set(this, s);
    s.id = N.wsConnect(parsed.href, list.join(', '));
    sockets.set(s.id, this);
  }
  get url() { return socketState.get(this).url; }
  get readyState() { return socketState.get(this).readyState; }
  get protocol() { return socketState.get(this).protocol; }
  get extensions() { return ''; }
  get bufferedAmount() { return socketState.get(this).bufferedAmount; }
  get binaryType() { return socketState.get(this).binaryType; }
  set binaryType(value) { if (value === 'blob' || value === 'arraybuffer') socketState.get(this).binaryType = value; }
  send(data) {
    const s = socketState.get(this);
    if (s.readyState === 0) throw domError('InvalidStateError', "Failed to execute 'send' on 'WebSocket': Still in CONNECTING state.");
    let bytes;
    if (N.isBlob(data)) bytes = N.blobBytes(data);
    else if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) bytes = data;
    else data = String(data);
    // What is sent waits in bufferedAmount until it left for the server; once the socket closes
    // it only counts.
    const size = bytes ? bytes.byteLength : utf8.encode(data).byteLength;
    s.bufferedAmount += size;
    if (s.readyState !== 1) return;
    if (s.bufferedAmount > Math.max(kMaxWebSocketBufferedBytes, size) || size > kMaxWebSocketMessageBytes) {
      // The buffer is full: the socket closes (1009), and what follows only counts.
      s.readyState = 2;
      N.wsClose(s.id, 1009, '');
      return;
    }
    N.wsSend(s.id, bytes || data);
  }
  close(code, reason) {
    const s = socketState.get(this);
    if (code !== undefined) {
      code = Number(code) & 0xffff;
      if (code !== 1000 && (code < 3000 || code > 4999)) throw domError('InvalidAccessError', `Failed to execute 'close' on 'WebSocket': The code must be either 1000, or between 3000 and 4999. ${code} is neither.`);
    }
    reason = reason === undefined ? '' : String(reason);
    if (utf8.encode(reason).byteLength > 123) throw domError('SyntaxError', "Failed to execute 'close' on 'WebSocket': The message must not be greater than 123 bytes.");
    if (s.readyState >= 2) return;
    s.readyState = 2;
    N.wsClose(s.id, code === undefined ? (reason ? 1000 : 0) : code, reason);
  }
}
for (const [name, value] of [['CONNECTING', 0], ['OPEN', 1], ['CLOSING', 2], ['CLOSED', 3]]) {
  Object.defineProperty(WebSocket, name, { value, enumerable: true });
  Object.defineProperty(WebSocket.prototype, name, { value, enumerable: true });
}
function socketEvent(kind, id, ...args) {
  const socket = sockets.get(id);
  if (!socket) return;
  const s = socketState.get(socket);
  if (kind === 'sent') {
    s.bufferedAmount = Math.max(0, s.bufferedAmount - args[0]);
  } else if (kind === 'open') {
    if (s.readyState !== 0) return;
    s.readyState = 1;
    s.protocol = args[0];
    fire(socket, 'open', Event, {}, true);
  } else if (kind === 'message') {
    if (s.readyState !== 1) return;
    let data = args[0];
    if (typeof data !== 'string' && s.binaryType === 'blob') data = N.makeBlob(data, '');
    fire(socket, 'message', MessageEvent, { data, origin: s.origin }, true);
  } else {
    sockets.delete(id);
    const [clean, code, reason] = args;
    s.readyState = 3;
    if (!clean) fire(socket, 'error', Event, {}, true);
    fire(socket, 'close', CloseEvent, { wasClean: clean, code, reason }, true);
  }
}

// navigator.sendBeacon: a POST of the data the browser sends for the document even once the
// document is gone; false when the browser takes no more (the document's beacons under way hold
// as much as they may).
function sendBeacon(url, data = null) {
  if (arguments.length < 1) throw new TypeError("Failed to execute 'sendBeacon' on 'Navigator': 1 argument required, but only 0 present.");
  let target;
  try {
    target = new URL(String(url), documentUrl());
  } catch {
    throw new TypeError("Failed to execute 'sendBeacon' on 'Navigator': The URL argument is ill-formed or unsupported.");
  }
  if (target.protocol !== 'http:' && target.protocol !== 'https:')
    throw new TypeError("Failed to execute 'sendBeacon' on 'Navigator': Beacons are only supported over HTTP(S).");
  let body = null;
  if (data !== null && data !== undefined) {
    if (data instanceof ReadableStream)
      throw new TypeError("Failed to execute 'sendBeacon' on 'Navigator': A beacon's data cannot be a ReadableStream.");
    body = extractBody(data);
  }
  return N.sendBeacon(target.href, body && body.type ? body.type : '', body ? body.bytes : null);
}

function installLoading() {
  defineValue(Navigator.prototype, 'sendBeacon', sendBeacon);
  defineGetter(global, 'localStorage', () => storageArea(true));
  defineGetter(global, 'sessionStorage', () => storageArea(false));
  defineValue(global, 'fetch', fetch);
  Object.defineProperty(Document.prototype, 'cookie', {
    get() { return N.cookie(); },
    set(value) { N.setCookie(String(value)); },
    configurable: true, enumerable: true,
  });
}

const loadingGlobals = {
  ReadableStream, ReadableStreamDefaultReader, ReadableStreamDefaultController, Headers, FormData, Request, Response,
  AbortController, AbortSignal, XMLHttpRequest, XMLHttpRequestEventTarget, XMLHttpRequestUpload, ProgressEvent,
  Storage, StorageEvent, WebSocket, CloseEvent,
};
