// ---- Custom elements ----
// The window's registry of custom elements, autonomous ones (elements of the definition's name)
// and customized built-in ones (an HTML element of the name it `extends` whose `is` names the
// definition): a definition upgrades the document's elements of its name, shadow trees' too, and
// every one made or inserted later; their callbacks run when the DOM call that caused them returns
// (connected, disconnected, adopted, and the observed attributes' changes). What this world's
// scripts do to the tree is seen; what the engine changes itself is not.

const kReservedCustomNames = new Set(['annotation-xml', 'color-profile', 'font-face', 'font-face-src', 'font-face-uri',
  'font-face-format', 'font-face-name', 'missing-glyph']);
const kCustomName = /^[a-z][-.0-9_a-z\u00B7\u00C0-\u00D6\u00D8-\u00F6\u00F8-\u037D\u037F-\u1FFF\u200C\u200D\u203F\u2040\u2070-\u218F\u2C00-\u2FEF\u3001-\uD7FF\uF900-\uFDCF\uFDF0-\uFFFD\u{10000}-\u{EFFFF}]*$/u;
const isValidCustomName = (name) => kCustomName.test(name) && name.includes('-') && !kReservedCustomNames.has(name);
const kCallbackNames = ['connectedCallback', 'disconnectedCallback', 'adoptedCallback', 'attributeChangedCallback'];
const kFormCallbackNames = ['formAssociatedCallback', 'formResetCallback', 'formDisabledCallback', 'formStateRestoreCallback'];

const customDefinitions = new Map();       // name -> definition (its `localName` the element's, for a customized one)
const customByConstructor = new Map();     // constructor -> definition
const customWaiting = new Map();           // name -> { promise, resolve }
// An element's state: its definition once custom, 'failed' when its upgrade threw.
const customStates = new WeakMap();
let definingElement = false;
// Whether a form-associated definition was made (only then do tree changes look for fieldsets).
let anyFormAssociated = false;

const isConstructor = (value) => {
  if (typeof value !== 'function') return false;
  try {
    Reflect.construct(String, [], value);
    return true;
  } catch {
    return false;
  }
};
const customCall = (element, name, args) => {
  const definition = customStates.get(element);
  if (!definition || definition === 'failed') return;
  const callback = definition.callbacks[name];
  if (!callback) return;
  try { callback.apply(element, args); } catch (error) { N.report(error); }
};
// The document a node belongs to as the callbacks see it.
const customDefinitionOf = (element) => { const state = customStates.get(element); return state && state !== 'failed' ? state : null; };
// The definition an element of the tree would be upgraded by: its name's, or the one its `is` names
// for the element it extends.
function definitionFor(element) {
  const name = N.name(element);
  const autonomous = customDefinitions.get(name);
  if (autonomous) return autonomous.localName === name ? autonomous : undefined;
  const is = N.attr(element, 'is');
  const customized = is === null ? undefined : customDefinitions.get(is);
  return customized && customized.localName === name && customized.localName !== customized.name ? customized : undefined;
}
// A tree out of every document is the one's it was last taken out of or adopted by (only
// documents other than the page's are kept).
const detachedFrom = new WeakMap();
const documentOf = (node) => {
  const root = N.root(node);
  return N.type(root) === 9 ? root : detachedFrom.get(root) ?? N.document();
};
// document.adoptNode(): `remove` takes the node out of its parent, then its custom elements hear
// of the new document.
function customAdopted(node, to, remove) {
  if (!customWatched) return remove();
  const from = documentOf(node);
  remove();
  if (N.parent(node)) return;
  if (to === N.document()) detachedFrom.delete(node); else detachedFrom.set(node, to);
  if (from !== to) for (const element of customIn(node)) customCall(element, 'adoptedCallback', [from, to]);
}

function upgradeElement(element, definition) {
  if (customStates.has(element)) return;
  // The definition's elements being upgraded, innermost last (null once its constructor made it).
  const upgrading = definition.upgrading;
  upgrading.push(element);
  try {
    const made = Reflect.construct(definition.constructor, []);
    if (made !== element) throw new TypeError(`Failed to upgrade '${definition.name}': The constructor did not return the element being upgraded.`);
  } catch (error) {
    customStates.set(element, 'failed');
    N.report(error);
    return;
  } finally {
    upgrading.pop();
  }
  customStates.set(element, definition);
  N.markDefined(element, definition.formAssociated);
  if (definition.callbacks.attributeChangedCallback) {
    const flat = N.attrs(element);
    for (let i = 0; i < flat.length; i += 2) {
      if (definition.observed.has(flat[i])) customCall(element, 'attributeChangedCallback', [flat[i], null, flat[i + 1], null]);
    }
  }
  if (inAnyDocument(element)) customCall(element, 'connectedCallback', []);
  noteFormOwner(element);
  noteFormDisabled(element);
  restoreWaitingFormState(element);
}
const tryUpgrade = (element) => {
  if (customStates.has(element)) return;
  const definition = definitionFor(element);
  if (definition) upgradeElement(element, definition);
};

