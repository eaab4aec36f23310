// ---- Other documents, ranges and tree walks ----
// DOMParser and XMLSerializer over the HTML reader and our XML reader, the documents they make
// (kept by the frame's document outside its tree), Range and StaticRange kept right as this
// world's scripts change the tree, TreeWalker and NodeIterator, and the window's name.

const kXmlNamespace = 'http://www.w3.org/XML/1998/namespace';
const kXmlnsNamespace = 'http://www.w3.org/2000/xmlns/';
const kXhtmlNamespace = 'http://www.w3.org/1999/xhtml';

const firstElementIn = (node, tag) => {
  for (let at = N.first(node); at; at = N.next(at)) if (N.type(at) === 1 && (tag === undefined || N.name(at) === tag)) return at;
  return null;
};
const escapeMarkupText = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const escapeMarkupAttribute = (text) => escapeMarkupText(text).replace(/"/g, '&quot;');

// What a document script made answers where the frame's own document answers for the frame.
const otherDocumentMembers = {
  get documentElement() { return firstElementIn(this); },
  get head() { const html = firstElementIn(this); return html && !N.isXml(html) ? firstElementIn(html, 'head') : null; },
  get body() {
    const html = firstElementIn(this);
    return html && !N.isXml(html) ? firstElementIn(html, 'body') ?? firstElementIn(html, 'frameset') : null;
  },
  get title() {
    // An HTML title element's text (in an SVG document its svg's own title's).
    const root = firstElementIn(this);
    const svg = root && N.isXml(root) && N.name(root) === 'svg';
    const title = svg ? firstElementIn(root, 'title') : [...this.getElementsByTagName('title')].find((e) => !N.isXml(e));
    return title ? N.textContent(title).replace(/[ \t\n\f\r]+/g, ' ').trim() : '';
  },
  set title(value) {
    let title = [...this.getElementsByTagName('title')].find((e) => !N.isXml(e));
    if (!title) {
      const head = this.head;
      if (!head) return;
      title = head.appendChild(this.createElement('title'));
    }
    title.textContent = String(value);
  },
  get location() { return null; },
  get defaultView() { return null; },
  get readyState() { return 'complete'; },
  get contentType() { return N.contentType(this); },
  get activeElement() { return null; },
  get currentScript() { return null; },
  get cookie() { return ''; },
  set cookie(_) {},
  hasFocus() { return false; },
  getElementById(id) { return N.byIdIn(this, String(id)); },
};
const parsedHtmlDocumentPrototype = Object.create(Document.prototype);
mix(parsedHtmlDocumentPrototype, otherDocumentMembers);

const createXmlElement = (name, method) => {
  if (!validName(name)) throw domError('InvalidCharacterError', `Failed to execute '${method}' on 'Document': The tag name provided ('${name}') is not a valid name.`);
  return N.createXmlNode(name);
};
class XMLDocument extends Document {
  createElement(name) { return createXmlElement(String(name), 'createElement'); }
  createElementNS(namespace, name) {
    name = String(name);
    const element = createXmlElement(name, 'createElementNS');
    // The namespace is declared on the element itself, as writing it out would.
    if (namespace != null && String(namespace) !== '') {
      const colon = name.indexOf(':');
      N.setAttr(element, colon < 0 ? 'xmlns' : 'xmlns:' + name.slice(0, colon), String(namespace));
    }
    return element;
  }
}
mix(XMLDocument.prototype, otherDocumentMembers);
Object.defineProperty(XMLDocument.prototype, 'contentType', { get() { return N.contentType(this); }, configurable: true, enumerable: true });

// ---- XML elements: their names keep their case ----

const qualifiedParts = (name) => { const colon = name.indexOf(':'); return colon < 0 ? [null, name] : [name.slice(0, colon), name.slice(colon + 1)]; };
// The namespace `prefix` (null: the default one) names at `element`, by the declarations on it
// and its ancestors.
function lookupNamespace(element, prefix) {
  if (prefix === 'xml') return kXmlNamespace;
  if (prefix === 'xmlns') return kXmlnsNamespace;
  const name = prefix ? 'xmlns:' + prefix : 'xmlns';
  for (let at = element; at && N.type(at) === 1; at = N.parent(at)) {
    if (!N.isXml(at)) return prefix ? null : kXhtmlNamespace;
    const value = N.attr(at, name);
    if (value !== null) return value || null;
  }
  return null;
}
function attributeNameNS(element, namespace, local) {
  namespace = namespace == null || namespace === '' ? null : String(namespace);
  local = String(local);
  const flat = N.attrs(element);
  for (let i = 0; i < flat.length; i += 2) {
    const [prefix, name] = qualifiedParts(flat[i]);
    if (name !== local) continue;
    const own = flat[i] === 'xmlns' || prefix === 'xmlns' ? kXmlnsNamespace : prefix === null ? null : lookupNamespace(element, prefix);
    if (own === namespace) return flat[i];
  }
  return null;
}
const xmlMarkupError = (method) =>
  domError('SyntaxError', `Failed to set the '${method}' property on 'Element': The provided markup is invalid XML, and therefore cannot be inserted into an XML document.`);
// The markup read as XML with the namespaces in scope at `element`: a fragment of its nodes.
function parseXmlFragment(element, markup, method) {
  const declared = new Set();
  let declarations = '';
  for (let at = element; at && N.type(at) === 1 && N.isXml(at); at = N.parent(at)) {
    const flat = N.attrs(at);
    for (let i = 0; i < flat.length; i += 2) {
      if ((flat[i] === 'xmlns' || flat[i].startsWith('xmlns:')) && !declared.has(flat[i])) {
        declared.add(flat[i]);
        declarations += ` ${flat[i]}="${escapeMarkupAttribute(flat[i + 1])}"`;
      }
    }
  }
  const parsed = N.parseDocument(`<fragment${declarations}>${markup}</fragment>`, 'application/xml');
  if (parsed === 'too-large') markupOrThrow('too-large', method);
  const root = parsed && firstElementIn(parsed);
  if (!root || N.name(root) !== 'fragment') throw xmlMarkupError(method);
  const fragment = N.create(11, '');
  while (N.first(root)) N.insert(fragment, N.first(root), null);
  return fragment;
}
const xmlElementMembers = {
  get tagName() { return N.name(this); },
  get nodeName() { return N.name(this); },
  get localName() { return qualifiedParts(N.name(this))[1]; },
  get prefix() { return qualifiedParts(N.name(this))[0]; },
  get namespaceURI() { return lookupNamespace(this, qualifiedParts(N.name(this))[0]); },
  getAttribute(name) { return N.attr(this, String(name)); },
  setAttribute(name, value) {
    name = String(name);
    if (!validName(name)) throw domError('InvalidCharacterError', `Failed to execute 'setAttribute' on 'Element': '${name}' is not a valid attribute name.`);
    N.setAttr(this, name, String(value));
  },
  removeAttribute(name) { N.removeAttr(this, String(name)); },
  hasAttribute(name) { return N.attr(this, String(name)) !== null; },
  getAttributeNS(namespace, local) { const name = attributeNameNS(this, namespace, local); return name === null ? null : N.attr(this, name); },
  hasAttributeNS(namespace, local) { return attributeNameNS(this, namespace, local) !== null; },
  removeAttributeNS(namespace, local) { const name = attributeNameNS(this, namespace, local); if (name !== null) N.removeAttr(this, name); },
  setAttributeNS(namespace, name, value) {
    const existing = attributeNameNS(this, namespace, qualifiedParts(String(name))[1]);
    if (existing !== null && existing !== String(name)) N.removeAttr(this, existing);
    this.setAttribute(name, value);
  },
  lookupNamespaceURI(prefix) { return lookupNamespace(this, prefix == null || prefix === '' ? null : String(prefix)); },
  get innerHTML() { return N.xmlSerialize(this, false); },
  set innerHTML(markup) {
    const fragment = parseXmlFragment(this, markup == null ? '' : String(markup), 'innerHTML');
    N.setTextContent(this, '');
    N.insert(this, fragment, null);
  },
  get outerHTML() { return N.xmlSerialize(this, true); },
  set outerHTML(markup) {
    const parent = N.parent(this);
    if (!parent) return;
    if (N.type(parent) === 9) throw domError('NoModificationAllowedError', "Failed to set 'outerHTML' on 'Element': This element's parent is of type '#document'.");
    const fragment = parseXmlFragment(N.type(parent) === 1 ? parent : this, markup == null ? '' : String(markup), 'outerHTML');
    N.insert(parent, fragment, this);
    N.remove(this);
  },
};
const xmlElementPrototype = Object.create(Element.prototype);
mix(xmlElementPrototype, xmlElementMembers);
// The class of a node an XML reader or an XML document made.
function xmlPrototypeFor(type) {
  return type === 9 ? XMLDocument.prototype : type === 1 ? xmlElementPrototype : Node.prototype;
}

// ---- DOMParser, XMLSerializer, DOMImplementation ----

const kParsedTypes = ['text/html', 'text/xml', 'application/xml', 'application/xhtml+xml', 'image/svg+xml'];
function parseDocument(text, type, method) {
  const made = N.parseDocument(text, type);
  if (made === 'too-large') throw domError('NotSupportedError', `Failed to execute '${method}': The markup is larger than the ${N.markupLimit()} bytes a page may parse at once.`);
  if (type === 'text/html') Object.setPrototypeOf(made, parsedHtmlDocumentPrototype);
  return made;
}
class DOMParser {
  parseFromString(string, type) {
    if (arguments.length < 2) throw new TypeError(`Failed to execute 'parseFromString' on 'DOMParser': 2 arguments required, but only ${arguments.length} present.`);
    type = String(type);
    if (!kParsedTypes.includes(type)) throw new TypeError(`Failed to execute 'parseFromString' on 'DOMParser': The provided value '${type}' is not a valid enum value of type DOMParserSupportedType.`);
    return parseDocument(String(string), type, 'parseFromString');
  }
}
class XMLSerializer {
  serializeToString(node) {
    if (!(node instanceof Node)) throw new TypeError("Failed to execute 'serializeToString' on 'XMLSerializer': parameter 1 is not of type 'Node'.");
    return N.xmlSerialize(node, true);
  }
}
const implementations = new WeakMap();
class DOMImplementation {
  constructor() { illegal(); }
  createHTMLDocument(title) {
    const head = title === undefined ? '' : `<title>${escapeMarkupText(String(title))}</title>`;
    return parseDocument(`<!DOCTYPE html><html><head>${head}</head><body></body></html>`, 'text/html', 'createHTMLDocument');
  }
  createDocument(namespace, name, doctype) {
    const document = N.createXmlNode(null);
    if (name != null && String(name) !== '') N.insert(document, document.createElementNS(namespace, String(name)), null);
    return document;
  }
  hasFeature() { return true; }
}
defineGetter(Document.prototype, 'implementation', function () {
  let made = implementations.get(this);
  if (!made) implementations.set(this, made = Object.create(DOMImplementation.prototype));
  return made;
});

// ---- Live ranges and node iterators ----

// Each live range's and node iterator's state, held weakly: one that script dropped costs nothing.
const liveRanges = new Set();
const liveIterators = new Set();
const eachLive = (set, visit) => {
  for (const ref of set) {
    const state = ref.deref();
    if (state) visit(state); else set.delete(ref);
  }
};
const isCharacterData = (node) => { const type = N.type(node); return type === 3 || type === 8; };
const nodeLength = (node) => (isCharacterData(node) ? N.textContent(node).length : childListOf(node, false).length);
const childAt = (node, index) => childListOf(node, false)[index] ?? null;

// The saved boundaries of every live range and iterator, put back when a change fails.
const saveLive = () => {
  const saved = [];
  eachLive(liveRanges, (r) => saved.push([r, r.sc, r.so, r.ec, r.eo]));
  eachLive(liveIterators, (i) => saved.push([i, i.reference, i.before]));
  return saved;
};
const restoreLive = (saved) => {
  for (const entry of saved) {
    if (entry.length === 5) [, entry[0].sc, entry[0].so, entry[0].ec, entry[0].eo] = entry;
    else [, entry[0].reference, entry[0].before] = entry;
  }
};
// The node after `node` in tree order, within `root` (and skipping `node`'s children when `skip`).
function following(node, root, skip) {
  if (!skip) { const child = N.first(node); if (child) return child; }
  for (let at = node; at && at !== root; at = N.parent(at)) {
    const next = N.next(at);
    if (next) return next;
  }
  return null;
}
function preceding(node, root) {
  if (node === root) return null;
  let at = N.prev(node);
  if (!at) return N.parent(node);
  for (let last = N.last(at); last; last = N.last(at)) at = last;
  return at;
}
// A node iterator's steps before `node` leaves the tree.
function iteratorBeforeRemove(state, node) {
  if (node === state.root || !N.contains(node, state.reference) || !N.contains(state.root, node)) return;
  if (state.before) {
    const next = following(node, state.root, true);
    if (next) { state.reference = next; return; }
    state.before = false;
  }
  const previous = N.prev(node);
  if (!previous) { state.reference = N.parent(node); return; }
  let at = previous;
  for (let last = N.last(at); last; last = N.last(at)) at = last;
  state.reference = at;
}
// `node` leaves its parent: the boundaries inside it go to where it was, those after it move up.
function liveBeforeRemove(node) {
  const parent = N.parent(node), index = N.nodeIndex(node);
  eachLive(liveIterators, (i) => iteratorBeforeRemove(i, node));
  eachLive(liveRanges, (r) => {
    if (N.contains(node, r.sc)) { r.sc = parent; r.so = index; }
    if (N.contains(node, r.ec)) { r.ec = parent; r.eo = index; }
    if (r.sc === parent && r.so > index) r.so--;
    if (r.ec === parent && r.eo > index) r.eo--;
  });
}
function liveAfterInsert(parent, index, count) {
  eachLive(liveRanges, (r) => {
    if (r.sc === parent && r.so > index) r.so += count;
    if (r.ec === parent && r.eo > index) r.eo += count;
  });
}
// Every child of `node` goes at once.
function liveBeforeReplaceAll(node) {
  for (let child = N.first(node); child; child = N.next(child)) eachLive(liveIterators, (i) => iteratorBeforeRemove(i, child));
  eachLive(liveRanges, (r) => {
    if (r.sc === node || (r.sc !== node && N.contains(node, r.sc))) { r.sc = node; r.so = 0; }
    if (r.ec === node || (r.ec !== node && N.contains(node, r.ec))) { r.ec = node; r.eo = 0; }
  });
}
function liveDataReplaced(node, offset, count, added) {
  eachLive(liveRanges, (r) => {
    if (r.sc === node && r.so > offset) r.so = r.so <= offset + count ? offset : r.so + added - count;
    if (r.ec === node && r.eo > offset) r.eo = r.eo <= offset + count ? offset : r.eo + added - count;
  });
}
// The change of a character data method in progress: (offset, count) of what it replaces.
let dataChange = null;

// The natives that change the tree are wrapped once the world's first live range or iterator is
// made (as for mutation observers).
let liveWatched = false;
function watchLive() {
  if (liveWatched) return;
  liveWatched = true;
  const raw = { insert: N.insert, remove: N.remove, setTextContent: N.setTextContent, setInnerHTML: N.setInnerHTML,
    setOuterHTML: N.setOuterHTML, insertAdjacentHTML: N.insertAdjacentHTML };
  const idle = () => !liveRanges.size && !liveIterators.size;
  N.insert = (parent, node, reference) => {
    if (idle()) return raw.insert(parent, node, reference);
    const saved = saveLive();
    const fragment = N.type(node) === 11;
    const moving = fragment ? childArray(node) : [node];
    if (fragment) liveBeforeReplaceAll(node);
    else if (N.parent(node)) liveBeforeRemove(node);
    const error = raw.insert(parent, node, reference);
    if (error) { restoreLive(saved); return error; }
    if (moving.length) liveAfterInsert(parent, N.nodeIndex(moving[0]), moving.length);
    return error;
  };
  N.remove = (node) => {
    if (!idle() && N.parent(node)) liveBeforeRemove(node);
    return raw.remove(node);
  };
  N.setTextContent = (node, text) => {
    if (idle()) return raw.setTextContent(node, text);
    if (isCharacterData(node)) {
      const [offset, count] = dataChange ?? [0, N.textContent(node).length];
      const length = N.textContent(node).length;
      const result = raw.setTextContent(node, text);
      liveDataReplaced(node, offset, count, N.textContent(node).length - length + count);
      return result;
    }
    if (N.type(node) !== 9) liveBeforeReplaceAll(node);
    return raw.setTextContent(node, text);
  };
  N.setInnerHTML = (node, markup, shadowRoots) => {
    if (idle()) return raw.setInnerHTML(node, markup, shadowRoots);
    const saved = saveLive();
    liveBeforeReplaceAll(N.type(node) === 1 && N.name(node) === 'template' ? N.templateContent(node) : node);
    const error = raw.setInnerHTML(node, markup, shadowRoots);
    if (error) restoreLive(saved);
    return error;
  };
  N.setOuterHTML = (node, markup) => {
    const parent = N.parent(node);
    if (idle() || !parent) return raw.setOuterHTML(node, markup);
    const saved = saveLive();
    const index = N.nodeIndex(node), before = childListOf(parent, false).length;
    // The element is replaced: it goes, then the markup's nodes go in where it was.
    liveBeforeRemove(node);
    const error = raw.setOuterHTML(node, markup);
    if (error) { restoreLive(saved); return error; }
    liveAfterInsert(parent, index, childListOf(parent, false).length - before + 1);
    return error;
  };
  N.insertAdjacentHTML = (element, where, markup) => {
    const inside = where === 'afterbegin' || where === 'beforeend';
    const target = inside ? element : N.parent(element);
    if (idle() || !target) return raw.insertAdjacentHTML(element, where, markup);
    const before = childListOf(target, false).length;
    const index = where === 'afterbegin' ? 0 : where === 'beforeend' ? before
      : N.nodeIndex(element) + (where === 'afterend' ? 1 : 0);
    const error = raw.insertAdjacentHTML(element, where, markup);
    if (!error) liveAfterInsert(target, index, childListOf(target, false).length - before);
    return error;
  };
}

// Character data changed in place, as the live ranges in it expect.
const dataArgument = (value) => (value == null ? String(value) : String(value));
function replaceData(node, offset, count, data, method) {
  const text = N.textContent(node);
  offset >>>= 0;
  count >>>= 0;
  if (offset > text.length) throw domError('IndexSizeError', `Failed to execute '${method}' on 'CharacterData': The offset ${offset} is greater than the node's length (${text.length}).`);
  if (offset + count > text.length) count = text.length - offset;
  dataChange = [offset, count];
  try {
    N.setTextContent(node, text.slice(0, offset) + data + text.slice(offset + count));
  } finally {
    dataChange = null;
  }
}
mix(CharacterData.prototype, {
  appendData(data) { replaceData(this, N.textContent(this).length, 0, dataArgument(data), 'appendData'); },
  insertData(offset, data) { replaceData(this, offset, 0, dataArgument(data), 'insertData'); },
  deleteData(offset, count) { replaceData(this, offset, count, '', 'deleteData'); },
  replaceData(offset, count, data) { replaceData(this, offset, count, dataArgument(data), 'replaceData'); },
  substringData(offset, count) {
    const text = N.textContent(this);
    offset >>>= 0;
    count >>>= 0;
    if (offset > text.length) throw domError('IndexSizeError', `Failed to execute 'substringData' on 'CharacterData': The offset ${offset} is greater than the node's length (${text.length}).`);
    return text.substr(offset, count);
  },
});
mix(Text.prototype, {
  splitText(offset) {
    const text = N.textContent(this);
    offset >>>= 0;
    if (offset > text.length) throw domError('IndexSizeError', "Failed to execute 'splitText' on 'Text': The offset is larger than the Text node's length.");
    const rest = N.create(3, text.slice(offset));
    const parent = N.parent(this);
    if (parent) {
      N.insert(parent, rest, N.next(this));
      const index = N.nodeIndex(this);
      eachLive(liveRanges, (r) => {
        if (r.sc === this && r.so > offset) { r.sc = rest; r.so -= offset; }
        if (r.ec === this && r.eo > offset) { r.ec = rest; r.eo -= offset; }
        if (r.sc === parent && r.so === index + 1) r.so++;
        if (r.ec === parent && r.eo === index + 1) r.eo++;
      });
    }
    replaceData(this, offset, text.length - offset, '', 'splitText');
    return rest;
  },
});

// ---- Ranges ----

// Where boundary point (a, ao) is against (b, bo): -1 before, 0 equal, 1 after (one tree).
function comparePoints(a, ao, b, bo) {
  if (a === b) return ao === bo ? 0 : ao < bo ? -1 : 1;
  const position = N.position(a, b);
  if (position & 2) return -comparePoints(b, bo, a, ao);  // b precedes a
  if (position & 16) {  // b is inside a
    let child = b;
    while (N.parent(child) !== a) child = N.parent(child);
    if (N.nodeIndex(child) < ao) return 1;
  }
  return -1;
}
const kMakeRange = Symbol('range');
const rangeStates = new WeakMap();
const rangeState = (range) => {
  const state = rangeStates.get(range);
  if (!state) throw new TypeError('Illegal invocation');
  return state;
};
class AbstractRange {
  constructor(token) { if (token !== kMakeRange) illegal(); }
  get startContainer() { return rangeState(this).sc; }
  get startOffset() { return rangeState(this).so; }
  get endContainer() { return rangeState(this).ec; }
  get endOffset() { return rangeState(this).eo; }
  get collapsed() { const r = rangeState(this); return r.sc === r.ec && r.so === r.eo; }
}
const checkBoundary = (node, offset, method) => {
  if (!(node instanceof Node)) throw new TypeError(`Failed to execute '${method}' on 'Range': parameter 1 is not of type 'Node'.`);
  offset = Number(offset) >>> 0;
  const length = nodeLength(node);
  if (offset > length) throw domError('IndexSizeError', `Failed to execute '${method}' on 'Range': The offset ${offset} is larger than the node's length (${length}).`);
  return offset;
};
const parentOrThrow = (node, method) => {
  if (!(node instanceof Node)) throw new TypeError(`Failed to execute '${method}' on 'Range': parameter 1 is not of type 'Node'.`);
  const parent = N.parent(node);
  if (!parent) throw domError('InvalidNodeTypeError', `Failed to execute '${method}' on 'Range': the given Node has no parent.`);
  return parent;
};
// A node is contained in a range when it lies wholly between its ends; partially contained when it
// holds one end but not the other.
const contains = (r, node) => {
  if (N.root(node) !== N.root(r.sc)) return false;
  return comparePoints(node, 0, r.sc, r.so) > 0 && comparePoints(node, nodeLength(node), r.ec, r.eo) < 0;
};
const partiallyContains = (r, node) => N.contains(node, r.sc) !== N.contains(node, r.ec);
function commonAncestor(r) {
  let at = r.sc;
  while (!N.contains(at, r.ec)) at = N.parent(at);
  return at;
}
// The first node at or after boundary (node, offset) in tree order.
function nodeAtBoundary(node, offset) {
  if (!isCharacterData(node)) { const child = childAt(node, offset); if (child) return child; }
  return following(node, null, true);
}
// The nodes a range holds whole, outermost only, in tree order.
function containedOutermost(r) {
  const found = [];
  for (let at = nodeAtBoundary(r.sc, r.so); at && comparePoints(at, 0, r.ec, r.eo) < 0;) {
    if (contains(r, at)) { found.push(at); at = following(at, null, true); } else at = following(at, null, false);
  }
  return found;
}
const shallowCopy = (node) => N.clone(node, false);
// extractContents (`extract`) and cloneContents, as the DOM's ranges do them, part by part.
function rangeContents(r, extract) {
  const fragment = N.create(11, '');
  if (r.sc === r.ec && r.so === r.eo) return fragment;
  const { sc, so, ec, eo } = r;
  if (sc === ec && isCharacterData(sc)) {
    const copy = shallowCopy(sc);
    N.setTextContent(copy, N.textContent(sc).substring(so, eo));
    N.insert(fragment, copy, null);
    if (extract) replaceData(sc, so, eo - so, '', 'extractContents');
    return fragment;
  }
  const common = commonAncestor(r);
  let firstPartial = null, lastPartial = null;
  const children = childArray(common);
  if (!N.contains(sc, ec)) firstPartial = children.find((c) => partiallyContains(r, c)) ?? null;
  if (!N.contains(ec, sc)) lastPartial = children.findLast((c) => partiallyContains(r, c)) ?? null;
  const whole = children.filter((c) => contains(r, c));
  let newNode = sc, newOffset = so;
  if (extract && !N.contains(sc, ec)) {
    let reference = sc;
    while (N.parent(reference) && !N.contains(N.parent(reference), ec)) reference = N.parent(reference);
    newNode = N.parent(reference);
    newOffset = N.nodeIndex(reference) + 1;
  }
  if (firstPartial && isCharacterData(firstPartial)) {
    const copy = shallowCopy(sc);
    N.setTextContent(copy, N.textContent(sc).substring(so));
    N.insert(fragment, copy, null);
    if (extract) replaceData(sc, so, nodeLength(sc) - so, '', 'extractContents');
  } else if (firstPartial) {
    const copy = shallowCopy(firstPartial);
    N.insert(fragment, copy, null);
    const inner = rangeContents({ sc, so, ec: firstPartial, eo: nodeLength(firstPartial) }, extract);
    N.insert(copy, inner, null);
  }
  for (const child of whole) N.insert(fragment, extract ? child : N.clone(child, true), null);
  if (lastPartial && isCharacterData(lastPartial)) {
    const copy = shallowCopy(ec);
    N.setTextContent(copy, N.textContent(ec).substring(0, eo));
    N.insert(fragment, copy, null);
    if (extract) replaceData(ec, 0, eo, '', 'extractContents');
  } else if (lastPartial) {
    const copy = shallowCopy(lastPartial);
    N.insert(fragment, copy, null);
    const inner = rangeContents({ sc: lastPartial, so: 0, ec, eo }, extract);
    N.insert(copy, inner, null);
  }
  if (extract) { r.sc = r.ec = newNode; r.so = r.eo = newOffset; }
  return fragment;
}
const insertAtStart = (range, node, method) => {
  if (!(node instanceof Node)) throw new TypeError(`Failed to execute '${method}' on 'Range': parameter 1 is not of type 'Node'.`);
  const r = rangeState(range);
  const type = N.type(r.sc);
  if (type === 8 || (type === 3 && !N.parent(r.sc)) || r.sc === node)
    throw domError('HierarchyRequestError', `Failed to execute '${method}' on 'Range': The node can not be inserted here.`);
  let reference = type === 3 ? r.sc : childAt(r.sc, r.so);
  const parent = reference ? N.parent(reference) : r.sc;
  if (N.contains(node, parent)) throw domError('HierarchyRequestError', `Failed to execute '${method}' on 'Range': The new child element contains the parent.`);
  if (type === 3) reference = r.sc.splitText(r.so);
  if (node === reference) reference = N.next(node);
  if (N.parent(node)) N.remove(node);
  let offset = reference ? N.nodeIndex(reference) : nodeLength(parent);
  offset += N.type(node) === 11 ? nodeLength(node) : 1;
  const collapsed = r.sc === r.ec && r.so === r.eo;
  insertOrThrow(parent, node, reference, method);
  if (collapsed) { r.ec = parent; r.eo = offset; }
};
class Range extends AbstractRange {
  constructor() {
    super(kMakeRange);
    const document = N.document();
    const state = { sc: document, so: 0, ec: document, eo: 0 };
    rangeStates.set(this, state);
    liveRanges.add(new WeakRef(state));
    watchLive();
  }
  get commonAncestorContainer() { return commonAncestor(rangeState(this)); }
  setStart(node, offset) {
    offset = checkBoundary(node, offset, 'setStart');
    const r = rangeState(this);
    if (N.root(node) !== N.root(r.ec) || comparePoints(node, offset, r.ec, r.eo) > 0) { r.ec = node; r.eo = offset; }
    r.sc = node; r.so = offset;
  }
  setEnd(node, offset) {
    offset = checkBoundary(node, offset, 'setEnd');
    const r = rangeState(this);
    if (N.root(node) !== N.root(r.sc) || comparePoints(node, offset, r.sc, r.so) < 0) { r.sc = node; r.so = offset; }
    r.ec = node; r.eo = offset;
  }
  setStartBefore(node) { const parent = parentOrThrow(node, 'setStartBefore'); this.setStart(parent, N.nodeIndex(node)); }
  setStartAfter(node) { const parent = parentOrThrow(node, 'setStartAfter'); this.setStart(parent, N.nodeIndex(node) + 1); }
  setEndBefore(node) { const parent = parentOrThrow(node, 'setEndBefore'); this.setEnd(parent, N.nodeIndex(node)); }
  setEndAfter(node) { const parent = parentOrThrow(node, 'setEndAfter'); this.setEnd(parent, N.nodeIndex(node) + 1); }
  collapse(toStart = false) {
    const r = rangeState(this);
    if (toStart) { r.ec = r.sc; r.eo = r.so; } else { r.sc = r.ec; r.so = r.eo; }
  }
  selectNode(node) {
    const parent = parentOrThrow(node, 'selectNode');
    const index = N.nodeIndex(node);
    const r = rangeState(this);
    r.sc = r.ec = parent; r.so = index; r.eo = index + 1;
  }
  selectNodeContents(node) {
    if (!(node instanceof Node)) throw new TypeError("Failed to execute 'selectNodeContents' on 'Range': parameter 1 is not of type 'Node'.");
    const r = rangeState(this);
    r.sc = r.ec = node; r.so = 0; r.eo = nodeLength(node);
  }
  compareBoundaryPoints(how, source) {
    if (!(source instanceof Range)) throw new TypeError("Failed to execute 'compareBoundaryPoints' on 'Range': parameter 2 is not of type 'Range'.");
    how = Number(how) & 0xFFFF;
    if (how > 3) throw domError('NotSupportedError', "Failed to execute 'compareBoundaryPoints' on 'Range': The comparison method provided must be one of 'START_TO_START', 'START_TO_END', 'END_TO_END', or 'END_TO_START'.");
    const r = rangeState(this), s = rangeState(source);
    if (N.root(r.sc) !== N.root(s.sc)) throw domError('WrongDocumentError', "Failed to execute 'compareBoundaryPoints' on 'Range': The source range is in a different document than this range.");
    const [a, ao] = how === 0 || how === 3 ? [r.sc, r.so] : [r.ec, r.eo];
    const [b, bo] = how === 0 || how === 1 ? [s.sc, s.so] : [s.ec, s.eo];
    return comparePoints(a, ao, b, bo);
  }
  comparePoint(node, offset) {
    const r = rangeState(this);
    if (!(node instanceof Node)) throw new TypeError("Failed to execute 'comparePoint' on 'Range': parameter 1 is not of type 'Node'.");
    if (N.root(node) !== N.root(r.sc)) throw domError('WrongDocumentError', "Failed to execute 'comparePoint' on 'Range': The node provided and the Range are not in the same tree.");
    offset = checkBoundary(node, offset, 'comparePoint');
    if (comparePoints(node, offset, r.sc, r.so) < 0) return -1;
    if (comparePoints(node, offset, r.ec, r.eo) > 0) return 1;
    return 0;
  }
  isPointInRange(node, offset) {
    const r = rangeState(this);
    if (!(node instanceof Node)) throw new TypeError("Failed to execute 'isPointInRange' on 'Range': parameter 1 is not of type 'Node'.");
    if (N.root(node) !== N.root(r.sc)) return false;
    offset = checkBoundary(node, offset, 'isPointInRange');
    return comparePoints(node, offset, r.sc, r.so) >= 0 && comparePoints(node, offset, r.ec, r.eo) <= 0;
  }
  intersectsNode(node) {
    const r = rangeState(this);
    if (!(node instanceof Node)) throw new TypeError("Failed to execute 'intersectsNode' on 'Range': parameter 1 is not of type 'Node'.");
    if (N.root(node) !== N.root(r.sc)) return false;
    const parent = N.parent(node);
    if (!parent) return true;
    const index = N.nodeIndex(node);
    return comparePoints(parent, index, r.ec, r.eo) < 0 && comparePoints(parent, index + 1, r.sc, r.so) > 0;
  }
  cloneRange() {
    const copy = new Range();
    Object.assign(rangeState(copy), rangeState(this));
    return copy;
  }
  detach() {}
  cloneContents() { return rangeContents(rangeState(this), false); }
  extractContents() { return rangeContents(rangeState(this), true); }
  deleteContents() {
    const r = rangeState(this);
    if (r.sc === r.ec && r.so === r.eo) return;
    const { sc, so, ec, eo } = r;
    if (sc === ec && isCharacterData(sc)) return void replaceData(sc, so, eo - so, '', 'deleteContents');
    const doomed = containedOutermost(r);
    let newNode = sc, newOffset = so;
    if (!N.contains(sc, ec)) {
      let reference = sc;
      while (N.parent(reference) && !N.contains(N.parent(reference), ec)) reference = N.parent(reference);
      newNode = N.parent(reference);
      newOffset = N.nodeIndex(reference) + 1;
    }
    if (isCharacterData(sc)) replaceData(sc, so, nodeLength(sc) - so, '', 'deleteContents');
    for (const node of doomed) if (N.parent(node)) N.remove(node);
    if (isCharacterData(ec)) replaceData(ec, 0, eo, '', 'deleteContents');
    r.sc = r.ec = newNode;
    r.so = r.eo = newOffset;
  }
  insertNode(node) { insertAtStart(this, node, 'insertNode'); }
  surroundContents(parent) {
    if (!(parent instanceof Node)) throw new TypeError("Failed to execute 'surroundContents' on 'Range': parameter 1 is not of type 'Node'.");
    const r = rangeState(this);
    const partial = (from, other) => {
      for (let at = from; at && !N.contains(at, other); at = N.parent(at)) if (N.type(at) !== 3) return true;
      return false;
    };
    if (partial(r.sc, r.ec) || partial(r.ec, r.sc))
      throw domError('InvalidStateError', "Failed to execute 'surroundContents' on 'Range': The Range has partially selected a non-Text node.");
    const type = N.type(parent);
    if (type === 9 || type === 11) throw domError('InvalidNodeTypeError', "Failed to execute 'surroundContents' on 'Range': The node provided is of a type that may not be used to surround the range.");
    const fragment = this.extractContents();
    if (N.first(parent)) N.setTextContent(parent, '');
    this.insertNode(parent);
    insertOrThrow(parent, fragment, null, 'surroundContents');
    this.selectNode(parent);
  }
  createContextualFragment(markup) {
    const r = rangeState(this);
    let context = N.type(r.sc) === 1 ? r.sc : N.parent(r.sc);
    if (!context || N.type(context) !== 1 || N.name(context) === 'html') context = null;
    const holder = N.create(1, context ? N.name(context) : 'body');
    markupOrThrow(N.setInnerHTML(holder, String(markup)), 'createContextualFragment');
    const fragment = N.create(11, '');
    while (N.first(holder)) N.insert(fragment, N.first(holder), null);
    return fragment;
  }
  // The rectangles of the laid-out text between its ends (a line's words as one), in the viewport.
  getClientRects() {
    const r = rangeState(this);
    const rects = N.rangeRects(r.sc, r.so, r.ec, r.eo) || [];
    const out = [];
    for (let i = 0; i + 3 < rects.length; i += 4) out.push(new DOMRect(rects[i], rects[i + 1], rects[i + 2], rects[i + 3]));
    return out;
  }
  getBoundingClientRect() {
    const r = rangeState(this);
    const rects = N.rangeRects(r.sc, r.so, r.ec, r.eo) || [];
    if (rects.length < 4) return zeroRect();
    let left = rects[0], top = rects[1], right = rects[0] + rects[2], bottom = rects[1] + rects[3];
    for (let i = 4; i + 3 < rects.length; i += 4) {
      left = Math.min(left, rects[i]);
      top = Math.min(top, rects[i + 1]);
      right = Math.max(right, rects[i] + rects[i + 2]);
      bottom = Math.max(bottom, rects[i + 1] + rects[i + 3]);
    }
    return new DOMRect(left, top, right - left, bottom - top);
  }
  toString() {
    const r = rangeState(this);
    if (r.sc === r.ec && N.type(r.sc) === 3) return N.textContent(r.sc).substring(r.so, r.eo);
    let text = N.type(r.sc) === 3 ? N.textContent(r.sc).substring(r.so) : '';
    for (let at = nodeAtBoundary(r.sc, r.so); at && comparePoints(at, 0, r.ec, r.eo) < 0; at = following(at, null, false)) {
      if (N.type(at) === 3 && at !== r.sc && at !== r.ec) text += N.textContent(at);
    }
    if (N.type(r.ec) === 3 && r.ec !== r.sc) text += N.textContent(r.ec).substring(0, r.eo);
    return text;
  }
}
const rangeConstants = { START_TO_START: 0, START_TO_END: 1, END_TO_END: 2, END_TO_START: 3 };
for (const [name, value] of Object.entries(rangeConstants)) {
  Object.defineProperty(Range, name, { value, enumerable: true });
  Object.defineProperty(Range.prototype, name, { value, enumerable: true });
}
class StaticRange extends AbstractRange {
  constructor(init) {
    super(kMakeRange);
    if (init == null || typeof init !== 'object') throw new TypeError("Failed to construct 'StaticRange': parameter 1 is not of type 'StaticRangeInit'.");
    for (const key of ['startContainer', 'endContainer']) {
      if (!(init[key] instanceof Node)) throw new TypeError(`Failed to construct 'StaticRange': Failed to read the '${key}' property from 'StaticRangeInit': Required member is undefined.`);
    }
    for (const key of ['startContainer', 'endContainer']) {
      if (N.type(init[key]) === 10) throw domError('InvalidNodeTypeError', "Failed to construct 'StaticRange': A node of type DocumentType may not bound a range.");
    }
    rangeStates.set(this, { sc: init.startContainer, so: Number(init.startOffset) >>> 0, ec: init.endContainer, eo: Number(init.endOffset) >>> 0 });
  }
}
Object.defineProperty(Document.prototype, 'createRange', {
  value: function createRange() {
    const range = new Range();
    const r = rangeState(range);
    r.sc = r.ec = this;
    return range;
  },
  writable: true, configurable: true,
});

// ---- Tree walks ----

const NodeFilter = Object.freeze({
  FILTER_ACCEPT: 1, FILTER_REJECT: 2, FILTER_SKIP: 3,
  SHOW_ALL: 0xFFFFFFFF, SHOW_ELEMENT: 0x1, SHOW_ATTRIBUTE: 0x2, SHOW_TEXT: 0x4, SHOW_CDATA_SECTION: 0x8,
  SHOW_ENTITY_REFERENCE: 0x10, SHOW_ENTITY: 0x20, SHOW_PROCESSING_INSTRUCTION: 0x40, SHOW_COMMENT: 0x80,
  SHOW_DOCUMENT: 0x100, SHOW_DOCUMENT_TYPE: 0x200, SHOW_DOCUMENT_FRAGMENT: 0x400, SHOW_NOTATION: 0x800,
});
const kAccept = 1, kReject = 2, kSkip = 3;
// Whether a walker or iterator shows `node`: its whatToShow, then its filter (a function, or an
// object's acceptNode). A filter that walks the same traverser again throws.
function filterNode(state, node, Kind) {
  if (state.active) throw domError('InvalidStateError', `Failed to execute on '${Kind}': The filter is already running.`);
  if (!(state.whatToShow & (1 << (N.type(node) - 1)))) return kSkip;
  const filter = state.filter;
  if (filter === null) return kAccept;
  state.active = true;
  try {
    let result;
    if (typeof filter === 'function') {
      result = filter.call(undefined, node);
    } else {
      const accept = filter.acceptNode;
      if (typeof accept !== 'function') throw new TypeError(`Failed to execute on '${Kind}': The provided callback is not a function.`);
      result = accept.call(filter, node);
    }
    return Number(result) & 0xFFFF;
  } finally {
    state.active = false;
  }
}
const traverserArguments = (root, whatToShow, filter, method) => {
  if (!(root instanceof Node)) throw new TypeError(`Failed to execute '${method}' on 'Document': parameter 1 is not of type 'Node'.`);
  if (filter !== null && filter !== undefined && typeof filter !== 'function' && typeof filter !== 'object')
    throw new TypeError(`Failed to execute '${method}' on 'Document': parameter 3 is not of type 'NodeFilter'.`);
  return { root, whatToShow: whatToShow === undefined ? 0xFFFFFFFF : Number(whatToShow) >>> 0, filter: filter ?? null, active: false };
};
const walkerStates = new WeakMap();
const walkerState = (walker) => { const state = walkerStates.get(walker); if (!state) throw new TypeError('Illegal invocation'); return state; };
const walkerFilter = (state, node) => filterNode(state, node, 'TreeWalker');
class TreeWalker {
  constructor(token, state) { if (token !== kMakeRange) illegal(); walkerStates.set(this, state); }
  get root() { return walkerState(this).root; }
  get whatToShow() { return walkerState(this).whatToShow; }
  get filter() { return walkerState(this).filter; }
  get currentNode() { return walkerState(this).current; }
  set currentNode(node) {
    if (!(node instanceof Node)) throw new TypeError("Failed to set the 'currentNode' property on 'TreeWalker': The provided value is not of type 'Node'.");
    walkerState(this).current = node;
  }
  parentNode() {
    const s = walkerState(this);
    for (let node = s.current; node && node !== s.root;) {
      node = N.parent(node);
      if (node && walkerFilter(s, node) === kAccept) return (s.current = node);
    }
    return null;
  }
  firstChild() { return walkChildren(walkerState(this), true); }
  lastChild() { return walkChildren(walkerState(this), false); }
  previousSibling() { return walkSiblings(walkerState(this), false); }
  nextSibling() { return walkSiblings(walkerState(this), true); }
  previousNode() {
    const s = walkerState(this);
    let node = s.current;
    while (node !== s.root) {
      let sibling = N.prev(node);
      while (sibling) {
        node = sibling;
        let result = walkerFilter(s, node);
        while (result !== kReject && N.first(node)) {
          node = N.last(node);
          result = walkerFilter(s, node);
        }
        if (result === kAccept) return (s.current = node);
        sibling = N.prev(node);
      }
      const parent = N.parent(node);
      if (node === s.root || !parent) return null;
      node = parent;
      if (walkerFilter(s, node) === kAccept) return (s.current = node);
    }
    return null;
  }
  nextNode() {
    const s = walkerState(this);
    let node = s.current, result = kAccept;
    for (;;) {
      while (result !== kReject && N.first(node)) {
        node = N.first(node);
        result = walkerFilter(s, node);
        if (result === kAccept) return (s.current = node);
      }
      let sibling = null;
      for (let at = node; at; at = N.parent(at)) {
        if (at === s.root) return null;
        sibling = N.next(at);
        if (sibling) break;
      }
      // (A current node outside the root has nothing after it.)
      if (!sibling) return null;
      node = sibling;
      result = walkerFilter(s, node);
      if (result === kAccept) return (s.current = node);
    }
  }
}
function walkChildren(s, first) {
  let node = first ? N.first(s.current) : N.last(s.current);
  while (node) {
    const result = walkerFilter(s, node);
    if (result === kAccept) return (s.current = node);
    if (result === kSkip) {
      const child = first ? N.first(node) : N.last(node);
      if (child) { node = child; continue; }
    }
    for (;;) {
      const sibling = first ? N.next(node) : N.prev(node);
      if (sibling) { node = sibling; break; }
      const parent = N.parent(node);
      if (!parent || parent === s.root || parent === s.current) return null;
      node = parent;
    }
  }
  return null;
}
function walkSiblings(s, next) {
  let node = s.current;
  if (node === s.root) return null;
  for (;;) {
    let sibling = next ? N.next(node) : N.prev(node);
    while (sibling) {
      node = sibling;
      const result = walkerFilter(s, node);
      if (result === kAccept) return (s.current = node);
      sibling = next ? N.first(node) : N.last(node);
      if (result === kReject || !sibling) sibling = next ? N.next(node) : N.prev(node);
    }
    node = N.parent(node);
    if (!node || node === s.root) return null;
    if (walkerFilter(s, node) === kAccept) return null;
  }
}
const iteratorStates = new WeakMap();
const iteratorState = (iterator) => { const state = iteratorStates.get(iterator); if (!state) throw new TypeError('Illegal invocation'); return state; };
function iterate(s, next) {
  let node = s.reference, before = s.before;
  for (;;) {
    if (next) {
      if (!before) { node = following(node, s.root, false); if (!node) return null; } else before = false;
    } else if (before) {
      node = preceding(node, s.root);
      if (!node) return null;
    } else {
      before = true;
    }
    if (filterNode(s, node, 'NodeIterator') === kAccept) break;
  }
  s.reference = node;
  s.before = before;
  return node;
}
class NodeIterator {
  constructor(token, state) { if (token !== kMakeRange) illegal(); iteratorStates.set(this, state); }
  get root() { return iteratorState(this).root; }
  get referenceNode() { return iteratorState(this).reference; }
  get pointerBeforeReferenceNode() { return iteratorState(this).before; }
  get whatToShow() { return iteratorState(this).whatToShow; }
  get filter() { return iteratorState(this).filter; }
  nextNode() { return iterate(iteratorState(this), true); }
  previousNode() { return iterate(iteratorState(this), false); }
  detach() {}
}
mix(Document.prototype, {
  createTreeWalker(root, whatToShow, filter) {
    const state = traverserArguments(root, whatToShow, filter, 'createTreeWalker');
    state.current = root;
    return new TreeWalker(kMakeRange, state);
  },
  createNodeIterator(root, whatToShow, filter) {
    const state = traverserArguments(root, whatToShow, filter, 'createNodeIterator');
    state.reference = root;
    state.before = true;
    liveIterators.add(new WeakRef(state));
    watchLive();
    return new NodeIterator(kMakeRange, state);
  },
});
for (const name of ['createRange', 'createTreeWalker', 'createNodeIterator']) {
  Object.defineProperty(Document.prototype, name, { enumerable: false });
}

// ---- The window's name: its frame's, kept while the frame shows other documents ----

function installDocuments() {
  defineGetter(global, 'name', () => N.frameName(), (value) => N.setFrameName(String(value)));
}

const documentGlobals = {
  DOMParser, XMLSerializer, XMLDocument, DOMImplementation, AbstractRange, Range, StaticRange, NodeFilter,
  TreeWalker, NodeIterator,
};
