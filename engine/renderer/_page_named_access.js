// ---- Named access ----
// Elements by name as properties: the window's named properties (an element's id, the name of an
// embed, form, img or object element, an iframe's name for its window), a form's controls by index,
// id and name, and document.forms by a form's id or name. Each is looked up as it is read, from a
// step of the prototype chain behind the object's own properties and its interface's: the window's
// own properties, those of Window and EventTarget, and every global a script declares or assigns
// come first. A form's controls come before its interface's members (an input named "action"
// hides form.action, as on the web): a form's prototype is a step in front of HTMLFormElement's.

// A name as the value of a quoted attribute selector.
const selectorText = (name) => '"' + name.replace(/["\\]/g, '\\$&').replace(/\n/g, '\\a ').replace(/\r/g, '\\d ') + '"';

// The window's named object for `name`: an iframe's window first, else the one element, else a
// collection of them in tree order; undefined for none.
function windowNamedItem(name) {
  if (name === '') return undefined;
  const quoted = selectorText(name);
  const frame = N.query(document, `iframe[name=${quoted}]`, false);
  if (frame) {
    const window = frame.contentWindow;
    if (window) return window;
  }
  const found = N.query(document, `[id=${quoted}], embed[name=${quoted}], form[name=${quoted}], img[name=${quoted}], object[name=${quoted}]`, true);
  if (!found || !found.length) return undefined;
  return found.length === 1 ? found[0] : nodeList(Array.from(found), HTMLCollection);
}

// A form's control for a key: by index, else the listed control (or controls) with that id or name.
function formNamedItem(form, key) {
  if (/^(0|[1-9]\d*)$/.test(key)) return formControls(form)[Number(key)];
  const item = controlsCollection(form).namedItem(key);
  return item === null ? undefined : item;
}

// A step of a prototype chain that answers names `lookup(receiver, key)` finds, behind `target`'s.
// `in` sees them only where the receiver is known (the window: `in` is not told the receiver).
function namedStep(target, lookup, receiverOfIn) {
  const named = (receiver, key) => {
    if (typeof key !== 'string' || Reflect.has(target, key)) return undefined;
    try { return lookup(receiver, key); } catch { return undefined; }
  };
  return new Proxy(target, {
    has: (t, key) => Reflect.has(t, key) || (receiverOfIn !== undefined && named(receiverOfIn, key) !== undefined),
    get: (t, key, receiver) => {
      const value = named(receiver, key);
      return value !== undefined ? value : Reflect.get(t, key, receiver);
    },
  });
}

// document.forms with its forms' ids and names as its properties.
function namedCollection(list) {
  for (const element of Array.from(list)) {
    for (const key of [element.id, N.attr(element, 'name')]) {
      if (key && !(key in list) && !/^\d+$/.test(key)) defineValue(list, key, list.namedItem(key));
    }
  }
  return list;
}

// Puts the named step behind `prototype`. The script engine names an object in its messages
// ("Cannot delete property 'x' of #<Window>") from the toString it finds without running script,
// which a proxy stops: the prototype keeps Object.prototype.toString before the step.
function insertNamedStep(prototype, step) {
  Object.defineProperty(prototype, 'toString', { value: Object.prototype.toString, writable: true, configurable: true });
  Object.setPrototypeOf(prototype, step);
}

// What a form element's wrapper has as its prototype (HTMLFormElement.prototype behind its controls).
let formFront = null;
let namingControls = false;

function installNamedAccess() {
  insertNamedStep(Window.prototype, namedStep(EventTarget.prototype, (receiver, key) => windowNamedItem(key), global));
  insertNamedStep(HTMLFormElement.prototype, namedStep(HTMLElement.prototype, (receiver, key) =>
    (receiver instanceof HTMLFormElement ? formNamedItem(receiver, key) : undefined)));
  const controlsFirst = new Proxy(HTMLFormElement.prototype, {
    get: (t, key, receiver) => {
      // The lookup itself reads the form's members as they are.
      if (!namingControls && typeof key === 'string' && receiver instanceof HTMLFormElement) {
        let value;
        namingControls = true;
        try { value = formNamedItem(receiver, key); } catch { value = undefined; } finally { namingControls = false; }
        if (value !== undefined) return value;
      }
      return Reflect.get(t, key, receiver);
    },
    getPrototypeOf: () => HTMLFormElement.prototype,
  });
  // The script engine's messages name a form from what it finds before the proxy.
  formFront = Object.create(controlsFirst, {
    toString: { value: Object.prototype.toString, writable: true, configurable: true },
    constructor: { value: HTMLFormElement, writable: true, configurable: true },
  });
  const forms = Object.getOwnPropertyDescriptor(Document.prototype, 'forms');
  Object.defineProperty(Document.prototype, 'forms', { ...forms, get() { return namedCollection(forms.get.call(this)); } });
}