// What HTMLElement's constructor does for a custom element's class: the element being upgraded,
// or a new one of the definition's name.
function constructCustomElement(newTarget) {
  const definition = customByConstructor.get(newTarget);
  if (!definition) throw new TypeError('Illegal constructor');
  const upgrading = definition.upgrading;
  if (upgrading.length) {
    const element = upgrading[upgrading.length - 1];
    if (element === null) throw domError('InvalidStateError', `Failed to construct '${definition.name}': The element was already constructed.`);
    upgrading[upgrading.length - 1] = null;
    Object.setPrototypeOf(element, newTarget.prototype);
    return element;
  }
  const element = N.create(1, definition.localName);
  // A customized built-in element says which definition it is, in its markup too.
  if (definition.localName !== definition.name) N.setAttr(element, 'is', definition.name);
  Object.setPrototypeOf(element, newTarget.prototype);
  customStates.set(element, definition);
  N.markDefined(element, definition.formAssociated);
  return element;
}

class CustomElementRegistry {
  constructor(token) { if (token !== kMakeRange) illegal(); }
  define(name, constructor, options) {
    name = String(name);
    if (!isConstructor(constructor)) throw new TypeError("Failed to execute 'define' on 'CustomElementRegistry': The provided value is not a constructor.");
    if (!isValidCustomName(name)) throw domError('SyntaxError', `Failed to execute 'define' on 'CustomElementRegistry': "${name}" is not a valid custom element name`);
    if (customDefinitions.has(name)) throw domError('NotSupportedError', `Failed to execute 'define' on 'CustomElementRegistry': the name "${name}" has already been used with this registry`);
    if (customByConstructor.has(constructor)) throw domError('NotSupportedError', "Failed to execute 'define' on 'CustomElementRegistry': this constructor has already been used with this registry");
    let localName = name;
    if (options != null && options.extends !== undefined && options.extends !== null) {
      const base = String(options.extends).toLowerCase();
      if (isValidCustomName(base)) throw domError('NotSupportedError', `Failed to execute 'define' on 'CustomElementRegistry': "${base}" is a valid custom element name`);
      if (prototypeFor(1, base, false) === HTMLUnknownElement.prototype) throw domError('NotSupportedError', `Failed to execute 'define' on 'CustomElementRegistry': "${base}" is an HTMLUnknownElement`);
      localName = base;
    }
    if (definingElement) throw domError('NotSupportedError', "Failed to execute 'define' on 'CustomElementRegistry': A definition is already being made.");
    definingElement = true;
    let definition;
    try {
      const prototype = constructor.prototype;
      if (prototype === null || (typeof prototype !== 'object' && typeof prototype !== 'function'))
        throw new TypeError("Failed to execute 'define' on 'CustomElementRegistry': The prototype of the constructor is not an object.");
      const callbacks = {};
      const formAssociated = !!constructor.formAssociated;
      for (const key of formAssociated ? [...kCallbackNames, ...kFormCallbackNames] : kCallbackNames) {
        const value = prototype[key];
        if (value !== undefined && typeof value !== 'function')
          throw new TypeError(`Failed to execute 'define' on 'CustomElementRegistry': The '${key}' property of the prototype is not a function.`);
        if (value !== undefined) callbacks[key] = value;
      }
      let disabled = [];
      const disabledList = constructor.disabledFeatures;
      if (disabledList !== undefined && disabledList !== null) disabled = Array.from(disabledList, String);
      let observed = [];
      if (callbacks.attributeChangedCallback) {
        const list = constructor.observedAttributes;
        if (list !== undefined) observed = Array.from(list, String);
      }
      definition = { name, localName, constructor, prototype, callbacks, observed: new Set(observed),
        disabledFeatures: new Set(disabled), upgrading: [], formAssociated: formAssociated && localName === name };
    } finally {
      definingElement = false;
    }
    customDefinitions.set(name, definition);
    customByConstructor.set(constructor, definition);
    if (definition.formAssociated) anyFormAssociated = true;
    watchCustomElements();
    for (const element of N.customCandidates(N.document())) if (definitionFor(element) === definition) upgradeElement(element, definition);
    const waiting = customWaiting.get(name);
    if (waiting) {
      customWaiting.delete(name);
      waiting.resolve(constructor);
    }
  }
  get(name) { return customDefinitions.get(String(name))?.constructor; }
  getName(constructor) { return customByConstructor.get(constructor)?.name ?? null; }
  whenDefined(name) {
    name = String(name);
    if (!isValidCustomName(name)) return Promise.reject(domError('SyntaxError', `Failed to execute 'whenDefined' on 'CustomElementRegistry': "${name}" is not a valid custom element name`));
    const definition = customDefinitions.get(name);
    if (definition) return Promise.resolve(definition.constructor);
    let waiting = customWaiting.get(name);
    if (!waiting) {
      let resolve;
      const promise = new Promise((r) => { resolve = r; });
      customWaiting.set(name, waiting = { promise, resolve });
    }
    return waiting.promise;
  }
  upgrade(root) {
    if (!(root instanceof Node)) throw new TypeError("Failed to execute 'upgrade' on 'CustomElementRegistry': parameter 1 is not of type 'Node'.");
    for (const element of N.customCandidates(root)) tryUpgrade(element);
  }
}
const customElements = new CustomElementRegistry(kMakeRange);

