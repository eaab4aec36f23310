// ---- The document's selection ----
// One Selection per document and world: a live range (the one getRangeAt() gives, which follows
// the tree as ranges do) with a direction, or nothing. There is no layout: the selection is a pair
// of boundary points, its text is made from the nodes between them. While a text field or text area
// that got the focus holds its own selection, the document's is a caret before the control (at its
// parent) whose type and text are the control's. The engine reads and sets it for the user's
// select-all, copy and the editing of a `contenteditable` element (the `selection` hook).

const selection = { range: null, direction: 'none', control: null };
let selectionObject = null;
let selectionChangeQueued = false;

// `selectionchange` at the document, once for the changes of a task.
function selectionChanged() {
  if (selectionChangeQueued) return;
  selectionChangeQueued = true;
  // Every world's listeners hear it.
  global.setTimeout(() => {
    selectionChangeQueued = false;
    N.selectionChanged();
  }, 0);
}
const inDocument = (node) => N.root(node) === N.document();
const selectionError = (name, method, message) =>
  domError(name, `Failed to execute '${method}' on 'Selection': ${message}`);
const nodeArgument = (node, method, index = 1) => {
  if (!(node instanceof Node)) throw new TypeError(`Failed to execute '${method}' on 'Selection': parameter ${index} is not of type 'Node'.`);
  return node;
};
const selectionOffset = (node, offset, method) => {
  offset = Number(offset) >>> 0;
  if (N.type(node) === 10) throw selectionError('InvalidNodeTypeError', method, 'The node provided is of type DocumentType.');
  const length = nodeLength(node);
  if (offset > length) throw selectionError('IndexSizeError', method, `The offset ${offset} is larger than the node's length (${length}).`);
  return offset;
};
// The selection becomes a new range from (a, ao) to (b, bo), in either order.
function setSelection(a, ao, b, bo, direction) {
  const range = new Range();
  const r = rangeState(range);
  const backward = comparePoints(a, ao, b, bo) > 0;
  [r.sc, r.so, r.ec, r.eo] = backward ? [b, bo, a, ao] : [a, ao, b, bo];
  selection.range = range;
  selection.direction = direction === 'none' ? 'none' : backward ? 'backward' : 'forward';
  selection.control = null;
  selectionChanged();
}
function clearSelection() {
  if (!selection.range && !selection.control) return;
  selection.range = null;
  selection.direction = 'none';
  selection.control = null;
  selectionChanged();
}
// The focused text control whose own selection stands for the document's.
const kSelectableInputs = ['text', 'search', 'url', 'tel', 'password'];
const isTextControlElement = (node) =>
  N.type(node) === 1 && (N.name(node) === 'textarea' || (N.name(node) === 'input' && kSelectableInputs.includes(node.type)));
const selectionControl = () => (selection.control && selection.control === N.activeElement() ? selection.control : null);
const controlSelectedText = (control) => {
  if (N.name(control) === 'input' && control.type === 'password') return '';
  const [start, end] = N.selection(control);
  return N.value(control).slice(start, end);
};
// A text control got the focus: the selection goes into it.
function selectionFocused(target) {
  if (!isMainWorld()) return;
  if (!(target instanceof Node) || !isTextControlElement(target) || !inDocument(target)) return;
  const parent = N.parent(target);
  if (!parent) return;
  const index = N.nodeIndex(target);
  setSelection(parent, index, parent, index, 'none');
  selection.control = target;
}

// Read from the range's state: what page script puts on Range.prototype changes nothing here.
const rangeCollapsed = (range) => { const r = rangeState(range); return r.sc === r.ec && r.so === r.eo; };
// The selection's points, anchor first.
const anchorPoint = () => {
  const r = rangeState(selection.range);
  return selection.direction === 'backward' ? [r.ec, r.eo] : [r.sc, r.so];
};
const focusPoint = () => {
  const r = rangeState(selection.range);
  return selection.direction === 'backward' ? [r.sc, r.so] : [r.ec, r.eo];
};

// The text of a range as a reader sees it without layout: the text nodes' text, runs of white
// space as one space (kept as they are inside pre, textarea and listing), a line break for a br and
// between blocks, nothing of what is never shown (scripts, styles, the head, templates, a
// `hidden` element or one whose style says display: none, a select's options).
const kUnshown = new Set(['script', 'style', 'head', 'template', 'noscript', 'select', 'textarea', 'title', 'iframe', 'object']);
const kBlocks = new Set(['address', 'article', 'aside', 'blockquote', 'dd', 'details', 'dialog', 'div', 'dl', 'dt',
  'fieldset', 'figcaption', 'figure', 'footer', 'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hr', 'li',
  'main', 'nav', 'ol', 'p', 'pre', 'section', 'summary', 'table', 'tr', 'ul', 'body', 'html', 'caption', 'listing']);
