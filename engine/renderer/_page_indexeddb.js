// ---- Indexed databases ----
// indexedDB in the main world, kept by the browser (one SQLite file per origin). Every request goes
// to the browser at once and its answer comes back in the order of its transaction; a transaction
// is active while the task that made it runs and while its requests' events are dispatched (with
// the microtasks they queue), and commits once it is inactive with no request left. Keys travel
// encoded so that their bytes sort as the keys do; values as the page's serialised clones.

const indexedDbPart = lazyPart(() => {
const kIdbOp = {
  open: 1, close: 2, deleteDatabase: 3, databases: 4, begin: 5, commit: 6, abort: 7, put: 8, get: 9, count: 10,
  delete: 11, clear: 12, cursor: 13, createStore: 14, deleteStore: 15, renameStore: 16, createIndex: 17,
  deleteIndex: 18, renameIndex: 19, indexKeys: 20, estimate: 21,
};
const kIdbDirections = ['next', 'nextunique', 'prev', 'prevunique'];
const idbToken = Symbol('idb');
let idbLastId = 0;
const idbNextId = () => ++idbLastId;
const idbConnections = new Map();  // connection id -> database state
const idbBlocked = new Map();      // blocked token -> open or delete request
let idbListening = false;

const idbFail = (name, message) => { throw domError(name, message); };

// -- Keys --

// A script value as a key (numbers, dates, strings, binary data and arrays of keys): the key, or
// undefined for a value that is none.
function idbValueToKey(input, seen) {
  if (typeof input === 'number') return Number.isNaN(input) ? undefined : input;
  if (input instanceof Date) {
    const time = input.getTime();
    return Number.isNaN(time) ? undefined : new Date(time);
  }
  if (typeof input === 'string') return input;
  if (input instanceof ArrayBuffer) return input.slice(0);
  if (ArrayBuffer.isView(input)) return input.buffer.slice(input.byteOffset, input.byteOffset + input.byteLength);
  if (Array.isArray(input)) {
    seen = seen || new Set();
    if (seen.has(input)) return undefined;
    seen.add(input);
    const keys = [];
    for (let i = 0; i < input.length; ++i) {
      if (!Object.hasOwn(input, i)) return undefined;
      const key = idbValueToKey(input[i], seen);
      if (key === undefined) return undefined;
      keys.push(key);
    }
    return keys;
  }
  return undefined;
}
function idbKeyOrThrow(value, what = 'The parameter is not a valid key.') {
  const key = idbValueToKey(value);
  if (key === undefined) idbFail('DataError', what);
  return key;
}
// A key as the page sees it: its own copy each time.
function idbKeyValue(key) {
  if (key instanceof Date) return new Date(key.getTime());
  if (key instanceof ArrayBuffer) return key.slice(0);
  if (Array.isArray(key)) return key.map(idbKeyValue);
  return key;
}

const idbDouble = new DataView(new ArrayBuffer(8));
function idbEncodeInto(key, out) {
  if (typeof key === 'number' || key instanceof Date) {
    out.push(typeof key === 'number' ? 0x10 : 0x20);
    const value = typeof key === 'number' ? key : key.getTime();
    idbDouble.setFloat64(0, value === 0 ? 0 : value);
    const negative = idbDouble.getUint8(0) & 0x80;
    for (let i = 0; i < 8; ++i) {
      const byte = idbDouble.getUint8(i);
      out.push(negative ? ~byte & 0xff : i === 0 ? byte | 0x80 : byte);
    }
  } else if (typeof key === 'string') {
    out.push(0x30);
    for (let i = 0; i < key.length; ++i) {
      const unit = key.charCodeAt(i);
      out.push(1, unit >> 8, unit & 0xff);
    }
    out.push(0);
  } else if (key instanceof ArrayBuffer) {
    out.push(0x40);
    for (const byte of new Uint8Array(key)) out.push(1, byte);
    out.push(0);
  } else {
    out.push(0x50);
    for (const member of key) idbEncodeInto(member, out);
    out.push(0);
  }
}
function idbEncode(key) {
  const out = [];
  idbEncodeInto(key, out);
  return new Uint8Array(out);
}
function idbDecodeAt(bytes, at) {
  const type = bytes[at.i++];
  if (type === 0x10 || type === 0x20) {
    const positive = bytes[at.i] & 0x80;
    for (let i = 0; i < 8; ++i) {
      const byte = bytes[at.i + i];
      idbDouble.setUint8(i, positive ? (i === 0 ? byte & 0x7f : byte) : ~byte & 0xff);
    }
    at.i += 8;
    const value = idbDouble.getFloat64(0);
    return type === 0x10 ? value : new Date(value);
  }
  if (type === 0x30) {
    let text = '';
    const units = [];
    while (bytes[at.i] === 1) {
      units.push((bytes[at.i + 1] << 8) | bytes[at.i + 2]);
      at.i += 3;
      if (units.length === 4096) text += String.fromCharCode(...units.splice(0));
    }
    ++at.i;
    return text + String.fromCharCode(...units);
  }
  if (type === 0x40) {
    const out = [];
    while (bytes[at.i] === 1) {
      out.push(bytes[at.i + 1]);
      at.i += 2;
    }
    ++at.i;
    return new Uint8Array(out).buffer;
  }
  const list = [];
  while (at.i < bytes.length && bytes[at.i] !== 0) list.push(idbDecodeAt(bytes, at));
  ++at.i;
  return list;
}
const idbDecode = (buffer) => idbDecodeAt(new Uint8Array(buffer), { i: 0 });
function idbCompareBytes(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; ++i) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return a.length === b.length ? 0 : a.length < b.length ? -1 : 1;
}
const idbCompare = (a, b) => idbCompareBytes(idbEncode(a), idbEncode(b));

// -- Key paths --

const idbIdentifier = /^[\p{ID_Start}$_][\p{ID_Continue}$\u200c\u200d]*$/u;
const idbValidPathString = (path) => path === '' || path.split('.').every((part) => idbIdentifier.test(part));
// The key path an option gives: null for none; throws SyntaxError for one that is not valid.
function idbKeyPathOf(value) {
  if (value === undefined || value === null) return null;
  const path = Array.isArray(value) ? value.map(String) : String(value);
  if (Array.isArray(path) ? !path.length || !path.every(idbValidPathString) : !idbValidPathString(path))
    idbFail('SyntaxError', 'The keyPath argument contains an invalid key path.');
  return path;
}
const idbKeyPathValue = (path) => (Array.isArray(path) ? path.slice() : path);
const idbFailure = Symbol('no value');
function idbEvaluate(value, path) {
  if (Array.isArray(path)) {
    const out = [];
    for (const part of path) {
      const got = idbEvaluate(value, part);
      if (got === idbFailure) return idbFailure;
      out.push(got);
    }
    return out;
  }
  if (path === '') return value;
  for (const id of path.split('.')) {
    if (typeof value === 'string' && id === 'length') value = value.length;
    else if (Array.isArray(value) && id === 'length') value = value.length;
    else if (value instanceof Blob && (id === 'size' || id === 'type')) value = value[id];
    else if (value instanceof File && (id === 'name' || id === 'lastModified')) value = value[id];
    else if (value === null || typeof value !== 'object' || !Object.hasOwn(value, id)) return idbFailure;
    else value = value[id];
  }
  return value;
}
// Whether a generated key can go into `value` at `path` (a string path).
function idbCanInject(value, path) {
  const ids = path.split('.');
  for (let i = 0; i < ids.length - 1; ++i) {
    if (value === null || typeof value !== 'object') return false;
    if (!Object.hasOwn(value, ids[i])) return true;
    value = value[ids[i]];
  }
  return value !== null && typeof value === 'object';
}
function idbInject(value, path, key) {
  const ids = path.split('.');
  for (let i = 0; i < ids.length - 1; ++i) {
    if (!Object.hasOwn(value, ids[i])) value[ids[i]] = {};
    value = value[ids[i]];
  }
  value[ids[ids.length - 1]] = idbKeyValue(key);
}
// An index's keys of `value`, encoded: none, one, or a multi-entry index's distinct members.
function idbIndexKeys(value, index) {
  const got = idbEvaluate(value, index.keyPath);
  if (got === idbFailure) return [];
  if (index.multiEntry && Array.isArray(got)) {
    const out = [];
    for (const member of got) {
      const key = idbValueToKey(member);
      if (key === undefined) continue;
      const bytes = idbEncode(key);
      if (!out.some((other) => idbCompareBytes(other, bytes) === 0)) out.push(bytes);
    }
    return out;
  }
  const key = idbValueToKey(got);
  return key === undefined ? [] : [idbEncode(key)];
}

// -- Key ranges --

class IDBKeyRange {
  #lower; #upper; #lowerOpen; #upperOpen;
  constructor(token, lower, upper, lowerOpen, upperOpen) {
    if (token !== idbToken) illegal();
    this.#lower = lower; this.#upper = upper; this.#lowerOpen = lowerOpen; this.#upperOpen = upperOpen;
  }
  get lower() { return this.#lower === undefined ? undefined : idbKeyValue(this.#lower); }
  get upper() { return this.#upper === undefined ? undefined : idbKeyValue(this.#upper); }
  get lowerOpen() { return this.#lowerOpen; }
  get upperOpen() { return this.#upperOpen; }
  includes(key) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'includes' on 'IDBKeyRange': 1 argument required, but only 0 present.");
    const k = idbKeyOrThrow(key);
    if (this.#lower !== undefined) {
      const c = idbCompare(this.#lower, k);
      if (c > 0 || (c === 0 && this.#lowerOpen)) return false;
    }
    if (this.#upper !== undefined) {
      const c = idbCompare(this.#upper, k);
      if (c < 0 || (c === 0 && this.#upperOpen)) return false;
    }
    return true;
  }
  static only(value) {
    const key = idbKeyOrThrow(value);
    return new IDBKeyRange(idbToken, key, key, false, false);
  }
  static lowerBound(value, open = false) { return new IDBKeyRange(idbToken, idbKeyOrThrow(value), undefined, !!open, true); }
  static upperBound(value, open = false) { return new IDBKeyRange(idbToken, undefined, idbKeyOrThrow(value), true, !!open); }
  static bound(lower, upper, lowerOpen = false, upperOpen = false) {
    const low = idbKeyOrThrow(lower), high = idbKeyOrThrow(upper);
    const c = idbCompare(low, high);
    if (c > 0 || (c === 0 && (lowerOpen || upperOpen)))
      idbFail('DataError', "Failed to execute 'bound' on 'IDBKeyRange': The lower key is greater than the upper key.");
    return new IDBKeyRange(idbToken, low, high, !!lowerOpen, !!upperOpen);
  }
  static wire(range) {
    return [range.#lower === undefined ? null : idbEncode(range.#lower), range.#upper === undefined ? null : idbEncode(range.#upper),
            range.#lowerOpen, range.#upperOpen];
  }
}
// A query as a range on the wire: null for every key (when a null query may mean that).
function idbRange(query, nullAllowed) {
  if (query instanceof IDBKeyRange) return IDBKeyRange.wire(query);
  if (query === undefined || query === null) {
    if (!nullAllowed) idbFail('DataError', 'No key or key range specified.');
    return null;
  }
  const bytes = idbEncode(idbKeyOrThrow(query, 'The parameter is not a valid key range.'));
  return [bytes, bytes, false, false];
}

// -- Lists of names --

class DOMStringList extends Array {
  static get [Symbol.species]() { return Array; }
  item(index) { return this[index >>> 0] ?? null; }
  contains(name) { return this.includes(String(name)); }
}
const idbNames = (names) => Object.freeze(Object.setPrototypeOf([...names].sort(), DOMStringList.prototype));

// -- Requests --

const idbRequests = new WeakMap();
class IDBRequest extends EventTarget {
  constructor(token) {
    if (token !== idbToken) illegal();
    super();
    idbRequests.set(this, { done: false, result: undefined, error: null, source: null, transaction: null });
  }
  get result() {
    const r = idbRequests.get(this);
    if (!r.done) idbFail('InvalidStateError', "Failed to read the 'result' property from 'IDBRequest': The request has not finished.");
    return r.result;
  }
  get error() {
    const r = idbRequests.get(this);
    if (!r.done) idbFail('InvalidStateError', "Failed to read the 'error' property from 'IDBRequest': The request has not finished.");
    return r.error;
  }
  get source() { return idbRequests.get(this).source; }
  get transaction() { return idbRequests.get(this).transaction; }
  get readyState() { return idbRequests.get(this).done ? 'done' : 'pending'; }
}
defineHandlers(IDBRequest.prototype, ['success', 'error']);
class IDBOpenDBRequest extends IDBRequest {}
defineHandlers(IDBOpenDBRequest.prototype, ['blocked', 'upgradeneeded']);
const IDBVersionChangeEvent = eventClass('IDBVersionChangeEvent', Event, { oldVersion: 0, newVersion: null });
function idbMakeRequest(Kind, source, transaction) {
  const request = new Kind(idbToken);
  const r = idbRequests.get(request);
  r.source = source;
  r.transaction = transaction;
  return request;
}
function idbSettle(request, result, error) {
  const r = idbRequests.get(request);
  r.done = true;
  r.result = result;
  r.error = error;
}

// -- Transactions --

const idbTransactions = new WeakMap();
const idbIsActive = (t) => t.state === 'active';
function idbCheckActive(t, method, on) {
  if (!idbIsActive(t))
    idbFail('TransactionInactiveError', `Failed to execute '${method}' on '${on}': The transaction is not active.`);
}
// Sends `items` (the operation, then its arguments after the transaction's id) for `t`.
// `answer(results)` makes the request's result (what it throws fails the request); a request
// without `request` is one of ours, whose failure aborts the transaction.
function idbIssue(t, request, items, answer) {
  const record = { request, answer, over: false };
  ++t.pending;
  t.inFlight.add(record);
  if (request) idbRequests.get(request).done = false;
  const sent = N.idbRequest([items[0], t.id, ...items.slice(1)], (reply) => idbAnswered(t, record, reply));
  if (!sent) {
    setTimeout(() => { idbAnswered(t, record, [1, 'UnknownError', 'The database is not reachable.']); }, 0);
  }
}
// Raises `type` at `target` as fire() does; answers the event and whether a listener threw (what
// a listener throws is reported, and aborts the transaction of the request it heard).
function idbFire(target, type, Kind, init) {
  const report = N.report;
  let threw = false;
  N.report = (error) => {
    threw = true;
    report(error);
  };
  try {
    return { event: fire(target, type, Kind, init, true), threw: () => threw };
  } finally {
    N.report = report;
  }
}
function idbAnswered(t, record, reply) {
  --t.pending;
  t.inFlight.delete(record);
  if (record.over || t.state === 'finished') return undefined;
  let result, error = null;
  if (reply[0] === 0) {
    try {
      result = record.answer(reply.slice(1));
    } catch (thrown) {
      error = thrown instanceof DOMException ? thrown : domError('DataError', String(thrown && thrown.message));
    }
  } else {
    error = domError(String(reply[1]), String(reply[2]));
  }
  if (!record.request) {
    if (error) idbAbort(t, error);
    return () => idbIdle(t);
  }
  idbSettle(record.request, error ? undefined : result, error);
  const wasInactive = t.state === 'inactive';
  if (wasInactive) t.state = 'active';
  const { event, threw } = error ? idbFire(record.request, 'error', Event, { bubbles: true, cancelable: true })
                                 : idbFire(record.request, 'success', Event, { bubbles: false, cancelable: false });
  return () => {
    if (wasInactive && t.state === 'active') t.state = 'inactive';
    if (threw()) idbAbort(t, domError('AbortError', 'A listener of the request threw.'));
    // Past the quota the browser ended the transaction already, cancelled or not.
    else if (error && (!event.defaultPrevented || error.name === 'QuotaExceededError')) idbAbort(t, error);
    else idbIdle(t);
  };
}
// Commits `t` once it is inactive with nothing in flight.
function idbIdle(t) {
  if (t.state !== 'inactive' || t.pending > 0) return;
  idbCommit(t);
}
function idbCommit(t) {
  t.state = 'committing';
  const sent = N.idbRequest([kIdbOp.commit, t.id], (reply) => {
    if (t.state === 'finished') return undefined;
    if (reply[0] !== 0) {
      t.state = 'inactive';
      idbAbort(t, domError(String(reply[1]), String(reply[2])));
      return undefined;
    }
    t.state = 'finished';
    t.db.transactions.delete(t);
    fire(t.transaction, 'complete', Event, {}, true);
    if (t.upgrade) idbUpgradeDone(t, null);
    return undefined;
  });
  if (!sent) idbAbort(t, domError('UnknownError', 'The database is not reachable.'));
}
function idbAbort(t, error) {
  if (t.state === 'finished') return;
  t.state = 'finished';
  t.error = error;
  t.db.transactions.delete(t);
  N.idbRequest([kIdbOp.abort, t.id], () => undefined);
  if (t.mode === 'versionchange') {
    // The schema and version go back to what they were.
    t.db.version = t.upgrade.oldVersion;
    t.db.stores = t.upgrade.stores;
    for (const [name, store] of t.handles) {
      const s = idbStoreStates.get(store);
      if (s.created) s.deleted = true;
      else if (s.meta) s.meta.name = s.originalName;
    }
  }
  const left = [...t.inFlight].filter((record) => record.request);
  for (const record of t.inFlight) record.over = true;
  t.inFlight.clear();
  setTimeout(() => {
    for (const record of left) {
      idbSettle(record.request, undefined, domError('AbortError', 'The transaction was aborted, so the request cannot be fulfilled.'));
      fire(record.request, 'error', Event, { bubbles: true, cancelable: true }, true);
    }
    fire(t.transaction, 'abort', Event, { bubbles: true }, true);
    if (t.upgrade) idbUpgradeDone(t, domError('AbortError', 'Version change transaction was aborted in upgradeneeded event handler.'));
  }, 0);
}
function idbUpgradeDone(t, error) {
  const request = t.upgrade.request;
  idbRequests.get(request).transaction = null;
  if (error) {
    idbCloseConnection(t.db);
    idbSettle(request, undefined, error);
    fire(request, 'error', Event, { bubbles: true, cancelable: true }, true);
  } else {
    idbSettle(request, t.db.database, null);
    fire(request, 'success', Event, {}, true);
  }
}

class IDBTransaction extends EventTarget {
  constructor(token) {
    if (token !== idbToken) illegal();
    super();
  }
  get objectStoreNames() {
    const t = idbTransactions.get(this);
    return idbNames(t.mode === 'versionchange' ? t.db.stores.keys() : t.names);
  }
  get mode() { return idbTransactions.get(this).mode; }
  get durability() { return 'default'; }
  get db() { return idbTransactions.get(this).db.database; }
  get error() { return idbTransactions.get(this).error; }
  objectStore(name) {
    const t = idbTransactions.get(this);
    if (t.state === 'finished') idbFail('InvalidStateError', "Failed to execute 'objectStore' on 'IDBTransaction': The transaction has finished.");
    name = String(name);
    const meta = t.db.stores.get(name);
    if (!meta || (t.mode !== 'versionchange' && !t.names.includes(name)))
      idbFail('NotFoundError', "Failed to execute 'objectStore' on 'IDBTransaction': The specified object store was not found.");
    return idbStoreHandle(t, meta);
  }
  commit() {
    const t = idbTransactions.get(this);
    if (t.state !== 'active') idbFail('InvalidStateError', "Failed to execute 'commit' on 'IDBTransaction': The transaction is not active.");
    idbCommit(t);
  }
  abort() {
    const t = idbTransactions.get(this);
    if (t.state === 'committing' || t.state === 'finished')
      idbFail('InvalidStateError', "Failed to execute 'abort' on 'IDBTransaction': The transaction has finished.");
    idbAbort(t, null);
  }
}
defineHandlers(IDBTransaction.prototype, ['abort', 'complete', 'error']);

function idbMakeTransaction(db, names, mode, id) {
  const transaction = new IDBTransaction(idbToken);
  const t = { transaction, db, names, mode, id, state: 'active', pending: 0, inFlight: new Set(), error: null,
              handles: new Map(), upgrade: null };
  idbTransactions.set(transaction, t);
  eventParents.set(transaction, db.database);
  db.transactions.add(t);
  // Inactive once the task that made it is over.
  setTimeout(() => {
    if (t.state === 'active') {
      t.state = 'inactive';
      idbIdle(t);
    }
  }, 0);
  return t;
}

// -- Object stores and indexes --

const idbStoreStates = new WeakMap();
function idbStoreHandle(t, meta) {
  let store = t.handles.get(meta.name);
  if (store && idbStoreStates.get(store).meta === meta) return store;
  store = new IDBObjectStore(idbToken);
  idbStoreStates.set(store, { t, meta, deleted: false, created: false, originalName: meta.name, indexes: new Map() });
  t.handles.set(meta.name, store);
  return store;
}
function idbStoreOf(store, method) {
  const s = idbStoreStates.get(store);
  if (!s) illegal();
  if (s.deleted) idbFail('InvalidStateError', `Failed to execute '${method}' on 'IDBObjectStore': The object store has been deleted.`);
  return s;
}
// The stored value of a row, with a generated key put in where the store keeps its keys.
function idbValueOf(meta, keyBytes, valueBytes) {
  const value = N.idbDeserialize(valueBytes);
  if (meta.autoIncrement && typeof meta.keyPath === 'string' && idbEvaluate(value, meta.keyPath) === idbFailure &&
      idbCanInject(value, meta.keyPath))
    idbInject(value, meta.keyPath, idbDecode(keyBytes));
  return value;
}
function idbClone(value) {
  try {
    return N.idbSerialize(value);
  } catch (error) {
    throw domError('DataCloneError', "Failed to execute 'put' on 'IDBObjectStore': " + (error && error.message ? error.message : String(error)));
  }
}
function idbPut(s, source, value, key, keyGiven, noOverwrite, method, on = 'IDBObjectStore') {
  const t = s.t, meta = s.meta;
  idbCheckActive(t, method, on);
  if (t.mode === 'readonly') idbFail('ReadOnlyError', `Failed to execute '${method}' on '${on}': The transaction is read-only.`);
  const inline = meta.keyPath !== null;
  if (inline && keyGiven)
    idbFail('DataError', `Failed to execute '${method}' on '${on}': The object store uses in-line keys and the key parameter was provided.`);
  if (!inline && !meta.autoIncrement && !keyGiven)
    idbFail('DataError', `Failed to execute '${method}' on '${on}': The object store uses out-of-line keys and has no key generator and the key parameter was not provided.`);
  let k = keyGiven ? idbKeyOrThrow(key) : undefined;
  const bytes = idbClone(value);
  const clone = N.idbDeserialize(bytes);
  if (inline) {
    const got = idbEvaluate(clone, meta.keyPath);
    if (got !== idbFailure) {
      k = idbValueToKey(got);
      if (k === undefined) idbFail('DataError', `Failed to execute '${method}' on '${on}': Evaluating the object store's key path yielded a value that is not a valid key.`);
    } else if (!meta.autoIncrement) {
      idbFail('DataError', `Failed to execute '${method}' on '${on}': Evaluating the object store's key path did not yield a value.`);
    } else if (!idbCanInject(clone, meta.keyPath)) {
      idbFail('DataError', `Failed to execute '${method}' on '${on}': A generated key could not be inserted into the value.`);
    }
  }
  const entries = [];
  for (const index of meta.indexes.values()) {
    // An index over the key a generator makes gets it from the browser (null stands for it).
    const keys = k === undefined && index.keyPath === meta.keyPath ? [null] : idbIndexKeys(clone, index);
    if (keys.length) entries.push([index.id, keys]);
  }
  const request = idbMakeRequest(IDBRequest, source, t.transaction);
  eventParents.set(request, t.transaction);
  idbIssue(t, request, [kIdbOp.put, meta.id, k === undefined ? null : idbEncode(k), bytes, noOverwrite, entries],
           ([keyBytes]) => idbKeyValue(idbDecode(keyBytes)));
  return request;
}
// A read of the store or one of its indexes.
function idbRead(s, source, indexId, method, on, items, answer) {
  idbCheckActive(s.t, method, on);
  const request = idbMakeRequest(IDBRequest, source, s.t.transaction);
  eventParents.set(request, s.t.transaction);
  idbIssue(s.t, request, [items[0], s.meta.id, ...items.slice(1)], answer);
  return request;
}
function idbCount(count, method, on) {
  if (count === undefined) return 0;
  const n = Number(count);
  if (!Number.isFinite(n) || n < 0 || n > 4294967295)
    throw new TypeError(`Failed to execute '${method}' on '${on}': Value is outside the 'unsigned long' value range.`);
  return Math.floor(n);
}
function idbDirection(direction, method, on) {
  const d = direction === undefined ? 'next' : String(direction);
  const at = kIdbDirections.indexOf(d);
  if (at < 0) throw new TypeError(`Failed to execute '${method}' on '${on}': The provided value '${d}' is not a valid enum value of type IDBCursorDirection.`);
  return at;
}
// What getAll, getAllKeys and getAllRecords read: a query and a count, or their options
// ({ query, count, direction }); getAllRecords takes options alone.
function idbGetAllOf(queryOrOptions, count, method, on, optionsOnly) {
  const q = queryOrOptions;
  const isOptions = optionsOnly || (q !== null && typeof q === 'object' && !(q instanceof IDBKeyRange) && !Array.isArray(q) &&
                                    !(q instanceof Date) && !(q instanceof ArrayBuffer) && !ArrayBuffer.isView(q));
  if (!isOptions) return [idbRange(q, true), idbCount(count, method, on), 0];
  if (q !== undefined && q !== null && typeof q !== 'object' && typeof q !== 'function')
    throw new TypeError(`Failed to execute '${method}' on '${on}': The provided value is not of type 'IDBGetAllOptions'.`);
  const options = q || {};
  const n = idbCount(options.count, method, on);
  const dir = idbDirection(options.direction, method, on);
  return [idbRange(options.query, true), n, dir];
}
class IDBRecord {
  constructor(token, key, primaryKey, value) {
    if (token !== idbToken) illegal();
    idbRecords.set(this, { key, primaryKey, value });
  }
  get key() { return idbRecords.get(this).key; }
  get primaryKey() { return idbRecords.get(this).primaryKey; }
  get value() { return idbRecords.get(this).value; }
}
const idbRecords = new WeakMap();
// The reads an object store and an index share; `indexId` 0 is the store.
function idbReads(s, source, indexId, on) {
  const meta = s.meta;
  const rowsOf = (rows, what) => rows.map((row) => (what === 'value' ? idbValueOf(meta, row[1], row[2]) : idbKeyValue(idbDecode(row[what === 'key' ? 0 : 1]))));
  const all = (method, what, queryOrOptions, count, optionsOnly) => {
    const [range, n, dir] = idbGetAllOf(queryOrOptions, count, method, on, optionsOnly);
    return idbRead(s, source, indexId, method, on, [kIdbOp.get, indexId, range, n, what === 'primary' ? 1 : 0, dir],
                   ([rows]) => (what === 'record'
                     ? rows.map((row) => new IDBRecord(idbToken, idbKeyValue(idbDecode(row[0])), idbKeyValue(idbDecode(row[1])),
                                                       idbValueOf(meta, row[1], row[2])))
                     : rowsOf(rows, what)));
  };
  return {
    get: (query) => idbRead(s, source, indexId, 'get', on, [kIdbOp.get, indexId, idbRange(query, false), 1, 0],
                            ([rows]) => (rows.length ? idbValueOf(meta, rows[0][1], rows[0][2]) : undefined)),
    getKey: (query) => idbRead(s, source, indexId, 'getKey', on, [kIdbOp.get, indexId, idbRange(query, false), 1, 1],
                               ([rows]) => (rows.length ? idbKeyValue(idbDecode(rows[0][1])) : undefined)),
    getAll: (query, count) => all('getAll', 'value', query, count, false),
    getAllKeys: (query, count) => all('getAllKeys', 'primary', query, count, false),
    getAllRecords: (options) => all('getAllRecords', 'record', options, undefined, true),
    count: (query) => idbRead(s, source, indexId, 'count', on, [kIdbOp.count, indexId, idbRange(query, true)], ([n]) => n),
    openCursor: (query, direction, keyOnly) => {
      const method = keyOnly ? 'openKeyCursor' : 'openCursor';
      const range = idbRange(query, true);
      const dir = idbDirection(direction, method, on);
      idbCheckActive(s.t, method, on);
      const request = idbMakeRequest(IDBRequest, source, s.t.transaction);
      eventParents.set(request, s.t.transaction);
      const cursor = new (keyOnly ? IDBCursor : IDBCursorWithValue)(idbToken);
      idbCursors.set(cursor, { s, source, indexId, range, dir, keyOnly, request, key: undefined, primary: undefined,
                               keyBytes: null, primaryBytes: null, value: undefined, gotValue: false });
      idbCursorStep(idbCursors.get(cursor), cursor, null, null, 1);
      return request;
    },
  };
}

class IDBObjectStore {
  constructor(token) { if (token !== idbToken) illegal(); }
  get name() { return idbStoreStates.get(this).meta.name; }
  set name(value) {
    const s = idbStoreOf(this, 'name');
    const name = String(value);
    if (s.t.mode !== 'versionchange') idbFail('InvalidStateError', "Failed to set the 'name' property on 'IDBObjectStore': The database is not running a version change transaction.");
    idbCheckActive(s.t, 'name', 'IDBObjectStore');
    if (name === s.meta.name) return;
    if (s.t.db.stores.has(name)) idbFail('ConstraintError', "Failed to set the 'name' property on 'IDBObjectStore': An object store with the specified name already exists.");
    s.t.db.stores.delete(s.meta.name);
    s.t.handles.delete(s.meta.name);
    s.meta.name = name;
    s.t.db.stores.set(name, s.meta);
    s.t.handles.set(name, this);
    idbIssue(s.t, null, [kIdbOp.renameStore, s.meta.id, name], () => undefined);
  }
  get keyPath() { return idbKeyPathValue(idbStoreStates.get(this).meta.keyPath); }
  get indexNames() { return idbNames(idbStoreStates.get(this).meta.indexes.keys()); }
  get transaction() { return idbStoreStates.get(this).t.transaction; }
  get autoIncrement() { return idbStoreStates.get(this).meta.autoIncrement; }
  put(value, key) { return idbPut(idbStoreOf(this, 'put'), this, value, key, arguments.length > 1 && key !== undefined, false, 'put'); }
  add(value, key) { return idbPut(idbStoreOf(this, 'add'), this, value, key, arguments.length > 1 && key !== undefined, true, 'add'); }
  delete(query) {
    const s = idbStoreOf(this, 'delete');
    idbCheckActive(s.t, 'delete', 'IDBObjectStore');
    if (s.t.mode === 'readonly') idbFail('ReadOnlyError', "Failed to execute 'delete' on 'IDBObjectStore': The transaction is read-only.");
    return idbRead(s, this, 0, 'delete', 'IDBObjectStore', [kIdbOp.delete, idbRange(query, false)], () => undefined);
  }
  clear() {
    const s = idbStoreOf(this, 'clear');
    idbCheckActive(s.t, 'clear', 'IDBObjectStore');
    if (s.t.mode === 'readonly') idbFail('ReadOnlyError', "Failed to execute 'clear' on 'IDBObjectStore': The transaction is read-only.");
    return idbRead(s, this, 0, 'clear', 'IDBObjectStore', [kIdbOp.clear], () => undefined);
  }
  get(query) { return idbReads(idbStoreOf(this, 'get'), this, 0, 'IDBObjectStore').get(query); }
  getKey(query) { return idbReads(idbStoreOf(this, 'getKey'), this, 0, 'IDBObjectStore').getKey(query); }
  getAll(query, count) { return idbReads(idbStoreOf(this, 'getAll'), this, 0, 'IDBObjectStore').getAll(query, count); }
  getAllKeys(query, count) { return idbReads(idbStoreOf(this, 'getAllKeys'), this, 0, 'IDBObjectStore').getAllKeys(query, count); }
  getAllRecords(options) { return idbReads(idbStoreOf(this, 'getAllRecords'), this, 0, 'IDBObjectStore').getAllRecords(options); }
  count(query) { return idbReads(idbStoreOf(this, 'count'), this, 0, 'IDBObjectStore').count(query); }
  openCursor(query, direction) { return idbReads(idbStoreOf(this, 'openCursor'), this, 0, 'IDBObjectStore').openCursor(query, direction, false); }
  openKeyCursor(query, direction) { return idbReads(idbStoreOf(this, 'openKeyCursor'), this, 0, 'IDBObjectStore').openCursor(query, direction, true); }
  index(name) {
    const s = idbStoreOf(this, 'index');
    if (s.t.state === 'finished') idbFail('InvalidStateError', "Failed to execute 'index' on 'IDBObjectStore': The transaction has finished.");
    const meta = s.meta.indexes.get(String(name));
    if (!meta) idbFail('NotFoundError', "Failed to execute 'index' on 'IDBObjectStore': The specified index was not found.");
    let index = s.indexes.get(meta);
    if (!index) {
      index = new IDBIndex(idbToken);
      idbIndexStates.set(index, { store: this, s, meta, deleted: false });
      s.indexes.set(meta, index);
    }
    return index;
  }
  createIndex(name, keyPath, options) {
    const s = idbStoreOf(this, 'createIndex');
    if (arguments.length < 2) throw new TypeError(`Failed to execute 'createIndex' on 'IDBObjectStore': 2 arguments required, but only ${arguments.length} present.`);
    if (s.t.mode !== 'versionchange') idbFail('InvalidStateError', "Failed to execute 'createIndex' on 'IDBObjectStore': The database is not running a version change transaction.");
    idbCheckActive(s.t, 'createIndex', 'IDBObjectStore');
    name = String(name);
    if (s.meta.indexes.has(name)) idbFail('ConstraintError', `Failed to execute 'createIndex' on 'IDBObjectStore': An index with the specified name already exists.`);
    const path = idbKeyPathOf(keyPath);
    if (path === null) idbFail('SyntaxError', "Failed to execute 'createIndex' on 'IDBObjectStore': The keyPath argument contains an invalid key path.");
    options = options == null ? {} : options;
    const unique = !!options.unique, multiEntry = !!options.multiEntry;
    if (multiEntry && Array.isArray(path)) idbFail('InvalidAccessError', "Failed to execute 'createIndex' on 'IDBObjectStore': The keyPath argument was an array and the multiEntry option is true.");
    const id = ++s.meta.lastIndexId;
    const meta = { id, name, keyPath: path, unique, multiEntry };
    s.meta.indexes.set(name, meta);
    idbIssue(s.t, null, [kIdbOp.createIndex, s.meta.id, id, name, JSON.stringify(path), unique, multiEntry], () => undefined);
    // The records already kept get their keys.
    idbIssue(s.t, null, [kIdbOp.get, s.meta.id, 0, null, 0, 0], ([rows]) => {
      const entries = [];
      for (const row of rows) {
        const keys = idbIndexKeys(idbValueOf(s.meta, row[1], row[2]), meta);
        if (keys.length) entries.push([row[1], keys]);
      }
      if (entries.length) idbIssue(s.t, null, [kIdbOp.indexKeys, s.meta.id, id, entries], () => undefined);
    });
    return this.index(name);
  }
  deleteIndex(name) {
    const s = idbStoreOf(this, 'deleteIndex');
    if (s.t.mode !== 'versionchange') idbFail('InvalidStateError', "Failed to execute 'deleteIndex' on 'IDBObjectStore': The database is not running a version change transaction.");
    idbCheckActive(s.t, 'deleteIndex', 'IDBObjectStore');
    const meta = s.meta.indexes.get(String(name));
    if (!meta) idbFail('NotFoundError', "Failed to execute 'deleteIndex' on 'IDBObjectStore': The specified index was not found.");
    s.meta.indexes.delete(meta.name);
    const index = s.indexes.get(meta);
    if (index) idbIndexStates.get(index).deleted = true;
    idbIssue(s.t, null, [kIdbOp.deleteIndex, s.meta.id, meta.id], () => undefined);
  }
}

const idbIndexStates = new WeakMap();
function idbIndexOf(index, method) {
  const x = idbIndexStates.get(index);
  if (!x) illegal();
  if (x.deleted || x.s.deleted) idbFail('InvalidStateError', `Failed to execute '${method}' on 'IDBIndex': The index or its object store has been deleted.`);
  return x;
}
class IDBIndex {
  constructor(token) { if (token !== idbToken) illegal(); }
  get name() { return idbIndexStates.get(this).meta.name; }
  set name(value) {
    const x = idbIndexOf(this, 'name');
    const name = String(value);
    if (x.s.t.mode !== 'versionchange') idbFail('InvalidStateError', "Failed to set the 'name' property on 'IDBIndex': The database is not running a version change transaction.");
    idbCheckActive(x.s.t, 'name', 'IDBIndex');
    if (name === x.meta.name) return;
    if (x.s.meta.indexes.has(name)) idbFail('ConstraintError', "Failed to set the 'name' property on 'IDBIndex': An index with the specified name already exists.");
    x.s.meta.indexes.delete(x.meta.name);
    x.meta.name = name;
    x.s.meta.indexes.set(name, x.meta);
    idbIssue(x.s.t, null, [kIdbOp.renameIndex, x.s.meta.id, x.meta.id, name], () => undefined);
  }
  get objectStore() { return idbIndexStates.get(this).store; }
  get keyPath() { return idbKeyPathValue(idbIndexStates.get(this).meta.keyPath); }
  get multiEntry() { return idbIndexStates.get(this).meta.multiEntry; }
  get unique() { return idbIndexStates.get(this).meta.unique; }
  get(query) { const x = idbIndexOf(this, 'get'); return idbReads(x.s, this, x.meta.id, 'IDBIndex').get(query); }
  getKey(query) { const x = idbIndexOf(this, 'getKey'); return idbReads(x.s, this, x.meta.id, 'IDBIndex').getKey(query); }
  getAll(query, count) { const x = idbIndexOf(this, 'getAll'); return idbReads(x.s, this, x.meta.id, 'IDBIndex').getAll(query, count); }
  getAllKeys(query, count) { const x = idbIndexOf(this, 'getAllKeys'); return idbReads(x.s, this, x.meta.id, 'IDBIndex').getAllKeys(query, count); }
  getAllRecords(options) { const x = idbIndexOf(this, 'getAllRecords'); return idbReads(x.s, this, x.meta.id, 'IDBIndex').getAllRecords(options); }
  count(query) { const x = idbIndexOf(this, 'count'); return idbReads(x.s, this, x.meta.id, 'IDBIndex').count(query); }
  openCursor(query, direction) { const x = idbIndexOf(this, 'openCursor'); return idbReads(x.s, this, x.meta.id, 'IDBIndex').openCursor(query, direction, false); }
  openKeyCursor(query, direction) { const x = idbIndexOf(this, 'openKeyCursor'); return idbReads(x.s, this, x.meta.id, 'IDBIndex').openCursor(query, direction, true); }
}

// -- Cursors --

const idbCursors = new WeakMap();
// Moves the cursor: from its position (none: the first), to at least `target` (and
// `targetPrimary`), `steps` records on.
function idbCursorStep(c, cursor, target, targetPrimary, steps) {
  c.gotValue = false;
  idbIssue(c.s.t, c.request,
           [kIdbOp.cursor, c.s.meta.id, c.indexId, c.range, c.dir, c.keyBytes, c.indexId ? c.primaryBytes : null,
            target === null ? null : idbEncode(target), targetPrimary === null ? null : idbEncode(targetPrimary), steps,
            !c.keyOnly],
           ([row]) => {
             if (!row.length) {
               c.key = c.primary = c.value = undefined;
               return null;
             }
             c.keyBytes = new Uint8Array(row[0]);
             c.primaryBytes = new Uint8Array(row[1]);
             c.key = idbDecode(row[0]);
             c.primary = idbDecode(row[1]);
             c.value = c.keyOnly ? undefined : idbValueOf(c.s.meta, row[1], row[2]);
             c.gotValue = true;
             return cursor;
           });
}
function idbCursorOf(cursor, method, writes) {
  const c = idbCursors.get(cursor);
  if (!c) illegal();
  idbCheckActive(c.s.t, method, 'IDBCursor');
  if (writes && c.s.t.mode === 'readonly')
    idbFail('ReadOnlyError', `Failed to execute '${method}' on 'IDBCursor': The record may not be changed inside a read-only transaction.`);
  if (c.s.deleted || (c.source instanceof IDBIndex && idbIndexStates.get(c.source).deleted))
    idbFail('InvalidStateError', `Failed to execute '${method}' on 'IDBCursor': The cursor's source or effective object store has been deleted.`);
  if (!c.gotValue) idbFail('InvalidStateError', `Failed to execute '${method}' on 'IDBCursor': The cursor is being iterated or has iterated past its end.`);
  return c;
}
class IDBCursor {
  constructor(token) { if (token !== idbToken) illegal(); }
  get source() { return idbCursors.get(this).source; }
  get direction() { return kIdbDirections[idbCursors.get(this).dir]; }
  get key() { return idbKeyValue(idbCursors.get(this).key); }
  get primaryKey() { return idbKeyValue(idbCursors.get(this).primary); }
  get request() { return idbCursors.get(this).request; }
  advance(count) {
    const n = Number(count);
    if (!Number.isFinite(n) || n < 1 || n > 4294967295)
      throw new TypeError("Failed to execute 'advance' on 'IDBCursor': A count argument with value 0 (zero) was supplied, must be greater than 0.");
    const c = idbCursorOf(this, 'advance');
    idbCursorStep(c, this, null, null, Math.floor(n));
  }
  continue(key) {
    const c = idbCursorOf(this, 'continue');
    let target = null;
    if (key !== undefined) {
      target = idbKeyOrThrow(key);
      const order = idbCompare(target, c.key);
      if (c.dir < 2 ? order <= 0 : order >= 0)
        idbFail('DataError', "Failed to execute 'continue' on 'IDBCursor': The parameter is less than or equal to this cursor's position.");
    }
    idbCursorStep(c, this, target, null, 1);
  }
  continuePrimaryKey(key, primaryKey) {
    const c = idbCursors.get(this);
    if (!c) illegal();
    if (!(c.source instanceof IDBIndex)) idbFail('InvalidAccessError', "Failed to execute 'continuePrimaryKey' on 'IDBCursor': The cursor's source is not an index.");
    if (c.dir === 1 || c.dir === 3) idbFail('InvalidAccessError', "Failed to execute 'continuePrimaryKey' on 'IDBCursor': The cursor's direction is not 'next' or 'prev'.");
    idbCursorOf(this, 'continuePrimaryKey');
    const k = idbKeyOrThrow(key), p = idbKeyOrThrow(primaryKey);
    const order = idbCompare(k, c.key);
    const primaryOrder = idbCompare(p, c.primary);
    if (c.dir === 0 ? order < 0 || (order === 0 && primaryOrder <= 0) : order > 0 || (order === 0 && primaryOrder >= 0))
      idbFail('DataError', "Failed to execute 'continuePrimaryKey' on 'IDBCursor': The parameter is before this cursor's position.");
    idbCursorStep(c, this, k, p, 1);
  }
  update(value) {
    const c = idbCursorOf(this, 'update', true);
    if (c.keyOnly) idbFail('InvalidStateError', "Failed to execute 'update' on 'IDBCursor': The cursor is a key cursor.");
    const meta = c.s.meta;
    if (meta.keyPath !== null) {
      const got = idbEvaluate(N.idbDeserialize(idbClone(value)), meta.keyPath);
      const key = got === idbFailure ? undefined : idbValueToKey(got);
      if (key === undefined || idbCompare(key, c.primary) !== 0)
        idbFail('DataError', "Failed to execute 'update' on 'IDBCursor': The effective object store of this cursor uses in-line keys and evaluating the key path of the value parameter results in a different value than the cursor's effective key.");
      return idbPut(c.s, this, value, undefined, false, false, 'update', 'IDBCursor');
    }
    return idbPut(c.s, this, value, c.primary, true, false, 'update', 'IDBCursor');
  }
  delete() {
    const c = idbCursorOf(this, 'delete', true);
    if (c.keyOnly) idbFail('InvalidStateError', "Failed to execute 'delete' on 'IDBCursor': The cursor is a key cursor.");
    const bytes = idbEncode(c.primary);
    return idbRead(c.s, this, 0, 'delete', 'IDBCursor', [kIdbOp.delete, [bytes, bytes, false, false]], () => undefined);
  }
}
class IDBCursorWithValue extends IDBCursor {
  get value() { return idbCursors.get(this).value; }
}

// -- Databases --

const idbDatabases = new WeakMap();
function idbSchema(list) {
  const stores = new Map();
  for (const [id, name, keyPath, autoIncrement, indexes] of list) {
    const meta = { id, name, keyPath: JSON.parse(keyPath), autoIncrement: !!autoIncrement, indexes: new Map(), lastIndexId: 0 };
    for (const [indexId, indexName, indexPath, unique, multiEntry] of indexes) {
      meta.indexes.set(indexName, { id: indexId, name: indexName, keyPath: JSON.parse(indexPath), unique: !!unique, multiEntry: !!multiEntry });
      meta.lastIndexId = Math.max(meta.lastIndexId, indexId);
    }
    stores.set(name, meta);
  }
  return stores;
}
// A deep copy of a schema, to go back to when a version change aborts.
function idbCopySchema(stores) {
  const copy = new Map();
  for (const [name, meta] of stores)
    copy.set(name, { ...meta, indexes: new Map([...meta.indexes].map(([n, index]) => [n, { ...index }])) });
  return copy;
}
function idbCloseConnection(db) {
  if (db.closed) return;
  db.closed = true;
  idbConnections.delete(db.id);
  N.idbRequest([kIdbOp.close, db.id], () => undefined);
}
class IDBDatabase extends EventTarget {
  constructor(token) {
    if (token !== idbToken) illegal();
    super();
  }
  get name() { return idbDatabases.get(this).name; }
  get version() { return idbDatabases.get(this).version; }
  get objectStoreNames() { return idbNames(idbDatabases.get(this).stores.keys()); }
  transaction(storeNames, mode = 'readonly', options) {
    const db = idbDatabases.get(this);
    if (arguments.length < 1) throw new TypeError("Failed to execute 'transaction' on 'IDBDatabase': 1 argument required, but only 0 present.");
    if (db.upgrading && db.upgrading.state !== 'finished')
      idbFail('InvalidStateError', "Failed to execute 'transaction' on 'IDBDatabase': A version change transaction is running.");
    if (db.closed) idbFail('InvalidStateError', "Failed to execute 'transaction' on 'IDBDatabase': The database connection is closing.");
    const names = [...new Set(typeof storeNames === 'string' ? [storeNames] : Array.from(storeNames, String))].sort();
    for (const name of names)
      if (!db.stores.has(name)) idbFail('NotFoundError', "Failed to execute 'transaction' on 'IDBDatabase': One of the specified object stores was not found.");
    if (!names.length) idbFail('InvalidAccessError', "Failed to execute 'transaction' on 'IDBDatabase': The storeNames parameter was empty.");
    mode = String(mode);
    if (mode !== 'readonly' && mode !== 'readwrite')
      throw new TypeError(`Failed to execute 'transaction' on 'IDBDatabase': The provided value '${mode}' is not a valid enum value of type IDBTransactionMode.`);
    const t = idbMakeTransaction(db, names, mode, idbNextId());
    N.idbRequest([kIdbOp.begin, db.id, t.id, mode === 'readwrite' ? 1 : 0, names.map((name) => db.stores.get(name).id)], (reply) => {
      if (reply[0] !== 0) idbAbort(t, domError(String(reply[1]), String(reply[2])));
      return undefined;
    });
    return t.transaction;
  }
  close() { idbCloseConnection(idbDatabases.get(this)); }
  createObjectStore(name, options) {
    const db = idbDatabases.get(this);
    if (arguments.length < 1) throw new TypeError("Failed to execute 'createObjectStore' on 'IDBDatabase': 1 argument required, but only 0 present.");
    const t = db.upgrading;
    if (!t || t.state === 'finished') idbFail('InvalidStateError', "Failed to execute 'createObjectStore' on 'IDBDatabase': The database is not running a version change transaction.");
    idbCheckActive(t, 'createObjectStore', 'IDBDatabase');
    name = String(name);
    options = options == null ? {} : options;
    const keyPath = idbKeyPathOf(options.keyPath);
    const autoIncrement = !!options.autoIncrement;
    if (db.stores.has(name)) idbFail('ConstraintError', "Failed to execute 'createObjectStore' on 'IDBDatabase': An object store with the specified name already exists.");
    if (autoIncrement && (keyPath === '' || Array.isArray(keyPath)))
      idbFail('InvalidAccessError', "Failed to execute 'createObjectStore' on 'IDBDatabase': The autoIncrement option was set but the keyPath option was empty or an array.");
    let last = db.lastStoreId;
    for (const meta of db.stores.values()) last = Math.max(last, meta.id);
    db.lastStoreId = last + 1;
    const meta = { id: db.lastStoreId, name, keyPath, autoIncrement, indexes: new Map(), lastIndexId: 0 };
    db.stores.set(name, meta);
    idbIssue(t, null, [kIdbOp.createStore, meta.id, name, JSON.stringify(keyPath), autoIncrement], () => undefined);
    const store = idbStoreHandle(t, meta);
    idbStoreStates.get(store).created = true;
    return store;
  }
  deleteObjectStore(name) {
    const db = idbDatabases.get(this);
    const t = db.upgrading;
    if (!t || t.state === 'finished') idbFail('InvalidStateError', "Failed to execute 'deleteObjectStore' on 'IDBDatabase': The database is not running a version change transaction.");
    idbCheckActive(t, 'deleteObjectStore', 'IDBDatabase');
    const meta = db.stores.get(String(name));
    if (!meta) idbFail('NotFoundError', "Failed to execute 'deleteObjectStore' on 'IDBDatabase': The specified object store was not found.");
    db.stores.delete(meta.name);
    const store = t.handles.get(meta.name);
    if (store && idbStoreStates.get(store).meta === meta) {
      idbStoreStates.get(store).deleted = true;
      t.handles.delete(meta.name);
    }
    idbIssue(t, null, [kIdbOp.deleteStore, meta.id], () => undefined);
  }
}
defineHandlers(IDBDatabase.prototype, ['abort', 'close', 'error', 'versionchange']);

// The browser's events: another connection's version change or deletion, a blocked request,
// and connections the browser closed (their origin's data was cleared).
function idbEvent([kind, id, oldVersion, newVersion]) {
  if (kind === 1) {
    const db = idbConnections.get(id);
    if (db && !db.closed) fire(db.database, 'versionchange', IDBVersionChangeEvent, { oldVersion, newVersion }, true);
  } else if (kind === 2) {
    const request = idbBlocked.get(id);
    if (request) fire(request, 'blocked', IDBVersionChangeEvent, { oldVersion, newVersion }, true);
  } else if (kind === 3) {
    const db = idbConnections.get(id);
    if (!db) return;
    db.closed = true;
    idbConnections.delete(id);
    for (const t of [...db.transactions]) idbAbort(t, domError('AbortError', 'The database connection was closed.'));
    fire(db.database, 'close', Event, {}, true);
  }
}
function idbListen() {
  if (idbListening) return;
  idbListening = true;
  N.idbListen(idbEvent);
}

function idbVersion(version, method) {
  const n = Number(version);
  if (!Number.isFinite(n) || n < 1 || n > Number.MAX_SAFE_INTEGER)
    throw new TypeError(`Failed to execute '${method}' on 'IDBFactory': Value is outside the 'unsigned long long' value range.`);
  return Math.floor(n);
}
function idbCheckOrigin(method) {
  if (N.idbAvailable() !== 1)
    idbFail('SecurityError', `Failed to execute '${method}' on 'IDBFactory': access to the Indexed Database API is denied in this context.`);
}

class IDBFactory {
  constructor(token) { if (token !== idbToken) illegal(); }
  open(name, version) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'open' on 'IDBFactory': 1 argument required, but only 0 present.");
    const wanted = version === undefined ? null : idbVersion(version, 'open');
    idbCheckOrigin('open');
    idbListen();
    name = String(name);
    const request = idbMakeRequest(IDBOpenDBRequest, null, null);
    const token = idbNextId(), connection = idbNextId(), upgradeId = idbNextId();
    idbBlocked.set(token, request);
    const sent = N.idbRequest([kIdbOp.open, name, wanted, token, connection, upgradeId], (reply) => {
      idbBlocked.delete(token);
      if (reply[0] !== 0) {
        idbSettle(request, undefined, domError(String(reply[1]), String(reply[2])));
        fire(request, 'error', Event, { bubbles: true, cancelable: true }, true);
        return undefined;
      }
      const [, newVersion, oldVersion, upgrading, schema] = reply;
      const database = new IDBDatabase(idbToken);
      const db = { database, id: connection, name, version: newVersion, stores: idbSchema(schema), transactions: new Set(),
                   closed: false, upgrading: null, lastStoreId: 0 };
      idbDatabases.set(database, db);
      idbConnections.set(connection, db);
      if (!upgrading) {
        idbSettle(request, database, null);
        fire(request, 'success', Event, {}, true);
        return undefined;
      }
      const t = idbMakeTransaction(db, [], 'versionchange', upgradeId);
      t.upgrade = { request, oldVersion, stores: idbCopySchema(db.stores) };
      db.upgrading = t;
      idbSettle(request, database, null);
      idbRequests.get(request).transaction = t.transaction;
      const { threw } = idbFire(request, 'upgradeneeded', IDBVersionChangeEvent, { oldVersion, newVersion });
      return () => {
        if (t.state === 'active') t.state = 'inactive';
        if (threw()) idbAbort(t, domError('AbortError', 'A listener of upgradeneeded threw.'));
        else idbIdle(t);
      };
    });
    if (!sent) idbFail('UnknownError', "Failed to execute 'open' on 'IDBFactory': The database is not reachable.");
    return request;
  }
  deleteDatabase(name) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'deleteDatabase' on 'IDBFactory': 1 argument required, but only 0 present.");
    idbCheckOrigin('deleteDatabase');
    idbListen();
    const request = idbMakeRequest(IDBOpenDBRequest, null, null);
    const token = idbNextId();
    idbBlocked.set(token, request);
    const sent = N.idbRequest([kIdbOp.deleteDatabase, String(name), token], (reply) => {
      idbBlocked.delete(token);
      if (reply[0] !== 0) {
        idbSettle(request, undefined, domError(String(reply[1]), String(reply[2])));
        fire(request, 'error', Event, { bubbles: true, cancelable: true }, true);
        return undefined;
      }
      idbSettle(request, undefined, null);
      fire(request, 'success', IDBVersionChangeEvent, { oldVersion: reply[1], newVersion: null }, true);
      return undefined;
    });
    if (!sent) idbFail('UnknownError', "Failed to execute 'deleteDatabase' on 'IDBFactory': The database is not reachable.");
    return request;
  }
  databases() {
    return new Promise((resolve, reject) => {
      idbCheckOrigin('databases');
      const sent = N.idbRequest([kIdbOp.databases], (reply) => {
        if (reply[0] !== 0) reject(domError(String(reply[1]), String(reply[2])));
        else resolve(reply[1].map(([name, version]) => ({ name, version })));
        return undefined;
      });
      if (!sent) reject(domError('UnknownError', 'The database is not reachable.'));
    });
  }
  cmp(first, second) {
    if (arguments.length < 2) throw new TypeError(`Failed to execute 'cmp' on 'IDBFactory': 2 arguments required, but only ${arguments.length} present.`);
    return idbCompare(idbKeyOrThrow(first, "Failed to execute 'cmp' on 'IDBFactory': The parameter is not a valid key."),
                      idbKeyOrThrow(second, "Failed to execute 'cmp' on 'IDBFactory': The parameter is not a valid key."));
  }
}

// navigator.storage: what the origin's indexed databases hold, against their quota.
class StorageManager {
  constructor(token) { if (token !== idbToken) illegal(); }
  estimate() {
    return new Promise((resolve, reject) => {
      if (N.idbAvailable() !== 1) {
        reject(new TypeError("Failed to execute 'estimate' on 'StorageManager': access to storage is denied in this context."));
        return;
      }
      const sent = N.idbRequest([kIdbOp.estimate], (reply) => {
        if (reply[0] !== 0) reject(domError(String(reply[1]), String(reply[2])));
        else resolve({ usage: reply[1], quota: reply[2], usageDetails: { indexedDB: reply[1] } });
        return undefined;
      });
      if (!sent) reject(domError('UnknownError', 'The database is not reachable.'));
    });
  }
  persisted() { return Promise.resolve(false); }
}

const indexedDbGlobals = {
  IDBFactory, IDBDatabase, IDBTransaction, IDBObjectStore, IDBIndex, IDBCursor, IDBCursorWithValue, IDBKeyRange,
  IDBRequest, IDBOpenDBRequest, IDBVersionChangeEvent, IDBRecord, DOMStringList,
};
return { indexedDbGlobals, StorageManager, factory: new IDBFactory(idbToken), manager: new StorageManager(idbToken) };
});
const indexedDbGlobals = lazyGlobals(indexedDbPart, 'indexedDbGlobals', [
  'IDBFactory', 'IDBDatabase', 'IDBTransaction', 'IDBObjectStore', 'IDBIndex', 'IDBCursor', 'IDBCursorWithValue', 'IDBKeyRange',
  'IDBRequest', 'IDBOpenDBRequest', 'IDBVersionChangeEvent', 'IDBRecord', 'DOMStringList',
]);
function installIndexedDb() {
  // The main world's alone.
  if (N.idbAvailable() < 0) {
    for (const name of Object.keys(indexedDbGlobals)) delete global[name];
    return;
  }
  defineGetter(global, 'indexedDB', () => indexedDbPart().factory);
  if (global.isSecureContext && global.navigator && !('storage' in global.navigator)) {
    defineGetter(Object.getPrototypeOf(global.navigator), 'storage', () => indexedDbPart().manager);
    N.lazyValue(global, 'StorageManager', () => indexedDbPart().StorageManager);
  }
}
