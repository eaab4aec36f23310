// ---- Shadow trees ----
// An element's shadow root is a fragment of the document kept outside every tree (the natives'),
// whose host is the element: the document's queries and markup never enter it, its own queries stay
// in it, and a node in it is connected when its host is. Events cross it at the host with their
// targets retargeted; slots take the host's children by their `slot` names (or what `assign()`
// gave them, for a root of manual assignment) and hear `slotchange` once per microtask.

// [host, closed, delegatesFocus, manualSlots, serializable, clonable] of a shadow root, else null.
const shadowInfoOf = (node) => (node instanceof Node && N.type(node) === 11 ? N.shadowInfo(node) : null);
const shadowHostOf = (root) => { const info = shadowInfoOf(root); return info ? info[0] : null; };
const ownShadowInfo = (root, member) => {
  const info = shadowInfoOf(root);
  if (!info) throw new TypeError(`Failed to read '${member}' on 'ShadowRoot': Illegal invocation`);
  return info;
};
// Whether `node` is `ancestor`, below it, or in a shadow tree of a host below it.
function containsComposed(ancestor, node) {
  for (let at = node; at;) {
    if (N.contains(ancestor, at)) return true;
    at = shadowHostOf(N.root(at));
  }
  return false;
}
// `node` as seen from `from`'s tree: the host of each shadow tree of `node` that does not hold `from`.
function retarget(node, from) {
  if (!(node instanceof Node)) return node;
  const against = from instanceof Node ? from : N.document();
  for (let at = node; ;) {
    const root = N.root(at);
    const host = shadowHostOf(root);
    if (!host || containsComposed(root, against)) return at;
    at = host;
  }
}
const composedRootOf = (node) => {
  let root = N.root(node);
  for (let host = shadowHostOf(root); host; host = shadowHostOf(root)) root = N.root(host);
  return root;
};

class ShadowRoot extends DocumentFragment {
  constructor() { illegal(); }
  get host() { return ownShadowInfo(this, 'host')[0]; }
  get mode() { return ownShadowInfo(this, 'mode')[1] ? 'closed' : 'open'; }
  get delegatesFocus() { return ownShadowInfo(this, 'delegatesFocus')[2]; }
  get slotAssignment() { return ownShadowInfo(this, 'slotAssignment')[3] ? 'manual' : 'named'; }
  get serializable() { return ownShadowInfo(this, 'serializable')[4]; }
  get clonable() { return ownShadowInfo(this, 'clonable')[5]; }
  get innerHTML() { ownShadowInfo(this, 'innerHTML'); return N.serialize(this, false); }
  set innerHTML(markup) {
    ownShadowInfo(this, 'innerHTML');
    markupOrThrow(N.setInnerHTML(this, markup == null ? '' : String(markup)), 'innerHTML');
  }
  setHTMLUnsafe(markup) {
    ownShadowInfo(this, 'setHTMLUnsafe');
    markupOrThrow(N.setInnerHTML(this, String(markup), true), 'setHTMLUnsafe');
  }
  getHTML(options) { ownShadowInfo(this, 'getHTML'); return htmlWithShadowRoots(this, options, 'ShadowRoot'); }
  // The focused element as this tree sees it, when the focus is in it.
  get activeElement() {
    ownShadowInfo(this, 'activeElement');
    const focused = N.focusedElement();
    if (!focused) return null;
    const seen = retarget(focused, this);
    return N.root(seen) === this ? seen : null;
  }
  cloneNode() { throw domError('NotSupportedError', "Failed to execute 'cloneNode' on 'Node': ShadowRoot nodes are not clonable."); }
  get [Symbol.toStringTag]() { return 'ShadowRoot'; }
}
defineHandlers(ShadowRoot.prototype, ['slotchange']);

function htmlWithShadowRoots(node, options, on) {
  if (options != null && typeof options !== 'object') throw new TypeError(`Failed to execute 'getHTML' on '${on}': The provided value is not of type 'GetHTMLOptions'.`);
  const serializable = !!(options && options.serializableShadowRoots);
  const roots = options && options.shadowRoots !== undefined ? Array.from(options.shadowRoots) : [];
  for (const root of roots) {
    if (!shadowInfoOf(root)) throw new TypeError(`Failed to execute 'getHTML' on '${on}': Failed to read the 'shadowRoots' property from 'GetHTMLOptions': The provided value is not of type 'ShadowRoot'.`);
  }
  return N.getHTML(node, serializable, roots);
}

