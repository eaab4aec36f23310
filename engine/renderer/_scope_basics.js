// What a page's world and a worker's scope both begin with: property helpers, the event classes
// with fields of their own, base64, microtasks and the checks of a Worker's arguments. The script that includes it names its global's
// interface as `kScopeInterface` ('Window', 'WorkerGlobalScope') for the errors' text.

const defineValue = (object, name, value) =>
  Object.defineProperty(object, name, { value, writable: true, configurable: true, enumerable: false });
const defineGetter = (object, name, get, set) =>
  Object.defineProperty(object, name, { get, set, configurable: true, enumerable: true });
const illegal = () => { throw new TypeError('Illegal constructor'); };

// ---- Parts made when first reached ----

// A part of the script an idle page need not run: its file wraps its text as
//   const xPart = lazyPart(() => { ...; return { what the rest reads }; });
// and the rest reaches it through xPart(), which runs it the first time and answers what it made
// ever after. Its globals are lazyGlobals(xPart, 'xGlobals', [their names]): the scope has them (in
// that order) from the start, each a data property that makes the part when first read.
function lazyPart(make) {
  let made = null, making = false;
  const whenMade = [];
  const part = () => {
    if (made) return made;
    if (making) throw new Error('A part of the platform was read while it was being made.');
    making = true;
    try { made = make(); } finally { making = false; }
    for (const then of whenMade.splice(0)) then(made);
    return made;
  };
  // `then(made)` runs once the part is made (at once if it is).
  part.whenMade = (then) => { if (made) then(made); else whenMade.push(then); };
  part.made = () => made !== null;
  return part;
}
class LazyGlobals {
  constructor(part, key, names) { this.part = part; this.key = key; this.names = names; }
  // The part's object of globals, checked to hold the names the scope was given.
  read() {
    const all = this.part()[this.key];
    const given = Object.keys(all).join(' ');
    if (given !== this.names.join(' ')) throw new Error(`The part's ${this.key} are ${given}, not ${this.names.join(' ')}.`);
    return all;
  }
}
class LazyGlobal {
  constructor(group, name) { this.group = group; this.name = name; }
}
// `eager` gives those of the names whose values exist before the part (they stay plain values).
const lazyGlobals = (part, key, names, eager = {}) => {
  const group = new LazyGlobals(part, key, names);
  return Object.fromEntries(names.map((name) => [name, Object.hasOwn(eager, name) ? eager[name] : new LazyGlobal(group, name)]));
};
// Defines each of `globals` on `object` as defineValue does, those of a lazy part as lazy data
// properties; `made(name, value)` sees each value once it exists (a lazy part's all at once, when
// the part is made by whatever reached it first).
function defineGlobals(object, globals, made = () => {}) {
  const lazy = new Map();  // group -> the names defined of it
  for (const [name, value] of Object.entries(globals)) {
    if (!(value instanceof LazyGlobal)) {
      defineValue(object, name, value);
      made(name, value);
      continue;
    }
    const { group } = value;
    N.lazyValue(object, name, () => group.read()[value.name]);
    if (!lazy.has(group)) lazy.set(group, []);
    lazy.get(group).push([name, value.name]);
  }
  for (const [group, names] of lazy) {
    group.part.whenMade(() => {
      const all = group.read();
      for (const [name, key] of names) made(name, all[key]);
    });
  }
}

// An event class whose init dictionary adds `fields` (name: default) to its base's.
const eventFields = new WeakMap();
function eventClass(name, Base, fields, hidden = {}) {
  const made = {
    [name]: class extends Base {
      constructor(type, init) {
        if (arguments.length < 1) throw new TypeError(`Failed to construct '${name}': 1 argument required, but only 0 present.`);
        super(type, init);
        const own = eventFields.get(this) || {};
        for (const [key, fallback] of Object.entries(fields)) {
          own[key] = init != null && init[key] !== undefined ? init[key] : fallback;
        }
        // Members of the init the event keeps without showing them (read by its methods).
        for (const [key, fallback] of Object.entries(hidden)) {
          own[key] = init != null && init[key] !== undefined ? Boolean(init[key]) : fallback;
        }
        eventFields.set(this, own);
      }
    },
  }[name];
  for (const key of Object.keys(fields)) {
    defineGetter(made.prototype, key, function () { const own = eventFields.get(this); return own ? own[key] : undefined; });
  }
  return made;
}

