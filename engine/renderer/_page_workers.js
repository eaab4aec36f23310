// ---- Dedicated workers: new Worker(url, {name, type}) ----
// The worker runs on a thread of its own; postMessage() both ways copies values as structuredClone
// does (blobs and files with their bytes; listed buffers move, listed message ports go). What the worker sends comes back through the relay the
// frame calls: a message (or a messageerror for one that cannot be read here), an error nothing in
// the worker handled (the error event here, cancelable; else the console's "Uncaught ..."), and
// the worker's loads, which run here as the document's own fetches (the session's request hooks,
// cookies and CORS apply) and answer the worker as they go.

const workerState = new WeakMap();
class Worker extends EventTarget {
  constructor(url, options) {
    const { href, type, name } = workerArguments(new.target, arguments, global.document.baseURI);
    super();
    const s = { id: 0, ended: false, loads: new Map() };
    workerState.set(this, s);
    const navigator = global.navigator;
    const environment = {
      name,
      type,
      secureContext: global.isSecureContext === true,
      navigator: {
        userAgent: navigator.userAgent, platform: navigator.platform, language: navigator.language,
        languages: [...navigator.languages], hardwareConcurrency: navigator.hardwareConcurrency, onLine: navigator.onLine,
      },
    };
    s.id = N.startWorker(href, (kind, record, unreadable, ports) => workerEvent(this, s, kind, record, unreadable, ports), environment) || 0;
    // A script that could not be had: an error event in a task, and a worker that never runs.
    if (!s.id) {
      s.ended = true;
      global.setTimeout(() => fire(this, 'error', Event, { cancelable: true }, true), 0);
    }
  }
  postMessage(message, transfer) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'postMessage' on 'Worker': 1 argument required, but only 0 present.");
    const s = workerState.get(this);
    if (!s) throw new TypeError('Illegal invocation');
    const list = workerTransferList(transfer);
    try {
      canvasGlobals.postWithCanvasTransfers(list, 'Worker', (rest) => N.workerPost(s.id, 'message', message, rest));
    } catch (error) {
      if (error instanceof DOMException || error instanceof TypeError || error instanceof RangeError) throw error;
      throw domError('DataCloneError', "Failed to execute 'postMessage' on 'Worker': " + (error && error.message ? error.message : String(error)));
    }
  }
  terminate() {
    const s = workerState.get(this);
    if (!s || s.ended) return;
    s.ended = true;
    for (const id of s.loads.values()) { N.cancelFetch(id); loads.delete(id); }
    s.loads.clear();
    N.terminateWorker(s.id);
  }
}
defineHandlers(Worker.prototype, ['message', 'messageerror', 'error']);

// The transfer list (or {transfer}) as an array; what it holds is checked when the message is
// written: array buffers go (detached here), and message ports, whose other ends then talk with
// the worker.
function workerTransferList(transfer) {
  if (transfer === undefined || transfer === null) return undefined;
  const list = typeof transfer === 'object' && !(Symbol.iterator in transfer) ? transfer.transfer : transfer;
  if (list === undefined) return undefined;
  if (list === null || typeof list !== 'object' || typeof list[Symbol.iterator] !== 'function')
    throw new TypeError("Failed to execute 'postMessage' on 'Worker': The provided value cannot be converted to a sequence.");
  return Array.from(list);
}

function workerEvent(worker, s, kind, record, unreadable, ports) {
  if (s.ended && kind !== 'close') return;
  if (workerObjectEvent(worker, kind, record, unreadable, ports)) return;
  if (kind === 'close') {
    // It closed itself: what the document loaded for it ends.
    s.ended = true;
    for (const id of s.loads.values()) { N.cancelFetch(id); loads.delete(id); }
    s.loads.clear();
  } else if (kind === 'fetch') {
    workerFetch(s, ...record);
  } else if (kind === 'cancel') {
    const id = s.loads.get(record[0]);
    if (id === undefined) return;
    s.loads.delete(record[0]);
    N.cancelFetch(id);
    loads.delete(id);
  }
}

// A load of the worker's, run as the document's: its answers go back to the worker as they come.
function workerFetch(s, id, method, url, flat, body, mode, credentials, redirect, policy) {
  const answer = (...args) => {
    if (s.ended) return;
    try { N.workerPost(s.id, 'load', args); } catch {}
  };
  let pageId;
  const handlers = {
    head(fields) {
      const pairs = [];
      for (const [name, value] of fields.headers) pairs.push(name, value);
      answer('response', id, fields.status, fields.statusText, fields.url, fields.redirected,
        Math.max(0, kResponseTypes.indexOf(fields.type)), pairs);
    },
    chunk(bytes) {
      answer('body', id, bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
      if (pageId > 0) N.bodyRead(pageId, bytes.byteLength);
    },
    end(error) {
      s.loads.delete(id);
      answer('end', id, error);
    },
  };
  try {
    pageId = N.startFetch(method, url, flat, body, mode, credentials, redirect, policy);
  } catch {
    pageId = undefined;
  }
  if (pageId === undefined) return answer('end', id, -2);
  loads.set(pageId, handlers);
  s.loads.set(id, pageId);
}

const workerGlobals = { Worker };
