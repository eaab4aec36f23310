// ---- Element internals ----
// What a custom element's class reaches through `attachInternals()`: the element's custom states
// (`:state()` matches them), its shadow root (closed too), and for a form-associated element (its
// class has `static formAssociated = true`) the form machinery a built-in control has: a form
// owner and labels, the value it puts in its form's entries (`setFormValue()`), and its validity
// for constraint validation (`setValidity()`). A form-associated element is one of its form's
// controls; its class hears `formAssociatedCallback(form)` when its owner changes,
// `formResetCallback()` when its form resets and `formDisabledCallback(disabled)` when its
// `disabled` attribute comes or goes.

const kMakeInternals = Symbol('internals');
const internalsOf = new WeakMap();          // element -> its ElementInternals
const internalsState = new WeakMap();       // ElementInternals -> its record
const formOwnerSeen = new WeakMap();        // form-associated element -> the owner its class last heard of
const kValidityFlags = ['valueMissing', 'typeMismatch', 'patternMismatch', 'tooLong', 'tooShort', 'rangeUnderflow',
  'rangeOverflow', 'stepMismatch', 'badInput', 'customError'];
const noValidityFlags = () => Object.fromEntries(kValidityFlags.map((name) => [name, false]));

// The definition of a custom element, also while its constructor runs.
const internalsDefinitionOf = (element) =>
  customDefinitionOf(element) ?? (customStates.has(element) ? null : customByConstructor.get(element.constructor) ?? null);
// Whether `element` is a form-associated custom element.
function isFormAssociated(element) {
  if (!(element instanceof HTMLElement) || !N.name(element).includes('-')) return false;
  const definition = internalsDefinitionOf(element);
  return !!(definition && definition.formAssociated && definition.name === N.name(element));
}
// The selector of the defined form-associated elements' names ('' for none), to add to a form's
// listed controls.
function formAssociatedSelector() {
  let names = '';
  for (const definition of customDefinitions.values()) {
    if (definition.formAssociated && definition.localName === definition.name) names += ', ' + CSS.escape(definition.name);
  }
  return names;
}
// A form-associated element's entries in its form's data: what setFormValue() gave, under its name
// (a FormData's own entries as they are).
function formAssociatedEntries(element) {
  const internals = internalsOf.get(element);
  const value = internals ? internalsState.get(internals).value : null;
  if (value === null) return [];
  if (value instanceof FormData) return Array.from(value);
  const name = N.attr(element, 'name');
  return name ? [[name, value]] : [];
}
// Its validity as setValidity() left it.
function formAssociatedValidity(element) {
  const internals = internalsOf.get(element);
  if (!internals) return { flags: noValidityFlags(), message: '' };
  const record = internalsState.get(internals);
  return { flags: { ...record.flags }, message: record.message };
}
// Tells the class of a change of its element's form owner.
function noteFormOwner(element) {
  if (!isFormAssociated(element)) return;
  const owner = inAnyDocument(element) ? formOwner(element) : null;
  if ((formOwnerSeen.get(element) ?? null) === owner) return;
  formOwnerSeen.set(element, owner);
  customCall(element, 'formAssociatedCallback', [owner]);
}