const kShadowModes = ['open', 'closed'];
const kSlotAssignments = ['named', 'manual'];
Object.defineProperty(Element.prototype, 'attachShadow', {
  value: function attachShadow(init) {
    const method = "Failed to execute 'attachShadow' on 'Element'";
    if (init === undefined) throw new TypeError(`${method}: 1 argument required, but only 0 present.`);
    if (init === null || typeof init !== 'object') throw new TypeError(`${method}: The provided value is not of type 'ShadowRootInit'.`);
    if (init.mode === undefined) throw new TypeError(`${method}: Failed to read the 'mode' property from 'ShadowRootInit': Required member is undefined.`);
    const mode = String(init.mode);
    if (!kShadowModes.includes(mode)) throw new TypeError(`${method}: Failed to read the 'mode' property from 'ShadowRootInit': The provided value '${mode}' is not a valid enum value of type ShadowRootMode.`);
    const slots = init.slotAssignment === undefined ? 'named' : String(init.slotAssignment);
    if (!kSlotAssignments.includes(slots)) throw new TypeError(`${method}: Failed to read the 'slotAssignment' property from 'ShadowRootInit': The provided value '${slots}' is not a valid enum value of type SlotAssignmentMode.`);
    const definition = customDefinitionOf(this);
    if (definition && definition.disabledFeatures.has('shadow')) throw domError('NotSupportedError', `${method}: Shadow root cannot be created on a custom element that disables shadow.`);
    watchShadowTrees();
    const made = N.attachShadow(this, mode === 'closed', !!init.delegatesFocus, slots === 'manual', !!init.serializable, !!init.clonable);
    if (made === 'host') throw domError('NotSupportedError', `${method}: This element does not support attachShadow`);
    if (made === 'attached') throw domError('NotSupportedError', `${method}: Shadow root cannot be created on a host which already hosts a shadow tree.`);
    knowShadowRoot(made);
    return made;
  },
  writable: true, configurable: true,
});
defineGetter(Element.prototype, 'shadowRoot', function () {
  const root = N.shadowRootOf(this);
  if (!root || N.shadowInfo(root)[1]) return null;
  knowShadowRoot(root);
  return root;
});
defineGetter(Element.prototype, 'slot', function () { return N.attr(this, 'slot') ?? ''; },
  function (value) { N.setAttr(this, 'slot', String(value)); });
const assignedSlotGetter = function () {
  const slot = slotOf(this);
  return slot && !N.shadowInfo(N.root(slot))[1] ? slot : null;
};
defineGetter(Element.prototype, 'assignedSlot', assignedSlotGetter);
defineGetter(Text.prototype, 'assignedSlot', assignedSlotGetter);
Object.defineProperty(Element.prototype, 'getHTML', {
  value: function getHTML(options) { return htmlWithShadowRoots(this, options, 'Element'); }, writable: true, configurable: true,
});
Object.defineProperty(Element.prototype, 'setHTMLUnsafe', {
  value: function setHTMLUnsafe(markup) { markupOrThrow(N.setInnerHTML(this, String(markup), true), 'setHTMLUnsafe'); },
  writable: true, configurable: true,
});
Object.defineProperty(Node.prototype, 'getRootNode', {
  value: function getRootNode(options) { return options != null && options.composed ? composedRootOf(this) : N.root(this); },
  writable: true, configurable: true,
});
// A template's declarative shadow root attributes, as the reader reads them.
defineGetter(HTMLTemplateElement.prototype, 'shadowRootMode', function () {
  const mode = (N.attr(this, 'shadowrootmode') ?? '').toLowerCase();
  return kShadowModes.includes(mode) ? mode : '';
}, function (value) { N.setAttr(this, 'shadowrootmode', String(value)); });
reflect(HTMLTemplateElement.prototype, ['shadowRootDelegatesFocus', 'shadowRootSerializable', 'shadowRootClonable'], 'boolean');
// The document's focused element is the host of the shadow tree that holds the focus.
{
  const own = Object.getOwnPropertyDescriptor(Document.prototype, 'activeElement');
  defineGetter(Document.prototype, 'activeElement', function () {
    const focused = own.get.call(this);
    return focused && this === N.document() ? retarget(focused, this) : focused;
  });
}
// A host that delegates focus gives it to the first element of its shadow tree that takes it.
{
  const focus = HTMLElement.prototype.focus;
  const kFocusable = 'input:not([type=hidden]), select, textarea, button, a[href], area[href], iframe, [tabindex], [contenteditable]';
  Object.defineProperty(HTMLElement.prototype, 'focus', {
    value: function () {
      const root = N.shadowRootOf(this);
      if (root && N.shadowInfo(root)[2]) {
        const focused = N.focusedElement();
        if (focused && containsComposed(root, focused)) return;
        for (const candidate of N.query(root, kFocusable, true)) {
          if (candidate.disabled || candidate.tabIndex < 0 && N.attr(candidate, 'tabindex') !== null && !candidate.matches('input, select, textarea, button, a[href]')) continue;
          N.focus(candidate, true);
          if (N.focusedElement() === candidate) return;
        }
        return;
      }
      focus.call(this);
    },
    writable: true, configurable: true,
  });
}