const kPreformatted = new Set(['pre', 'textarea', 'listing', 'plaintext', 'xmp']);
const isUnshown = (element) =>
  kUnshown.has(N.name(element)) || N.attr(element, 'hidden') !== null ||
  /(^|;)\s*display\s*:\s*none\s*(!important\s*)?(;|$)/i.test(N.attr(element, 'style') ?? '');
function visibleText(r) {
  let out = '', breakPending = false;
  const shown = (node) => {
    for (let at = N.parent(node); at && N.type(at) === 1; at = N.parent(at)) if (isUnshown(at)) return false;
    return true;
  };
  const preformatted = (node) => {
    for (let at = N.parent(node); at && N.type(at) === 1; at = N.parent(at)) if (kPreformatted.has(N.name(at))) return true;
    return false;
  };
  const lineBreak = () => { out = out.replace(/ +$/, '') + '\n'; breakPending = false; };
  const add = (node, from, to) => {
    if (!shown(node)) return;
    const pre = preformatted(node);
    let text = N.textContent(node).substring(from, to);
    if (!pre) text = text.replace(/[ \t\n\f\r]+/g, ' ');
    if (!text || (!pre && text === ' ' && (!out || /[ \n\t]$/.test(out)))) return;
    if (breakPending && out && !out.endsWith('\n')) lineBreak();
    breakPending = false;
    if (!pre && text.startsWith(' ') && (!out || /[ \n\t]$/.test(out))) text = text.slice(1);
    out += text;
  };
  if (N.type(r.sc) === 3) add(r.sc, r.so, r.sc === r.ec ? r.eo : undefined);
  if (r.sc === r.ec && isCharacterData(r.sc)) return out.trimEnd();
  for (let at = nodeAtBoundary(r.sc, r.so); at && comparePoints(at, 0, r.ec, r.eo) < 0;) {
    const type = N.type(at);
    const skip = type === 1 && isUnshown(at);
    if (type === 1 && !skip) {
      const name = N.name(at);
      if (name === 'br') lineBreak();
      else if (kBlocks.has(name)) breakPending = true;
      else if ((name === 'td' || name === 'th') && out && !out.endsWith('\n') && !breakPending) out += '\t';
    } else if (type === 3 && at !== r.ec) {
      add(at, 0);
    }
    // The blocks this node closes break the line before what follows them.
    const next = following(at, null, skip);
    for (let up = skip || !N.first(at) ? at : null; up && !(next && N.contains(up, next)); up = N.parent(up)) {
      if (N.type(up) === 1 && kBlocks.has(N.name(up))) breakPending = true;
    }
    at = next;
  }
  if (r.ec !== r.sc && N.type(r.ec) === 3) add(r.ec, 0, r.eo);
  return out.trimEnd();
}
// The range's nodes as markup: what cloneContents() copies, serialised.
function selectionMarkup(range) {
  const holder = N.create(1, 'div');
  N.insert(holder, rangeContents(rangeState(range), false), null);
  return N.serialize(holder, false);
}