// createElement makes a defined element by its constructor, at once.
{
  const make = Document.prototype.createElement;
  Object.defineProperty(Document.prototype, 'createElement', {
    value: function createElement(name, options) {
      const is = typeof options === 'string' ? options : options != null && typeof options === 'object' && options.is !== undefined ? String(options.is) : null;
      const local = String(name).toLowerCase();
      // Documents script parsed have no registry.
      if (N.contentType(this) !== '') return make.call(this, name);
      let definition = customDefinitions.size ? customDefinitions.get(local) : undefined;
      if (definition && definition.localName !== local) definition = undefined;
      if (!definition && is !== null) {
        const customized = customDefinitions.get(is);
        if (customized && customized.localName === local && customized.name !== local) definition = customized;
      }
      if (!definition) {
        const made = make.call(this, name);
        // Its definition may come later: the element keeps the name it was made for.
        if (is !== null && N.type(made) === 1) N.setAttr(made, 'is', is);
        return made;
      }
      if (definition.localName !== definition.name) {
        // A customized built-in element: the element it extends, upgraded at once.
        const made = make.call(this, name);
        N.setAttr(made, 'is', definition.name);
        upgradeElement(made, definition);
        return made;
      }
      try {
        const made = Reflect.construct(definition.constructor, []);
        if (!(made instanceof HTMLElement) || N.name(made) !== definition.name || N.parent(made) || N.first(made) || N.attrs(made).length)
          throw domError('NotSupportedError', `Failed to execute 'createElement' on 'Document': The result of constructing '${definition.name}' is not a new element of that name.`);
        return made;
      } catch (error) {
        N.report(error);
        const failed = make.call(this, name);
        customStates.set(failed, 'failed');
        return failed;
      }
    },
    writable: true, configurable: true,
  });
}

// The custom elements at or below `node` (candidates once its tree is the document).
const customIn = (node) => (N.type(node) === 1 || N.type(node) === 11 || N.type(node) === 9 ? N.customCandidates(node) : []);
// Elements connected to a document hear it; those of the page's document not yet custom are
// upgraded (a document a script made or parsed has no registry).
function customConnected(elements) {
  for (const element of elements) {
    if (!inAnyDocument(element)) continue;
    if (customStates.has(element)) {
      customCall(element, 'connectedCallback', []);
      noteFormOwner(element);
    } else if (N.connected(element)) {
      tryUpgrade(element);
    }
  }
}
const customDisconnected = (elements) => {
  for (const element of elements) {
    customCall(element, 'disconnectedCallback', []);
    noteFormOwner(element);
  }
};