// ---- Events across shadow trees ----

// The way of `event` from `target`: a slotted node goes to its slot, a shadow root to its host
// (but the root of the target's own tree for an event that is not composed).
function eventPath(target, event) {
  const path = [];
  const targetRoot = target instanceof Node ? N.root(target) : null;
  const composed = event.composed;
  for (let at = target; at;) {
    path.push(at);
    let next = null;
    if (at instanceof Node) next = slotOf(at);
    if (!next) next = eventParent(at, event);
    if (!next && at instanceof Node && N.type(at) === 11) {
      const host = shadowHostOf(at);
      if (host && (composed || at !== targetRoot)) next = host;
    }
    at = next;
  }
  return path;
}
// Whether an event at `target` crosses a shadow tree's edge (then targets are retargeted per node).
const inShadowTree = (node) => node instanceof Node && shadowHostOf(N.root(node)) !== null;
// The part of `path` a listener at `current` may see: nodes of closed shadow trees that do not
// hold `current` are left out.
function visiblePath(path, current) {
  const from = current instanceof Node ? current : N.document();
  return path.filter((node) => {
    if (!(node instanceof Node)) return true;
    for (let root = N.root(node), info = shadowInfoOf(root); info; root = N.root(info[0]), info = shadowInfoOf(root)) {
      if (info[1] && !containsComposed(root, from)) return false;
    }
    return true;
  });
}
// Runs listeners along `path` with `target` and the related target as each node sees them.
function dispatchAcrossTrees(event, s, target, path) {
  const fields = eventFields.get(event);
  const related = fields && fields.relatedTarget instanceof Node ? fields.relatedTarget : null;
  const at = (i, phase) => {
    const current = path[i];
    s.target = retarget(target, current);
    let seenRelated = null;
    if (related) {
      seenRelated = retarget(related, current);
      // Past the tree that holds both, the move is within one host: those nodes do not hear it.
      if (i > 0 && seenRelated === s.target && related !== target) return;
      fields.relatedTarget = seenRelated;
    }
    s.path = visiblePath(path, current);
    invoke(current, event, phase);
  };
  // A host the target is retargeted to hears the event at its target, bubbling or not.
  const atHost = path.map((node, i) => i > 0 && node instanceof Node && retarget(target, node) === node);
  try {
    for (let i = path.length - 1; i >= 1 && !s.stop; --i) if (!atHost[i]) at(i, 1);
    if (!s.stop) at(0, 2);
    for (let i = 1; i < path.length && !s.stop; ++i) {
      if (atHost[i]) at(i, 2);
      else if (s.bubbles) at(i, 3);
    }
  } finally {
    if (related) fields.relatedTarget = related;
  }
  // What a shadow tree holds is not left on the event once it is done.
  s.target = inShadowTree(target) ? null : target;
  if (related && inShadowTree(related)) fields.relatedTarget = null;
}

