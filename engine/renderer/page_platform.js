// The page platform of one script world: the DOM classes over the frame's node tree, events,
// and the window's APIs. Run once per context as a function of (natives, global); the natives
// stay in this closure, out of page script's reach. Answers the hooks the engine calls.
(function (N, global) {
'use strict';

const kScopeInterface = 'Window';
// @include _scope_basics.js
// @include _scope_image_data.js

// ---- DOMException ----

const kExceptionCodes = {
  IndexSizeError: 1, HierarchyRequestError: 3, WrongDocumentError: 4, InvalidCharacterError: 5,
  NoModificationAllowedError: 7, NotFoundError: 8, NotSupportedError: 9, InvalidStateError: 11,
  SyntaxError: 12, InvalidModificationError: 13, NamespaceError: 14, InvalidAccessError: 15,
  TypeMismatchError: 17, SecurityError: 18, NetworkError: 19, AbortError: 20, URLMismatchError: 21,
  QuotaExceededError: 22, TimeoutError: 23, InvalidNodeTypeError: 24, DataCloneError: 25,
};
class DOMException extends Error {
  #name;
  constructor(message = '', name = 'Error') {
    super(String(message));
    this.#name = String(name);
  }
  get name() { return this.#name; }
  get code() { return kExceptionCodes[this.#name] || 0; }
}
for (const [name, code] of Object.entries(kExceptionCodes)) {
  const constant = name.replace(/Error$/, '').replace(/([a-z])([A-Z])/g, '$1_$2').toUpperCase() + '_ERR';
  Object.defineProperty(DOMException, constant, { value: code, enumerable: true });
}
const domError = (name, message) => new DOMException(message, name);
const kInsertMessages = {
  HierarchyRequestError: 'The new child element contains the parent.',
  NotFoundError: 'The node before which the new node is to be inserted is not a child of this node.',
};

// ---- Events ----

// @include _events.js

const modifierFields = { ctrlKey: false, shiftKey: false, altKey: false, metaKey: false };
// The modifiers getModifierState names beyond those four: an init's modifierAltGraph and its kin.
const kOtherModifiers = ['AltGraph', 'CapsLock', 'NumLock', 'ScrollLock', 'Fn', 'FnLock', 'Hyper', 'Super', 'Symbol', 'SymbolLock'];
const modifierStates = Object.fromEntries(kOtherModifiers.map((name) => ['modifier' + name, false]));
const UIEvent = eventClass('UIEvent', Event, { view: null, detail: 0, which: 0 });
const FocusEvent = eventClass('FocusEvent', UIEvent, { relatedTarget: null });
const MouseEvent = eventClass('MouseEvent', UIEvent, {
  ...modifierFields, screenX: 0, screenY: 0, clientX: 0, clientY: 0, pageX: 0, pageY: 0, offsetX: 0, offsetY: 0,
  x: 0, y: 0, movementX: 0, movementY: 0, button: 0, buttons: 0, relatedTarget: null,
}, modifierStates);
MouseEvent.prototype.getModifierState = function (key) {
  const name = String(key);
  const field = { Control: 'ctrlKey', Shift: 'shiftKey', Alt: 'altKey', Meta: 'metaKey' }[name] ??
    (kOtherModifiers.includes(name) ? 'modifier' + name : undefined);
  return field !== undefined && !!eventFields.get(this)?.[field];
};
const WheelEvent = eventClass('WheelEvent', MouseEvent, { deltaX: 0, deltaY: 0, deltaZ: 0, deltaMode: 0, wheelDeltaX: 0, wheelDeltaY: 0 });
const KeyboardEvent = eventClass('KeyboardEvent', UIEvent, {
  ...modifierFields, key: '', code: '', location: 0, repeat: false, isComposing: false, charCode: 0, keyCode: 0,
}, modifierStates);
KeyboardEvent.prototype.getModifierState = MouseEvent.prototype.getModifierState;
const InputEvent = eventClass('InputEvent', UIEvent, { data: null, inputType: '', isComposing: false });
const CompositionEvent = eventClass('CompositionEvent', UIEvent, { data: '' });
const CustomEvent = eventClass('CustomEvent', Event, { detail: null });
const PopStateEvent = eventClass('PopStateEvent', Event, { state: null });
const ToggleEvent = eventClass('ToggleEvent', Event, { oldState: '', newState: '' });
const HashChangeEvent = eventClass('HashChangeEvent', Event, { oldURL: '', newURL: '' });
const ErrorEvent = eventClass('ErrorEvent', Event, { message: '', filename: '', lineno: 0, colno: 0, error: undefined });
const PageTransitionEvent = eventClass('PageTransitionEvent', Event, { persisted: false });
const MessageEvent = eventClass('MessageEvent', Event, { data: null, origin: '', lastEventId: '', source: null, ports: [] });
class BeforeUnloadEvent extends Event {
  #returnValue = '';
  get returnValue() { return this.#returnValue; }
  set returnValue(value) { this.#returnValue = String(value); if (this.#returnValue) this.preventDefault(); }
}
for (const [keys, value] of [[['DOM_KEY_LOCATION_STANDARD'], 0], [['DOM_KEY_LOCATION_LEFT'], 1], [['DOM_KEY_LOCATION_RIGHT'], 2], [['DOM_KEY_LOCATION_NUMPAD'], 3]]) {
  for (const key of keys) Object.defineProperty(KeyboardEvent, key, { value, enumerable: true });
}

// Event handlers (onclick and the like): each is a listener of its target, in the place it took
// when it was first given, its value replaced there when given again; null takes it out, and a
// later value goes in last. A content attribute (onclick="...") is the main world's handler,
// compiled when first needed; one read with the document (no record yet) was given before any
// listener. A body's window handlers (onload, ...) are the window's.
const kHandlerTypes = Symbol('handler types');
const kFromAttribute = Symbol('from the attribute');
const kWindowHandlersOfBody = new Set(['blur', 'error', 'focus', 'load', 'resize', 'scroll', 'afterprint', 'beforeprint',
  'beforeunload', 'hashchange', 'languagechange', 'message', 'offline', 'online', 'pagehide', 'pageshow', 'popstate',
  'rejectionhandled', 'storage', 'unhandledrejection', 'unload']);
let mainWorld;
const isMainWorld = () => (mainWorld === undefined ? (mainWorld = N.mainWorld()) : mainWorld);
const handlesType = (target, type) => { const types = target[kHandlerTypes]; return !!types && types.has(type); };
// The element whose content attribute is `target`'s handler of `type` (null: none).
function attributeHolder(target, type) {
  if (target === global) {
    if (!kWindowHandlersOfBody.has(type)) return null;
    const body = N.documentElement(2);
    return body && N.name(body) === 'body' ? body : null;
  }
  if (!(target instanceof HTMLElement)) return null;
  return kWindowHandlersOfBody.has(type) && N.name(target) === 'body' ? null : target;
}
function attributeCode(target, type) {
  if (!isMainWorld()) return null;
  const holder = attributeHolder(target, type);
  return holder ? N.attr(holder, 'on' + type) : null;
}
const compiledHandlers = new WeakMap();
function compiledHandler(target, type) {
  const code = attributeCode(target, type);
  if (code === null) return null;
  let cache = compiledHandlers.get(target);
  if (!cache) compiledHandlers.set(target, cache = new Map());
  const known = cache.get(type);
  if (known && known.code === code) return known.fn;
  let fn = null;
  try {
    fn = target === global && type === 'error' ? new Function('event', 'source', 'lineno', 'colno', 'error', code)
                                               : new Function('event', code);
  } catch (error) {
    N.report(error);
  }
  cache.set(type, { code, fn });
  return fn;
}
// The handler a content attribute read with the document gave, put in first.
function handlerList(target, type) {
  let list = listenersOf(target, type, false);
  if (list && list.handler !== undefined) return list;
  if (attributeCode(target, type) === null) return list;
  list = listenersOf(target, type, true);
  list.handler = handlerRecord(kFromAttribute);
  list.records.unshift(list.handler);
  return list;
}
function handlerValue(target, type) {
  const list = handlerList(target, type);
  const record = list && list.handler;
  if (!record) return null;
  return record.value === kFromAttribute ? compiledHandler(target, type) : record.value;
}
function setHandler(target, type, value) {
  putHandler(handlerList(target, type) || listenersOf(target, type, true), value);
}
// The content attribute set or removed: the main world's handler follows it, in the place the
// attribute it replaces had.
const handlerTargetOf = (element, type) =>
  (N.name(element) === 'body' && kWindowHandlersOfBody.has(type) ? global : element);
function handlerAttributeChanging(element, name) {
  const type = name.slice(2);
  const target = handlerTargetOf(element, type);
  if (!handlesType(target, type) || !isMainWorld()) return;
  const list = handlerList(target, type) || listenersOf(target, type, true);
  if (list.handler === undefined) list.handler = null;
}
function handlerAttributeChanged(element, name, present) {
  const type = name.slice(2);
  const target = handlerTargetOf(element, type);
  if (handlesType(target, type) && isMainWorld()) setHandler(target, type, present ? kFromAttribute : null);
}
const isHandlerAttribute = (name) => name.length > 2 && name.charCodeAt(0) === 111 && name.charCodeAt(1) === 110;
// Handler properties for `types` on `proto`; a value that is no object is null.
function defineHandlers(proto, types) {
  const own = new Set(proto[kHandlerTypes] || []);
  for (const type of types) {
    own.add(type);
    Object.defineProperty(proto, 'on' + type, {
      get() { return handlerValue(this == null ? global : this, type); },
      set(value) {
        setHandler(this == null ? global : this, type, handlerOrNull(value));
      },
      configurable: true, enumerable: true,
    });
  }
  Object.defineProperty(proto, kHandlerTypes, { value: own, configurable: true });
}
// A target without handler properties of ours: an `on<type>` property it holds runs after its
// listeners.
function propertyHandler(current, type) {
  const property = current['on' + type];
  return typeof property === 'function' ? property : null;
}

// The parents of targets outside the tree (a database request's transaction, say).
const eventParents = new WeakMap();
function eventParent(target, event) {
  if (target === global) return null;
  if (!(target instanceof Node)) return eventParents.get(target) || null;
  const parent = N.parent(target);
  if (parent) return parent;
  if (N.type(target) === 9 && event.type !== 'load') return global;
  return null;
}

function invoke(current, event, phase) {
  const s = eventState(event);
  s.currentTarget = current;
  s.phase = phase;
  const ours = handlesType(current, s.type);
  const list = ours && phase !== 1 ? handlerList(current, s.type) : listenersOf(current, s.type, false);
  runListeners(current, event, list, phase);
  if (s.stopNow || phase === 1 || ours) return;
  const handler = propertyHandler(current, s.type);
  if (handler) callHandler(current, event, handler);
}
function runHandler(current, event, record) {
  callHandler(current, event, record.value === kFromAttribute ? compiledHandler(current, eventState(event).type) : record.value);
}

// Runs an event handler: false cancels the event; the window's onerror takes the error's parts and
// true cancels it; a beforeunload handler's value is the question to stay.
function callHandler(current, event, handler) {
  if (handler === null || handler === undefined) return;
  const type = eventState(event).type;
  let result;
  const errorHandler = current === global && type === 'error' && event instanceof ErrorEvent;
  try {
    if (typeof handler !== 'function') throw new TypeError(`The handler of '${type}' is not a function.`);
    result = errorHandler ? handler.call(current, event.message, event.filename, event.lineno, event.colno, event.error)
                          : handler.call(current, event);
  } catch (error) {
    N.report(error);
    return;
  }
  if (errorHandler) {
    if (result === true) event.preventDefault();
  } else if (event instanceof BeforeUnloadEvent) {
    if (result !== undefined && result !== null) {
      event.preventDefault();
      if (!event.returnValue) event.returnValue = String(result);
    }
  } else if (result === false) {
    event.preventDefault();
  }
}

const isToggle = (node) => node instanceof HTMLInputElement && (node.type === 'checkbox' || node.type === 'radio');
const isFileInput = (node) => node instanceof HTMLInputElement && node.type === 'file';

// ---- file inputs ----

// A file input's files are the frame's, one choice for every world; this world keeps its frozen
// list while the input holds the same choice. Each is a File whose bytes the browser gives, as a
// dropped file's.
const fileLists = new WeakMap();
const fileListPrototype = {
  item(index) { return this[index >>> 0] ?? null; },
  [Symbol.iterator]() { return Array.prototype.values.call(this); },
};
function makeFileList(files) {
  const list = Object.create(fileListPrototype);
  files.forEach((file, index) => Object.defineProperty(list, index, { value: file, enumerable: true }));
  Object.defineProperty(list, 'length', { value: files.length });
  return Object.freeze(list);
}
function filesOf(input) {
  const choice = N.fileChoice(input);
  let held = fileLists.get(input);
  if (!held || held.choice !== choice) {
    const files = N.chosenFiles(input).map((file, index) => Object.freeze(new DroppedFile(droppedFileKey, {
      name: file.name, size: file.size, type: file.type, lastModified: file.lastModified,
      relativePath: file.webkitRelativePath, drop: file.grant, index,
    })));
    held = { choice, list: makeFileList(files) };
    fileLists.set(input, held);
  }
  return held.list;
}

function dispatch(target, event) {
  const s = eventState(event);
  s.dispatching = true;
  s.target = target;
  const path = eventPath(target, event);
  s.path = path;
  const acrossTrees = path.some((node) => node instanceof Node && N.type(node) === 11 && shadowInfoOf(node));
  // A click on a check box or radio button changes it first; a cancelled click undoes that.
  let toggled = null, was = false, group = [], wasIndeterminate = false;
  if (s.type === 'click' && !s.defaultsDone && isToggle(target) && !target.disabled) {
    toggled = target;
    was = target.checked;
    wasIndeterminate = N.indeterminate(target);
    if (target.type === 'radio') {
      group = radioGroup(target).filter((other) => other.checked);
      target.checked = true;
    } else {
      target.checked = !was;
      N.indeterminate(target, false);
    }
  }
  try {
    if (acrossTrees) {
      dispatchAcrossTrees(event, s, target, path);
    } else {
      for (let i = path.length - 1; i >= 1 && !s.stop; --i) invoke(path[i], event, 1);
      if (!s.stop) invoke(path[0], event, 2);
      if (s.bubbles) for (let i = 1; i < path.length && !s.stop; ++i) invoke(path[i], event, 3);
    }
  } finally {
    s.phase = 0;
    s.currentTarget = null;
    s.dispatching = false;
    s.stop = false;
    s.stopNow = false;
    s.path = [];
  }
  // The frame runs the chooser (once, whichever world clicked) and every world hears its outcome;
  // the engine's own clicks have had it run already.
  if (s.type === 'click' && !s.defaultsDone && !s.canceled && isFileInput(target) && !target.disabled) N.chooseFiles(target);
  if (s.type === 'click' && !s.defaultsDone && !s.canceled) { followLink(target); followActivation(target); }
  if (toggled) {
    if (s.canceled) {
      toggled.checked = was;
      N.indeterminate(toggled, wasIndeterminate);
      for (const other of group) other.checked = true;
    } else if (toggled.checked !== was) {
      fire(toggled, 'input', InputEvent, { bubbles: true, composed: true }, s.trusted);
      fire(toggled, 'change', Event, { bubbles: true }, s.trusted);
    }
  }
  return !s.canceled;
}

function radioGroup(input) {
  const name = input.name;
  if (!name) return [];
  const root = input.getRootNode();
  const form = formOwner(input);
  return Array.from(root.querySelectorAll ? root.querySelectorAll('input[type=radio]') : [])
    .filter((other) => other !== input && other.name === name && formOwner(other) === form);
}

// An event the engine or the platform raises (trusted when the engine does).
function fire(target, type, Kind, init, trusted, defaultsDone) {
  const event = new Kind(type, init);
  const s = eventState(event);
  s.trusted = !!trusted;
  s.defaultsDone = !!defaultsDone;
  if (init && typeof init.timeStamp === 'number') s.time = init.timeStamp;
  dispatch(target, event);
  return event;
}

// ---- Nodes ----

const nodeName = (node) => {
  switch (N.type(node)) {
    case 1: return N.name(node).toUpperCase();
    case 3: return '#text';
    case 8: return '#comment';
    case 9: return '#document';
    case 11: return '#document-fragment';
  }
  return '';
};

class NodeList extends Array {
  static get [Symbol.species]() { return Array; }
  item(index) { return this[index >>> 0] ?? null; }
  // A list names its interface as other platform objects do, not its items.
  toString() { return Object.prototype.toString.call(this); }
  toLocaleString() { return Object.prototype.toString.call(this); }
}
class HTMLCollection extends NodeList {
  namedItem(name) { return this.find((e) => e.id === name || e.getAttribute('name') === name) ?? null; }
}
const nodeList = (array, Kind = NodeList) => Object.setPrototypeOf(array, Kind.prototype);
// A node's childNodes and children, kept while its child list stays as it was: reading them by
// index in a loop makes one list, not one per step. Frozen, as what is kept is shared.
const childLists = new WeakMap();
const childListOf = (node, elements) => {
  const version = N.childListVersion(node);
  let kept = childLists.get(node);
  if (!kept) childLists.set(node, kept = [null, null]);
  const at = elements ? 1 : 0;
  if (kept[at] && kept[at].version === version) return kept[at].list;
  const list = Object.freeze(nodeList(N.childNodes(node, elements), elements ? HTMLCollection : NodeList));
  kept[at] = { version, list };
  return list;
};

const insertOrThrow = (parent, node, reference, method) => {
  const error = N.insert(parent, node, reference);
  if (error) throw domError(error, `Failed to execute '${method}' on 'Node': ${kInsertMessages[error] || error}`);
  return node;
};
// Inserts the nodes and strings (as text) of append(), prepend(), before(), after() in order.
const insertItems = (parent, items, reference, method) => {
  for (const item of items) insertOrThrow(parent, item instanceof Node ? item : N.create(3, String(item)), reference, method);
};

class Node extends EventTarget {
  constructor() { super(); illegal(); }
  get nodeType() { return N.type(this); }
  get nodeName() { return nodeName(this); }
  get parentNode() { return N.parent(this); }
  get parentElement() { const parent = N.parent(this); return parent && N.type(parent) === 1 ? parent : null; }
  get childNodes() { return childListOf(this, false); }
  get firstChild() { return N.first(this); }
  get lastChild() { return N.last(this); }
  get nextSibling() { return N.next(this); }
  get previousSibling() { return N.prev(this); }
  get ownerDocument() {
    if (N.type(this) === 9) return null;
    // A node of a document script parsed is that document's while it is in its tree.
    const root = N.root(this);
    return N.type(root) === 9 ? root : N.document();
  }
  get isConnected() { return inAnyDocument(this); }
  get baseURI() { return N.url(); }
  get textContent() { const type = N.type(this); return type === 9 ? null : N.textContent(this); }
  set textContent(value) { if (N.type(this) !== 9) N.setTextContent(this, value == null ? '' : String(value)); }
  get nodeValue() { const type = N.type(this); return type === 3 || type === 8 ? N.textContent(this) : null; }
  set nodeValue(value) { const type = N.type(this); if (type === 3 || type === 8) N.setTextContent(this, value == null ? '' : String(value)); }
  hasChildNodes() { return N.first(this) !== null; }
  getRootNode() { return N.root(this); }
  contains(other) { return other instanceof Node && N.contains(this, other); }
  appendChild(node) { return insertOrThrow(this, node, null, 'appendChild'); }
  insertBefore(node, reference) {
    if (arguments.length < 2) throw new TypeError("Failed to execute 'insertBefore' on 'Node': 2 arguments required, but only " + arguments.length + ' present.');
    return insertOrThrow(this, node, reference ?? null, 'insertBefore');
  }
  removeChild(child) {
    if (!(child instanceof Node)) throw new TypeError("Failed to execute 'removeChild' on 'Node': parameter 1 is not of type 'Node'.");
    if (N.parent(child) !== this) throw domError('NotFoundError', "Failed to execute 'removeChild' on 'Node': The node to be removed is not a child of this node.");
    N.remove(child);
    return child;
  }
  replaceChild(node, child) {
    if (!(child instanceof Node) || !(node instanceof Node)) throw new TypeError("Failed to execute 'replaceChild' on 'Node': parameter is not of type 'Node'.");
    if (N.parent(child) !== this) throw domError('NotFoundError', "Failed to execute 'replaceChild' on 'Node': The node to be replaced is not a child of this node.");
    if (node === child) return child;
    insertOrThrow(this, node, child, 'replaceChild');
    N.remove(child);
    return child;
  }
  cloneNode(deep = false) { return N.clone(this, !!deep); }
  isSameNode(other) { return this === other; }
  isEqualNode(other) {
    if (!(other instanceof Node)) return false;
    return N.type(this) === N.type(other) && N.serialize(this, true) === N.serialize(other, true);
  }
  compareDocumentPosition(other) { return N.position(this, other); }
  normalize() {
    // Adjacent text joined, empty text dropped, at every level; a loop, as trees may be deep.
    const pending = [this];
    while (pending.length) {
      const parent = pending.pop();
      for (let child = N.first(parent); child;) {
        if (N.type(child) !== 3) {
          if (N.type(child) === 1) pending.push(child);
          child = N.next(child);
          continue;
        }
        let text = N.textContent(child);
        let after = N.next(child);
        while (after && N.type(after) === 3) {
          text += N.textContent(after);
          const next = N.next(after);
          N.remove(after);
          after = next;
        }
        if (text === '') N.remove(child); else N.setTextContent(child, text);
        child = after;
      }
    }
  }
}
const nodeConstants = { ELEMENT_NODE: 1, ATTRIBUTE_NODE: 2, TEXT_NODE: 3, CDATA_SECTION_NODE: 4, PROCESSING_INSTRUCTION_NODE: 7,
  COMMENT_NODE: 8, DOCUMENT_NODE: 9, DOCUMENT_TYPE_NODE: 10, DOCUMENT_FRAGMENT_NODE: 11,
  DOCUMENT_POSITION_DISCONNECTED: 1, DOCUMENT_POSITION_PRECEDING: 2, DOCUMENT_POSITION_FOLLOWING: 4,
  DOCUMENT_POSITION_CONTAINS: 8, DOCUMENT_POSITION_CONTAINED_BY: 16, DOCUMENT_POSITION_IMPLEMENTATION_SPECIFIC: 32 };
for (const [name, value] of Object.entries(nodeConstants)) {
  Object.defineProperty(Node, name, { value, enumerable: true });
  Object.defineProperty(Node.prototype, name, { value, enumerable: true });
}

const selectorError = (selectors, method, on) =>
  domError('SyntaxError', `Failed to execute '${method}' on '${on}': '${selectors}' is not a valid selector.`);

// Members of documents, fragments and elements.
// Whether `node` is connected to a document: the page's, or one a script made or parsed (whose
// nodes the page's queries and events never reach).
function inAnyDocument(node) {
  if (N.connected(node)) return true;
  let root = N.root(node);
  for (let host; N.type(root) === 11 && (host = shadowHostOf(root));) root = N.root(host);
  return N.type(root) === 9;
}
const parentNodeMembers = {
  get children() { return childListOf(this, true); },
  get firstElementChild() { return childListOf(this, true)[0] ?? null; },
  get lastElementChild() { const list = childListOf(this, true); return list[list.length - 1] ?? null; },
  get childElementCount() { return childListOf(this, true).length; },
  append(...items) { insertItems(this, items, null, 'append'); },
  prepend(...items) { insertItems(this, items, N.first(this), 'prepend'); },
  replaceChildren(...items) {
    N.setTextContent(this, '');
    insertItems(this, items, null, 'replaceChildren');
  },
  querySelector(selectors) {
    selectors = String(selectors);
    const found = N.query(this, selectors, false, ...selectorMarks(this, selectors));
    if (found === undefined) throw selectorError(selectors, 'querySelector', this.constructor.name);
    return found;
  },
  querySelectorAll(selectors) {
    selectors = String(selectors);
    const found = N.query(this, selectors, true, ...selectorMarks(this, selectors));
    if (found === undefined) throw selectorError(selectors, 'querySelectorAll', this.constructor.name);
    return nodeList(found);
  },
  getElementsByTagName(name) { return nodeList(N.byTag(this, String(name)), HTMLCollection); },
  getElementsByClassName(names) { return nodeList(N.byClass(this, String(names)), HTMLCollection); },
};
const childNodeMembers = {
  remove() { if (N.parent(this)) N.remove(this); },
  before(...items) { const parent = N.parent(this); if (parent) insertItems(parent, items, this, 'before'); },
  after(...items) {
    const parent = N.parent(this);
    if (!parent) return;
    let next = N.next(this);
    while (next && items.includes(next)) next = N.next(next);
    insertItems(parent, items, next, 'after');
  },
  replaceWith(...items) {
    const parent = N.parent(this);
    if (!parent) return;
    let next = N.next(this);
    while (next && items.includes(next)) next = N.next(next);
    N.remove(this);
    insertItems(parent, items, next, 'replaceWith');
  },
  get nextElementSibling() { for (let at = N.next(this); at; at = N.next(at)) if (N.type(at) === 1) return at; return null; },
  get previousElementSibling() { for (let at = N.prev(this); at; at = N.prev(at)) if (N.type(at) === 1) return at; return null; },
};
const mix = (target, source) => {
  for (const key of Object.keys(source)) Object.defineProperty(target, key, Object.getOwnPropertyDescriptor(source, key));
};

class CharacterData extends Node {
  get data() { return N.textContent(this); }
  set data(value) { N.setTextContent(this, value == null ? '' : String(value)); }
  get length() { return N.textContent(this).length; }
  appendData(text) { this.data += String(text); }
  substringData(offset, count) { return this.data.substr(offset, count); }
  insertData(offset, text) { const d = this.data; this.data = d.slice(0, offset) + text + d.slice(offset); }
  deleteData(offset, count) { const d = this.data; this.data = d.slice(0, offset) + d.slice(offset + count); }
  replaceData(offset, count, text) { const d = this.data; this.data = d.slice(0, offset) + text + d.slice(offset + count); }
}
mix(CharacterData.prototype, childNodeMembers);
class Text extends CharacterData {
  constructor(data = '') { return N.create(3, String(data)); }
  get wholeText() { return this.data; }
  splitText(offset) {
    const d = this.data;
    if (offset > d.length) throw domError('IndexSizeError', "Failed to execute 'splitText' on 'Text': The offset is larger than the Text node's length.");
    const rest = N.create(3, d.slice(offset));
    this.data = d.slice(0, offset);
    const parent = N.parent(this);
    if (parent) N.insert(parent, rest, N.next(this));
    return rest;
  }
}
class Comment extends CharacterData {
  constructor(data = '') { return N.create(8, String(data)); }
}
class DocumentFragment extends Node {
  constructor() { return N.create(11, ''); }
  getElementById(id) { return this.querySelector('[id="' + String(id).replace(/["\\]/g, '\\$&') + '"]'); }
}
mix(DocumentFragment.prototype, parentNodeMembers);

// ---- Elements ----

const classLists = new WeakMap();
// An output element's default value, kept once a script set its value (the text until then).
const outputDefaults = new WeakMap();
class DOMTokenList {
  #element; #attribute;
  constructor(element, attribute) { if (element === undefined) illegal(); this.#element = element; this.#attribute = attribute; }
  #tokens() { const value = N.attr(this.#element, this.#attribute); return value ? [...new Set(value.split(/[ \t\n\f\r]+/).filter(Boolean))] : []; }
  #write(tokens) { N.setAttr(this.#element, this.#attribute, tokens.join(' ')); }
  #check(token) {
    token = String(token);
    if (token === '') throw domError('SyntaxError', "Failed to execute on 'DOMTokenList': The token provided must not be empty.");
    if (/[ \t\n\f\r]/.test(token)) throw domError('InvalidCharacterError', `Failed to execute on 'DOMTokenList': The token provided ('${token}') contains HTML space characters, which are not valid in tokens.`);
    return token;
  }
  // The class attribute's tokens are also kept as a set by the node: asking for one, counting them
  // and adding do not read the attribute again.
  get #classes() { return this.#attribute === 'class'; }
  get length() { return this.#classes ? N.classCount(this.#element) : this.#tokens().length; }
  get value() { return N.attr(this.#element, this.#attribute) ?? ''; }
  set value(text) { N.setAttr(this.#element, this.#attribute, String(text)); }
  item(index) { return this.#tokens()[index >>> 0] ?? null; }
  contains(token) { return this.#classes ? N.classHas(this.#element, String(token)) : this.#tokens().includes(String(token)); }
  add(...tokens) {
    const checked = tokens.map((t) => this.#check(t));
    if (this.#classes) return void N.classAdd(this.#element, checked);
    const list = this.#tokens();
    for (const t of checked) if (!list.includes(t)) list.push(t);
    this.#write(list);
  }
  remove(...tokens) { const drop = tokens.map((t) => this.#check(t)); this.#write(this.#tokens().filter((t) => !drop.includes(t))); }
  toggle(token, force) {
    token = this.#check(token);
    const has = this.contains(token);
    const want = force === undefined ? !has : !!force;
    if (want && !has) this.add(token);
    if (!want && has) this.remove(token);
    return want;
  }
  replace(token, replacement) {
    token = this.#check(token); replacement = this.#check(replacement);
    const list = this.#tokens();
    const at = list.indexOf(token);
    if (at < 0) return false;
    list[at] = replacement;
    this.#write([...new Set(list)]);
    return true;
  }
  supports() { return true; }
  toString() { return this.value; }
  forEach(callback, thisArg) { this.#tokens().forEach((t, i) => callback.call(thisArg, t, i, this)); }
  entries() { return this.#tokens().entries(); }
  keys() { return this.#tokens().keys(); }
  values() { return this.#tokens().values(); }
  [Symbol.iterator]() { return this.#tokens()[Symbol.iterator](); }
}

// list[i] is the token at i: a proxy below the prototype is asked only for what neither the list
// nor its prototype holds, so the methods are found as on any object.
{
  const kIndex = /^(?:0|[1-9]\d*)$/;
  const below = Object.create(Object.prototype);
  Object.setPrototypeOf(DOMTokenList.prototype, new Proxy(below, {
    get(target, key, receiver) {
      if (typeof key === 'string' && kIndex.test(key) && receiver instanceof DOMTokenList) return receiver.item(Number(key)) ?? undefined;
      return Reflect.get(target, key, receiver);
    },
  }));
}

const datasets = new WeakMap();
const toDataAttribute = (name) => 'data-' + name.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
const fromDataAttribute = (name) => name.slice(5).replace(/-([a-z])/g, (_, c) => c.toUpperCase());
function datasetOf(element) {
  let map = datasets.get(element);
  if (map) return map;
  map = new Proxy(Object.create(null), {
    get: (_, key) => (typeof key === 'string' ? N.attr(element, toDataAttribute(key)) ?? undefined : undefined),
    set: (_, key, value) => {
      if (typeof key !== 'string') return false;
      if (/-[a-z]/.test(key)) throw domError('SyntaxError', `Failed to set the '${key}' property on 'DOMStringMap': '${key}' is not a valid property name.`);
      N.setAttr(element, toDataAttribute(key), String(value));
      return true;
    },
    deleteProperty: (_, key) => { if (typeof key === 'string') N.removeAttr(element, toDataAttribute(key)); return true; },
    has: (_, key) => typeof key === 'string' && N.attr(element, toDataAttribute(key)) !== null,
    ownKeys: () => N.attrs(element).filter((a, i) => i % 2 === 0 && a.startsWith('data-')).map(fromDataAttribute),
    getOwnPropertyDescriptor: (_, key) => {
      const value = typeof key === 'string' ? N.attr(element, toDataAttribute(key)) : null;
      return value === null ? undefined : { value, writable: true, enumerable: true, configurable: true };
    },
  });
  datasets.set(element, map);
  return map;
}

// element.style and the CSSStyleDeclaration class are _page_css.js's.

const zeroRect = () => new DOMRect(0, 0, 0, 0);
// The layout's geometry of an element (page_scrolling.cc): its border box in the viewport with its
// border widths, null without a box; and whether it is the root element, which stands for the
// viewport when it scrolls.
const layoutBox = (element) => N.geometryBox(element);
const isRootElement = (element) => element === N.documentElement(0);
// scrollTo's and scrollBy's arguments: (x, y) or an options object ({ left, top }); NaN for an
// axis left as it is.
const scrollArguments = (args) => {
  if (args.length === 0) return [NaN, NaN];
  if (args.length === 1 && args[0] !== null && typeof args[0] === 'object') {
    const o = args[0];
    return [o.left === undefined ? NaN : +o.left || 0, o.top === undefined ? NaN : +o.top || 0];
  }
  return [+args[0] || 0, args.length > 1 ? +args[1] || 0 : 0];
};
const scrollViewportTo = (x, y) => N.scrollViewport(x, y);
// How far the boxes that scroll around an element have moved it: those from its parent up to
// `upTo` (it among them), or up to the root.
const scrolledAround = (element, upTo) => {
  let x = 0, y = 0;
  for (let at = N.parent(element); at && N.type(at) === 1; at = N.parent(at)) {
    const own = N.elementScroll(at);
    if (own) {
      x += own[0];
      y += own[1];
    }
    if (at === upTo) break;
  }
  return [x, y];
};
const scrollViewportBy = (dx, dy) => {
  const [x, y] = N.scrollOffset();
  N.scrollViewport(Number.isNaN(dx) ? NaN : x + dx, Number.isNaN(dy) ? NaN : y + dy);
};
// An element's offsetParent: the nearest positioned element around it, or a table cell or table
// (the body for every other); none for the root, the body, an element without a box or a fixed one.
const offsetParentOf = (element) => {
  if (!layoutBox(element) || isRootElement(element) || N.name(element) === 'body') return null;
  if (global.getComputedStyle(element).position === 'fixed') return null;
  for (let at = N.parent(element); at && N.type(at) === 1; at = N.parent(at)) {
    const name = N.name(at);
    if (name === 'body' || name === 'td' || name === 'th' || name === 'table') return at;
    const position = global.getComputedStyle(at).position;
    if (position && position !== 'static') return at;
  }
  return null;
};
class DOMRectReadOnly {
  #x; #y; #w; #h;
  constructor(x = 0, y = 0, width = 0, height = 0) { this.#x = +x; this.#y = +y; this.#w = +width; this.#h = +height; }
  get x() { return this.#x; } get y() { return this.#y; } get width() { return this.#w; } get height() { return this.#h; }
  get left() { return Math.min(this.#x, this.#x + this.#w); } get right() { return Math.max(this.#x, this.#x + this.#w); }
  get top() { return Math.min(this.#y, this.#y + this.#h); } get bottom() { return Math.max(this.#y, this.#y + this.#h); }
  toJSON() { const { x, y, width, height, top, right, bottom, left } = this; return { x, y, width, height, top, right, bottom, left }; }
}
class DOMRect extends DOMRectReadOnly {}

const validName = (name) => /^[A-Za-z_:][^\s\0/>"'=]*$/.test(name) || /^[^\s\0/>"'=<]+$/.test(name) && !/^[\d.-]/.test(name);

class Element extends Node {
  get tagName() { return N.name(this).toUpperCase(); }
  get localName() { return N.name(this); }
  get namespaceURI() { return 'http://www.w3.org/1999/xhtml'; }
  get prefix() { return null; }
  get id() { return N.attr(this, 'id') ?? ''; }
  set id(value) { N.setAttr(this, 'id', String(value)); }
  get className() { return N.attr(this, 'class') ?? ''; }
  set className(value) { N.setAttr(this, 'class', String(value)); }
  get classList() { let list = classLists.get(this); if (!list) classLists.set(this, list = new DOMTokenList(this, 'class')); return list; }
  set classList(value) { N.setAttr(this, 'class', String(value)); }
  get attributes() {
    const flat = N.attrs(this);
    const list = [];
    for (let i = 0; i < flat.length; i += 2) list.push(Object.freeze({ name: flat[i], localName: flat[i], value: flat[i + 1], nodeName: flat[i], nodeValue: flat[i + 1], specified: true }));
    list.getNamedItem = (name) => list.find((a) => a.name === String(name).toLowerCase()) ?? null;
    for (const attribute of list.slice()) if (!(attribute.name in list)) list[attribute.name] = attribute;
    list.item = (index) => list[index] ?? null;
    return list;
  }
  getAttribute(name) { return N.attr(this, String(name).toLowerCase()); }
  getAttributeNS(ns, name) { return this.getAttribute(name); }
  setAttribute(name, value) {
    name = String(name);
    if (!validName(name)) throw domError('InvalidCharacterError', `Failed to execute 'setAttribute' on 'Element': '${name}' is not a valid attribute name.`);
    name = name.toLowerCase();
    const handler = isHandlerAttribute(name);
    if (handler) handlerAttributeChanging(this, name);
    N.setAttr(this, name, String(value));
    if (handler) handlerAttributeChanged(this, name, true);
  }
  setAttributeNS(ns, name, value) { this.setAttribute(name, value); }
  removeAttribute(name) {
    name = String(name).toLowerCase();
    if (!isHandlerAttribute(name) || N.attr(this, name) === null) return void N.removeAttr(this, name);
    handlerAttributeChanging(this, name);
    N.removeAttr(this, name);
    handlerAttributeChanged(this, name, false);
  }
  removeAttributeNS(ns, name) { this.removeAttribute(name); }
  hasAttribute(name) { return N.attr(this, String(name).toLowerCase()) !== null; }
  hasAttributeNS(ns, name) { return this.hasAttribute(name); }
  hasAttributes() { return N.attrs(this).length > 0; }
  getAttributeNames() { return N.attrs(this).filter((_, i) => i % 2 === 0); }
  toggleAttribute(name, force) {
    const has = this.hasAttribute(name);
    const want = force === undefined ? !has : !!force;
    if (want && !has) this.setAttribute(name, '');
    if (!want && has) this.removeAttribute(name);
    return want;
  }
  get innerHTML() { return N.serialize(this, false); }
  set innerHTML(markup) { markupOrThrow(N.setInnerHTML(this, markup == null ? '' : String(markup)), 'innerHTML'); }
  get outerHTML() { return N.serialize(this, true); }
  set outerHTML(markup) { markupOrThrow(N.setOuterHTML(this, markup == null ? '' : String(markup)), 'outerHTML'); }
  insertAdjacentHTML(position, markup) { markupOrThrow(N.insertAdjacentHTML(this, String(position).toLowerCase(), String(markup)), 'insertAdjacentHTML'); }
  insertAdjacentElement(position, element) {
    if (!(element instanceof Element)) throw new TypeError("Failed to execute 'insertAdjacentElement' on 'Element': parameter 2 is not of type 'Element'.");
    return adjacent(this, position, element, 'insertAdjacentElement');
  }
  insertAdjacentText(position, text) { adjacent(this, position, N.create(3, String(text)), 'insertAdjacentText'); }
  matches(selectors) {
    selectors = String(selectors);
    const result = N.matches(this, selectors, ...selectorMarks(this, selectors));
    if (result === undefined) throw selectorError(selectors, 'matches', 'Element');
    return result;
  }
  closest(selectors) {
    selectors = String(selectors);
    const result = N.closest(this, selectors, ...selectorMarks(this, selectors));
    if (result === undefined) throw selectorError(selectors, 'closest', 'Element');
    return result;
  }
  getBoundingClientRect() {
    const box = layoutBox(this);
    return box ? new DOMRect(box[0], box[1], box[2], box[3]) : zeroRect();
  }
  getClientRects() {
    const rects = N.geometryRects(this) || [];
    const out = [];
    for (let i = 0; i + 3 < rects.length; i += 4) out.push(new DOMRect(rects[i], rects[i + 1], rects[i + 2], rects[i + 3]));
    return out;
  }
  // true or { block: 'start' } puts its top at the view's top, false or 'end' its bottom at the
  // bottom, 'center' its middle in the middle, 'nearest' the least that shows it.
  scrollIntoView(arg) {
    let block = 'start';
    if (arg === false) block = 'end';
    else if (arg !== null && typeof arg === 'object' && arg.block !== undefined) block = String(arg.block);
    N.scrollIntoView(this, { start: 0, end: 1, center: 2, nearest: -1 }[block] ?? 0);
  }
  // The root element's scrolling is the viewport's; a box whose overflow scrolls has its own
  // (page_scrolling.cc), any other element none.
  scroll(...args) { this.scrollTo(...args); }
  scrollTo(...args) {
    if (isRootElement(this)) scrollViewportTo(...scrollArguments(args));
    else N.scrollElement(this, ...scrollArguments(args));
  }
  scrollBy(...args) {
    if (isRootElement(this)) return scrollViewportBy(...scrollArguments(args));
    const now = N.elementScroll(this);
    if (!now) return;
    const [dx, dy] = scrollArguments(args);
    N.scrollElement(this, Number.isNaN(dx) ? NaN : now[0] + dx, Number.isNaN(dy) ? NaN : now[1] + dy);
  }
  get clientWidth() {
    if (isRootElement(this)) return N.viewportClient()[0];
    const own = N.elementScroll(this);
    if (own) return own[2];
    const box = layoutBox(this);
    return box && N.geometryRects(this).length === 4 ? Math.max(0, Math.round(box[2] - box[5] - box[7])) : 0;
  }
  get clientHeight() {
    if (isRootElement(this)) return N.viewportClient()[1];
    const own = N.elementScroll(this);
    if (own) return own[3];
    const box = layoutBox(this);
    return box && N.geometryRects(this).length === 4 ? Math.max(0, Math.round(box[3] - box[4] - box[6])) : 0;
  }
  get clientTop() { const box = layoutBox(this); return box ? Math.round(box[4]) : 0; }
  get clientLeft() { const box = layoutBox(this); return box ? Math.round(box[7]) : 0; }
  get scrollWidth() { return N.scrollExtent(this)[0]; }
  get scrollHeight() { return N.scrollExtent(this)[1]; }
  get scrollTop() { return isRootElement(this) ? N.scrollOffset()[1] : N.elementScroll(this)?.[1] ?? 0; }
  set scrollTop(value) {
    if (isRootElement(this)) scrollViewportTo(NaN, +value || 0);
    else N.scrollElement(this, NaN, +value || 0);
  }
  get scrollLeft() { return isRootElement(this) ? N.scrollOffset()[0] : N.elementScroll(this)?.[0] ?? 0; }
  set scrollLeft(value) {
    if (isRootElement(this)) scrollViewportTo(+value || 0, NaN);
    else N.scrollElement(this, +value || 0, NaN);
  }
  requestFullscreen() {
    const refuse = (why) => {
      Promise.resolve().then(() => fire(this, 'fullscreenerror', Event, { bubbles: true, composed: true }, true));
      return Promise.reject(new TypeError(`Failed to execute 'requestFullscreen' on 'Element': ${why}`));
    };
    if (!N.fullscreenEnabled()) return refuse('Fullscreen is not allowed in this document.');
    if (!N.connected(this)) return refuse('The element is not in the document.');
    return fullscreenRequest(this);
  }
  requestPointerLock() { N.pointerLock(); }
  attachShadow() { throw domError('NotSupportedError', "Failed to execute 'attachShadow' on 'Element': Shadow trees are not supported here."); }
}
mix(Element.prototype, parentNodeMembers);
mix(Element.prototype, childNodeMembers);

function markupOrThrow(error, method) {
  if (!error) return;
  if (error === 'too-large') throw domError('NotSupportedError', `Failed to set '${method}' on 'Element': The markup is larger than the ${N.markupLimit()} bytes a page may parse at once.`);
  if (error === 'NoModificationAllowedError') throw domError(error, `Failed to set '${method}' on 'Element': This element has no parent node.`);
  if (error === 'SyntaxError') throw domError(error, `Failed to execute '${method}' on 'Element': The value provided is not one of 'beforebegin', 'afterbegin', 'beforeend', or 'afterend'.`);
  throw domError(error, `Failed to execute '${method}' on 'Element'.`);
}

function adjacent(element, position, node, method) {
  const parent = N.parent(element);
  switch (String(position).toLowerCase()) {
    case 'beforebegin': if (!parent) return null; insertOrThrow(parent, node, element, method); return node;
    case 'afterbegin': insertOrThrow(element, node, N.first(element), method); return node;
    case 'beforeend': insertOrThrow(element, node, null, method); return node;
    case 'afterend': if (!parent) return null; insertOrThrow(parent, node, N.next(element), method); return node;
  }
  throw domError('SyntaxError', `Failed to execute '${method}' on 'Element': The value provided ('${position}') is not one of 'beforebegin', 'afterbegin', 'beforeend', or 'afterend'.`);
}

const reflect = (proto, names, kind = 'string') => {
  for (const name of names) {
    const attribute = name.toLowerCase();
    if (kind === 'boolean') {
      defineGetter(proto, name, function () { return N.attr(this, attribute) !== null; },
        function (value) { if (value) N.setAttr(this, attribute, ''); else N.removeAttr(this, attribute); });
    } else if (kind === 'url') {
      defineGetter(proto, name, function () {
        const value = N.attr(this, attribute);
        if (value === null) return '';
        try { return new URL(value, N.url()).href; } catch { return value; }
      }, function (value) { N.setAttr(this, attribute, String(value)); });
    } else if (kind === 'number') {
      defineGetter(proto, name, function () { const n = parseInt(N.attr(this, attribute), 10); return Number.isFinite(n) ? n : 0; },
        function (value) { N.setAttr(this, attribute, String(Math.trunc(+value) || 0)); });
    } else {
      defineGetter(proto, name, function () { return N.attr(this, attribute) ?? ''; },
        function (value) { N.setAttr(this, attribute, String(value)); });
    }
  }
};

const kHandlerEvents = ['abort', 'blur', 'change', 'click', 'contextmenu', 'dblclick', 'error', 'focus', 'input',
  'keydown', 'keypress', 'keyup', 'load', 'mousedown', 'mouseenter', 'mouseleave', 'mousemove', 'mouseout',
  'mouseover', 'mouseup', 'reset', 'resize', 'scroll', 'select', 'submit', 'wheel', 'focusin', 'focusout',
  'pointerdown', 'pointerup', 'pointermove', 'pointercancel', 'pointerover', 'pointerout', 'pointerenter',
  'pointerleave', 'gotpointercapture', 'lostpointercapture', 'animationend', 'transitionend', 'toggle', 'cancel', 'close'];

class HTMLElement extends Element {
  // Only a custom element's class constructs one (_page_custom_elements.js).
  constructor() { return constructCustomElement(new.target); }
  get title() { return N.attr(this, 'title') ?? ''; }
  set title(value) { N.setAttr(this, 'title', String(value)); }
  get innerText() { return N.textContent(this); }
  // Line breaks become br elements, as the text would show.
  set innerText(value) {
    const lines = (value == null ? '' : String(value)).split(/\r\n|\r|\n/);
    if (lines.length === 1) return void N.setTextContent(this, lines[0]);
    const items = [];
    lines.forEach((line, i) => { if (i) items.push(N.create(1, 'br')); if (line) items.push(line); });
    this.replaceChildren(...items);
  }
  get outerText() { return N.textContent(this); }
  get dataset() { return datasetOf(this); }
  get style() { return inlineStyleOf(this); }
  set style(value) { inlineStyleOf(this).cssText = value; }
  get tabIndex() {
    const n = parseInt(N.attr(this, 'tabindex'), 10);
    if (Number.isFinite(n)) return n;
    return /^(a|area|button|input|select|textarea|iframe)$/.test(N.name(this)) ? 0 : -1;
  }
  set tabIndex(value) { N.setAttr(this, 'tabindex', String(Math.trunc(+value) || 0)); }
  get offsetWidth() { const box = layoutBox(this); return box ? Math.round(box[2]) : 0; }
  get offsetHeight() { const box = layoutBox(this); return box ? Math.round(box[3]) : 0; }
  // From the offsetParent's padding edge; without one, from the document's top left; however the
  // boxes around it (the offsetParent among them) are scrolled.
  get offsetTop() {
    const box = layoutBox(this);
    if (!box) return 0;
    const parent = offsetParentOf(this);
    const from = parent && N.name(parent) !== 'body' ? layoutBox(parent) : null;
    const scrolled = scrolledAround(this, from ? parent : null)[1];
    return Math.round((from ? box[1] - from[1] - from[4] : box[1] + N.scrollOffset()[1]) + scrolled);
  }
  get offsetLeft() {
    const box = layoutBox(this);
    if (!box) return 0;
    const parent = offsetParentOf(this);
    const from = parent && N.name(parent) !== 'body' ? layoutBox(parent) : null;
    const scrolled = scrolledAround(this, from ? parent : null)[0];
    return Math.round((from ? box[0] - from[0] - from[7] : box[0] + N.scrollOffset()[0]) + scrolled);
  }
  get offsetParent() { return offsetParentOf(this); }
  focus() { N.focus(this, true); }
  blur() { N.focus(this, false); }
  click() {
    if (this.disabled) return;
    fire(this, 'click', MouseEvent, { bubbles: true, cancelable: true, composed: true, detail: 1, view: global }, false);
  }
}
reflect(HTMLElement.prototype, ['lang', 'dir', 'accessKey']);
reflect(HTMLElement.prototype, ['hidden', 'draggable', 'inert'], 'boolean');
// Editing and spelling as the attributes say, inherited from the nearest element that says.
const editableState = (element) => {
  const value = N.attr(element, 'contenteditable');
  if (value === null) return 'inherit';
  const lower = value.toLowerCase();
  return lower === '' || lower === 'true' ? 'true' : lower === 'false' ? 'false' : lower === 'plaintext-only' ? 'plaintext-only' : 'inherit';
};
defineGetter(HTMLElement.prototype, 'contentEditable', function () { return editableState(this); }, function (value) {
  const lower = String(value).toLowerCase();
  if (lower === 'inherit') return void N.removeAttr(this, 'contenteditable');
  if (lower !== 'true' && lower !== 'false' && lower !== 'plaintext-only')
    throw domError('SyntaxError', "Failed to set the 'contentEditable' property on 'HTMLElement': The value provided ('" + String(value) + "') is not one of 'true', 'false', 'plaintext-only', or 'inherit'.");
  N.setAttr(this, 'contenteditable', lower);
});
defineGetter(HTMLElement.prototype, 'isContentEditable', function () {
  if (!N.connected(this)) return false;
  for (let at = this; at && N.type(at) === 1; at = N.parent(at)) {
    const state = editableState(at);
    if (state !== 'inherit') return state !== 'false';
  }
  return false;
});
defineGetter(HTMLElement.prototype, 'spellcheck', function () {
  for (let at = this; at && N.type(at) === 1; at = N.parent(at)) {
    const value = N.attr(at, 'spellcheck');
    if (value === null) continue;
    const lower = value.toLowerCase();
    if (lower === '' || lower === 'true') return true;
    if (lower === 'false') return false;
  }
  return true;
}, function (value) { N.setAttr(this, 'spellcheck', value ? 'true' : 'false'); });
defineHandlers(Element.prototype, ['fullscreenchange', 'fullscreenerror']);
defineHandlers(HTMLElement.prototype, kHandlerEvents);

// A date or time field's text is its value only when it is a valid one of its type (what the
// user typed so far may be no date yet).
const isLeapYear = (year) => (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
const daysIn = (year, month) => (month === 2 ? (isLeapYear(year) ? 29 : 28) : [4, 6, 9, 11].includes(month) ? 30 : 31);
// A year has 53 weeks when it starts on a Thursday, or on a Wednesday in a leap year.
function weeksIn(year) {
  const start = new Date(0);
  start.setUTCFullYear(year, 0, 1);
  const first = start.getUTCDay();
  return first === 4 || (isLeapYear(year) && first === 3) ? 53 : 52;
}
const isValidDate = (y, m, d) => y > 0 && m >= 1 && m <= 12 && d >= 1 && d <= daysIn(y, m);
const kTimePattern = /^(\d{2}):(\d{2})(?::(\d{2})(?:\.\d{1,3})?)?$/;
const isValidTime = (text) => { const t = kTimePattern.exec(text); return !!t && +t[1] < 24 && +t[2] < 60 && (t[3] === undefined || +t[3] < 60); };
function isValidTemporal(type, text) {
  let m;
  switch (type) {
    case 'date': return !!(m = /^(\d{4,})-(\d{2})-(\d{2})$/.exec(text)) && isValidDate(+m[1], +m[2], +m[3]);
    case 'month': return !!(m = /^(\d{4,})-(\d{2})$/.exec(text)) && +m[1] > 0 && +m[2] >= 1 && +m[2] <= 12;
    case 'week': return !!(m = /^(\d{4,})-W(\d{2})$/.exec(text)) && +m[1] > 0 && +m[2] >= 1 && +m[2] <= weeksIn(+m[1]);
    case 'time': return isValidTime(text);
    case 'datetime-local':
      return !!(m = /^(\d{4,})-(\d{2})-(\d{2})T(.*)$/.exec(text)) && isValidDate(+m[1], +m[2], +m[3]) && isValidTime(m[4]);
  }
  return true;
}
// A date or time value as a number, as the web has it: milliseconds since 1970 (UTC) for a date,
// a week (its Monday) and a date and time, since midnight for a time, and months since January
// 1970 for a month; and back.
const kDay = 86400000;
const utc = (y, m, d, ms = 0) => { const t = new Date(0); t.setUTCFullYear(y, m - 1, d); return t.getTime() + ms; };
const timeMs = (text) => { const [h, m, rest = '0'] = text.split(':'); return ((+h * 60 + +m) * 60) * 1000 + Math.round(parseFloat(rest) * 1000); };
const monthsOf = (ms) => { const t = new Date(ms); return (t.getUTCFullYear() - 1970) * 12 + t.getUTCMonth(); };
const monthStart = (months) => utc(1970 + Math.floor(months / 12), (((months % 12) + 12) % 12) + 1, 1);
// The Monday of a year's first week (the week that holds its first Thursday).
const firstMonday = (year) => { const jan4 = utc(year, 1, 4); return jan4 - ((new Date(jan4).getUTCDay() + 6) % 7) * kDay; };
function temporalToNumber(type, value) {
  if (value === '') return NaN;
  const [date, time] = value.split('T');
  const [y, m, d] = date.split('-');
  switch (type) {
    case 'date': return utc(+y, +m, +d);
    case 'month': return (+y - 1970) * 12 + (+m - 1);
    case 'week': return firstMonday(+y) + (+m.slice(1) - 1) * 7 * kDay;
    case 'time': return timeMs(value);
    case 'datetime-local': return utc(+y, +m, +d, timeMs(time));
  }
  return NaN;
}
const pad = (n, width = 2) => String(n).padStart(width, '0');
function temporalFromNumber(type, n) {
  const clock = (ms) => {
    ms = ((ms % kDay) + kDay) % kDay;
    const h = Math.floor(ms / 3600000), m = Math.floor(ms / 60000) % 60, sec = Math.floor(ms / 1000) % 60, milli = ms % 1000;
    return `${pad(h)}:${pad(m)}` + (sec || milli ? `:${pad(sec)}` + (milli ? `.${pad(milli, 3)}` : '') : '');
  };
  const day = (ms) => { const t = new Date(ms); return `${pad(t.getUTCFullYear(), 4)}-${pad(t.getUTCMonth() + 1)}-${pad(t.getUTCDate())}`; };
  switch (type) {
    case 'date': return day(Math.floor(n / kDay) * kDay);
    case 'month': { const t = new Date(monthStart(Math.floor(n))); return `${pad(t.getUTCFullYear(), 4)}-${pad(t.getUTCMonth() + 1)}`; }
    case 'week': {
      // The week's Thursday decides its year.
      const thursday = Math.floor(n / kDay) * kDay - ((new Date(n).getUTCDay() + 6) % 7) * kDay + 3 * kDay;
      const year = new Date(thursday).getUTCFullYear();
      return `${pad(year, 4)}-W${pad(Math.floor((thursday - firstMonday(year)) / (7 * kDay)) + 1)}`;
    }
    case 'time': return clock(Math.round(n));
    case 'datetime-local': return `${day(Math.floor(n / kDay) * kDay)}T${clock(Math.round(n))}`;
  }
  return '';
}
const temporalType = (control) => (N.name(control) === 'input' && kDateTypes.includes(control.type) ? control.type : null);

// A range control's value is always a number within its min and max (0 and 100 by default, max no
// less than min) on a step (1 by default, from min; "any" takes none): what it holds set so, and
// the midpoint when it holds none.
const kFloatText = /^-?(?:\d+(?:\.\d+)?|\.\d+)(?:[eE][+-]?\d+)?$/;
function rangeValue(input, text) {
  const read = (name, fallback) => { const v = N.attr(input, name); return v !== null && kFloatText.test(v) ? parseFloat(v) : fallback; };
  const min = read('min', 0);
  const max = Math.max(read('max', 100), min);
  const stepText = N.attr(input, 'step');
  let step = stepText !== null && stepText.trim().toLowerCase() === 'any' ? null : read('step', 1);
  if (step !== null && !(step > 0)) step = 1;
  let value = kFloatText.test(text) ? parseFloat(text) : min + (max - min) / 2;
  value = Math.min(Math.max(value, min), max);
  if (step !== null) {
    value = min + Math.round((value - min) / step) * step;
    if (value > max) value = min + Math.floor((max - min) / step) * step;
  }
  // Written with no more decimals than its min and step have, as the numbers were given.
  const decimals = (n) => { const m = /\.(\d+)/.exec(String(n)); return m ? m[1].length : 0; };
  return String(Number(value.toFixed(Math.min(20, Math.max(decimals(min), step === null ? 20 : decimals(step))))));
}

// A number as a field holds it: a valid floating-point number of the web's that is finite.
const isNumberText = (text) => text !== null && kFloatText.test(text) && Number.isFinite(parseFloat(text));

// Stepping. A steppable control's numbers are its type's (a number's and a range's own, dates and
// times as temporalToNumber has them); its allowed step is its step attribute (else its type's
// default: 1, a day, a month, a week, 60 seconds) scaled to them, whole for the days, months and
// weeks, none for "any"; steps count from its min, else its value attribute, else 0 (a week's from
// the Monday of 1969-12-29).
const kStepDefaults = { number: [1, 1], range: [1, 1], date: [1, kDay], month: [1, 1], week: [1, 7 * kDay],
  time: [60, 1000], 'datetime-local': [60, 1000] };
function numberOfText(type, text) {
  if (type === 'number' || type === 'range') return isNumberText(text) ? parseFloat(text) : NaN;
  return text !== null && isValidTemporal(type, text) ? temporalToNumber(type, text) : NaN;
}
const decimalsOf = (text) => { const m = /\.(\d+)/.exec(text ?? ''); return m ? m[1].length : 0; };
// undefined when the control has no steps at all; `step` null for "any".
function stepsOf(input) {
  const type = N.name(input) === 'input' ? input.type : '';
  const defaults = kStepDefaults[type];
  if (!defaults) return undefined;
  const [fallback, scale] = defaults;
  const stepText = N.attr(input, 'step');
  let step = null;
  if (stepText === null || stepText.toLowerCase() !== 'any') {
    const n = isNumberText(stepText) ? parseFloat(stepText) : NaN;
    step = n > 0 ? n : fallback;
    if (type === 'date' || type === 'month' || type === 'week') step = Math.max(1, Math.round(step));
    step *= scale;
  }
  let min = numberOfText(type, N.attr(input, 'min')), max = numberOfText(type, N.attr(input, 'max'));
  if (type === 'range') {
    if (Number.isNaN(min)) min = 0;
    if (Number.isNaN(max)) max = 100;
    max = Math.max(max, min);
  }
  let base = min;
  if (Number.isNaN(base)) base = numberOfText(type, N.attr(input, 'value'));
  if (Number.isNaN(base)) base = type === 'week' ? -259200000 : 0;
  // A number is written with as many decimals as its step, base and value were given with.
  const decimals = Math.min(20, Math.max(decimalsOf(stepText), decimalsOf(N.attr(input, 'min') ?? N.attr(input, 'value'))));
  return { type, step, base, min, max, decimals };
}
// How many steps from the base a number stands, and whether that is a whole count (within the
// error the arithmetic leaves).
const stepCount = (s, value) => (value - s.base) / s.step;
const onStep = (count) => Math.abs(count - Math.round(count)) <= 1e-9 * Math.max(1, Math.abs(count));
function stepText(s, value, decimals = s.decimals) {
  if (s.type !== 'number' && s.type !== 'range') return temporalFromNumber(s.type, value);
  const text = String(Number(value.toFixed(decimals)));
  return text === '-0' ? '0' : text;
}
// The first value on a step from the min and the last one up to the max (NaN where there is no
// such bound); undefined when no value on a step lies between them.
function stepBounds(s) {
  const { min, max } = s;
  if (!Number.isNaN(min) && !Number.isNaN(max) && min > max) return undefined;
  const first = Number.isNaN(min) ? NaN : s.base + Math.ceil(stepCount(s, min) - 1e-9) * s.step;
  const last = Number.isNaN(max) ? NaN : s.base + Math.floor(stepCount(s, max) + 1e-9) * s.step;
  if (first > max) return undefined;
  return { first, last };
}
// Where `n` steps up (or down) from `value` land; undefined where the control does not move. A
// value off its steps goes to the next one the way asked, one on them moves n steps; past the min
// or the max it stops at the last step within them, and a step that would go the other way is none.
function steppedValue(s, value, n, down) {
  const bounds = stepBounds(s);
  if (bounds === undefined) return undefined;
  const before = value;
  const count = stepCount(s, value);
  if (!onStep(count)) value = s.base + (down ? Math.floor(count) : Math.ceil(count)) * s.step;
  else value += (down ? -n : n) * s.step;
  if (!Number.isNaN(bounds.first) && value < s.min) value = bounds.first;
  if (!Number.isNaN(bounds.last) && value > s.max) value = bounds.last;
  if (down ? value > before : value < before) return undefined;
  return value;
}
function stepBy(input, n, down, method) {
  const s = stepsOf(input);
  const fail = (why) => domError('InvalidStateError', `Failed to execute '${method}' on 'HTMLInputElement': ${why}`);
  if (s === undefined) throw fail('This form element is not steppable.');
  if (s.step === null) throw fail('This form element does not have an allowed value step.');
  n = Math.trunc(Number(n)) | 0;
  let value = numberOfText(s.type, input.value);
  if (Number.isNaN(value)) value = 0;
  const next = steppedValue(s, value, n, down);
  if (next !== undefined) input.value = stepText(s, next, Math.max(s.decimals, decimalsOf(input.value)));
}
// The text the Up and Down keys step a control's value to (null for no change): one step as
// stepUp() and stepDown() take it, but a control that holds no number stands at 0 and, where 0
// lies below its min (above its max), goes to the min's first step (the max's last) either way;
// one whose step is "any" moves by its type's default step from where it stands, on no steps.
function stepAsUser(input, down) {
  const s = stepsOf(input);
  if (s === undefined) return null;
  const value = numberOfText(s.type, input.value);
  const any = s.step === null;
  if (any) {
    s.step = kStepDefaults[s.type][0] * kStepDefaults[s.type][1];
    if (!Number.isNaN(value)) s.base = value;
  }
  let next;
  if (any && !Number.isNaN(value)) {
    if (s.min > s.max) return null;
    next = value + (down ? -s.step : s.step);
    if (next < s.min) next = s.min;
    if (next > s.max) next = s.max;
    if (down ? next > value : next < value) return null;
  } else if (!Number.isNaN(value)) {
    next = steppedValue(s, value, 1, down);
  } else {
    const bounds = stepBounds(s);
    if (bounds === undefined) return null;
    if (bounds.first > 0) next = bounds.first;
    else if (bounds.last < 0) next = bounds.last;
    else next = steppedValue(s, 0, 1, down);
  }
  if (next === undefined) return null;
  return stepText(s, next, Math.max(s.decimals, decimalsOf(input.value)));
}
// A value off the control's steps: its message names the valid values either side of it.
function stepMismatchOf(control, value) {
  const s = stepsOf(control);
  if (!s || s.step === null) return null;
  const v = numberOfText(s.type, value);
  if (Number.isNaN(v)) return null;
  const count = stepCount(s, v);
  if (onStep(count)) return null;
  const below = s.base + Math.floor(count) * s.step, above = below + s.step;
  if (!Number.isNaN(s.max) && above > s.max) return `Please enter a valid value. The nearest valid value is ${stepText(s, below)}.`;
  return `Please enter a valid value. The two nearest valid values are ${stepText(s, below)} and ${stepText(s, above)}.`;
}

// What a field's value is of the text it holds: an address or URL without the blanks around it
// (each of several addresses), a colour in lower case (black for none), a range's number, a
// number field's number (nothing for text that is none).
const kAsciiBlank = /^[\t\n\f\r ]+|[\t\n\f\r ]+$/g;
function sanitizedValue(input, text) {
  switch (input.type) {
    case 'number': return isNumberText(text) ? text : '';
    case 'email':
      return input.multiple ? text.split(',').map((a) => a.replace(kAsciiBlank, '')).join(',') : text.replace(kAsciiBlank, '');
    case 'url': return text.replace(kAsciiBlank, '');
    case 'color': return /^#[0-9a-fA-F]{6}$/.test(text) ? text.toLowerCase() : '#000000';
    case 'range': return rangeValue(input, text);
  }
  return text;
}

// Form controls: their value, checkedness and selection live in the frame.
const controlMembers = {
  get value() {
    const text = N.value(this), type = temporalType(this);
    if (!type) return N.name(this) === 'input' ? sanitizedValue(this, text) : text;
    // A date and a time may be typed with a blank between them; the value has "T" there.
    const value = type === 'datetime-local' ? text.replace(' ', 'T') : text;
    return isValidTemporal(type, value) ? value : '';
  },
  // A text area's line breaks are "\n"; a field's value has none.
  set value(text) {
    text = text == null ? '' : String(text);
    if (N.name(this) === 'textarea') text = text.replace(/\r\n?/g, '\n');
    else if (!['checkbox', 'radio', 'file', 'hidden', 'submit', 'reset', 'button', 'image'].includes(this.type)) text = text.replace(/[\r\n]/g, '');
    // A script's value that is no date (or time) of the field's type leaves it empty.
    const type = temporalType(this);
    if (type === 'datetime-local') text = text.replace(' ', 'T');
    if (type && !isValidTemporal(type, text)) text = '';
    // And one that is no number leaves a number field empty (and so not bad input).
    if (N.name(this) === 'input' && this.type === 'number' && !isNumberText(text)) text = '';
    N.setValue(this, text);
  },
  get defaultValue() { return N.name(this) === 'textarea' ? N.textContent(this) : N.attr(this, 'value') ?? ''; },
  set defaultValue(text) { if (N.name(this) === 'textarea') N.setTextContent(this, String(text)); else N.setAttr(this, 'value', String(text)); },
  get selectionStart() { return N.selection(this)[0]; },
  set selectionStart(at) { const [, end] = N.selection(this); N.setSelection(this, at >>> 0, Math.max(at >>> 0, end)); },
  get selectionEnd() { return N.selection(this)[1]; },
  set selectionEnd(at) { const [start] = N.selection(this); N.setSelection(this, Math.min(start, at >>> 0), at >>> 0); },
  get selectionDirection() { return N.selection(this)[2] ? 'backward' : 'forward'; },
  set selectionDirection(direction) { const [start, end] = N.selection(this); N.setSelection(this, start, end, String(direction) === 'backward'); },
  setSelectionRange(start, end, direction) { N.setSelection(this, start >>> 0, end >>> 0, String(direction) === 'backward'); },
  select() { N.setSelection(this, 0, N.value(this).length, false, true); },
  // The text from `start` to `end` (the selection's, when only the text is given) is replaced; the
  // selection after it is the new text's (`select`), a caret at its start or end, or the one before
  // it kept where it was, moved by the change (`preserve`).
  setRangeText(replacement, start, end, selectMode = 'preserve') {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'setRangeText': 1 argument required, but only 0 present.");
    if (arguments.length === 2) throw new TypeError("Failed to execute 'setRangeText': 3 arguments required, but only 2 present.");
    const mode = String(selectMode);
    if (!['select', 'start', 'end', 'preserve'].includes(mode))
      throw new TypeError(`Failed to execute 'setRangeText': The provided value '${mode}' is not a valid enum value of type SelectionMode.`);
    const textarea = N.name(this) === 'textarea';
    if (!textarea && !['text', 'search', 'url', 'tel', 'password'].includes(this.type))
      throw domError('InvalidStateError', `The input element's type ('${this.type}') does not support selection.`);
    let text = String(replacement);
    // What the value keeps of line breaks, as when a script sets it.
    text = textarea ? text.replace(/\r\n?/g, '\n') : text.replace(/[\r\n]/g, '');
    const value = N.value(this), [selectionStart, selectionEnd] = N.selection(this);
    if (arguments.length === 1) { start = selectionStart; end = selectionEnd; } else { start >>>= 0; end >>>= 0; }
    if (start > end) throw domError('IndexSizeError', `The provided start value (${start}) is larger than the provided end value (${end}).`);
    start = Math.min(start, value.length);
    end = Math.min(end, value.length);
    N.setValue(this, value.slice(0, start) + text + value.slice(end));
    const newEnd = start + text.length;
    let from = selectionStart, to = selectionEnd;
    if (mode === 'select') { from = start; to = newEnd; }
    else if (mode === 'start') { from = to = start; }
    else if (mode === 'end') { from = to = newEnd; }
    else {
      const delta = text.length - (end - start);
      if (from > end) from += delta; else if (from > start) from = start;
      if (to > end) to += delta; else if (to > start) to = newEnd;
    }
    N.setSelection(this, from, to, false, true);
  },
};
class HTMLInputElement extends HTMLElement {
  get type() {
    const type = (N.attr(this, 'type') ?? '').toLowerCase();
    return /^(hidden|text|search|tel|url|email|password|date|month|week|time|datetime-local|number|range|color|checkbox|radio|file|submit|image|reset|button)$/.test(type) ? type : 'text';
  }
  set type(value) { N.setAttr(this, 'type', String(value)); }
  get checked() { return N.checked(this); }
  set checked(value) { N.setChecked(this, !!value); }
  get indeterminate() { return N.indeterminate(this); }
  set indeterminate(value) { N.indeterminate(this, !!value); }
  get defaultChecked() { return N.attr(this, 'checked') !== null; }
  set defaultChecked(value) { if (value) N.setAttr(this, 'checked', ''); else N.removeAttr(this, 'checked'); }
  // A number, a range, a date or a time as a number; NaN for nothing and for the other types,
  // which take none.
  get valueAsNumber() {
    const type = temporalType(this);
    if (type) return temporalToNumber(type, this.value);
    return this.type === 'number' || this.type === 'range' ? numberOfText(this.type, this.value) : NaN;
  }
  set valueAsNumber(value) {
    const what = "Failed to set the 'valueAsNumber' property on 'HTMLInputElement': ";
    const type = temporalType(this);
    if (!type && this.type !== 'number' && this.type !== 'range')
      throw domError('InvalidStateError', what + 'This input element does not support Number values.');
    const n = Number(value);
    if (n === Infinity || n === -Infinity) throw new TypeError(what + 'The value provided is infinite.');
    if (type) { this.value = Number.isFinite(n) ? temporalFromNumber(type, n) : ''; return; }
    this.value = Number.isFinite(n) ? (Object.is(n, -0) ? '0' : String(n)) : '';
  }
  stepUp(n = 1) { stepBy(this, n, false, 'stepUp'); }
  stepDown(n = 1) { stepBy(this, n, true, 'stepDown'); }
  get valueAsDate() {
    const type = temporalType(this);
    if (!type || type === 'datetime-local') return null;
    const n = temporalToNumber(type, this.value);
    return Number.isNaN(n) ? null : new Date(type === 'month' ? monthStart(n) : n);
  }
  set valueAsDate(date) {
    const type = temporalType(this);
    if (!type || type === 'datetime-local') throw domError('InvalidStateError', "Failed to set the 'valueAsDate' property on 'HTMLInputElement': This input element does not support Date values.");
    if (date !== null && !(date instanceof Date)) throw new TypeError("Failed to set the 'valueAsDate' property on 'HTMLInputElement': The provided value is not a Date.");
    const time = date === null ? NaN : date.getTime();
    this.value = Number.isFinite(time) ? temporalFromNumber(type, type === 'month' ? monthsOf(time) : time) : '';
  }
  get files() { return this.type === 'file' ? filesOf(this) : null; }
  showPicker() { if (isFileInput(this) && !this.disabled) N.chooseFiles(this); }
}
mix(HTMLInputElement.prototype, controlMembers);
class HTMLTextAreaElement extends HTMLElement {
  get type() { return 'textarea'; }
  get textLength() { return this.value.length; }
}
mix(HTMLTextAreaElement.prototype, controlMembers);
class HTMLButtonElement extends HTMLElement {
  get type() { const t = (N.attr(this, 'type') ?? '').toLowerCase(); return t === 'button' || t === 'reset' ? t : 'submit'; }
  set type(value) { N.setAttr(this, 'type', String(value)); }
}
reflect(HTMLButtonElement.prototype, ['value']);
// A select's options are its option children and those of its optgroup children. Each option's
// selectedness is the frame's (every world's): what script or the user made it, else its selected
// attribute (its defaultSelected). A drop-down (one choice, no size above 1) shows the last option
// marked selected, else, unless script chose none, its first enabled option.
const isElementNamed = (node, tag) => node !== null && N.type(node) === 1 && N.name(node) === tag;
function optionsOf(select) {
  const list = [];
  for (let child = N.first(select); child; child = N.next(child)) {
    if (isElementNamed(child, 'option')) list.push(child);
    else if (isElementNamed(child, 'optgroup')) {
      for (let option = N.first(child); option; option = N.next(option)) if (isElementNamed(option, 'option')) list.push(option);
    }
  }
  return list;
}
function selectOf(option) {
  let parent = N.parent(option);
  if (isElementNamed(parent, 'optgroup')) parent = N.parent(parent);
  return isElementNamed(parent, 'select') ? parent : null;
}
const isMultiple = (select) => N.attr(select, 'multiple') !== null;
const isDropDown = (select) => !isMultiple(select) && !(parseInt(N.attr(select, 'size'), 10) > 1);
const ownSelectedness = (option) => N.selectedState(option) ?? N.attr(option, 'selected') !== null;
const isDisabledOption = (option) => {
  if (N.attr(option, 'disabled') !== null) return true;
  const parent = N.parent(option);
  return isElementNamed(parent, 'optgroup') && N.attr(parent, 'disabled') !== null;
};
// The index of the option a select shows chosen (of a multiple select, the first chosen); -1: none.
function chosenIndex(select, options = optionsOf(select)) {
  const multiple = isMultiple(select);
  let chosen = -1;
  for (let i = 0; i < options.length; ++i) {
    if (ownSelectedness(options[i])) {
      if (multiple) return i;
      chosen = i;
    }
  }
  if (chosen >= 0 || N.selectedState(select) === true || !isDropDown(select)) return chosen;
  return options.findIndex((o) => !isDisabledOption(o));
}
// Chooses the option at `index` alone (none for -1 or past the end: the drop-down then shows none).
function chooseOnly(select, index) {
  let found = false;
  optionsOf(select).forEach((option, i) => { N.setSelectedState(option, i === index); found ||= i === index; });
  N.setSelectedState(select, found ? undefined : true);
}
class HTMLSelectElement extends HTMLElement {
  get options() { return nodeList(optionsOf(this), HTMLCollection); }
  get selectedIndex() { return chosenIndex(this); }
  set selectedIndex(index) { chooseOnly(this, Math.trunc(Number(index)) || 0); }
  get value() { const options = optionsOf(this); const option = options[chosenIndex(this, options)]; return option ? option.value : ''; }
  set value(value) {
    value = String(value);
    const options = optionsOf(this);
    chooseOnly(this, options.findIndex((o) => o.value === value));
  }
  get selectedOptions() {
    const options = optionsOf(this);
    if (isMultiple(this)) return nodeList(options.filter(ownSelectedness), HTMLCollection);
    const at = chosenIndex(this, options);
    return nodeList(at >= 0 ? [options[at]] : [], HTMLCollection);
  }
  get type() { return this.multiple ? 'select-multiple' : 'select-one'; }
  get length() { return optionsOf(this).length; }
  item(index) { return optionsOf(this)[index >>> 0] ?? null; }
  namedItem(name) { name = String(name); return optionsOf(this).find((o) => o.id === name || N.attr(o, 'name') === name) ?? null; }
  // add(option or optgroup, before: an element or an index of the options).
  add(element, before = null) {
    if (!(element instanceof HTMLOptionElement) && !(element instanceof HTMLElement && N.name(element) === 'optgroup')) {
      throw new TypeError("Failed to execute 'add' on 'HTMLSelectElement': The provided value is not of type '(HTMLOptGroupElement or HTMLOptionElement)'.");
    }
    if (typeof before === 'number') before = optionsOf(this)[before] ?? null;
    if (before !== null && !(before instanceof Node && N.contains(this, before))) {
      throw domError('NotFoundError', "Failed to execute 'add' on 'HTMLSelectElement': The node before which the new node is to be inserted is not a child of this node.");
    }
    const parent = before ? N.parent(before) : this;
    insertOrThrow(parent, element, before, 'add');
    // An option added chosen is the one-choice select's choice.
    if (isMultiple(this)) return;
    const added = element instanceof HTMLOptionElement ? [element] : optionsOf(this).filter((o) => N.parent(o) === element);
    const chosen = added.filter(ownSelectedness).pop();
    if (chosen) chooseOnly(this, optionsOf(this).indexOf(chosen));
  }
  // remove(index) takes out that option; remove() takes out the select itself.
  remove(index) {
    if (arguments.length === 0) return void childNodeMembers.remove.call(this);
    const option = optionsOf(this)[Math.trunc(Number(index))];
    if (option) N.remove(option);
  }
}
reflect(HTMLSelectElement.prototype, ['multiple', 'required', 'autofocus'], 'boolean');
reflect(HTMLSelectElement.prototype, ['size'], 'number');
class HTMLOptionElement extends HTMLElement {
  get value() { return N.attr(this, 'value') ?? this.text; }
  set value(value) { N.setAttr(this, 'value', String(value)); }
  get text() { return N.textContent(this).replace(/[ \t\n\f\r]+/g, ' ').trim(); }
  set text(value) { N.setTextContent(this, String(value)); }
  get label() { return N.attr(this, 'label') ?? this.text; }
  set label(value) { N.setAttr(this, 'label', String(value)); }
  get index() { const select = selectOf(this); return select ? optionsOf(select).indexOf(this) : 0; }
  get form() { const select = selectOf(this); return select ? formOwner(select) : null; }
  // Of a drop-down, whether it is the one shown chosen.
  get selected() {
    const select = selectOf(this);
    if (!select || isMultiple(select)) return ownSelectedness(this);
    const options = optionsOf(select);
    return options[chosenIndex(select, options)] === this;
  }
  // Choosing an option of a one-choice select takes the others back; a drop-down left with none
  // chosen shows its first enabled option.
  set selected(value) {
    value = !!value;
    const select = selectOf(this);
    N.setSelectedState(this, value);
    if (!select) return;
    N.setSelectedState(select, undefined);
    if (value && !isMultiple(select)) for (const option of optionsOf(select)) if (option !== this) N.setSelectedState(option, false);
  }
}
Object.defineProperty(HTMLOptionElement.prototype, 'defaultSelected', {
  get() { return N.attr(this, 'selected') !== null; },
  set(value) { if (value) N.setAttr(this, 'selected', ''); else N.removeAttr(this, 'selected'); },
  configurable: true, enumerable: true,
});
for (const Control of [HTMLInputElement, HTMLTextAreaElement, HTMLButtonElement, HTMLSelectElement, HTMLOptionElement]) {
  reflect(Control.prototype, ['disabled'], 'boolean');
  reflect(Control.prototype, ['name']);
}
reflect(HTMLInputElement.prototype, ['placeholder', 'min', 'max', 'step', 'pattern', 'accept', 'autocomplete', 'alt']);
reflect(HTMLInputElement.prototype, ['readOnly', 'required', 'multiple', 'autofocus'], 'boolean');
reflect(HTMLTextAreaElement.prototype, ['placeholder', 'wrap', 'autocomplete']);
reflect(HTMLTextAreaElement.prototype, ['readOnly', 'required', 'autofocus'], 'boolean');
reflect(HTMLButtonElement.prototype, ['autofocus'], 'boolean');
// Numbers a control's attributes hold: its length limits (-1 without one; a negative one set
// throws IndexSizeError) and its sizes (their default without a positive one; 0 set throws).
for (const Control of [HTMLInputElement, HTMLTextAreaElement]) {
  for (const [name, attribute] of [['maxLength', 'maxlength'], ['minLength', 'minlength']]) {
    defineGetter(Control.prototype, name, function () {
      const text = N.attr(this, attribute);
      const n = text !== null && /^\s*\+?\d+/.test(text) ? parseInt(text, 10) : -1;
      return Number.isFinite(n) && n <= 2147483647 ? n : -1;
    }, function (value) {
      const n = Math.trunc(+value) || 0;
      if (n < 0) throw domError('IndexSizeError', `Failed to set the '${name}' property on '${Control.name}': The value provided (${n}) is negative.`);
      N.setAttr(this, attribute, String(n));
    });
  }
}
const sizeReflect = (proto, name, fallback, className) => defineGetter(proto, name, function () {
  const text = N.attr(this, name);
  const n = text !== null && /^\s*\+?\d+/.test(text) ? parseInt(text, 10) : 0;
  return n > 0 && n <= 2147483647 ? n : fallback;
}, function (value) {
  const n = Math.trunc(+value) || 0;
  if (n === 0) throw domError('IndexSizeError', `Failed to set the '${name}' property on '${className}': The value provided is 0, which is an invalid size.`);
  N.setAttr(this, name, String(n > 0 && n <= 2147483647 ? n : fallback));
});
sizeReflect(HTMLInputElement.prototype, 'size', 20, 'HTMLInputElement');
sizeReflect(HTMLTextAreaElement.prototype, 'rows', 2, 'HTMLTextAreaElement');
sizeReflect(HTMLTextAreaElement.prototype, 'cols', 20, 'HTMLTextAreaElement');
// ---- Forms: owners, controls, constraint validation, submission and reset ----

const kListedSelector = 'button, fieldset, input, object, output, select, textarea';
// A control's form: the one its form attribute names (by id, in its tree), else the form around it.
function formOwner(control) {
  const id = N.attr(control, 'form');
  if (id !== null) {
    const root = control.getRootNode();
    const named = root.getElementById ? root.getElementById(id) : null;
    return named instanceof HTMLFormElement ? named : null;
  }
  return control.closest('form');
}
// The form's listed controls in tree order (not image buttons), with those elsewhere that name it.
function formControls(form) {
  // Through the natives: the form's own members may be its controls.
  return Array.from(N.query(N.root(form), kListedSelector + formAssociatedSelector(), true) || [])
    .filter((e) => (!N.name(e).includes('-') || isFormAssociated(e)) && formOwner(e) === form &&
      !(e instanceof HTMLInputElement && e.type === 'image'));
}
class RadioNodeList extends NodeList {
  get value() { const on = this.find((e) => e instanceof HTMLInputElement && e.type === 'radio' && e.checked); return on ? on.value : ''; }
  set value(value) {
    const on = this.find((e) => e instanceof HTMLInputElement && e.type === 'radio' && e.value === String(value));
    if (on) on.checked = true;
  }
}
class HTMLFormControlsCollection extends HTMLCollection {
  namedItem(name) {
    name = String(name);
    const found = this.filter((e) => e.id === name || N.attr(e, 'name') === name);
    return found.length > 1 ? nodeList(found, RadioNodeList) : found[0] ?? null;
  }
}
function controlsCollection(form) {
  const list = nodeList(formControls(form), HTMLFormControlsCollection);
  for (const element of Array.from(list)) {
    for (const key of [element.id, N.attr(element, 'name')]) {
      if (key && !(key in list) && !/^\d+$/.test(key)) defineValue(list, key, list.namedItem(key));
    }
  }
  return Object.freeze(list);
}

// Disabled by its own attribute, or inside a disabled fieldset (but not in its first legend).
function isDisabledControl(control) {
  if (N.attr(control, 'disabled') !== null) return true;
  for (let set = control.parentNode && control.parentNode.closest ? control.parentNode.closest('fieldset[disabled]') : null; set;
       set = set.parentNode && set.parentNode.closest ? set.parentNode.closest('fieldset[disabled]') : null) {
    const legend = Array.from(set.children).find((child) => child instanceof HTMLElement && N.name(child) === 'legend');
    if (!legend || !legend.contains(control)) return true;
  }
  return false;
}
const submitterTypes = ['submit', 'image'];
const isSubmitButton = (e) => (e instanceof HTMLButtonElement && e.type === 'submit') ||
  (e instanceof HTMLInputElement && submitterTypes.includes(e.type));
// Whether constraint validation looks at the control at all.
function willValidate(control) {
  if (isFormAssociated(control))
    return !isDisabledControl(control) && N.attr(control, 'readonly') === null && !control.closest('datalist');
  if (!(control instanceof HTMLInputElement || control instanceof HTMLSelectElement ||
        control instanceof HTMLTextAreaElement || control instanceof HTMLButtonElement)) return false;
  if (isDisabledControl(control) || control.closest('datalist')) return false;
  if (control instanceof HTMLButtonElement) return control.type === 'submit';
  if (control instanceof HTMLInputElement) {
    if (['hidden', 'reset', 'button'].includes(control.type)) return false;
    if (control.readOnly && !['checkbox', 'radio', 'file'].includes(control.type) && !submitterTypes.includes(control.type)) return false;
  }
  if (control instanceof HTMLTextAreaElement && control.readOnly) return false;
  return true;
}
const customValidity = new WeakMap();
const kEmail = /^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$/;
const kNumericTypes = ['number', 'range'];
const kDateTypes = ['date', 'month', 'week', 'time', 'datetime-local'];
// The control's validity flags and the message of the first one that is set.
function validityOf(control) {
  const flags = { valueMissing: false, typeMismatch: false, patternMismatch: false, tooLong: false, tooShort: false,
    rangeUnderflow: false, rangeOverflow: false, stepMismatch: false, badInput: false, customError: false };
  let message = '';
  const flag = (name, text) => { if (!flags[name]) { flags[name] = true; if (!message) message = text; } };
  if (!willValidate(control)) return { flags, message };
  if (isFormAssociated(control)) return formAssociatedValidity(control);
  const custom = customValidity.get(control) || '';
  if (control instanceof HTMLButtonElement) {
    if (custom) { flags.customError = true; message = custom; }
    return { flags, message };
  }
  const value = control.value;
  if (control instanceof HTMLInputElement) {
    const type = control.type;
    // A radio button is required when any button of its group is: each of them is missing a value.
    if (control.required || (type === 'radio' && radioGroup(control).some((r) => r.required))) {
      if (type === 'checkbox') { if (!control.checked) flag('valueMissing', 'Please check this box if you want to proceed.'); }
      else if (type === 'radio') {
        if (!control.checked && !radioGroup(control).some((r) => r.checked)) flag('valueMissing', 'Please select one of these options.');
      } else if (type === 'file') { if (!control.files.length) flag('valueMissing', 'Please select a file.'); }
      else if (value === '' && N.value(control) === '') flag('valueMissing', 'Please fill out this field.');
    }
    // What the user typed into a date, time or number field that is no value of its type yet.
    if (value === '' && kDateTypes.includes(type) && N.value(control) !== '')
      flag('badInput', 'Please enter a valid value. The field is incomplete or has an invalid date.');
    if (value === '' && type === 'number' && N.value(control) !== '') flag('badInput', 'Please enter a number.');
    if (value !== '' && !['checkbox', 'radio', 'file'].includes(type)) {
      if (type === 'email') {
        const addresses = control.multiple ? value.split(',').map((a) => a.trim()) : [value];
        if (!addresses.every((a) => kEmail.test(a))) flag('typeMismatch', `Please include a valid email address. '${value}' is not one.`);
      }
      if (type === 'url') { try { new URL(value); } catch { flag('typeMismatch', 'Please enter a URL.'); } }
      const pattern = N.attr(control, 'pattern');
      if (pattern !== null && ['text', 'search', 'tel', 'url', 'email', 'password'].includes(type)) {
        let expression = null;
        try { expression = new RegExp('^(?:' + pattern + ')$', 'u'); } catch {}
        const values = type === 'email' && control.multiple ? value.split(',').map((a) => a.trim()) : [value];
        if (expression && !values.every((v) => expression.test(v))) flag('patternMismatch', 'Please match the requested format.');
      }
      const numeric = kNumericTypes.includes(type), dated = kDateTypes.includes(type);
      if (numeric || dated) {
        const read = (text) => (numeric ? parseFloat(text) : text);
        const v = read(value), min = N.attr(control, 'min'), max = N.attr(control, 'max');
        if (numeric && !Number.isFinite(v)) flag('badInput', 'Please enter a number.');
        else {
          if (min !== null && min !== '' && (!numeric || Number.isFinite(read(min))) && v < read(min))
            flag('rangeUnderflow', dated ? `Value must be ${min} or later.` : `Value must be greater than or equal to ${min}.`);
          if (max !== null && max !== '' && (!numeric || Number.isFinite(read(max))) && v > read(max))
            flag('rangeOverflow', dated ? `Value must be ${max} or earlier.` : `Value must be less than or equal to ${max}.`);
          const mismatch = stepMismatchOf(control, value);
          if (mismatch) flag('stepMismatch', mismatch);
        }
      }
    }
  } else if (control.required && value === '') {
    flag('valueMissing', control instanceof HTMLSelectElement ? 'Please select an item in the list.' : 'Please fill out this field.');
  }
  lengthValidity(control, value, flag);
  if (custom) { flags.customError = true; message = custom; }
  return { flags, message };
}
// A text the user typed (a script's value is never checked so) that is shorter than its
// `minlength` or longer than its `maxlength`; an empty one is neither.
const kLengthTypes = ['text', 'search', 'url', 'tel', 'email', 'password'];
function lengthValidity(control, value, flag) {
  if (!(control instanceof HTMLTextAreaElement || (control instanceof HTMLInputElement && kLengthTypes.includes(control.type))))
    return;
  if (value === '' || !N.userEdited(control)) return;
  const characters = (n) => `${n} character${n === 1 ? '' : 's'}`;
  const max = control.maxLength, min = control.minLength;
  if (max >= 0 && value.length > max)
    flag('tooLong', `Please shorten this text to ${characters(max)} or less (you are currently using ${characters(value.length)}).`);
  if (min > 0 && value.length < min)
    flag('tooShort', `Please lengthen this text to ${characters(min)} or more (you are currently using ${characters(value.length)}).`);
}
// What :valid and :invalid (and their :user- forms) match in the tree of `node` for a selector
// that names either: the candidates for constraint validation as they stand, and the fieldsets and
// forms around them (invalid while one of theirs is); then what :in-range and :out-of-range match:
// the candidates with a range (a range input's own, a number's, date's or time's min or max) by
// whether their value lies in it. Nothing to add for other selectors.
const kNoMarks = [];
function hasRangeLimits(control) {
  if (!(control instanceof HTMLInputElement)) return false;
  if (control.type === 'range') return true;
  if (!kNumericTypes.includes(control.type) && !kDateTypes.includes(control.type)) return false;
  const given = (name) => { const text = N.attr(control, name); return text !== null && text !== ''; };
  return given('min') || given('max');
}
function selectorMarks(node, selectors) {
  if (!/valid|range|\\/i.test(selectors) || !N.usesValidity(selectors)) return kNoMarks;
  const root = N.root(node);
  const listed = Array.from(N.query(root, kListedSelector + formAssociatedSelector(), true) || []);
  if (N.type(root) === 1 && N.matches(root, kListedSelector + formAssociatedSelector())) listed.unshift(root);
  const valid = [], invalid = [], inRange = [], outOfRange = [], failing = new Set();
  for (const element of listed) {
    if (N.name(element) === 'fieldset' || (N.name(element).includes('-') && !isFormAssociated(element))) continue;
    if (!willValidate(element)) continue;
    const flags = validityOf(element).flags;
    if (Object.values(flags).some(Boolean)) {
      invalid.push(element);
      failing.add(element);
    } else {
      valid.push(element);
    }
    if (hasRangeLimits(element)) (flags.rangeUnderflow || flags.rangeOverflow ? outOfRange : inRange).push(element);
  }
  const holds = (container) => listed.some((element) => failing.has(element) && N.contains(container, element));
  for (const set of listed) if (N.name(set) === 'fieldset') (holds(set) ? invalid : valid).push(set);
  const forms = Array.from(N.query(root, 'form', true) || []);
  if (N.type(root) === 1 && N.name(root) === 'form') forms.unshift(root);
  for (const form of forms) (formControls(form).some((control) => failing.has(control)) ? invalid : valid).push(form);
  return [valid, invalid, inRange, outOfRange];
}
class ValidityState {
  #flags;
  constructor(flags) { if (flags === undefined) illegal(); this.#flags = flags; }
  get valid() { return !Object.values(this.#flags).some(Boolean); }
}
for (const name of ['valueMissing', 'typeMismatch', 'patternMismatch', 'tooLong', 'tooShort', 'rangeUnderflow',
                    'rangeOverflow', 'stepMismatch', 'badInput', 'customError']) {
  defineGetter(ValidityState.prototype, name, function () { return validityFlags.get(this)[name]; });
}
const validityFlags = new WeakMap();
// One control's check: answers whether it is valid, raising `invalid` at it when it is not.
function checkControl(control, invalid) {
  if (!willValidate(control)) return true;
  const { flags } = validityOf(control);
  if (!Object.values(flags).some(Boolean)) return true;
  const event = fire(control, 'invalid', Event, { cancelable: true }, false);
  if (invalid && !event.defaultPrevented) invalid.push(control);
  return false;
}
// A check the user is told of: as the check, and the first failing control whose `invalid` nobody
// prevented takes the focus and shows its message in a bubble by it.
function reportControls(controls) {
  const invalid = [];
  let valid = true;
  for (const control of controls) if (!checkControl(control, invalid)) valid = false;
  if (invalid.length) {
    const first = invalid[0];
    first.focus();
    if (N.connected(first)) N.showValidationMessage(first, validityOf(first).message);
  }
  return valid;
}
const validationMembers = {
  get willValidate() { return willValidate(this); },
  get validity() {
    const { flags } = validityOf(this);
    const state = new ValidityState(flags);
    validityFlags.set(state, flags);
    return state;
  },
  get validationMessage() { return willValidate(this) ? validityOf(this).message : ''; },
  setCustomValidity(message) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'setCustomValidity': 1 argument required, but only 0 present.");
    customValidity.set(this, String(message));
    // What :invalid matches may have changed: the style and the page's drawing follow.
    N.noteStateChange();
  },
  checkValidity() { return checkControl(this); },
  reportValidity() { return reportControls([this]); },
  get form() { return formOwner(this); },
};

class SubmitEvent extends Event {
  #submitter;
  constructor(type, init) {
    super(type, init);
    const submitter = init && init.submitter;
    if (submitter != null && !(submitter instanceof HTMLElement)) throw new TypeError("Failed to construct 'SubmitEvent': member submitter is not of type 'HTMLElement'.");
    this.#submitter = submitter ?? null;
  }
  get submitter() { return this.#submitter; }
}

class HTMLFormElement extends HTMLElement {
  get elements() { return controlsCollection(this); }
  get length() { return formControls(this).length; }
  // What a submission would send: the page itself does not go anywhere.
  submit() {}
  requestSubmit(submitter) {
    if (submitter != null) {
      if (!isSubmitButton(submitter)) throw new TypeError("Failed to execute 'requestSubmit' on 'HTMLFormElement': The specified element is not a submit button.");
      if (formOwner(submitter) !== this) throw domError('NotFoundError', "Failed to execute 'requestSubmit' on 'HTMLFormElement': The specified element is not owned by this form element.");
    }
    const skipCheck = N.attr(this, 'novalidate') !== null || (submitter != null && N.attr(submitter, 'formnovalidate') !== null);
    if (!skipCheck && !reportControls(formControls(this))) return;
    const event = fire(this, 'submit', SubmitEvent, { bubbles: true, cancelable: true, submitter: submitter ?? null }, false);
    submitToDialog(this, submitter ?? null, event);
  }
  checkValidity() {
    let valid = true;
    for (const control of formControls(this)) if (!checkControl(control)) valid = false;
    return valid;
  }
  reportValidity() { return reportControls(formControls(this)); }
  reset() {
    const event = fire(this, 'reset', Event, { bubbles: true, cancelable: true }, false);
    if (event.defaultPrevented) return;
    for (const control of formControls(this)) {
      if (control instanceof HTMLInputElement) {
        if (control.type === 'checkbox' || control.type === 'radio') control.checked = control.defaultChecked;
        else if (control.type !== 'file') control.value = control.defaultValue;
      } else if (control instanceof HTMLTextAreaElement) {
        control.value = control.defaultValue;
      } else if (control instanceof HTMLSelectElement) {
        for (const option of optionsOf(control)) N.setSelectedState(option, undefined);
        N.setSelectedState(control, undefined);
      } else if (N.name(control) === 'output' && outputDefaults.has(control)) {
        const text = outputDefaults.get(control);
        outputDefaults.delete(control);
        N.setTextContent(control, text);
      }
      customValidity.delete(control);
      if (isFormAssociated(control)) customCall(control, 'formResetCallback', []);
    }
  }
}
reflect(HTMLFormElement.prototype, ['noValidate'], 'boolean');
// The entries a form submits: its enabled, named controls in tree order, the submitter alone of its
// buttons, check boxes and radio buttons when checked ("on" without a value), each chosen option of
// a select, each file of a file input (an empty file named "" when it holds none).
function formEntries(form, submitter) {
  const entries = [];
  for (const control of formControls(form)) {
    const name = N.attr(control, 'name');
    if (isFormAssociated(control)) {
      if (!isDisabledControl(control) && !control.closest('datalist')) entries.push(...formAssociatedEntries(control));
      continue;
    }
    if (!name || isDisabledControl(control) || control.closest('datalist')) continue;
    if (control instanceof HTMLButtonElement || (control instanceof HTMLInputElement && ['submit', 'reset', 'button'].includes(control.type))) {
      if (control === submitter) entries.push([name, control.value]);
      continue;
    }
    if (control instanceof HTMLInputElement) {
      if (control.type === 'checkbox' || control.type === 'radio') {
        if (control.checked) entries.push([name, N.attr(control, 'value') ?? 'on']);
      } else if (control.type === 'file') {
        const files = control.files;
        if (files.length) for (const file of files) entries.push([name, file]);
        else entries.push([name, new File([], '', { type: 'application/octet-stream' })]);
      } else {
        entries.push([name, control.value]);
      }
    } else if (control instanceof HTMLSelectElement) {
      for (const option of control.selectedOptions) if (!isDisabledOption(option)) entries.push([name, option.value]);
    } else if (control instanceof HTMLTextAreaElement) {
      entries.push([name, textAreaEntryValue(control)]);
    }
  }
  return entries;
}
// A text area's value as its form sends it: with wrap="hard", a line break where each of its
// lines wraps.
function textAreaEntryValue(control) {
  const value = control.value;
  if ((N.attr(control, 'wrap') ?? '').trim().toLowerCase() !== 'hard') return value;
  const wrapped = N.hardWrappedValue(control);
  return typeof wrapped === 'string' ? wrapped : value;
}
for (const Control of [HTMLInputElement, HTMLTextAreaElement, HTMLButtonElement, HTMLSelectElement]) mix(Control.prototype, validationMembers);
reflect(HTMLButtonElement.prototype, ['formNoValidate'], 'boolean');
reflect(HTMLInputElement.prototype, ['formNoValidate'], 'boolean');
reflect(HTMLFormElement.prototype, ['target', 'name', 'autocomplete']);
defineGetter(HTMLFormElement.prototype, 'acceptCharset', function () { return N.attr(this, 'accept-charset') ?? ''; },
  function (value) { N.setAttr(this, 'accept-charset', String(value)); });
// How a form (or a submitter) says to send: enumerated as the web reads them, a form's method
// "get" and its encoding the URL form's without a valid one (a submitter's are "" without the
// attribute), and its action the document's URL without one.
const kMethods = ['get', 'post', 'dialog'];
const kEncodings = ['application/x-www-form-urlencoded', 'multipart/form-data', 'text/plain'];
const enumerated = (proto, name, attribute, values, missing, invalid) => defineGetter(proto, name, function () {
  const value = N.attr(this, attribute);
  if (value === null) return missing;
  const lower = value.toLowerCase();
  return values.includes(lower) ? lower : invalid;
}, function (value) { N.setAttr(this, attribute, String(value)); });
const actionOf = (attribute) => function () {
  const value = N.attr(this, attribute);
  if (value === null || value === '') return global.document.URL;
  try { return new URL(value, N.url()).href; } catch { return value; }
};
enumerated(HTMLFormElement.prototype, 'method', 'method', kMethods, 'get', 'get');
enumerated(HTMLFormElement.prototype, 'enctype', 'enctype', kEncodings, kEncodings[0], kEncodings[0]);
enumerated(HTMLFormElement.prototype, 'encoding', 'enctype', kEncodings, kEncodings[0], kEncodings[0]);
defineGetter(HTMLFormElement.prototype, 'action', actionOf('action'), function (value) { N.setAttr(this, 'action', String(value)); });
for (const Submitter of [HTMLButtonElement, HTMLInputElement]) {
  enumerated(Submitter.prototype, 'formMethod', 'formmethod', kMethods, '', 'get');
  enumerated(Submitter.prototype, 'formEnctype', 'formenctype', kEncodings, '', kEncodings[0]);
  defineGetter(Submitter.prototype, 'formAction', actionOf('formaction'), function (value) { N.setAttr(this, 'formaction', String(value)); });
  reflect(Submitter.prototype, ['formTarget']);
}
class HTMLAnchorElement extends HTMLElement {
  get text() { return N.textContent(this); }
  toString() { return this.href; }
}
class HTMLAreaElement extends HTMLElement {
  toString() { return this.href; }
}
// A link's URL read and changed by its parts, as `location`'s are: each part of the href resolved
// against the document (nothing, but ':' for the protocol, when it does not resolve); setting a
// part writes the whole URL back into the attribute, and does nothing without one.
const hyperlinkUrl = (element) => {
  const value = N.attr(element, 'href');
  if (value === null) return null;
  try { return new URL(value, N.url()); } catch { return null; }
};
const hyperlinkMembers = {};
for (const part of ['protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash']) {
  Object.defineProperty(hyperlinkMembers, part, {
    enumerable: true,
    get() { const url = hyperlinkUrl(this); return url ? url[part] : (part === 'protocol' ? ':' : ''); },
    set(value) {
      const url = hyperlinkUrl(this);
      if (!url) return;
      url[part] = String(value);
      N.setAttr(this, 'href', url.href);
    },
  });
}
Object.defineProperty(hyperlinkMembers, 'origin', {
  enumerable: true, get() { const url = hyperlinkUrl(this); return url ? url.origin : ''; },
});
for (const Link of [HTMLAnchorElement, HTMLAreaElement]) {
  mix(Link.prototype, hyperlinkMembers);
  reflect(Link.prototype, ['href'], 'url');
  reflect(Link.prototype, ['target', 'rel', 'download']);
}
reflect(HTMLAnchorElement.prototype, ['type', 'hreflang', 'referrerPolicy', 'ping']);
reflect(HTMLAreaElement.prototype, ['alt', 'coords', 'shape', 'referrerPolicy', 'ping']);
// An image loads (and decodes, in the main world) after its src is given, then fires load, or
// error for one that does not load, does not decode or has no room in the page's image budget
// (it shows as broken: no natural size).
const imageStates = new WeakMap();
function loadImage(img) {
  const src = N.attr(img, 'src');
  const state = { width: 0, height: 0, done: src === null || src === '', broken: false };
  imageStates.set(img, state);
  if (state.done) return;
  let url = null;
  try { url = new URL(src, N.url()).href; } catch {}
  global.setTimeout(() => {
    if (imageStates.get(img) !== state) return;
    const size = url === null ? null : N.decodeImage(img, url);
    if (size === undefined) return;
    state.done = true;
    if (size) [state.width, state.height] = size;
    else state.broken = true;
    fire(img, size ? 'load' : 'error', Event, {}, true);
  }, 0);
}
class HTMLImageElement extends HTMLElement {
  get complete() { const state = imageStates.get(this); return !state || state.done; }
  get naturalWidth() { const state = imageStates.get(this); return state && !state.broken ? state.width : 0; }
  get naturalHeight() { const state = imageStates.get(this); return state && !state.broken ? state.height : 0; }
}
reflect(HTMLImageElement.prototype, ['src'], 'url');
{
  const { get, set } = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
  defineGetter(HTMLImageElement.prototype, 'src', get, function (value) { set.call(this, value); loadImage(this); });
}
reflect(HTMLImageElement.prototype, ['alt', 'srcset', 'sizes', 'crossOrigin', 'loading', 'decoding']);
reflect(HTMLImageElement.prototype, ['width', 'height'], 'number');
// new Image(width, height): an <img> of the document, not yet in its tree.
function Image(width, height) {
  if (new.target === undefined) throw new TypeError("Failed to construct 'Image': use the 'new' operator");
  const img = global.document.createElement('img');
  if (width !== undefined) img.width = width;
  if (height !== undefined) img.height = height;
  return img;
}
Image.prototype = HTMLImageElement.prototype;
// new Option(text, value, defaultSelected, selected): an <option> of the document.
function Option(text, value, defaultSelected, selected) {
  if (new.target === undefined) throw new TypeError("Failed to construct 'Option': use the 'new' operator");
  const option = global.document.createElement('option');
  if (text !== undefined && String(text) !== '') option.append(String(text));
  if (value !== undefined) option.value = value;
  if (defaultSelected) N.setAttr(option, 'selected', '');
  if (selected) N.setSelectedState(option, true);
  return option;
}
Option.prototype = HTMLOptionElement.prototype;
class HTMLScriptElement extends HTMLElement {
  get text() { return N.textContent(this); }
  set text(value) { N.setTextContent(this, String(value)); }
}
reflect(HTMLScriptElement.prototype, ['src'], 'url');
reflect(HTMLScriptElement.prototype, ['type', 'charset', 'crossOrigin', 'integrity']);
reflect(HTMLScriptElement.prototype, ['async', 'defer', 'noModule'], 'boolean');
class HTMLLinkElement extends HTMLElement {}
reflect(HTMLLinkElement.prototype, ['href'], 'url');
reflect(HTMLLinkElement.prototype, ['rel', 'type', 'media', 'as']);
class HTMLIFrameElement extends HTMLElement {
  get contentWindow() { return N.contentWindow(this); }
  // Only a document the caller may reach (of its origin): another origin's window refuses.
  get contentDocument() {
    const window = N.contentWindow(this);
    try { return window ? window.document : null; } catch { return null; }
  }
}
reflect(HTMLIFrameElement.prototype, ['src'], 'url');
reflect(HTMLIFrameElement.prototype, ['name', 'allow', 'sandbox', 'srcdoc']);
class HTMLLabelElement extends HTMLElement {
  get control() { return labelControl(this); }
}
defineGetter(HTMLLabelElement.prototype, 'htmlFor', function () { return N.attr(this, 'for') ?? ''; }, function (v) { N.setAttr(this, 'for', String(v)); });
class HTMLTitleElement extends HTMLElement {
  get text() { return N.textContent(this); }
  set text(value) { N.setTextContent(this, String(value)); }
}
class HTMLMetaElement extends HTMLElement {}
reflect(HTMLMetaElement.prototype, ['name', 'content', 'httpEquiv', 'charset']);
class HTMLStyleElement extends HTMLElement {}
class HTMLTemplateElement extends HTMLElement {
  get content() { return N.templateContent(this); }
}
// A dialog shows (its open attribute) and closes, modally or not: showModal() keeps the keyboard
// inside it (Tab goes round what it holds, Escape asks it to close with a cancel event first) until
// it closes. Opening gives the focus to its first autofocus element, else its first focusable
// one; closing gives it back to the element that had it, and queues the close event. A form of
// method "dialog" closes the dialog it is in when submitted, with the submitter's value.
const dialogStates = new WeakMap();
const dialogState = (dialog) => {
  let state = dialogStates.get(dialog);
  if (!state) dialogStates.set(dialog, state = { returnValue: '', previous: null });
  return state;
};
const kFocusCandidates = 'input, select, textarea, button, a[href], area[href], iframe, summary, [tabindex], [contenteditable]';
function focusInDialog(dialog) {
  const candidates = Array.from(N.query(dialog, kFocusCandidates, true) || []);
  const autofocus = candidates.filter((e) => N.attr(e, 'autofocus') !== null);
  for (const element of [...autofocus, ...candidates]) {
    element.focus();
    if (global.document.activeElement === element) return;
  }
}
function openDialog(dialog, modal) {
  const state = dialogState(dialog);
  state.previous = global.document.activeElement;
  N.setAttr(dialog, 'open', '');
  if (modal) N.setDialogModal(dialog, true);
  focusInDialog(dialog);
}
function closeDialog(dialog, result) {
  if (N.attr(dialog, 'open') === null) return;
  const state = dialogState(dialog);
  N.removeAttr(dialog, 'open');
  N.setDialogModal(dialog, false);
  if (result !== undefined && result !== null) state.returnValue = String(result);
  const previous = state.previous;
  state.previous = null;
  // The focus goes back to where it was, and leaves the closed dialog in any case.
  const active = global.document.activeElement;
  if (previous && N.connected(previous) && (!active || active === global.document.body || dialog.contains(active))) previous.focus();
  const still = global.document.activeElement;
  if (still && still !== dialog && dialog.contains(still)) still.blur();
  global.setTimeout(() => fire(dialog, 'close', Event, {}, true), 0);
}
function cancelDialog(dialog, result) {
  if (N.attr(dialog, 'open') === null) return;
  const event = fire(dialog, 'cancel', Event, { cancelable: true }, true);
  if (!event.defaultPrevented) closeDialog(dialog, result);
}
// A submission of a form of method "dialog" (or of a submitter's formmethod) that nobody
// prevented closes the open dialog around it.
function submitToDialog(form, submitter, event) {
  if (event.defaultPrevented || !(form instanceof HTMLFormElement)) return;
  const method = (submitter && N.attr(submitter, 'formmethod')) ?? N.attr(form, 'method');
  if (String(method ?? '').trim().toLowerCase() !== 'dialog') return;
  const dialog = form.closest('dialog');
  if (dialog) closeDialog(dialog, submitter ? N.attr(submitter, 'value') : null);
}
class HTMLDialogElement extends HTMLElement {
  get returnValue() { return dialogState(this).returnValue; }
  set returnValue(value) { dialogState(this).returnValue = String(value); }
  show() {
    if (N.attr(this, 'open') !== null) {
      if (N.dialogModal(this)) throw domError('InvalidStateError', "Failed to execute 'show' on 'HTMLDialogElement': The dialog is already open as a modal dialog, and therefore cannot be opened as a non-modal dialog.");
      return;
    }
    openDialog(this, false);
  }
  showModal() {
    if (N.attr(this, 'open') !== null) {
      if (N.dialogModal(this)) return;
      throw domError('InvalidStateError', "Failed to execute 'showModal' on 'HTMLDialogElement': The dialog is already open as a non-modal dialog, and therefore cannot be opened as a modal dialog.");
    }
    if (!N.connected(this)) throw domError('InvalidStateError', "Failed to execute 'showModal' on 'HTMLDialogElement': The element is not in a Document.");
    openDialog(this, true);
  }
  close(result) { closeDialog(this, result); }
  requestClose(result) { cancelDialog(this, result); }
}
reflect(HTMLDialogElement.prototype, ['open'], 'boolean');
// The dialog shown modally last that is still open in the document.
function topModalDialog() {
  let top = null, order = 0;
  for (const dialog of N.query(global.document, 'dialog[open]', true) || []) {
    const at = N.dialogModal(dialog);
    if (at > order) { top = dialog; order = at; }
  }
  return top;
}
// Its drawing is _page_canvas.js's.
class HTMLCanvasElement extends HTMLElement {}
class HTMLUnknownElement extends HTMLElement {}
// @include _page_media.js
// @include _page_audio_context.js

const simpleClasses = {
  HTMLDivElement: ['div'], HTMLSpanElement: ['span'], HTMLParagraphElement: ['p'], HTMLHeadingElement: ['h1', 'h2', 'h3', 'h4', 'h5', 'h6'],
  HTMLUListElement: ['ul'], HTMLOListElement: ['ol'], HTMLLIElement: ['li'], HTMLBodyElement: ['body'], HTMLHeadElement: ['head'],
  HTMLHtmlElement: ['html'], HTMLBRElement: ['br'], HTMLHRElement: ['hr'], HTMLPreElement: ['pre'], HTMLTableElement: ['table'],
  HTMLTableRowElement: ['tr'], HTMLTableCellElement: ['td', 'th'], HTMLTableSectionElement: ['thead', 'tbody', 'tfoot'],
  HTMLFieldSetElement: ['fieldset'], HTMLLegendElement: ['legend'], HTMLDListElement: ['dl'], HTMLQuoteElement: ['blockquote', 'q'],
  HTMLSourceElement: ['source'],
  HTMLDetailsElement: ['details'], HTMLProgressElement: ['progress'], HTMLSlotElement: ['slot'], HTMLOutputElement: ['output'],
};
const tagClasses = new Map([
  ['input', HTMLInputElement], ['textarea', HTMLTextAreaElement], ['button', HTMLButtonElement], ['select', HTMLSelectElement],
  ['option', HTMLOptionElement], ['form', HTMLFormElement], ['a', HTMLAnchorElement], ['area', HTMLAreaElement], ['img', HTMLImageElement],
  ['script', HTMLScriptElement], ['link', HTMLLinkElement], ['iframe', HTMLIFrameElement], ['label', HTMLLabelElement],
  ['title', HTMLTitleElement], ['meta', HTMLMetaElement], ['style', HTMLStyleElement], ['template', HTMLTemplateElement],
  ['canvas', HTMLCanvasElement], ['dialog', HTMLDialogElement], ['audio', HTMLAudioElement], ['video', HTMLVideoElement],
]);
const exported = {};
for (const [name, tags] of Object.entries(simpleClasses)) {
  const made = { [name]: class extends HTMLElement {} }[name];
  exported[name] = made;
  for (const tag of tags) tagClasses.set(tag, made);
}
// A fieldset: its disabling (isDisabledControl), its owner and the listed controls inside it.
{
  const fieldset = exported.HTMLFieldSetElement.prototype;
  reflect(fieldset, ['disabled'], 'boolean');
  reflect(fieldset, ['name']);
  mix(fieldset, validationMembers);
  defineGetter(fieldset, 'type', () => 'fieldset');
  defineGetter(fieldset, 'elements', function () {
    const inside = Array.from(N.query(this, kListedSelector + formAssociatedSelector(), true) || [])
      .filter((e) => !N.name(e).includes('-') || isFormAssociated(e));
    return nodeList(inside, HTMLCollection);
  });
}
// Tables by their parts: a table's head, foot, bodies and rows (the head's first, the foot's
// last), rows and cells made and taken out by index (-1: the end; another index outside them
// throws IndexSizeError).
{
  const childrenNamed = (node, ...names) => Array.from(N.childNodes(node)).filter((c) => N.type(c) === 1 && names.includes(N.name(c)));
  const rowsOf = (section) => childrenNamed(section, 'tr');
  const tableRows = (table) => {
    const head = childrenNamed(table, 'thead'), foot = childrenNamed(table, 'tfoot');
    const middle = [];
    for (const child of childrenNamed(table, 'tbody', 'tr')) middle.push(...(N.name(child) === 'tr' ? [child] : rowsOf(child)));
    return [...(head[0] ? rowsOf(head[0]) : []), ...middle, ...(foot[0] ? rowsOf(foot[0]) : [])];
  };
  const outOfRange = (method, index, count) => domError('IndexSizeError',
    `Failed to execute '${method}': The index provided (${index}) is outside the range [-1, ${count}].`);
  const make = (name) => global.document.createElement(name);
  // Inserts a new `name` element among `items` (their parent `parent`) at `index`.
  const insertAt = (parent, items, index, name, method) => {
    index = index === undefined ? -1 : Math.trunc(+index) || 0;
    if (index < -1 || index > items.length) throw outOfRange(method, index, items.length);
    const made = make(name);
    if (index === -1 || index === items.length) parent.appendChild(made);
    else N.parent(items[index]).insertBefore(made, items[index]);
    return made;
  };
  const deleteAt = (items, index, method) => {
    index = Math.trunc(+index) || 0;
    if (index === -1) { if (items.length) items[items.length - 1].remove(); return; }
    if (index < 0 || index >= items.length) throw outOfRange(method, index, items.length);
    items[index].remove();
  };
  const table = exported.HTMLTableElement.prototype;
  mix(table, {
    get caption() { return childrenNamed(this, 'caption')[0] ?? null; },
    get tHead() { return childrenNamed(this, 'thead')[0] ?? null; },
    get tFoot() { return childrenNamed(this, 'tfoot')[0] ?? null; },
    get tBodies() { return nodeList(childrenNamed(this, 'tbody'), HTMLCollection); },
    get rows() { return nodeList(tableRows(this), HTMLCollection); },
    createCaption() { return this.caption ?? this.insertBefore(make('caption'), this.firstChild); },
    deleteCaption() { this.caption?.remove(); },
    createTHead() {
      if (this.tHead) return this.tHead;
      const before = Array.from(N.childNodes(this)).find((c) => N.type(c) === 1 && !['caption', 'colgroup'].includes(N.name(c)));
      return this.insertBefore(make('thead'), before ?? null);
    },
    deleteTHead() { this.tHead?.remove(); },
    createTFoot() { return this.tFoot ?? this.appendChild(make('tfoot')); },
    deleteTFoot() { this.tFoot?.remove(); },
    createTBody() {
      const bodies = childrenNamed(this, 'tbody');
      const last = bodies[bodies.length - 1];
      return this.insertBefore(make('tbody'), last ? last.nextSibling : null);
    },
    insertRow(index) {
      const rows = tableRows(this);
      const at = index === undefined ? -1 : Math.trunc(+index) || 0;
      if (at < -1 || at > rows.length) throw outOfRange('insertRow', at, rows.length);
      if (!rows.length || at === -1 || at === rows.length) {
        const bodies = childrenNamed(this, 'tbody');
        const parent = rows.length ? N.parent(rows[rows.length - 1]) : bodies[bodies.length - 1] ?? this.appendChild(make('tbody'));
        return parent.appendChild(make('tr'));
      }
      return N.parent(rows[at]).insertBefore(make('tr'), rows[at]);
    },
    deleteRow(index) { deleteAt(tableRows(this), index, 'deleteRow'); },
  });
  mix(exported.HTMLTableSectionElement.prototype, {
    get rows() { return nodeList(rowsOf(this), HTMLCollection); },
    insertRow(index) { return insertAt(this, rowsOf(this), index, 'tr', 'insertRow'); },
    deleteRow(index) { deleteAt(rowsOf(this), index, 'deleteRow'); },
  });
  const cellsOf = (row) => childrenNamed(row, 'td', 'th');
  const tableOf = (row) => {
    const parent = N.parent(row);
    if (parent && isElementNamed(parent, 'table')) return parent;
    const above = parent && N.parent(parent);
    return parent && ['thead', 'tbody', 'tfoot'].includes(N.name(parent)) && above && isElementNamed(above, 'table') ? above : null;
  };
  mix(exported.HTMLTableRowElement.prototype, {
    get cells() { return nodeList(cellsOf(this), HTMLCollection); },
    get rowIndex() { const t = tableOf(this); return t ? tableRows(t).indexOf(this) : -1; },
    get sectionRowIndex() { const parent = N.parent(this); return parent ? rowsOf(parent).indexOf(this) : -1; },
    insertCell(index) { return insertAt(this, cellsOf(this), index, 'td', 'insertCell'); },
    deleteCell(index) { deleteAt(cellsOf(this), index, 'deleteCell'); },
  });
  const cell = exported.HTMLTableCellElement.prototype;
  defineGetter(cell, 'cellIndex', function () { const row = N.parent(this); return row && isElementNamed(row, 'tr') ? cellsOf(row).indexOf(this) : -1; });
  for (const [name, attribute] of [['colSpan', 'colspan'], ['rowSpan', 'rowspan']]) {
    defineGetter(cell, name, function () { const n = parseInt(N.attr(this, attribute), 10); return n > 0 ? n : (name === 'rowSpan' && n === 0 ? 0 : 1); },
      function (value) { N.setAttr(this, attribute, String(Math.trunc(+value) >>> 0)); });
  }
}
// An output element's value is its text. Its default value is its text until a script sets the
// value: then what the text was, kept (and set by defaultValue) until the form's reset puts it back.
// htmlFor is the tokens of its `for`.
{
  const output = exported.HTMLOutputElement.prototype;
  const forLists = new WeakMap();
  defineGetter(output, 'value', function () { return N.textContent(this); }, function (value) {
    if (!outputDefaults.has(this)) outputDefaults.set(this, N.textContent(this));
    N.setTextContent(this, String(value));
  });
  defineGetter(output, 'defaultValue', function () { return outputDefaults.has(this) ? outputDefaults.get(this) : N.textContent(this); },
    function (value) {
      if (outputDefaults.has(this)) outputDefaults.set(this, String(value));
      else N.setTextContent(this, String(value));
    });
  defineGetter(output, 'htmlFor', function () {
    let list = forLists.get(this);
    if (!list) forLists.set(this, list = new DOMTokenList(this, 'for'));
    return list;
  }, function (value) { N.setAttr(this, 'for', String(value)); });
  defineGetter(output, 'type', () => 'output');
  reflect(output, ['name']);
}
// A details element shows what follows its summary while `open`; its toggle event is the frame's
// (queued whenever the attribute comes or goes).
reflect(exported.HTMLDetailsElement.prototype, ['open'], 'boolean');
reflect(exported.HTMLDetailsElement.prototype, ['name']);
{
  const progress = exported.HTMLProgressElement.prototype;
  const number = (text, fallback) => { const n = text === null ? NaN : parseFloat(text); return Number.isFinite(n) ? n : fallback; };
  defineGetter(progress, 'max', function () { const max = number(N.attr(this, 'max'), 1); return max > 0 ? max : 1; },
    function (value) { if (+value > 0) N.setAttr(this, 'max', String(+value)); });
  defineGetter(progress, 'value', function () { const v = number(N.attr(this, 'value'), 0); return Math.min(Math.max(v, 0), this.max); },
    function (value) { N.setAttr(this, 'value', String(+value)); });
  defineGetter(progress, 'position', function () { return N.attr(this, 'value') === null ? -1 : this.value / this.max; });
}
const kInteractive = new Set(['a', 'button', 'input', 'select', 'textarea', 'label', 'summary', 'details', 'iframe']);
// Whether something between `target` and `ancestor` (the target too) acts on a click itself.
function interactiveBelow(target, ancestor) {
  for (let at = target; at && at !== ancestor; at = N.parent(at)) if (N.type(at) === 1 && kInteractive.has(N.name(at))) return true;
  return false;
}
// What a click nobody cancelled does, besides following a link: at a details' first summary it
// opens or closes the details, at a label it goes on to the label's control (focusing a text
// control, then clicking it), unless an element of its own in between takes the click.
function followActivation(target) {
  if (!(target instanceof Element)) return;
  // A script's click on a submit button submits its form as the user's does (its constraints
  // first); a reset button's, the user's or a script's, resets it.
  const button = target.closest('button, input');
  if (button && !interactiveBelow(target, button) && !isDisabledControl(button)) {
    const form = formOwner(button);
    if (form && isSubmitButton(button)) form.requestSubmit(button);
    else if (form && button.type === 'reset') form.reset();
    return;
  }
  const summary = target.closest('summary');
  if (summary && !interactiveBelow(target, summary)) {
    const details = N.parent(summary);
    if (details && isElementNamed(details, 'details') && Array.from(N.childNodes(details)).find((c) => isElementNamed(c, 'summary')) === summary) {
      if (N.attr(details, 'open') === null) N.setAttr(details, 'open', ''); else N.removeAttr(details, 'open');
      return;
    }
  }
  const label = target.closest('label');
  if (!label || interactiveBelow(target, label)) return;
  const control = labelControl(label);
  if (!control || control === target || control.contains(target) || control.disabled) return;
  const textual = N.name(control) === 'textarea' || N.name(control) === 'select' ||
    (N.name(control) === 'input' && !['checkbox', 'radio', 'submit', 'reset', 'button', 'image', 'file', 'hidden'].includes(control.type));
  if (textual) control.focus();
  else control.click();
}
// A body's window handlers are the window's.
for (const type of kWindowHandlersOfBody) {
  Object.defineProperty(exported.HTMLBodyElement.prototype, 'on' + type, {
    get() { return handlerValue(global, type); },
    set(value) { setHandler(global, type, handlerOrNull(value)); },
    configurable: true, enumerable: true,
  });
}
const kKnownTags = new Set(('abbr address article aside b bdi bdo cite code dd dfn dt em figcaption figure footer header hgroup i kbd main mark ' +
  'nav noscript rp rt ruby s samp section small strong sub summary sup u var wbr center acronym big tt nobr noframes plaintext strike menu search').split(' '));
function prototypeFor(type, tag, xml) {
  if (xml) return xmlPrototypeFor(type);
  switch (type) {
    case 1: {
      if (tag === 'form' && formFront) return formFront;
      const Kind = tagClasses.get(tag);
      if (Kind) return Kind.prototype;
      if (kKnownTags.has(tag) || tag.includes('-')) return HTMLElement.prototype;
      return HTMLUnknownElement.prototype;
    }
    case 3: return Text.prototype;
    case 8: return Comment.prototype;
    case 9: return Document.prototype;
    case 11: return tag === '#shadow-root' ? ShadowRoot.prototype : DocumentFragment.prototype;
  }
  return Node.prototype;
}

// ---- Fullscreen ----

// This world's requests to enter (an element) or leave (null) fullscreen, settled by the
// browser's answer.
const fullscreenWaiting = [];
function fullscreenRequest(element) {
  return new Promise((resolve, reject) => {
    fullscreenWaiting.push({ resolve, reject, enter: element !== null });
    N.fullscreen(element);
  });
}
// The browser's answer: the event `type` ('' for none) at `target` (null: the document) after
// the waiting requests are settled.
function fullscreenChanged(type, target) {
  for (const request of fullscreenWaiting.splice(0)) {
    if (type === 'fullscreenerror' && request.enter)
      request.reject(new TypeError("Failed to execute 'requestFullscreen' on 'Element': Permission to show fullscreen was refused."));
    else request.resolve();
  }
  if (type) fire(target === null ? global.document : target, type, Event, { bubbles: true, composed: true }, true);
}

// ---- The document ----

class Document extends Node {
  constructor() { super(); illegal(); }
  get documentElement() { return N.documentElement(0); }
  get head() { return N.documentElement(1); }
  get body() { return N.documentElement(2); }
  get title() { return N.title(); }
  set title(value) { N.setTitle(String(value)); }
  get URL() { return N.url(); }
  get documentURI() { return N.url(); }
  get baseURI() { return N.url(); }
  get location() { return global.location; }
  set location(value) { global.location.href = value; }
  get defaultView() { return global; }
  get readyState() { return N.readyState(); }
  get visibilityState() { return N.visibility() ? 'visible' : 'hidden'; }
  get hidden() { return !N.visibility(); }
  get characterSet() { return 'UTF-8'; }
  get charset() { return 'UTF-8'; }
  get inputEncoding() { return 'UTF-8'; }
  get contentType() { return 'text/html'; }
  get compatMode() { return 'CSS1Compat'; }
  get doctype() { return null; }
  get domain() { try { return new URL(N.url()).hostname; } catch { return ''; } }
  get referrer() { return ''; }
  get activeElement() { return N.activeElement(); }
  get currentScript() { return N.currentScript(); }
  get fullscreenEnabled() { return N.fullscreenEnabled(); }
  get fullscreen() { return N.fullscreenElement() !== null; }
  get fullscreenElement() { return N.fullscreenElement(); }
  get styleSheets() { return styleSheetsOf(this); }
  get forms() { return nodeList(N.query(this, 'form', true), HTMLCollection); }
  get images() { return nodeList(N.query(this, 'img', true), HTMLCollection); }
  get links() { return nodeList(N.query(this, 'a[href], area[href]', true), HTMLCollection); }
  get scripts() { return nodeList(N.query(this, 'script', true), HTMLCollection); }
  hasFocus() { return N.hasFocus(); }
  exitFullscreen() {
    if (N.fullscreenElement() === null)
      return Promise.reject(new TypeError("Failed to execute 'exitFullscreen' on 'Document': The document is not fullscreen."));
    return fullscreenRequest(null);
  }
  createElement(name) {
    name = String(name);
    if (!validName(name)) throw domError('InvalidCharacterError', `Failed to execute 'createElement' on 'Document': The tag name provided ('${name}') is not a valid name.`);
    return N.create(1, name.toLowerCase());
  }
  createElementNS(ns, name) {
    name = String(name);
    const local = name.includes(':') ? name.slice(name.indexOf(':') + 1) : name;
    if (!validName(local)) throw domError('InvalidCharacterError', `Failed to execute 'createElementNS' on 'Document': The qualified name provided ('${name}') contains the invalid name-start character.`);
    return N.create(1, local.toLowerCase());
  }
  createTextNode(data) { return N.create(3, String(data)); }
  createComment(data) { return N.create(8, String(data)); }
  createDocumentFragment() { return N.create(11, ''); }
  createEvent(kind) {
    const Kind = { event: Event, events: Event, htmlevents: Event, customevent: CustomEvent, uievent: UIEvent, uievents: UIEvent,
      mouseevent: MouseEvent, mouseevents: MouseEvent, keyboardevent: KeyboardEvent, focusevent: FocusEvent }[String(kind).toLowerCase()];
    if (!Kind) throw domError('NotSupportedError', `Failed to execute 'createEvent' on 'Document': The provided event type ('${kind}') is invalid.`);
    const event = new Kind('');
    eventState(event).initialized = false;
    return event;
  }
  importNode(node, deep = false) {
    if (!(node instanceof Node) || N.type(node) === 9) throw domError('NotSupportedError', "Failed to execute 'importNode' on 'Document': The node provided is a document, which may not be imported.");
    return N.clone(node, !!deep);
  }
  // The node leaves its parent; a custom element in it hears that it changed documents.
  adoptNode(node) {
    if (!(node instanceof Node)) throw new TypeError("Failed to execute 'adoptNode' on 'Document': parameter 1 is not of type 'Node'.");
    if (N.type(node) === 9) throw domError('NotSupportedError', "Failed to execute 'adoptNode' on 'Document': The node provided is a document, which may not be adopted.");
    if (node instanceof ShadowRoot) throw domError('HierarchyRequestError', "Failed to execute 'adoptNode' on 'Document': The node provided is a shadow root, which may not be adopted.");
    customAdopted(node, this, () => { if (N.parent(node)) N.remove(node); });
    return node;
  }
  getElementById(id) { return N.byId(String(id)); }
  getElementsByName(name) { return nodeList(N.query(this, '[name="' + String(name).replace(/["\\]/g, '\\$&') + '"]', true)); }
  elementFromPoint(x, y) { return this === N.document() ? N.elementsAt(+x, +y, false) : null; }
  elementsFromPoint(x, y) { return this === N.document() ? N.elementsAt(+x, +y, true) : []; }
  get scrollingElement() { return this === N.document() ? this.documentElement : null; }
}
mix(Document.prototype, parentNodeMembers);
defineHandlers(Document.prototype, [...kHandlerEvents, 'readystatechange', 'visibilitychange', 'pointerlockchange', 'pointerlockerror',
  'fullscreenchange', 'fullscreenerror']);

// ---- Clone and timing ----

// A clone of the value; the array buffers of `transfer` go with it, detached here.
function structuredClone(value, options) {
  if (arguments.length < 1) throw new TypeError("Failed to execute 'structuredClone' on 'Window': 1 argument required, but only 0 present.");
  let transfer;
  if (options !== undefined && options !== null) {
    if (typeof options !== 'object' && typeof options !== 'function') throw new TypeError("Failed to execute 'structuredClone' on 'Window': The provided value is not of type 'StructuredSerializeOptions'.");
    if (options.transfer !== undefined) {
      if (options.transfer === null || typeof options.transfer !== 'object' || typeof options.transfer[Symbol.iterator] !== 'function')
        throw new TypeError("Failed to execute 'structuredClone' on 'Window': The provided value cannot be converted to a sequence.");
      transfer = Array.from(options.transfer);
    }
  }
  try {
    return canvasGlobals.postWithCanvasTransfers(transfer, 'Window', (list) => N.structuredClone(value, list));
  } catch (error) {
    if (error instanceof DOMException || error instanceof TypeError) throw error;
    throw domError('DataCloneError', "Failed to execute 'structuredClone' on 'Window': " + (error && error.message ? error.message : String(error)));
  }
}

// requestAnimationFrame: callbacks run together, 60 times a second while the page is visible.
let frameCallbacks = new Map();
let nextFrameId = 1;
let frameTimer = 0;
function scheduleFrame() {
  if (frameTimer || (!frameCallbacks.size && !observersPending()) || !N.visibility()) return;
  frameTimer = global.setTimeout(runFrame, 1000 / 60);
}
function runFrame() {
  frameTimer = 0;
  // A frame timed before the page was hidden waits for it to show again.
  if (!N.visibility()) return;
  const callbacks = frameCallbacks;
  frameCallbacks = new Map();
  const now = N.now();
  for (const callback of callbacks.values()) {
    try { callback(now); } catch (error) { N.report(error); }
  }
  runFrameObservers();
  scheduleFrame();
}
function requestAnimationFrame(callback) {
  if (typeof callback !== 'function') throw new TypeError("Failed to execute 'requestAnimationFrame' on 'Window': The callback provided as parameter 1 is not a function.");
  const id = nextFrameId++;
  frameCallbacks.set(id, callback);
  scheduleFrame();
  return id;
}
function cancelAnimationFrame(id) { frameCallbacks.delete(id); }

// Idle callbacks: with nothing to measure idleness by, each runs in a task of its own soon after.
const idleCallbacks = new Map();
let nextIdleId = 1;
function requestIdleCallback(callback, options) {
  if (typeof callback !== 'function') throw new TypeError("Failed to execute 'requestIdleCallback' on 'Window': The callback provided as parameter 1 is not a function.");
  const id = nextIdleId++;
  idleCallbacks.set(id, global.setTimeout(() => {
    idleCallbacks.delete(id);
    const deadline = N.now() + 50;
    callback(Object.freeze({ didTimeout: false, timeRemaining: () => Math.max(0, deadline - N.now()) }));
  }, 1));
  return id;
}
function cancelIdleCallback(id) {
  if (!idleCallbacks.has(id)) return;
  global.clearTimeout(idleCallbacks.get(id));
  idleCallbacks.delete(id);
}
// reportError(error): reported as an uncaught exception is, without throwing.
function reportError(error) {
  if (arguments.length < 1) throw new TypeError("Failed to execute 'reportError' on 'Window': 1 argument required, but only 0 present.");
  N.report(error);
}
// CSS.escape(text): the text as a CSS identifier.
const CSS = Object.freeze({
  escape(value) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'escape' on 'CSS': 1 argument required, but only 0 present.");
    const text = String(value);
    let out = '';
    for (let i = 0; i < text.length; ++i) {
      const c = text.charCodeAt(i);
      if (c === 0) out += '\ufffd';
      else if ((c >= 1 && c <= 0x1f) || c === 0x7f || (c >= 0x30 && c <= 0x39 && (i === 0 || (i === 1 && text[0] === '-'))))
        out += '\\' + c.toString(16) + ' ';
      else if (i === 0 && c === 0x2d && text.length === 1) out += '\\-';
      else if (c >= 0x80 || c === 0x2d || c === 0x5f || (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a))
        out += text[i];
      else out += '\\' + text[i];
    }
    return out;
  },
  supports(...args) { return cssSupports(...args); },
});

// performance: now() from the context's start; marks and measures.
class PerformanceEntry {
  #name; #type; #start; #duration;
  constructor(name, type, start, duration) { if (type === undefined) illegal(); this.#name = name; this.#type = type; this.#start = start; this.#duration = duration; }
  get name() { return this.#name; }
  get entryType() { return this.#type; }
  get startTime() { return this.#start; }
  get duration() { return this.#duration; }
  toJSON() { return { name: this.name, entryType: this.entryType, startTime: this.startTime, duration: this.duration }; }
}
class PerformanceMark extends PerformanceEntry {
  #detail;
  constructor(name, options = {}) {
    if (arguments.length < 1) throw new TypeError("Failed to construct 'PerformanceMark': 1 argument required, but only 0 present.");
    const start = options && options.startTime !== undefined ? Number(options.startTime) : N.now();
    if (!(start >= 0)) throw new TypeError("Failed to construct 'PerformanceMark': 'startTime' cannot be negative.");
    super(String(name), 'mark', start, 0);
    this.#detail = options && options.detail !== undefined ? structuredClone(options.detail) : null;
  }
  get detail() { return this.#detail; }
}
class PerformanceMeasure extends PerformanceEntry {
  #detail;
  constructor(name, start, duration, detail) { if (detail === undefined && arguments.length < 4) illegal(); super(name, 'measure', start, duration); this.#detail = detail; }
  get detail() { return this.#detail; }
}
const entries = [];
const timeOrigin = N.timeOrigin();
class Performance extends EventTarget {
  constructor() { super(); illegal(); }
  now() { return N.now(); }
  get timeOrigin() { return timeOrigin; }
  mark(name, options) { const mark = new PerformanceMark(name, options); entries.push(mark); return mark; }
  measure(name, startOrOptions, endMark) {
    name = String(name);
    const timeOf = (mark, method) => {
      if (typeof mark === 'number') return mark;
      const found = entries.filter((e) => e.entryType === 'mark' && e.name === String(mark)).pop();
      if (!found) throw domError('SyntaxError', `Failed to execute '${method}' on 'Performance': The mark '${mark}' does not exist.`);
      return found.startTime;
    };
    let start = 0, end = N.now(), detail = null;
    if (startOrOptions && typeof startOrOptions === 'object') {
      if (startOrOptions.start !== undefined) start = timeOf(startOrOptions.start, 'measure');
      if (startOrOptions.end !== undefined) end = timeOf(startOrOptions.end, 'measure');
      if (startOrOptions.duration !== undefined) {
        if (startOrOptions.end !== undefined) end = start + Number(startOrOptions.duration);
        else end = start + Number(startOrOptions.duration);
      }
      detail = startOrOptions.detail !== undefined ? structuredClone(startOrOptions.detail) : null;
    } else if (startOrOptions !== undefined) {
      start = timeOf(startOrOptions, 'measure');
    }
    if (endMark !== undefined) end = timeOf(endMark, 'measure');
    const measure = new PerformanceMeasure(name, start, end - start, detail);
    entries.push(measure);
    return measure;
  }
  getEntries() { return entries.slice(); }
  getEntriesByType(type) { return entries.filter((e) => e.entryType === String(type)); }
  getEntriesByName(name, type) { return entries.filter((e) => e.name === String(name) && (type === undefined || e.entryType === String(type))); }
  clearMarks(name) { clearEntries('mark', name); }
  clearMeasures(name) { clearEntries('measure', name); }
  toJSON() { return { timeOrigin }; }
}
function clearEntries(type, name) {
  for (let i = entries.length - 1; i >= 0; --i) {
    if (entries[i].entryType === type && (name === undefined || entries[i].name === String(name))) entries.splice(i, 1);
  }
}
const performance = Object.create(Performance.prototype);

// @include _crypto.js

// console's other methods, over its levels (debug, log, info, warn, error): assert, count and
// countReset, time, timeLog and timeEnd, group (its label), groupCollapsed, groupEnd, table, dir,
// dirxml, trace and clear. Groups do not indent.
function installConsole() {
  const con = global.console;
  if (!con || typeof con.log !== 'function') return;
  const counts = new Map(), timers = new Map();
  const labelOf = (label) => (label === undefined ? 'default' : String(label));
  const elapsed = (label) => {
    const ms = N.now() - timers.get(label);
    return `${label}: ${Math.round(ms * 1000) / 1000} ms`;
  };
  const methods = {
    assert(condition, ...data) {
      if (condition) return;
      if (typeof data[0] === 'string') data[0] = 'Assertion failed: ' + data[0];
      else data.unshift('Assertion failed');
      con.error(...data);
    },
    count(label) {
      label = labelOf(label);
      const n = (counts.get(label) || 0) + 1;
      counts.set(label, n);
      con.info(`${label}: ${n}`);
    },
    countReset(label) {
      label = labelOf(label);
      if (!counts.has(label)) con.warn(`Count for '${label}' does not exist`);
      else counts.set(label, 0);
    },
    time(label) {
      label = labelOf(label);
      if (timers.has(label)) con.warn(`Timer '${label}' already exists`);
      else timers.set(label, N.now());
    },
    timeLog(label, ...data) {
      label = labelOf(label);
      if (!timers.has(label)) con.warn(`Timer '${label}' does not exist`);
      else con.info(elapsed(label), ...data);
    },
    timeEnd(label) {
      label = labelOf(label);
      if (!timers.has(label)) { con.warn(`Timer '${label}' does not exist`); return; }
      con.info(elapsed(label));
      timers.delete(label);
    },
    group(...data) { if (data.length) con.log(...data); },
    groupCollapsed(...data) { if (data.length) con.log(...data); },
    groupEnd() {},
    table(data, ...rest) { con.log(data, ...rest); },
    dir(item) { con.log(item); },
    dirxml(...data) { con.log(...data); },
    trace(...data) {
      const stack = (new Error().stack || '').split('\n').slice(2).filter((l) => !l.includes('brontile:page-platform')).join('\n');
      con.log(...(data.length ? data : ['console.trace']), ...(stack ? ['\n' + stack] : []));
    },
    clear() {},
  };
  for (const [name, method] of Object.entries(methods)) {
    if (typeof con[name] !== 'function') defineValue(con, name, method);
  }
}

// ---- Blob, File, FileReader ----

// The engine's blobs (their bytes, size, type, text() and arrayBuffer()) with this world's class
// around them: instanceof, slice(), stream(), and File and FileReader over them.
const NativeBlob = global.Blob;
const blobParts = (parts, what) => {
  if (parts === undefined) return [];
  if (parts === null || typeof parts !== 'object' || typeof parts[Symbol.iterator] !== 'function')
    throw new TypeError(`Failed to construct '${what}': The provided value cannot be converted to a sequence.`);
  return Array.from(parts);
};
// A native blob the engine made (a clone's) becomes a File of this world through File's
// constructor given `kAdopt`; `fileFields` answers a file's name and time (null for a blob).
const kAdopt = Symbol('adopt');
let adopting = null;
class Blob {
  constructor(parts, options) {
    if (parts === kAdopt) return Object.setPrototypeOf(adopting, new.target.prototype);
    const blob = new NativeBlob(blobParts(parts, new.target.name), options == null ? undefined : options);
    return Object.setPrototypeOf(blob, new.target.prototype);
  }
  slice(start, end, type) { return sliceBlob(this, start, end, type); }
  stream() { return new Response(this).body; }
  get [Symbol.toStringTag]() { return 'Blob'; }
}
// @include _scope_files.js
// A reader's work is a task: readAs...() answers at once, then loadstart, progress, load (or
// error) and loadend follow.
class FileReader extends EventTarget {
  #state = 0; #result = null; #error = null; #run = 0;
  static EMPTY = 0; static LOADING = 1; static DONE = 2;
  get readyState() { return this.#state; }
  get result() { return this.#result; }
  get error() { return this.#error; }
  #read(blob, how, method, encoding) {
    const dropped = N.isBlob(blob) ? null : droppedFileBytes(blob);
    if (!N.isBlob(blob) && !dropped) throw new TypeError(`Failed to execute '${method}' on 'FileReader': parameter 1 is not of type 'Blob'.`);
    if (this.#state === 1) throw domError('InvalidStateError', `Failed to execute '${method}' on 'FileReader': The object is already busy reading Blobs.`);
    this.#state = 1; this.#result = null; this.#error = null;
    const run = ++this.#run;
    const bytes = new Uint8Array(dropped ? (dropped.bytes || []) : N.blobBytes(blob));
    const type = blob.type;
    const progress = (name) => fire(this, name, ProgressEvent, { lengthComputable: true, loaded: bytes.length, total: bytes.length }, true);
    global.setTimeout(() => {
      if (run !== this.#run) return;
      progress('loadstart');
      if (run !== this.#run) return;
      progress('progress');
      if (run !== this.#run) return;
      if (dropped && dropped.error) {
        this.#error = dropped.error;
        this.#state = 2;
        progress('error');
        if (run === this.#run && this.#state === 2) progress('loadend');
        return;
      }
      if (how === 'text') this.#result = new TextDecoder(encoding === undefined ? 'utf-8' : String(encoding)).decode(bytes);
      else if (how === 'buffer') this.#result = bytes.buffer;
      else if (how === 'binary') { let text = ''; for (const b of bytes) text += String.fromCharCode(b); this.#result = text; }
      else { let text = ''; for (const b of bytes) text += String.fromCharCode(b); this.#result = `data:${type || 'application/octet-stream'};base64,${btoa(text)}`; }
      this.#state = 2;
      progress('load');
      if (run === this.#run && this.#state === 2) progress('loadend');
    }, 0);
  }
  readAsArrayBuffer(blob) { this.#read(blob, 'buffer', 'readAsArrayBuffer'); }
  readAsBinaryString(blob) { this.#read(blob, 'binary', 'readAsBinaryString'); }
  readAsText(blob, encoding) { this.#read(blob, 'text', 'readAsText', encoding); }
  readAsDataURL(blob) { this.#read(blob, 'url', 'readAsDataURL'); }
  abort() {
    if (this.#state !== 1) return;
    ++this.#run;
    this.#state = 2; this.#result = null;
    fire(this, 'abort', ProgressEvent, {}, true);
    fire(this, 'loadend', ProgressEvent, {}, true);
  }
}
defineHandlers(FileReader.prototype, ['loadstart', 'progress', 'load', 'abort', 'error', 'loadend']);
for (const [name, value] of Object.entries({ EMPTY: 0, LOADING: 1, DONE: 2 })) Object.defineProperty(FileReader.prototype, name, { value, enumerable: true });

// @include _page_text_codecs.js
// @include _page_url.js
// @include _page_window.js
// @include _page_loading.js
// @include _page_event_source.js
// @include _page_broadcast.js
// @include _page_notifications.js
// @include _page_usb.js
// @include _page_plugins.js
// @include _page_printing.js
// @include _page_drag.js
// @include _page_pointer.js
// @include _page_clipboard.js
// @include _page_blob_urls.js
// @include _page_crypto.js
// @include _page_documents.js
// @include _page_selection.js
// @include _page_custom_elements.js
// @include _page_shadow.js
// @include _page_indexeddb.js
// @include _page_observers.js
// @include _page_named_access.js
// @include _page_canvas.js
// @include _page_webgpu.js
// @include _page_workers.js
// @include _page_element_internals.js
// @include _page_css.js
// @include _page_form_state.js
// @include _page_fonts.js

// ---- MutationObserver ----

// Observers hear the changes this world's script makes to the tree (children, attributes, text),
// queued as records and handed over in a microtask after the change. The natives that change the
// tree are wrapped once something is observed; while no observer observes anything they are called
// straight through.
const activeObservers = new Set();
const noNodes = Object.freeze(nodeList([]));
let mutationCheckpointQueued = false;
class MutationRecord {
  #r;
  constructor(record) { if (record === undefined) illegal(); this.#r = record; }
  get type() { return this.#r.type; }
  get target() { return this.#r.target; }
  get addedNodes() { return this.#r.added; }
  get removedNodes() { return this.#r.removed; }
  get previousSibling() { return this.#r.previous; }
  get nextSibling() { return this.#r.next; }
  get attributeName() { return this.#r.attributeName; }
  get attributeNamespace() { return null; }
  get oldValue() { return this.#r.oldValue; }
}
const observerState = new WeakMap();
class MutationObserver {
  constructor(callback) {
    if (typeof callback !== 'function') throw new TypeError("Failed to construct 'MutationObserver': parameter 1 is not of type 'Function'.");
    observerState.set(this, { callback, targets: new Map(), records: [] });
  }
  observe(target, options = {}) {
    if (!(target instanceof Node)) throw new TypeError("Failed to execute 'observe' on 'MutationObserver': parameter 1 is not of type 'Node'.");
    const o = { childList: !!options.childList, subtree: !!options.subtree, attributes: options.attributes,
      characterData: options.characterData, attributeOldValue: !!options.attributeOldValue,
      characterDataOldValue: !!options.characterDataOldValue,
      attributeFilter: options.attributeFilter === undefined ? null : Array.from(options.attributeFilter, String) };
    if (o.attributes === undefined && (options.attributeOldValue !== undefined || o.attributeFilter)) o.attributes = true;
    if (o.characterData === undefined && options.characterDataOldValue !== undefined) o.characterData = true;
    o.attributes = !!o.attributes; o.characterData = !!o.characterData;
    const fail = (why) => { throw new TypeError(`Failed to execute 'observe' on 'MutationObserver': ${why}`); };
    if (!o.childList && !o.attributes && !o.characterData) fail("The options object must set at least one of 'attributes', 'characterData', or 'childList' to true.");
    if (o.attributeOldValue && !o.attributes) fail("The options object may only set 'attributeOldValue' to true when 'attributes' is true or not present.");
    if (o.attributeFilter && !o.attributes) fail("The options object may only set 'attributeFilter' when 'attributes' is true or not present.");
    if (o.characterDataOldValue && !o.characterData) fail("The options object may only set 'characterDataOldValue' to true when 'characterData' is true or not present.");
    const state = observerState.get(this);
    state.targets.set(target, o);
    activeObservers.add(this);
    watchMutations();
  }
  disconnect() {
    const state = observerState.get(this);
    state.targets.clear();
    state.records = [];
    activeObservers.delete(this);
  }
  takeRecords() {
    const state = observerState.get(this);
    const records = state.records;
    state.records = [];
    return records;
  }
}
function notifyObservers() {
  mutationCheckpointQueued = false;
  for (const observer of Array.from(activeObservers)) {
    const state = observerState.get(observer);
    if (!state.records.length) continue;
    const records = state.records;
    state.records = [];
    try { state.callback.call(observer, records, observer); } catch (error) { N.report(error); }
  }
}
// Queues a record for every observer of `target` or (with subtree) of an ancestor whose options
// take it.
function queueMutation(record) {
  const interested = new Map();
  for (let at = record.target; at; at = N.parent(at)) {
    for (const observer of activeObservers) {
      const o = observerState.get(observer).targets.get(at);
      if (!o || (at !== record.target && !o.subtree)) continue;
      if (record.type === 'attributes' && (!o.attributes || (o.attributeFilter && !o.attributeFilter.includes(record.attributeName)))) continue;
      if (record.type === 'characterData' && !o.characterData) continue;
      if (record.type === 'childList' && !o.childList) continue;
      const wantsOld = record.type === 'attributes' ? o.attributeOldValue : record.type === 'characterData' && o.characterDataOldValue;
      interested.set(observer, interested.get(observer) || wantsOld);
    }
  }
  for (const [observer, wantsOld] of interested) {
    const r = { attributeName: null, oldValue: null, previous: null, next: null, added: noNodes, removed: noNodes, ...record };
    if (!wantsOld) r.oldValue = null;
    observerState.get(observer).records.push(new MutationRecord(r));
  }
  if (interested.size && !mutationCheckpointQueued) {
    mutationCheckpointQueued = true;
    Promise.resolve().then(notifyObservers);
  }
}
const childList = (target, added, removed, previous, next) => {
  if (!added.length && !removed.length) return;
  queueMutation({ type: 'childList', target, added: Object.freeze(nodeList(added)), removed: Object.freeze(nodeList(removed)),
    previous, next });
};
const childArray = (node) => Array.from(N.childNodes(node, false));
// A change that may replace any of `target`'s children: the record of what went and what came.
const childListChange = (target, change) => {
  const before = childArray(target);
  const result = change();
  const after = childArray(target);
  const had = new Set(before), has = new Set(after);
  const added = after.filter((n) => !had.has(n)), removed = before.filter((n) => !has.has(n));
  const first = added.length ? after.indexOf(added[0]) : before.indexOf(removed[0]);
  const last = added.length ? after.indexOf(added[added.length - 1]) : before.indexOf(removed[removed.length - 1]);
  const list = added.length ? after : before;
  childList(target, added, removed, first > 0 ? list[first - 1] : null, last >= 0 && last + 1 < list.length ? list[last + 1] : null);
  return result;
};
// The natives are wrapped when the world's first observer starts observing.
let mutationsWatched = false;
function watchMutations() {
  if (mutationsWatched) return;
  mutationsWatched = true;
  const raw = { insert: N.insert, remove: N.remove, setAttr: N.setAttr, removeAttr: N.removeAttr, classAdd: N.classAdd,
    setTextContent: N.setTextContent, setInnerHTML: N.setInnerHTML, setOuterHTML: N.setOuterHTML,
    insertAdjacentHTML: N.insertAdjacentHTML };
  const attributeChange = (element, name, change) => {
    const old = raw.attrOf(element, name);
    const result = change();
    queueMutation({ type: 'attributes', target: element, attributeName: name, oldValue: old });
    return result;
  };
  raw.attrOf = N.attr;
  N.insert = (parent, node, reference) => {
    if (!activeObservers.size) return raw.insert(parent, node, reference);
    const fragment = N.type(node) === 11;
    const added = fragment ? childArray(node) : [node];
    const from = fragment ? node : N.parent(node);
    const fromPrevious = fragment ? null : from && N.prev(node), fromNext = fragment ? null : from && N.next(node);
    const error = raw.insert(parent, node, reference);
    if (error) return error;
    if (from) childList(from, [], fragment ? added : [node], fromPrevious, fromNext);
    if (added.length) childList(parent, added, [], N.prev(added[0]), N.next(added[added.length - 1]));
    return error;
  };
  N.remove = (node) => {
    const parent = activeObservers.size ? N.parent(node) : null;
    if (!parent) return raw.remove(node);
    const previous = N.prev(node), next = N.next(node);
    const result = raw.remove(node);
    childList(parent, [], [node], previous, next);
    return result;
  };
  N.setAttr = (element, name, value) =>
    (activeObservers.size ? attributeChange(element, name, () => raw.setAttr(element, name, value)) : raw.setAttr(element, name, value));
  N.removeAttr = (element, name) =>
    (activeObservers.size && raw.attrOf(element, name) !== null ? attributeChange(element, name, () => raw.removeAttr(element, name))
                                                               : raw.removeAttr(element, name));
  N.classAdd = (element, tokens) =>
    (activeObservers.size ? attributeChange(element, 'class', () => raw.classAdd(element, tokens)) : raw.classAdd(element, tokens));
  N.setTextContent = (node, text) => {
    if (!activeObservers.size) return raw.setTextContent(node, text);
    const type = N.type(node);
    if (type === 3 || type === 8) {
      const old = N.textContent(node);
      const result = raw.setTextContent(node, text);
      queueMutation({ type: 'characterData', target: node, oldValue: old });
      return result;
    }
    return childListChange(node, () => raw.setTextContent(node, text));
  };
  N.setInnerHTML = (node, markup, shadowRoots) => {
    if (!activeObservers.size) return raw.setInnerHTML(node, markup, shadowRoots);
    const target = N.type(node) === 1 && N.name(node) === 'template' ? N.templateContent(node) : node;
    return childListChange(target, () => raw.setInnerHTML(node, markup, shadowRoots));
  };
  N.setOuterHTML = (node, markup) => {
    const parent = activeObservers.size ? N.parent(node) : null;
    return parent ? childListChange(parent, () => raw.setOuterHTML(node, markup)) : raw.setOuterHTML(node, markup);
  };
  N.insertAdjacentHTML = (element, where, markup) => {
    if (!activeObservers.size) return raw.insertAdjacentHTML(element, where, markup);
    const target = where === 'beforebegin' || where === 'afterend' ? N.parent(element) : element;
    return target ? childListChange(target, () => raw.insertAdjacentHTML(element, where, markup))
                  : raw.insertAdjacentHTML(element, where, markup);
  };
}

// ---- What this world's context gets ----

const globals = {
  DOMException, Event, UIEvent, FocusEvent, MouseEvent, WheelEvent, KeyboardEvent, InputEvent, CompositionEvent, CustomEvent,
  PopStateEvent, HashChangeEvent, ErrorEvent, PageTransitionEvent, MessageEvent, PromiseRejectionEvent, BeforeUnloadEvent, DragEvent, ToggleEvent, DataTransfer, EventTarget, Node, NodeList,
  HTMLCollection, CharacterData, Text, Comment, DocumentFragment, Element, HTMLElement, DOMTokenList, DOMRect,
  DOMRectReadOnly, CSSStyleDeclaration, HTMLInputElement, HTMLTextAreaElement, HTMLButtonElement, HTMLSelectElement,
  HTMLOptionElement, HTMLFormElement, HTMLFormControlsCollection, RadioNodeList, ValidityState, SubmitEvent, HTMLAnchorElement, HTMLAreaElement, HTMLImageElement, Image, HTMLScriptElement, HTMLLinkElement,
  HTMLIFrameElement, HTMLLabelElement, HTMLTitleElement, HTMLMetaElement, HTMLStyleElement, HTMLTemplateElement,
  HTMLCanvasElement, HTMLDialogElement, HTMLUnknownElement, ...exported, Document, HTMLDocument: Document, Window, Location, History,
  Navigator, Performance, PerformanceEntry, PerformanceMark, PerformanceMeasure, Crypto, TextEncoder, TextDecoder,
  URL, URLSearchParams, Blob, File, FileReader, MutationObserver, MutationRecord, btoa, atob, queueMicrotask, structuredClone, requestAnimationFrame, cancelAnimationFrame,
  requestIdleCallback, cancelIdleCallback, reportError, CSS, Option,
  performance, crypto, ...loadingGlobals, ...eventSourceGlobals, ...broadcastGlobals, ...mediaGlobals, ...audioContextGlobals, Notification, ...usbGlobals, ...pluginGlobals, ...clipboardGlobals,
  ...documentGlobals, Selection, ...customElementGlobals, ...shadowGlobals,
  ...indexedDbGlobals, ...observerGlobals, ...canvasGlobals, ...workerGlobals, ...elementInternalsGlobals, ...cssGlobals,
  ...fontGlobals, ...pointerGlobals,
};
// Platform objects name their interface: String(element) is "[object HTMLDivElement]".
Object.defineProperty(Document.prototype, Symbol.toStringTag, { value: 'HTMLDocument', configurable: true });
defineGlobals(global, globals, (name, value) => {
  if (typeof value !== 'function' || !/^[A-Z]/.test(name) || !value.prototype || Object.hasOwn(value.prototype, Symbol.toStringTag)) return;
  Object.defineProperty(value.prototype, Symbol.toStringTag, { value: name, configurable: true });
});
installConsole();
installWindow();
installLoading();
installUsb();
installPlugins();
installPrinting();
installClipboard();
installPointer();
installBlobUrls();
installCrypto();
installGpu(Navigator);
installDocuments();
installSelection();
installIndexedDb();
installNamedAccess();
installCss();
installFonts();

return {
  prototypeFor,
  // The prototype of the engine's blobs made in this world.
  blobPrototype: Blob.prototype,
  fileFields,
  makeFile,
  // An event the engine raises at `target` (null: the window) in this world; answers the event.
  // A click the engine raised in every world has had its check box change or file chooser made
  // once (`init.defaultsDone`).
  fire(target, type, kind, init) {
    const Kind = { Event, UIEvent, FocusEvent, MouseEvent, WheelEvent, KeyboardEvent, InputEvent, CompositionEvent, CustomEvent,
      PopStateEvent, HashChangeEvent, PageTransitionEvent, MessageEvent, DragEvent, SubmitEvent, ErrorEvent, ToggleEvent,
      PromiseRejectionEvent, PointerEvent }[kind] || Event;
    if (kind === 'ClipboardEvent') return fireClipboardEvent(target === null ? global : target, type, init);
    const defaultsDone = init.defaultsDone === true;
    delete init.defaultsDone;
    if (type === 'focus') selectionFocused(target);
    if (init.drag) {
      init.dataTransfer = dropTransfer(init.drag);
      delete init.drag;
    }
    // The user's submission waits for the form's constraints (unless the form or the submitter
    // says not to check them).
    if (init.userSubmission === true) {
      delete init.userSubmission;
      const submitter = init.submitter ?? null;
      const check = target instanceof HTMLFormElement && N.attr(target, 'novalidate') === null &&
        !(submitter && N.attr(submitter, 'formnovalidate') !== null);
      if (check && !reportControls(formControls(target))) return { defaultPrevented: true };
      const event = fire(target, type, Kind, init, true, defaultsDone);
      submitToDialog(target, submitter, event);
      return event;
    }
    const event = fire(target === null ? global : target, type, Kind, init, true, defaultsDone);
    // The parsed document's images load once it is read.
    if (type === 'DOMContentLoaded') for (const img of global.document.querySelectorAll('img[src]')) loadImage(img);
    if (type === 'DOMContentLoaded') startDocumentMedia();
    // And its linked sheets start loading (the main world's hold its load event).
    if (type === 'DOMContentLoaded') scanLinks();
    return event;
  },
  // Whether the page's beforeunload listeners ask to stay.
  beforeUnload() {
    const event = fire(global, 'beforeunload', BeforeUnloadEvent, { cancelable: true }, true);
    return event.defaultPrevented || event.returnValue !== '';
  },
  visibilityChanged() { scheduleFrame(); },
  followActivation,
  // The text an arrow key steps a number field to, or null.
  stepAsUser,
  // A key moved a range the user holds: whether its value changed.
  moveRange(input, move) {
    const read = (name, fallback) => { const v = N.attr(input, name); return v !== null && kFloatText.test(v) ? parseFloat(v) : fallback; };
    const min = read('min', 0), max = Math.max(read('max', 100), min);
    const stepText = N.attr(input, 'step');
    const any = stepText !== null && stepText.trim().toLowerCase() === 'any';
    let step = any ? (max - min) / 100 : read('step', 1);
    if (!(step > 0)) step = 1;
    const before = input.value, value = parseFloat(before);
    const big = Math.max(step, (max - min) / 10);
    const next = { min, max, up: value + step, down: value - step, bigUp: value + big, bigDown: value - big }[move];
    // The value keeps to its steps from min; a move that rounds back to where it was goes one step on.
    let text = rangeValue(input, String(Math.min(Math.max(next, min), max)));
    if (text === before && (move === 'bigUp' || move === 'bigDown') && !any)
      text = rangeValue(input, String(Math.min(Math.max(value + (move === 'bigUp' ? step : -step), min), max)));
    if (text === before) return false;
    N.setValue(input, text);
    return true;
  },
  // Escape while a dialog is shown modally.
  cancelModalDialog() { const dialog = topModalDialog(); if (dialog) cancelDialog(dialog); },
  fullscreenChanged,
  historyStateChanged: (state) => historyState.set(state),
  // A fetch's answer from the browser: its head, a chunk of its body, or its end.
  loadEvent,
  // Another document of the origin changed its local storage.
  storageChanged,
  // A WebSocket's opening, message or close.
  socketEvent,
  // A message for the world's broadcast channels of a name.
  broadcastMessage,
  // A USB device the origin may use attached or detached.
  usbConnection,
  // The document's selection for the user's select-all, copy and editing.
  selection: selectionHook,
  // Another world's call on the main world's selection.
  selectionCall,
  // What a clone's image data record holds, and the ImageData a clone reads.
  imageDataFields,
  makeImageData: adoptImageData,
  // Whether a form has a control by `key` (an index, an id or a name), and its controls' count.
  formHasControl: (form, key) => formNamedItem(form, key) !== undefined,
  formControlCount: (form) => formControls(form).length,
  // What a clone's canvas record holds (an ImageBitmap, an OffscreenCanvas), and the object it reads.
  canvasObjectFields: canvasGlobals.canvasObjectFields,
  makeCanvasObject: canvasGlobals.makeCanvasObject,
  // The document's form state as it goes, and what a history move gives back (_page_form_state.js).
  formState: historyFormState,
  restoreFormState: restoreHistoryFormState,
  // A native postMessage whose transfer list holds canvases: [true, result] or [false, error].
  postWithCanvases(list, what, post, receiver, head) {
    try {
      return [true, canvasGlobals.postWithCanvasTransfers(list, what, (rest) => Reflect.apply(post, receiver, [...head, rest]))];
    } catch (error) {
      return [false, error];
    }
  },
  // The page's view changed its size, window or display.
  viewGeometryChanged,
  // The document's sheets' texts for the page's layout (_page_css.js).
  layoutSheets: layoutSheetTexts,
  // What :valid, :invalid, :in-range and :out-of-range match in the document, for its layout.
  layoutMarks() { const document = N.document(); return document ? selectorMarks(document, ':invalid') : kNoMarks; },
  // What a <canvas> or <video> shows now, for the page's paint: [pixels, width, height] of
  // premultiplied native 32-bit pixels, or null for nothing yet (a video's poster, its frame's
  // place until it plays, is an image of the frame's).
  paintPixels(element) {
    const name = N.name(element);
    if (name === 'canvas') return canvasGlobals.canvasPaintPixels(element);
    if (name !== 'video' || videoShowsPoster(element)) return null;
    const frame = videoFramePixels(element);
    return frame ? [frame.pixels, frame.width, frame.height] : null;
  },
};
})