class Selection {
  constructor(token) { if (token !== kMakeRange) illegal(); }
  get anchorNode() { return selection.range ? anchorPoint()[0] : null; }
  get anchorOffset() { return selection.range ? anchorPoint()[1] : 0; }
  get focusNode() { return selection.range ? focusPoint()[0] : null; }
  get focusOffset() { return selection.range ? focusPoint()[1] : 0; }
  get isCollapsed() { return !selection.range || rangeCollapsed(selection.range); }
  get rangeCount() { return selection.range ? 1 : 0; }
  get type() {
    const control = selectionControl();
    if (control) { const [start, end] = N.selection(control); return start === end ? 'Caret' : 'Range'; }
    return !selection.range ? 'None' : rangeCollapsed(selection.range) ? 'Caret' : 'Range';
  }
  get direction() { return selection.range && !rangeCollapsed(selection.range) ? selection.direction : 'none'; }
  getRangeAt(index) {
    index = Number(index) >>> 0;
    if (!selection.range || index > 0) throw selectionError('IndexSizeError', 'getRangeAt', `${index} is not a valid index.`);
    return selection.range;
  }
  addRange(range) {
    if (!(range instanceof Range)) throw new TypeError("Failed to execute 'addRange' on 'Selection': parameter 1 is not of type 'Range'.");
    // A range of another tree, and one while the selection has one, are not taken.
    if (selection.range || !inDocument(rangeState(range).sc)) return;
    selection.range = range;
    selection.direction = 'none';
    selection.control = null;
    selectionChanged();
  }
  removeRange(range) {
    if (!(range instanceof Range)) throw new TypeError("Failed to execute 'removeRange' on 'Selection': parameter 1 is not of type 'Range'.");
    if (range !== selection.range) throw selectionError('NotFoundError', 'removeRange', 'The given range isn\'t in document.');
    clearSelection();
  }
  removeAllRanges() { clearSelection(); }
  empty() { clearSelection(); }
  collapse(node, offset = 0) {
    if (node === null) return clearSelection();
    nodeArgument(node, 'collapse');
    offset = selectionOffset(node, offset, 'collapse');
    if (inDocument(node)) setSelection(node, offset, node, offset, 'none');
  }
  setPosition(node, offset = 0) {
    if (node === null) return clearSelection();
    nodeArgument(node, 'setPosition');
    offset = selectionOffset(node, offset, 'setPosition');
    if (inDocument(node)) setSelection(node, offset, node, offset, 'none');
  }
  collapseToStart() {
    if (!selection.range) throw selectionError('InvalidStateError', 'collapseToStart', 'there is no selection.');
    const r = rangeState(selection.range);
    setSelection(r.sc, r.so, r.sc, r.so, 'none');
  }
  collapseToEnd() {
    if (!selection.range) throw selectionError('InvalidStateError', 'collapseToEnd', 'there is no selection.');
    const r = rangeState(selection.range);
    setSelection(r.ec, r.eo, r.ec, r.eo, 'none');
  }
  extend(node, offset = 0) {
    nodeArgument(node, 'extend');
    if (!selection.range) throw selectionError('InvalidStateError', 'extend', "This Selection object doesn't have any Ranges.");
    offset = selectionOffset(node, offset, 'extend');
    if (!inDocument(node)) return;
    const [anchor, anchorAt] = anchorPoint();
    if (!inDocument(anchor)) return setSelection(node, offset, node, offset, 'forward');
    setSelection(anchor, anchorAt, node, offset, 'forward');
  }
  setBaseAndExtent(anchorNode, anchorOffset, focusNode, focusOffset) {
    nodeArgument(anchorNode, 'setBaseAndExtent', 1);
    nodeArgument(focusNode, 'setBaseAndExtent', 3);
    anchorOffset = selectionOffset(anchorNode, anchorOffset, 'setBaseAndExtent');
    focusOffset = selectionOffset(focusNode, focusOffset, 'setBaseAndExtent');
    if (!inDocument(anchorNode) || !inDocument(focusNode)) return;
    setSelection(anchorNode, anchorOffset, focusNode, focusOffset, 'forward');
  }
  selectAllChildren(node) {
    nodeArgument(node, 'selectAllChildren');
    if (N.type(node) === 10) throw selectionError('InvalidNodeTypeError', 'selectAllChildren', 'The node provided is of type DocumentType.');
    if (inDocument(node)) setSelection(node, 0, node, nodeLength(node), 'forward');
  }
  containsNode(node, allowPartialContainment = false) {
    nodeArgument(node, 'containsNode');
    if (!selection.range || !inDocument(node)) return false;
    const r = rangeState(selection.range);
    const length = nodeLength(node);
    // The node's first and last boundary points: before it and after it when it has a parent.
    const parent = N.parent(node), index = parent ? N.nodeIndex(node) : 0;
    const [first, firstAt, last, lastAt] = parent ? [parent, index, parent, index + 1] : [node, 0, node, length];
    if (allowPartialContainment) return comparePoints(r.sc, r.so, last, lastAt) <= 0 && comparePoints(r.ec, r.eo, first, firstAt) >= 0;
    return comparePoints(r.sc, r.so, first, firstAt) <= 0 && comparePoints(r.ec, r.eo, last, lastAt) >= 0;
  }
  deleteFromDocument() {
    if (selection.range) selection.range.deleteContents();
  }
  toString() {
    const control = selectionControl();
    if (control) return controlSelectedText(control);
    return selection.range ? visibleText(rangeState(selection.range)) : '';
  }
  // No layout: nothing to move by.
  modify() {}
  getComposedRanges() {
    if (!selection.range) return [];
    const r = rangeState(selection.range);
    return [new StaticRange({ startContainer: r.sc, startOffset: r.so, endContainer: r.ec, endOffset: r.eo })];
  }
}