// ---- Slots ----

const manualAssigned = new WeakMap();  // slot -> the nodes assign() gave it, in order
const manualSlotOf = new WeakMap();    // node -> the slot whose assign() took it last
const isSlotable = (node) => { const type = N.type(node); return type === 1 || type === 3; };
const slotNameOf = (slot) => N.attr(slot, 'name') ?? '';
const slotableName = (node) => (N.type(node) === 1 ? N.attr(node, 'slot') ?? '' : '');
const isSlot = (node) => node instanceof Node && N.type(node) === 1 && N.name(node) === 'slot' && !N.isXml(node);
const slotsIn = (root) => N.query(root, 'slot', true);
// The slot `node`, a child of a host, goes into; null for none.
function slotOf(node) {
  if (!isSlotable(node)) return null;
  const parent = N.parent(node);
  if (!parent || N.type(parent) !== 1) return null;
  const root = N.shadowRootOf(parent);
  if (!root) return null;
  if (N.shadowInfo(root)[3]) {
    const slot = manualSlotOf.get(node);
    return slot && N.root(slot) === root ? slot : null;
  }
  const name = slotableName(node);
  return slotsIn(root).find((slot) => slotNameOf(slot) === name) ?? null;
}
// The nodes assigned to `slot`.
function assignedTo(slot) {
  const info = shadowInfoOf(N.root(slot));
  if (!info) return [];
  const host = info[0];
  if (info[3]) return (manualAssigned.get(slot) || []).filter((node) => N.parent(node) === host && manualSlotOf.get(node) === slot);
  const name = slotNameOf(slot);
  // Of the slots of one name, the first in tree order takes the nodes.
  if (slotsIn(N.root(slot)).find((other) => slotNameOf(other) === name) !== slot) return [];
  return N.childNodes(host, false).filter((node) => isSlotable(node) && slotableName(node) === name);
}
// Assigned nodes with slots among them replaced by theirs, a slot with none by its own children.
function flattenedAssigned(slot) {
  const out = [];
  // A loop over frames of a slot's list and the place in it, as slots may be nested deep.
  const frames = [{ list: assignedTo(slot), at: 0 }];
  if (!frames[0].list.length) frames[0].list = N.childNodes(slot, false).filter(isSlotable);
  while (frames.length) {
    const frame = frames[frames.length - 1];
    if (frame.at >= frame.list.length) { frames.pop(); continue; }
    const node = frame.list[frame.at++];
    if (isSlot(node) && shadowInfoOf(N.root(node))) {
      let list = assignedTo(node);
      if (!list.length) list = N.childNodes(node, false).filter(isSlotable);
      frames.push({ list, at: 0 });
    } else {
      out.push(node);
    }
  }
  return out;
}
{
  const slotClass = exported.HTMLSlotElement;
  reflect(slotClass.prototype, ['name']);
  const flatten = (options) => !!(options != null && typeof options === 'object' && options.flatten);
  Object.assign(slotClass.prototype, {
    assignedNodes(options) { return flatten(options) ? flattenedAssigned(this) : assignedTo(this); },
    assignedElements(options) { return this.assignedNodes(options).filter((node) => N.type(node) === 1); },
    assign(...nodes) {
      for (const node of nodes) {
        if (!(node instanceof Element) && !(node instanceof Text)) throw new TypeError("Failed to execute 'assign' on 'HTMLSlotElement': The provided value is not of type '(Element or Text)'.");
      }
      watchShadowTrees();
      knowRootsAround(this);
      const previous = manualAssigned.get(this) || [];
      for (const node of previous) if (manualSlotOf.get(node) === this) manualSlotOf.delete(node);
      const unique = [...new Set(nodes)];
      for (const node of unique) {
        const other = manualSlotOf.get(node);
        if (other && other !== this) manualAssigned.set(other, (manualAssigned.get(other) || []).filter((n) => n !== node));
        manualSlotOf.set(node, this);
        knowRootsAround(node);
      }
      manualAssigned.set(this, unique);
      checkSlotsSoon();
    },
  });
  defineHandlers(slotClass.prototype, ['slotchange']);
}