// The natives that change the tree are wrapped once the first definition is made.
let customWatched = false;
function watchCustomElements() {
  if (customWatched) return;
  customWatched = true;
  const raw = { insert: N.insert, remove: N.remove, setAttr: N.setAttr, removeAttr: N.removeAttr, classAdd: N.classAdd,
    setTextContent: N.setTextContent, setInnerHTML: N.setInnerHTML, setOuterHTML: N.setOuterHTML,
    insertAdjacentHTML: N.insertAdjacentHTML };
  N.insert = (parent, node, reference) => {
    const elements = customIn(node);
    const before = anyFormAssociated && N.type(node) !== 11 ? N.parent(node) : null;
    if (!elements.length) {
      const error = raw.insert(parent, node, reference);
      if (error) return error;
      detachedFrom.delete(node);
      noteDisabledAround([before, parent], elements);
      return error;
    }
    const wasConnected = N.type(node) !== 11 && inAnyDocument(node);
    const from = documentOf(node);
    const error = raw.insert(parent, node, reference);
    if (error) return error;
    detachedFrom.delete(node);
    if (wasConnected) customDisconnected(elements);
    const to = documentOf(parent);
    if (from !== to) for (const element of elements) customCall(element, 'adoptedCallback', [from, to]);
    customConnected(elements);
    noteDisabledAround([before, parent], elements);
    return error;
  };
  N.remove = (node) => {
    const parent = anyFormAssociated ? N.parent(node) : null;
    const wasConnected = inAnyDocument(node);
    const elements = wasConnected || parent ? customIn(node) : [];
    const from = documentOf(node);
    const result = raw.remove(node);
    if (from !== N.document()) detachedFrom.set(node, from);
    if (wasConnected) customDisconnected(elements);
    noteDisabledAround([parent], elements);
    return result;
  };
  // A change that may replace any of `target`'s children.
  const replacing = (target, change) => {
    if (!target || !inAnyDocument(target)) return change();
    const before = customIn(target);
    const result = change();
    const after = customIn(target);
    const had = new Set(before), has = new Set(after);
    customDisconnected(before.filter((e) => !has.has(e)));
    customConnected(after.filter((e) => !had.has(e)));
    noteDisabledAround([target], [...before, ...after]);
    return result;
  };
  N.setTextContent = (node, text) => (isCharacterData(node) ? raw.setTextContent(node, text) : replacing(node, () => raw.setTextContent(node, text)));
  N.setInnerHTML = (node, markup, shadowRoots) => replacing(node, () => raw.setInnerHTML(node, markup, shadowRoots));
  N.setOuterHTML = (node, markup) => replacing(N.parent(node), () => raw.setOuterHTML(node, markup));
  N.insertAdjacentHTML = (element, where, markup) =>
    replacing(where === 'afterbegin' || where === 'beforeend' ? element : N.parent(element), () => raw.insertAdjacentHTML(element, where, markup));
  const attributeChange = (element, name, change) => {
    const definition = customStates.get(element);
    const result = definition && definition !== 'failed' && definition.observed.has(name)
      ? attributeChangeObserved(element, name, change) : change();
    // A disabled attribute coming or going on the element or a fieldset around others.
    if (name === 'disabled' && anyFormAssociated) noteDisabledAround([element], [element]);
    return result;
  };
  const attributeChangeObserved = (element, name, change) => {
    const old = N.attr(element, name);
    const result = change();
    const now = N.attr(element, name);
    // Taking away an attribute the element does not have changes nothing.
    if (old !== null || now !== null) customCall(element, 'attributeChangedCallback', [name, old, now, null]);
    return result;
  };
  N.setAttr = (element, name, value) => attributeChange(element, name, () => raw.setAttr(element, name, value));
  N.removeAttr = (element, name) => attributeChange(element, name, () => raw.removeAttr(element, name));
  N.classAdd = (element, tokens) => attributeChange(element, 'class', () => raw.classAdd(element, tokens));
}

// A form-associated element's class hears when it becomes disabled or enabled, by its own
// attribute or a fieldset's (see isDisabledControl).
const disabledSeen = new WeakMap();
function noteFormDisabled(element) {
  if (!isFormAssociated(element)) return;
  const now = isDisabledControl(element);
  if ((disabledSeen.get(element) ?? false) === now) return;
  disabledSeen.set(element, now);
  customCall(element, 'formDisabledCallback', [now]);
}
// After a change at `places` (elements, or null) that touched `elements`: those, and the
// form-associated elements of the outermost disabled fieldset around each place (whose first
// legend may have changed).
function noteDisabledAround(places, elements) {
  if (!anyFormAssociated) return;
  for (const element of elements) noteFormDisabled(element);
  for (const place of places) {
    if (!place || N.type(place) !== 1) continue;
    let outermost = null;
    for (let at = N.closest(place, 'fieldset[disabled]'); at; at = N.parent(at) && N.type(N.parent(at)) === 1 ? N.closest(N.parent(at), 'fieldset[disabled]') : null)
      outermost = at;
    if (outermost) for (const element of N.customCandidates(outermost)) noteFormDisabled(element);
    // A fieldset whose own attribute changed: the elements below it.
    if (N.name(place) === 'fieldset') for (const element of N.customCandidates(place)) noteFormDisabled(element);
  }
}

const customElementGlobals = { CustomElementRegistry, customElements };