class CustomStateSet {
  #element;
  #states = new Set();
  constructor(token, element) {
    if (token !== kMakeInternals) illegal();
    this.#element = element;
  }
  get size() { return this.#states.size; }
  has(state) { return this.#states.has(String(state)); }
  add(state) {
    state = String(state);
    this.#states.add(state);
    N.setCustomState(this.#element, state, true);
    return this;
  }
  delete(state) {
    state = String(state);
    if (!this.#states.delete(state)) return false;
    N.setCustomState(this.#element, state, false);
    return true;
  }
  clear() {
    for (const state of this.#states) N.setCustomState(this.#element, state, false);
    this.#states.clear();
  }
  values() { return this.#states.values(); }
  keys() { return this.#states.values(); }
  entries() { return this.#states.entries(); }
  forEach(callback, thisArg) {
    if (typeof callback !== 'function') throw new TypeError("Failed to execute 'forEach' on 'CustomStateSet': The callback provided as parameter 1 is not a function.");
    for (const state of Array.from(this.#states)) callback.call(thisArg, state, state, this);
  }
  [Symbol.iterator]() { return this.#states.values(); }
  get [Symbol.toStringTag]() { return 'CustomStateSet'; }
}

const internalsRecord = (internals, member, kind) => {
  const record = internalsState.get(internals);
  if (!record) throw new TypeError(`Illegal invocation`);
  if (kind && !isFormAssociated(record.element)) {
    const how = kind === 'read' ? `Failed to read the '${member}' property from 'ElementInternals'` : `Failed to execute '${member}' on 'ElementInternals'`;
    throw domError('NotSupportedError', `${how}: The target element is not a form-associated custom element.`);
  }
  return record;
};

class ElementInternals {
  constructor(token, element) {
    if (token !== kMakeInternals) illegal();
    internalsState.set(this, { element, states: new CustomStateSet(kMakeInternals, element), value: null, state: null,
      flags: noValidityFlags(), message: '', anchor: null, aria: new Map(), ariaAnswered: new Map() });
  }
  get shadowRoot() { return N.shadowRootOf(internalsRecord(this).element); }
  get states() { return internalsRecord(this).states; }
  get form() { return formOwner(internalsRecord(this, 'form', 'read').element); }
  get labels() { return labelsOf(internalsRecord(this, 'labels', 'read').element); }
  get willValidate() { return willValidate(internalsRecord(this, 'willValidate', 'read').element); }
  get validity() {
    const { element } = internalsRecord(this, 'validity', 'read');
    const { flags } = validityOf(element);
    const state = new ValidityState(flags);
    validityFlags.set(state, flags);
    return state;
  }
  get validationMessage() {
    const { element } = internalsRecord(this, 'validationMessage', 'read');
    return willValidate(element) ? validityOf(element).message : '';
  }
  setFormValue(value, state) {
    const record = internalsRecord(this, 'setFormValue', 'execute');
    if (arguments.length < 1) throw new TypeError("Failed to execute 'setFormValue' on 'ElementInternals': 1 argument required, but only 0 present.");
    const take = (given) => {
      if (given === null || given === undefined) return null;
      if (given instanceof FormData) {
        // A copy: later changes to the caller's FormData are not the element's value.
        const copy = new FormData();
        for (const [name, entry] of given) copy.append(name, entry);
        return copy;
      }
      if (given instanceof File) return given;
      if (given instanceof Blob) return new File([given], 'blob', { type: given.type });
      return String(given);
    };
    record.value = take(value);
    record.state = arguments.length > 1 ? take(state) : record.value;
  }
  setValidity(flags, message, anchor) {
    const record = internalsRecord(this, 'setValidity', 'execute');
    if (flags !== undefined && flags !== null && typeof flags !== 'object')
      throw new TypeError("Failed to execute 'setValidity' on 'ElementInternals': The provided value is not of type 'ValidityStateFlags'.");
    const next = noValidityFlags();
    for (const name of kValidityFlags) next[name] = !!(flags && flags[name]);
    const failing = kValidityFlags.some((name) => next[name]);
    const text = message === undefined ? '' : String(message);
    if (failing && text === '')
      throw new TypeError("Failed to execute 'setValidity' on 'ElementInternals': The second argument should not be empty if one or more flags are true.");
    if (anchor !== undefined && anchor !== null) {
      if (!(anchor instanceof Element)) throw new TypeError("Failed to execute 'setValidity' on 'ElementInternals': parameter 3 is not of type 'HTMLElement'.");
      if (anchor === record.element || !containsComposed(record.element, anchor))
        throw domError('NotFoundError', "Failed to execute 'setValidity' on 'ElementInternals': The Element argument should be a shadow-including descendant.");
    }
    record.flags = next;
    record.message = failing ? text : '';
    record.anchor = failing && anchor ? anchor : null;
  }
  checkValidity() { return checkControl(internalsRecord(this, 'checkValidity', 'execute').element); }
  reportValidity() { return reportControls([internalsRecord(this, 'reportValidity', 'execute').element]); }
  get [Symbol.toStringTag]() { return 'ElementInternals'; }
}

Object.defineProperty(HTMLElement.prototype, 'attachInternals', {
  value: function attachInternals() {
    const method = "Failed to execute 'attachInternals' on 'HTMLElement'";
    if (N.attr(this, 'is') !== null && customDefinitionOf(this))
      throw domError('NotSupportedError', `${method}: Unable to attach ElementInternals to a customized built-in element.`);
    const definition = internalsDefinitionOf(this);
    if (!definition || definition.localName !== definition.name || definition.localName !== N.name(this))
      throw domError('NotSupportedError', `${method}: Unable to attach ElementInternals to non-custom elements.`);
    if (definition.disabledFeatures.has('internals'))
      throw domError('NotSupportedError', `${method}: ElementInternals is disabled by disabledFeature static field.`);
    if (internalsOf.has(this))
      throw domError('NotSupportedError', `${method}: ElementInternals for the specified element was already attached.`);
    const internals = new ElementInternals(kMakeInternals, this);
    internalsOf.set(this, internals);
    return internals;
  },
  writable: true, configurable: true,
});

// The labels of a labelable element: those whose `for` names its id in its tree, and one around it
// without `for` whose first labelable element it is, in tree order.
function labelsOf(element) {
  const root = N.root(element);
  const all = root.querySelectorAll ? Array.from(root.querySelectorAll('label')) : [];
  return nodeList(all.filter((label) => labelControl(label) === element));
}
const kLabelableSelector = 'button, input:not([type=hidden i]), meter, output, progress, select, textarea';
for (const Control of [HTMLInputElement, HTMLSelectElement, HTMLTextAreaElement, HTMLButtonElement]) {
  defineGetter(Control.prototype, 'labels', function () { return N.matches(this, kLabelableSelector) ? labelsOf(this) : null; });
}
function labelControl(label) {
  const id = N.attr(label, 'for');
  if (id !== null) {
    const root = N.root(label);
    const found = root.getElementById ? root.getElementById(id) : null;
    return found && (found.matches(kLabelableSelector) || isFormAssociated(found)) ? found : null;
  }
  for (const candidate of label.querySelectorAll(kLabelableSelector + formAssociatedSelector())) {
    if (candidate.matches(kLabelableSelector) || isFormAssociated(candidate)) return candidate;
  }
  return null;
}

// ---- ARIA reflection ----
// `role` and the `aria-*` attributes as Element members (a missing attribute reads null; null
// removes it), and the same members on ElementInternals: there they are the custom element's
// own defaults, kept apart from its attributes, which win where both say something. The element
// references (`ariaLabelledByElements`, ...) read the ids their attribute lists in the element's
// tree, or the elements a script gave, while they stay in its tree or a tree around it.
const kAriaStrings = ['role', 'ariaAtomic', 'ariaAutoComplete', 'ariaBrailleLabel', 'ariaBrailleRoleDescription',
  'ariaBusy', 'ariaChecked', 'ariaColCount', 'ariaColIndex', 'ariaColIndexText', 'ariaColSpan', 'ariaCurrent',
  'ariaDescription', 'ariaDisabled', 'ariaExpanded', 'ariaHasPopup', 'ariaHidden', 'ariaInvalid', 'ariaKeyShortcuts',
  'ariaLabel', 'ariaLevel', 'ariaLive', 'ariaModal', 'ariaMultiLine', 'ariaMultiSelectable', 'ariaOrientation',
  'ariaPlaceholder', 'ariaPosInSet', 'ariaPressed', 'ariaReadOnly', 'ariaRelevant', 'ariaRequired',
  'ariaRoleDescription', 'ariaRowCount', 'ariaRowIndex', 'ariaRowIndexText', 'ariaRowSpan', 'ariaSelected',
  'ariaSetSize', 'ariaSort', 'ariaValueMax', 'ariaValueMin', 'ariaValueNow', 'ariaValueText'];
const kAriaElement = ['ariaActiveDescendantElement'];
const kAriaElements = ['ariaControlsElements', 'ariaDescribedByElements', 'ariaDetailsElements',
  'ariaErrorMessageElements', 'ariaFlowToElements', 'ariaLabelledByElements', 'ariaOwnsElements'];
const ariaAttribute = (member) => (member === 'role' ? 'role' : 'aria-' + member.slice(4).replace(/Elements?$/, '').toLowerCase());
// Element -> Map(member -> { given: WeakRef[] | null, answered: the frozen list last read }).
const ariaGiven = new WeakMap();
const ariaRecord = (holder, member) => {
  let members = ariaGiven.get(holder);
  if (!members) ariaGiven.set(holder, members = new Map());
  let record = members.get(member);
  if (!record) members.set(member, record = { given: null, answered: null });
  return record;
};
// Whether `target` is in the tree of `element` or in a tree around it (a host's, and so on up).
function inTreesAround(element, target) {
  for (let root = N.root(element); root;) {
    if (N.root(target) === root) return true;
    const host = N.type(root) === 11 ? shadowHostOf(root) : null;
    root = host ? N.root(host) : null;
  }
  return false;
}
// The elements a reference member names now: those given (still around), else those the
// attribute's ids name in the element's tree (null: no attribute).
function ariaTargets(element, member, single) {
  const given = ariaGiven.get(element)?.get(member)?.given;
  const attribute = N.attr(element, ariaAttribute(member));
  // The attribute set since the elements were given replaces them.
  if (given && attribute === '') return given.map((ref) => ref.deref()).filter((target) => target && inTreesAround(element, target));
  if (attribute === null) return null;
  const root = N.root(element);
  const byId = (id) => {
    if (root.getElementById) return root.getElementById(id);
    // A tree outside any document: its top element, then those below it.
    if (N.attr(root, 'id') === id) return root;
    return N.query(root, `[id="${CSS.escape(id)}"]`, false) ?? null;
  };
  const ids = single ? [attribute] : attribute.split(/[\t\n\f\r ]+/).filter(Boolean);
  return ids.map(byId).filter(Boolean);
}
// The same frozen list while its elements stay the same.
function ariaList(record, targets) {
  if (targets === null) return (record.answered = null);
  const last = record.answered;
  if (last && last.length === targets.length && last.every((e, i) => e === targets[i])) return last;
  return (record.answered = Object.freeze(targets));
}
const takeElements = (value, member, owner) => {
  if (value === null || value === undefined) return null;
  const list = Array.from(value);
  if (!list.every((e) => e instanceof Element))
    throw new TypeError(`Failed to set the '${member}' property on '${owner}': Failed to convert value to 'Element'.`);
  return list;
};
for (const member of kAriaStrings) {
  const attribute = ariaAttribute(member);
  defineGetter(Element.prototype, member, function () { return N.attr(this, attribute); },
    function (value) { if (value === null) N.removeAttr(this, attribute); else N.setAttr(this, attribute, String(value)); });
  defineGetter(ElementInternals.prototype, member, function () { return internalsRecord(this).aria.get(member) ?? null; },
    function (value) {
      const record = internalsRecord(this);
      if (value === null || value === undefined) record.aria.delete(member); else record.aria.set(member, String(value));
    });
}
for (const member of kAriaElement) {
  const attribute = ariaAttribute(member);
  defineGetter(Element.prototype, member, function () { return ariaTargets(this, member, true)?.[0] ?? null; },
    function (value) {
      if (value !== null && value !== undefined && !(value instanceof Element))
        throw new TypeError(`Failed to set the '${member}' property on 'Element': Failed to convert value to 'Element'.`);
      if (value === null || value === undefined) {
        N.removeAttr(this, attribute);
        ariaRecord(this, member).given = null;
        return;
      }
      N.setAttr(this, attribute, '');
      ariaRecord(this, member).given = [new WeakRef(value)];
    });
  defineGetter(ElementInternals.prototype, member, function () {
    const record = internalsRecord(this);
    const target = record.aria.get(member)?.deref();
    return target && inTreesAround(record.element, target) ? target : null;
  }, function (value) {
    const record = internalsRecord(this);
    if (value !== null && value !== undefined && !(value instanceof Element))
      throw new TypeError(`Failed to set the '${member}' property on 'ElementInternals': Failed to convert value to 'Element'.`);
    if (value === null || value === undefined) record.aria.delete(member); else record.aria.set(member, new WeakRef(value));
  });
}
for (const member of kAriaElements) {
  const attribute = ariaAttribute(member);
  defineGetter(Element.prototype, member, function () { return ariaList(ariaRecord(this, member), ariaTargets(this, member, false)); },
    function (value) {
      const list = takeElements(value, member, 'Element');
      const record = ariaRecord(this, member);
      if (list === null) {
        N.removeAttr(this, attribute);
        record.given = null;
        return;
      }
      N.setAttr(this, attribute, '');
      record.given = list.map((e) => new WeakRef(e));
    });
  defineGetter(ElementInternals.prototype, member, function () {
    const record = internalsRecord(this);
    const given = record.aria.get(member);
    if (!given) return null;
    let answered = record.ariaAnswered.get(member);
    if (!answered) record.ariaAnswered.set(member, answered = { answered: null });
    return ariaList(answered, given.map((ref) => ref.deref()).filter((target) => target && inTreesAround(record.element, target)));
  }, function (value) {
    const record = internalsRecord(this);
    const list = takeElements(value, member, 'ElementInternals');
    if (list === null) record.aria.delete(member); else record.aria.set(member, list.map((e) => new WeakRef(e)));
  });
}

const elementInternalsGlobals = { ElementInternals, CustomStateSet };