// slotchange: the shadow roots this world has met, each slot's assigned nodes as last told, and one
// check per microtask after changes that may move nodes between slots.
let shadowTreesKnown = false;
const knownShadowRoots = new Set();
const toldAssigned = new WeakMap();  // slot -> its assigned nodes when last checked
let slotCheckPending = false;
function knowShadowRoot(root) {
  if (knownShadowRoots.has(root)) return;
  knownShadowRoots.add(root);
  // What it holds now is its starting point.
  for (const slot of slotsIn(root)) if (!toldAssigned.has(slot)) toldAssigned.set(slot, assignedTo(slot));
}
// The shadow roots a change at `node` may touch: its own tree's and its shadow tree's.
function knowRootsAround(node) {
  if (!(node instanceof Node)) return;
  const root = N.root(node);
  if (shadowInfoOf(root)) knowShadowRoot(root);
  if (N.type(node) === 1) {
    const own = N.shadowRootOf(node);
    if (own) knowShadowRoot(own);
  }
  const parent = N.parent(node);
  if (parent && N.type(parent) === 1) {
    const above = N.shadowRootOf(parent);
    if (above) knowShadowRoot(above);
  }
}
const sameNodes = (a, b) => a.length === b.length && a.every((node, i) => node === b[i]);
function checkSlotsSoon() {
  if (slotCheckPending) return;
  slotCheckPending = true;
  queueMicrotask(() => {
    slotCheckPending = false;
    const changed = [];
    for (const root of knownShadowRoots) {
      for (const slot of slotsIn(root)) {
        const now = assignedTo(slot);
        if (!sameNodes(now, toldAssigned.get(slot) || [])) changed.push(slot);
        toldAssigned.set(slot, now);
      }
    }
    for (const slot of changed) fire(slot, 'slotchange', Event, { bubbles: true }, false);
  });
}

// The natives that change the tree are wrapped once this world meets a shadow tree.
function watchShadowTrees() {
  if (shadowTreesKnown) return;
  shadowTreesKnown = true;
  const raw = { insert: N.insert, remove: N.remove, setAttr: N.setAttr, removeAttr: N.removeAttr,
    setTextContent: N.setTextContent, setInnerHTML: N.setInnerHTML, setOuterHTML: N.setOuterHTML,
    insertAdjacentHTML: N.insertAdjacentHTML };
  const around = (nodes, change) => {
    for (const node of nodes) knowRootsAround(node);
    const result = change();
    if (knownShadowRoots.size) checkSlotsSoon();
    return result;
  };
  N.insert = (parent, node, reference) => around([parent, node], () => raw.insert(parent, node, reference));
  N.remove = (node) => around([node], () => raw.remove(node));
  const attribute = (change) => (element, name, ...rest) =>
    (name === 'slot' || name === 'name' ? around([element], () => change(element, name, ...rest)) : change(element, name, ...rest));
  N.setAttr = attribute(raw.setAttr);
  N.removeAttr = attribute(raw.removeAttr);
  N.setTextContent = (node, text) => (N.type(node) === 3 || N.type(node) === 8 ? raw.setTextContent(node, text) : around([node], () => raw.setTextContent(node, text)));
  N.setInnerHTML = (node, ...rest) => around([node], () => raw.setInnerHTML(node, ...rest));
  N.setOuterHTML = (node, markup) => around([node], () => raw.setOuterHTML(node, markup));
  N.insertAdjacentHTML = (element, where, markup) => around([element], () => raw.insertAdjacentHTML(element, where, markup));
}

// A document read with its declarative shadow roots, as a page is.
const parseHTMLUnsafe = function parseHTMLUnsafe(html) {
  const made = N.parseHtmlUnsafe(String(html));
  if (made === 'too-large') throw domError('NotSupportedError', `Failed to execute 'parseHTMLUnsafe' on 'Document': The markup is larger than the ${N.markupLimit()} bytes a page may parse at once.`);
  Object.setPrototypeOf(made, parsedHtmlDocumentPrototype);
  return made;
};
Object.defineProperty(Document, 'parseHTMLUnsafe', { value: parseHTMLUnsafe, writable: true, configurable: true });

const shadowGlobals = { ShadowRoot };