// A script that changes the selection's range through the range changes the selection.
for (const name of ['setStart', 'setEnd', 'setStartBefore', 'setStartAfter', 'setEndBefore', 'setEndAfter', 'collapse',
  'selectNode', 'selectNodeContents']) {
  const method = Range.prototype[name];
  defineValue(Range.prototype, name, {
    [name](...args) {
      const result = method.apply(this, args);
      if (this === selection.range) { selection.control = null; selectionChanged(); }
      return result;
    },
  }[name]);
}

// ---- Other worlds: the main world's selection, through the engine ----
// Nodes cross as the other world's wrappers; a range as its description, from which the other
// world's getRangeAt() makes a range of its own (that one is not live); errors as their names.
const kSelectionGetters = ['anchorNode', 'anchorOffset', 'focusNode', 'focusOffset', 'isCollapsed', 'rangeCount', 'type',
  'direction'];
const kSelectionMethods = ['getRangeAt', 'addRange', 'removeRange', 'removeAllRanges', 'empty', 'collapse', 'setPosition',
  'collapseToStart', 'collapseToEnd', 'extend', 'setBaseAndExtent', 'selectAllChildren', 'containsNode',
  'deleteFromDocument', 'toString', 'modify'];
const describeRange = (range) => { const r = rangeState(range); return ['range', r.sc, r.so, r.ec, r.eo]; };
const describedRange = (description, method) => {
  const [kind, sc, so, ec, eo] = Array.isArray(description) ? description : [];
  if (kind !== 'range' || !(sc instanceof Node) || !(ec instanceof Node))
    throw new TypeError(`Failed to execute '${method}' on 'Selection': parameter 1 is not of type 'Range'.`);
  const range = new Range();
  Object.assign(rangeState(range), { sc, so, ec, eo });
  return range;
};
// The main world's side: another world's call, to the members as they were made (not as page
// script may have changed them since).
const ownSelectionMembers = Object.getOwnPropertyDescriptors(Selection.prototype);
function selectionCall(what, args) {
  const s = documentSelection();
  try {
    let value;
    if (kSelectionGetters.includes(what)) {
      value = ownSelectionMembers[what].get.call(s);
    } else if (what === 'addRange') {
      s.addRange(describedRange(args[0], what));
    } else if (what === 'removeRange') {
      const given = rangeState(describedRange(args[0], what));
      const r = selection.range && rangeState(selection.range);
      if (!r || r.sc !== given.sc || r.so !== given.so || r.ec !== given.ec || r.eo !== given.eo)
        throw selectionError('NotFoundError', 'removeRange', 'The given range isn\'t in document.');
      clearSelection();
    } else if (what === 'getRangeAt') {
      value = describeRange(s.getRangeAt(args[0]));
    } else if (kSelectionMethods.includes(what)) {
      value = ownSelectionMembers[what].value.apply(s, args);
    }
    return ['value', value];
  } catch (error) {
    return ['error', error instanceof DOMException ? error.name : 'TypeError', String(error?.message)];
  }
}
// The other worlds' side.
function forwardSelection(what, args) {
  const answer = N.selectionCall(what, args);
  if (!Array.isArray(answer)) return undefined;
  if (answer[0] === 'error') throw answer[1] === 'TypeError' ? new TypeError(answer[2]) : domError(answer[1], answer[2]);
  return answer[1];
}
let forwardedPrototype = null;
function forwardedSelection() {
  if (!forwardedPrototype) {
    forwardedPrototype = Object.create(Selection.prototype);
    for (const name of kSelectionGetters) {
      Object.defineProperty(forwardedPrototype, name, { get() { return forwardSelection(name, []); }, configurable: true });
    }
    for (const name of kSelectionMethods) {
      defineValue(forwardedPrototype, name, {
        [name](...args) {
          if (name === 'addRange' || name === 'removeRange') {
            if (!(args[0] instanceof Range)) throw new TypeError(`Failed to execute '${name}' on 'Selection': parameter 1 is not of type 'Range'.`);
            args = [describeRange(args[0])];
          }
          const value = forwardSelection(name, args.slice(0, 4));
          return name === 'getRangeAt' ? describedRange(value, name) : value;
        },
      }[name]);
    }
  }
  return Object.create(forwardedPrototype);
}

const documentSelection = () => selectionObject ??= isMainWorld() ? new Selection(kMakeRange) : forwardedSelection();
// The frame's document answers its selection; a document of its own (DOMParser's) has none.
defineValue(Document.prototype, 'getSelection', function getSelection() {
  return this === N.document() ? documentSelection() : null;
});

