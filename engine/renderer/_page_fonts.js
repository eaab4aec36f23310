// ---- Fonts: FontFace and the document's FontFaceSet ----
// A FontFace's source is a url() list (loaded through the page's fetch, so the session's hooks and
// the page's policy apply, as a CORS request), local() names (the system's faces, which need no
// loading here) or the bytes themselves; FreeType and HarfBuzz must read what came as a face.
// document.fonts holds the faces the page added and those of the document's @font-face rules
// (loaded when load() or a face's own load() asks; there is no layout to ask for them). A loaded
// face in the set is the canvas's for its family, weight and style (canvas_text.h, by the
// document's scope).

let fontScope = 0;
// This world's document's scope for the faces it loads (the canvas's text asks for it).
function documentFontScope() {
  if (!fontScope) fontScope = N.fontScope();
  return fontScope;
}

const fontsPart = lazyPart(() => {
const kFontDescriptorNames = ['style', 'weight', 'stretch', 'unicodeRange', 'featureSettings', 'variationSettings',
  'display', 'ascentOverride', 'descentOverride', 'lineGapOverride'];
const kFontDescriptorDefaults = { style: 'normal', weight: 'normal', stretch: 'normal', unicodeRange: 'U+0-10FFFF',
  featureSettings: 'normal', variationSettings: 'normal', display: 'auto', ascentOverride: 'normal',
  descentOverride: 'normal', lineGapOverride: 'normal' };
// A descriptor's value as kept; null for one that does not read.
function fontDescriptor(name, value) {
  const text = String(value).trim();
  const lower = text.toLowerCase();
  switch (name) {
    case 'style': return /^(normal|italic|oblique(\s+-?[\d.]+deg(\s+-?[\d.]+deg)?)?)$/.test(lower) ? lower : null;
    case 'weight': {
      if (lower === 'normal' || lower === 'bold') return lower;
      const parts = lower.split(/\s+/);
      return parts.length <= 2 && parts.every((p) => /^[\d.]+$/.test(p) && Number(p) >= 1 && Number(p) <= 1000) ? parts.join(' ') : null;
    }
    case 'stretch':
      return /^(normal|(ultra-|extra-|semi-)?(condensed|expanded)|[\d.]+%(\s+[\d.]+%)?)$/.test(lower) ? lower : null;
    case 'display': return /^(auto|block|swap|fallback|optional)$/.test(lower) ? lower : null;
    case 'unicodeRange':
      return text.split(',').every((p) => /^\s*u\+[0-9a-f?]{1,6}(-[0-9a-f]{1,6})?\s*$/i.test(p)) ? text.split(',').map((p) => p.trim().toUpperCase()).join(', ') : null;
    case 'ascentOverride': case 'descentOverride': case 'lineGapOverride':
      return lower === 'normal' || /^[\d.]+%$/.test(lower) ? lower : null;
    default: return N.cssValue(text) === null ? null : text;
  }
}
// The weight and slant a face is kept at for the canvas.
const faceWeight = (weight) => (weight === 'bold' ? 700 : weight === 'normal' ? 400 : Number(weight.split(' ')[0]) || 400);
const faceItalic = (style) => style !== 'normal';
// A src list: [{url, format} | {local}]; null when it does not read.
function fontSources(text, base) {
  const sources = [];
  for (const part of cssSplit(String(text), true)) {
    const p = part.trim();
    let m = /^url\(\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|([^"')\s]*))\s*\)(?:\s+format\(\s*["']?([^"')]*)["']?\s*\))?(?:\s+tech\([^)]*\))?$/i.exec(p);
    if (m) {
      let url;
      try { url = new URL(m[1] ?? m[2] ?? m[3], base).href; } catch { return null; }
      sources.push({ url, format: (m[4] || '').toLowerCase() });
      continue;
    }
    m = /^local\(\s*(?:"([^"]*)"|'([^']*)'|([^)]*?))\s*\)$/i.exec(p);
    if (m) { sources.push({ local: (m[1] ?? m[2] ?? m[3]).trim() }); continue; }
    return null;
  }
  return sources.length ? sources : null;
}
const kFontFormats = new Set(['', 'truetype', 'opentype', 'woff', 'woff2', 'collection', 'embedded-opentype', 'svg']);
const kMaxFontBytes = 32 * 1024 * 1024;

const fontFaceState = new WeakMap();
class FontFace {
  constructor(family, source, descriptors = {}) {
    if (arguments.length < 2) throw new TypeError(`Failed to construct 'FontFace': 2 arguments required, but only ${arguments.length} present.`);
    const s = { family: String(family), status: 'unloaded', sets: new Set(), rule: null, bytes: null, sources: null, error: null };
    s.loaded = new Promise((resolve, reject) => { s.resolve = resolve; s.reject = reject; });
    s.loaded.catch(() => {});
    fontFaceState.set(this, s);
    let bad = false;
    for (const name of kFontDescriptorNames) {
      const given = descriptors && descriptors[name] !== undefined ? descriptors[name] : kFontDescriptorDefaults[name];
      const value = fontDescriptor(name, given);
      if (value === null) bad = true;
      s[name] = value ?? kFontDescriptorDefaults[name];
    }
    if (s.family.trim() === '') bad = true;
    if (typeof source === 'string' || !(source instanceof ArrayBuffer || ArrayBuffer.isView(source))) {
      s.sources = fontSources(String(source), N.url());
      if (!s.sources) bad = true;
    } else {
      const view = source instanceof ArrayBuffer ? new Uint8Array(source) : new Uint8Array(source.buffer, source.byteOffset, source.byteLength);
      s.bytes = view.slice();
    }
    if (bad) {
      failFace(this, domError('SyntaxError', "Failed to construct 'FontFace': The source provided cannot be parsed as a font source or a descriptor is invalid."));
      return;
    }
    // The bytes given are a face, or not, at once (the promise settles in a task of its own).
    if (s.bytes) {
      s.status = 'loading';
      queueMicrotask(() => settleBytes(this, s.bytes, 'SyntaxError'));
    }
  }
  get family() { return fontFaceState.get(this).family; }
  set family(value) { fontFaceState.get(this).family = String(value); fontSetsChanged(this); }
  get status() { return fontFaceState.get(this).status; }
  get loaded() { return fontFaceState.get(this).loaded; }
  load() {
    const s = fontFaceState.get(this);
    if (s.status !== 'unloaded') return s.loaded;
    s.status = 'loading';
    for (const set of s.sets) setLoading(set, this);
    loadSources(this, s.sources.slice());
    return s.loaded;
  }
}
for (const name of kFontDescriptorNames) {
  Object.defineProperty(FontFace.prototype, name, {
    get() { return fontFaceState.get(this)[name]; },
    set(value) {
      const v = fontDescriptor(name, value);
      if (v === null) throw domError('SyntaxError', `Failed to set the '${name}' property on 'FontFace': Failed to set '${String(value)}' as a property value.`);
      fontFaceState.get(this)[name] = v;
      fontSetsChanged(this);
    },
    configurable: true, enumerable: true,
  });
}
// The first source that gives a face: local() ones are the system's (kept as no bytes), url()
// ones loaded in turn; none gives NetworkError.
async function loadSources(face, sources) {
  for (const source of sources) {
    if (source.local !== undefined) continue;
    if (!kFontFormats.has(source.format)) continue;
    let bytes;
    try {
      const response = await fetch(source.url);
      if (!response.ok) continue;
      bytes = new Uint8Array(await response.arrayBuffer());
    } catch { continue; }
    if (bytes.byteLength > kMaxFontBytes || !N.fontCheck(bytes)) continue;
    settleBytes(face, bytes, 'NetworkError');
    return;
  }
  failFace(face, domError('NetworkError', 'A network error occurred.'));
}
function settleBytes(face, bytes, errorName) {
  const s = fontFaceState.get(face);
  if (s.status === 'error' || s.status === 'loaded') return;
  if (!N.fontCheck(bytes)) {
    failFace(face, domError(errorName, errorName === 'SyntaxError' ? "Failed to load the font: the data is not a font." : 'A network error occurred.'));
    return;
  }
  s.bytes = bytes;
  s.status = 'loaded';
  for (const set of s.sets) registerFace(set, face);
  s.resolve(face);
  for (const set of [...s.sets]) setSettled(set, face);
}
function failFace(face, error) {
  const s = fontFaceState.get(face);
  s.status = 'error';
  s.error = error;
  s.reject(error);
  for (const set of [...s.sets]) setSettled(set, face);
}
// A face's family, weight or style changed: the sets it is in keep it for the canvas under the new ones.
function fontSetsChanged(face) {
  const s = fontFaceState.get(face);
  for (const set of s.sets) { unregisterFace(set, face); registerFace(set, face); }
}

const FontFaceSetLoadEvent = eventClass('FontFaceSetLoadEvent', Event, { fontfaces: [] });
const fontSetState = new WeakMap();
function registerFace(set, face) {
  const f = fontFaceState.get(face);
  if (f.status !== 'loaded' || !f.bytes) return;
  const registered = fontSetState.get(set).registered;
  const key = [f.family, faceWeight(f.weight), faceItalic(f.style)];
  if (N.fontAdd(documentFontScope(), ...key, f.bytes)) registered.set(face, key);
}
function unregisterFace(set, face) {
  const registered = fontSetState.get(set).registered;
  const key = registered.get(face);
  if (!key) return;
  registered.delete(face);
  N.fontRemove(documentFontScope(), ...key);
}
// Loading starts for a face of the set: loading fires when the set had none loading.
function setLoading(set, face) {
  const s = fontSetState.get(set);
  s.loading.add(face);
  if (s.loading.size === 1 && !s.pendingEvent) {
    s.ready = new Promise((resolve) => { s.resolveReady = resolve; });
    s.pendingEvent = true;
    queueMicrotask(() => { s.pendingEvent = false; fire(set, 'loading', FontFaceSetLoadEvent, { fontfaces: [] }, true); });
  }
}
// A face of the set finished: once none loads, loadingdone (and loadingerror for the failed) and ready.
function setSettled(set, face) {
  const s = fontSetState.get(set);
  if (!s.loading.delete(face)) return;
  (fontFaceState.get(face).status === 'loaded' ? s.done : s.failed).push(face);
  if (s.loading.size) return;
  const done = s.done.splice(0), failed = s.failed.splice(0);
  setTimeout(() => {
    if (s.loading.size) return;
    fire(set, 'loadingdone', FontFaceSetLoadEvent, { fontfaces: done }, true);
    if (failed.length) fire(set, 'loadingerror', FontFaceSetLoadEvent, { fontfaces: failed }, true);
    s.resolveReady?.(set);
  }, 0);
}
class FontFaceSet extends EventTarget {
  constructor() { super(); illegal(); }
  get size() { return setFaces(this).length; }
  get status() { setFaces(this); return fontSetState.get(this).loading.size ? 'loading' : 'loaded'; }
  get ready() { setFaces(this); return fontSetState.get(this).ready; }
  add(face) {
    if (!(face instanceof FontFace)) throw new TypeError("Failed to execute 'add' on 'FontFaceSet': parameter 1 is not of type 'FontFace'.");
    const f = fontFaceState.get(face);
    if (f.rule) throw domError('InvalidModificationError', "Failed to execute 'add' on 'FontFaceSet': Cannot add a CSS-connected FontFace.");
    const s = fontSetState.get(this);
    if (s.added.includes(face)) return this;
    s.added.push(face);
    f.sets.add(this);
    if (f.status === 'loading') setLoading(this, face);
    registerFace(this, face);
    return this;
  }
  delete(face) {
    const s = fontSetState.get(this);
    const at = s.added.indexOf(face);
    if (at < 0) return false;
    s.added.splice(at, 1);
    fontFaceState.get(face).sets.delete(this);
    unregisterFace(this, face);
    if (s.loading.has(face)) { s.loading.delete(face); if (!s.loading.size) s.resolveReady?.(this); }
    return true;
  }
  has(face) { return setFaces(this).includes(face); }
  clear() { for (const face of [...fontSetState.get(this).added]) this.delete(face); }
  forEach(callback, thisArg) {
    if (typeof callback !== 'function') throw new TypeError("Failed to execute 'forEach' on 'FontFaceSet': The callback provided as parameter 1 is not a function.");
    for (const face of setFaces(this)) callback.call(thisArg, face, face, this);
  }
  *values() { yield* setFaces(this); }
  *keys() { yield* setFaces(this); }
  *entries() { for (const face of setFaces(this)) yield [face, face]; }
  [Symbol.iterator]() { return this.values(); }
  // Whether every face of the set that the font names (by family) is loaded; SyntaxError for a
  // font that does not read.
  check(font, text = ' ') {
    const matching = matchingFaces(this, font, 'check');
    return matching.every((face) => fontFaceState.get(face).status === 'loaded');
  }
  load(font, text = ' ') {
    let matching;
    try { matching = matchingFaces(this, font, 'load'); } catch (error) { return Promise.reject(error); }
    return Promise.all(matching.map((face) => face.load()));
  }
}
defineHandlers(FontFaceSet.prototype, ['loading', 'loadingdone', 'loadingerror']);
// The faces of the set a font shorthand names: of its families, those of the nearest style.
function matchingFaces(set, font, method) {
  const longhands = kShorthands.font(String(font));
  if (!longhands) throw domError('SyntaxError', `Failed to execute '${method}' on 'FontFaceSet': Could not resolve '${String(font)}' as a font.`);
  const get = (name) => longhands.find(([n]) => n === name)[1];
  const families = cssSplit(get('font-family'), true).map((f) => f.trim().replace(/^["']|["']$/g, '').toLowerCase());
  const italic = get('font-style').toLowerCase() !== 'normal';
  const weight = faceWeight(computedValue('font-weight', get('font-weight'), new Map(), null));
  const faces = setFaces(set);
  const out = [];
  for (const family of families) {
    const ofFamily = faces.filter((face) => fontFaceState.get(face).family.toLowerCase() === family);
    if (!ofFamily.length) continue;
    const cost = (face) => (faceItalic(fontFaceState.get(face).style) === italic ? 0 : 10000) + Math.abs(faceWeight(fontFaceState.get(face).weight) - weight);
    const best = Math.min(...ofFamily.map(cost));
    out.push(...ofFamily.filter((face) => cost(face) === best));
  }
  return out;
}
// The set's faces: those of the document's @font-face rules (in sheet order), then those added.
function setFaces(set) {
  const s = fontSetState.get(set);
  refreshCascade();
  const key = cascadeKey;
  if (s.cssKey !== key) {
    s.cssKey = key;
    const document = N.document();
    const rules = [];
    const walk = (list, base) => {
      for (const data of list) {
        if (data.k === 'font-face') rules.push([data, base]);
        else if ((data.k === 'media' && mediaMatches(data.p)) || (data.k === 'supports' && supportsCondition(data.p)) || data.k === 'layer') walk(data.r, base);
      }
    };
    const sheetRules = (sheet) => {
      const st = sheetState.get(sheet);
      if (st.disabled) return;
      for (const rule of st.rules) {
        const r = ruleState.get(rule);
        if (r.data.k === 'import') { if (r.imported) sheetRules(r.imported); continue; }
        walk([r.data], baseOf(sheet));
      }
    };
    if (document) for (const sheet of treeSheets(document, true)) sheetRules(sheet);
    const kept = new Map();
    for (const [data, base] of rules) {
      let face = s.css.get(data);
      if (!face) face = cssFontFace(set, data, base);
      if (face) kept.set(data, face);
    }
    for (const [data, face] of s.css) if (!kept.has(data)) { fontFaceState.get(face).sets.delete(set); unregisterFace(set, face); }
    s.css = kept;
  }
  return [...s.css.values(), ...s.added];
}
// The descriptors' names in @font-face.
const kCssFontDescriptors = { style: 'font-style', weight: 'font-weight', stretch: 'font-stretch', unicodeRange: 'unicode-range',
  featureSettings: 'font-feature-settings', variationSettings: 'font-variation-settings', display: 'font-display',
  ascentOverride: 'ascent-override', descentOverride: 'descent-override', lineGapOverride: 'line-gap-override' };
// A face of an @font-face rule: its family and src are needed.
function cssFontFace(set, data, base) {
  const get = (name) => data.d.find(([n]) => n === name)?.[1];
  const family = get('font-family'), src = get('src');
  if (!family || !src) return null;
  const descriptors = {};
  for (const name of kFontDescriptorNames) {
    const value = get(kCssFontDescriptors[name]);
    if (value !== undefined && fontDescriptor(name, value) !== null) descriptors[name] = value;
  }
  const face = new FontFace(family.replace(/^["']|["']$/g, ''), src, descriptors);
  const f = fontFaceState.get(face);
  if (f.status === 'error') return null;
  f.sources = fontSources(src, base);
  f.rule = data;
  f.sets.add(set);
  return face;
}

const fontSets = new WeakMap();
function fontsOf(document) {
  let set = fontSets.get(document);
  if (!set) {
    set = Reflect.construct(EventTarget, [], FontFaceSet);
    fontSetState.set(set, { added: [], css: new Map(), cssKey: '', loading: new Set(), done: [], failed: [],
      ready: Promise.resolve(null), registered: new Map() });
    fontSetState.get(set).ready = Promise.resolve(set);
    fontSets.set(document, set);
  }
  return set;
}

return { fontGlobals: { FontFace, FontFaceSet, FontFaceSetLoadEvent }, fontsOf };
});
const fontGlobals = lazyGlobals(fontsPart, 'fontGlobals', ['FontFace', 'FontFaceSet', 'FontFaceSetLoadEvent']);
function installFonts() {
  defineGetter(Document.prototype, 'fonts', function () { return this === N.document() ? fontsPart().fontsOf(this) : null; });
}