// ---- Base64 and microtasks ----

const kBase64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
function btoa(data) {
  if (arguments.length < 1) throw new TypeError(`Failed to execute 'btoa' on '${kScopeInterface}': 1 argument required, but only 0 present.`);
  const text = String(data);
  for (let i = 0; i < text.length; ++i) {
    if (text.charCodeAt(i) > 255) throw domError('InvalidCharacterError', `Failed to execute 'btoa' on '${kScopeInterface}': The string to be encoded contains characters outside of the Latin1 range.`);
  }
  let out = '';
  for (let i = 0; i < text.length; i += 3) {
    const a = text.charCodeAt(i), b = text.charCodeAt(i + 1), c = text.charCodeAt(i + 2);
    const n = (a << 16) | ((b || 0) << 8) | (c || 0);
    out += kBase64[n >> 18] + kBase64[(n >> 12) & 63] + (i + 1 < text.length ? kBase64[(n >> 6) & 63] : '=') + (i + 2 < text.length ? kBase64[n & 63] : '=');
  }
  return out;
}
function atob(data) {
  if (arguments.length < 1) throw new TypeError(`Failed to execute 'atob' on '${kScopeInterface}': 1 argument required, but only 0 present.`);
  let text = String(data).replace(/[\t\n\f\r ]/g, '');
  if (text.length % 4 === 0) text = text.replace(/==?$/, '');
  if (text.length % 4 === 1 || /[^A-Za-z0-9+/]/.test(text)) {
    throw domError('InvalidCharacterError', `Failed to execute 'atob' on '${kScopeInterface}': The string to be decoded is not correctly encoded.`);
  }
  let out = '', buffer = 0, bits = 0;
  for (let i = 0; i < text.length; ++i) {
    buffer = (buffer << 6) | kBase64.indexOf(text[i]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += String.fromCharCode((buffer >> bits) & 255);
    }
  }
  return out;
}

function queueMicrotask(callback) {
  if (typeof callback !== 'function') throw new TypeError(`Failed to execute 'queueMicrotask' on '${kScopeInterface}': The callback provided as parameter 1 is not a function.`);
  Promise.resolve().then(() => {
    try { callback(); } catch (error) { N.report(error); }
  });
}

// new Worker(url, options)'s arguments, checked: the script's URL against `base`, its type and name.
function workerArguments(newTarget, args, base) {
  if (newTarget === undefined) throw new TypeError("Failed to construct 'Worker': Please use the 'new' operator, this DOM object constructor cannot be called as a function.");
  if (args.length < 1) throw new TypeError("Failed to construct 'Worker': 1 argument required, but only 0 present.");
  const [url, options] = args;
  let href;
  try {
    href = new URL(String(url), base).href;
  } catch {
    throw domError('SyntaxError', `Failed to construct 'Worker': The URL '${url}' is invalid.`);
  }
  const type = options != null && options.type !== undefined ? String(options.type) : 'classic';
  if (type !== 'classic' && type !== 'module') throw new TypeError(`Failed to construct 'Worker': The provided value '${type}' is not a valid enum value of type WorkerType.`);
  const name = options != null && options.name !== undefined ? String(options.name) : '';
  return { href, type, name };
}

// A worker's message or error at its Worker object (an error nothing prevented goes to the
// console); false for a record of another kind.
function workerObjectEvent(worker, kind, record, unreadable, ports) {
  if (kind === 'message') {
    if (unreadable) fire(worker, 'messageerror', MessageEvent, { data: null }, true);
    else fire(worker, 'message', MessageEvent, { data: record, ports: Object.freeze(ports || []) }, true);
  } else if (kind === 'error') {
    const [message, filename, lineno, colno] = record;
    const event = fire(worker, 'error', ErrorEvent, { message, filename, lineno, colno, cancelable: true }, true);
    if (!event.defaultPrevented) N.workerConsole(message, filename, lineno);
  } else {
    return false;
  }
  return true;
}