// An editable element's text as the editing code holds it (its text nodes, a br as "\n"): the
// selection's points as offsets in it and back.
function editableUnits(element, visit) {
  for (let at = N.first(element); at && N.contains(element, at); at = following(at, element, false)) {
    const type = N.type(at);
    if (type === 3 ? visit(at, N.textContent(at).length) : type === 1 && N.name(at) === 'br' && visit(at, 1)) return;
  }
}
function editableOffset(element, node, offset) {
  let count = 0;
  editableUnits(element, (unit, length) => {
    if (unit === node) { count += Math.min(offset, length); return true; }
    if (N.type(unit) === 3 ? comparePoints(unit, length, node, offset) > 0
                           : comparePoints(N.parent(unit), N.nodeIndex(unit) + 1, node, offset) > 0) return true;
    count += length;
    return false;
  });
  return count;
}
function editablePoint(element, offset) {
  let count = 0, point = null;
  editableUnits(element, (unit, length) => {
    if (N.type(unit) === 3 && offset <= count + length) { point = [unit, offset - count]; return true; }
    if (N.type(unit) !== 3 && offset === count) { point = [N.parent(unit), N.nodeIndex(unit)]; return true; }
    count += length;
    return false;
  });
  return point ?? [element, nodeLength(element)];
}

// What the engine asks of the selection (main world).
function selectionHook(what, element, start, end, backward) {
  switch (what) {
    // The user's select-all outside a text control: the body's contents (else the root's).
    case 'selectAll': {
      const document = N.document();
      const root = document.body ?? document.documentElement;
      if (!root) return false;
      setSelection(root, 0, root, nodeLength(root), 'forward');
      return true;
    }
    // [text, markup] of a selection that holds something (its text alone for 'text'), else null.
    case 'data':
    case 'text':
      if (selectionControl() || !selection.range || rangeCollapsed(selection.range)) return null;
      return [visibleText(rangeState(selection.range)), what === 'data' ? selectionMarkup(selection.range) : ''];
    // The selection in `element` as [start, end, backward] offsets of its text; null when it is
    // not inside it.
    case 'get': {
      if (!selection.range || selectionControl()) return null;
      const r = rangeState(selection.range);
      if (!N.contains(element, r.sc) || !N.contains(element, r.ec)) return null;
      return [editableOffset(element, r.sc, r.so), editableOffset(element, r.ec, r.eo), selection.direction === 'backward'];
    }
    // The selection's ends outside a text control, for the paint: [start node, offset, end node,
    // offset]; null when it is collapsed or there is none.
    case 'range': {
      if (!selection.range || selectionControl() || rangeCollapsed(selection.range)) return null;
      const r = rangeState(selection.range);
      return [r.sc, r.so, r.ec, r.eo];
    }
    // The user's press in the page's text at (`element`, `start`): the caret there, or with
    // `backward` (Shift held) the selection from its anchor on to there.
    case 'point': {
      if (!inDocument(element)) return false;
      const offset = Math.min(start, nodeLength(element));
      const anchor = backward && selection.range && !selectionControl() ? anchorPoint() : null;
      if (anchor && inDocument(anchor[0])) setSelection(anchor[0], anchor[1], element, offset, 'forward');
      else setSelection(element, offset, element, offset, 'none');
      return true;
    }
    // The user's double press in the page's text: [start, end) of the text node `element`; or
    // a triple press: all of `element`'s contents.
    case 'word': {
      if (!inDocument(element)) return false;
      const length = nodeLength(element);
      setSelection(element, Math.min(start, length), element, Math.min(end, length), 'forward');
      return true;
    }
    case 'contents': {
      if (!inDocument(element)) return false;
      setSelection(element, 0, element, nodeLength(element), 'forward');
      return true;
    }
    // The editing code moved the caret or selection in `element`.
    case 'set': {
      if (!inDocument(element)) return false;
      const [a, ao] = editablePoint(element, backward ? end : start);
      const [b, bo] = editablePoint(element, backward ? start : end);
      const r = selection.range && rangeState(selection.range);
      const anchor = selection.range && anchorPoint(), focus = selection.range && focusPoint();
      if (r && anchor[0] === a && anchor[1] === ao && focus[0] === b && focus[1] === bo) return true;
      setSelection(a, ao, b, bo, start === end ? 'none' : 'forward');
      return true;
    }
  }
  return null;
}

function installSelection() {
  defineValue(global, 'getSelection', function getSelection() { return documentSelection(); });
}
