// ---- Style sheets and computed style ----
// Sheets from <style> and <link rel="stylesheet"> (loaded through the page's fetch, so the
// session's hooks and policy apply), constructed sheets adopted by documents and shadow roots,
// and the sheets the embedder and extensions insert, read by the engine's CSS reader (natives
// cssSheet, cssRule, cssDeclarations, cssValue). The cascade: origin and importance, shadow-tree
// context, layers, specificity and order, the style attribute; then custom properties with
// var(), inheritance, the initial values of the properties below and a few computed forms (px
// lengths, rgb() colours, numeric font weights), and the values of pseudo-elements. @keyframes are
// kept in the object model (nothing runs an animation). No layout: values that would need one (auto
// widths, percentages) stay as specified. Worked out per element, kept until a tree or a sheet
// changes (selectors of states other than the tree's are worked out again each time).

// The properties computed: [name, inherited, initial].
const kCssProperties = [
  ['color', 1, 'rgb(0, 0, 0)'], ['font-family', 1, 'sans-serif'], ['font-size', 1, '16px'], ['font-style', 1, 'normal'],
  ['font-weight', 1, '400'], ['font-variant', 1, 'normal'], ['line-height', 1, 'normal'], ['letter-spacing', 1, 'normal'],
  ['word-spacing', 1, '0px'], ['text-align', 1, 'start'], ['text-indent', 1, '0px'], ['text-transform', 1, 'none'],
  ['white-space', 1, 'normal'], ['visibility', 1, 'visible'], ['cursor', 1, 'auto'], ['direction', 1, 'ltr'],
  ['list-style-type', 1, 'disc'], ['list-style-position', 1, 'outside'], ['list-style-image', 1, 'none'],
  ['quotes', 1, 'auto'], ['text-shadow', 1, 'none'], ['border-collapse', 1, 'separate'], ['border-spacing', 1, '0px 0px'],
  ['empty-cells', 1, 'show'], ['caption-side', 1, 'top'], ['tab-size', 1, '8'], ['word-break', 1, 'normal'],
  ['overflow-wrap', 1, 'normal'], ['writing-mode', 1, 'horizontal-tb'], ['pointer-events', 1, 'auto'],
  ['color-scheme', 1, 'normal'], ['caret-color', 1, 'auto'], ['accent-color', 1, 'auto'], ['user-select', 0, 'auto'],
  ['display', 0, 'inline'], ['position', 0, 'static'], ['top', 0, 'auto'], ['right', 0, 'auto'], ['bottom', 0, 'auto'],
  ['left', 0, 'auto'], ['float', 0, 'none'], ['clear', 0, 'none'], ['z-index', 0, 'auto'], ['width', 0, 'auto'],
  ['height', 0, 'auto'], ['min-width', 0, 'auto'], ['min-height', 0, 'auto'], ['max-width', 0, 'none'], ['max-height', 0, 'none'],
  ['margin-top', 0, '0px'], ['margin-right', 0, '0px'], ['margin-bottom', 0, '0px'], ['margin-left', 0, '0px'],
  ['padding-top', 0, '0px'], ['padding-right', 0, '0px'], ['padding-bottom', 0, '0px'], ['padding-left', 0, '0px'],
  ['border-top-width', 0, 'medium'], ['border-right-width', 0, 'medium'], ['border-bottom-width', 0, 'medium'], ['border-left-width', 0, 'medium'],
  ['border-top-style', 0, 'none'], ['border-right-style', 0, 'none'], ['border-bottom-style', 0, 'none'], ['border-left-style', 0, 'none'],
  ['border-top-color', 0, 'currentcolor'], ['border-right-color', 0, 'currentcolor'], ['border-bottom-color', 0, 'currentcolor'],
  ['border-left-color', 0, 'currentcolor'], ['border-top-left-radius', 0, '0px'], ['border-top-right-radius', 0, '0px'],
  ['border-bottom-right-radius', 0, '0px'], ['border-bottom-left-radius', 0, '0px'],
  ['background-color', 0, 'rgba(0, 0, 0, 0)'], ['background-image', 0, 'none'], ['background-repeat', 0, 'repeat'],
  ['background-position', 0, '0% 0%'], ['background-size', 0, 'auto'], ['background-attachment', 0, 'scroll'],
  ['background-origin', 0, 'padding-box'], ['background-clip', 0, 'border-box'],
  ['outline-width', 0, 'medium'], ['outline-style', 0, 'none'], ['outline-color', 0, 'currentcolor'], ['outline-offset', 0, '0px'],
  ['opacity', 0, '1'], ['overflow-x', 0, 'visible'], ['overflow-y', 0, 'visible'], ['box-sizing', 0, 'content-box'],
  ['vertical-align', 0, 'baseline'], ['text-decoration-line', 0, 'none'], ['text-decoration-style', 0, 'solid'],
  ['text-decoration-color', 0, 'currentcolor'], ['flex-direction', 0, 'row'], ['flex-wrap', 0, 'nowrap'], ['flex-grow', 0, '0'],
  ['flex-shrink', 0, '1'], ['flex-basis', 0, 'auto'], ['justify-content', 0, 'normal'], ['align-items', 0, 'normal'],
  ['align-self', 0, 'auto'], ['align-content', 0, 'normal'], ['order', 0, '0'], ['row-gap', 0, 'normal'], ['column-gap', 0, 'normal'],
  ['transform', 0, 'none'], ['box-shadow', 0, 'none'], ['content', 0, 'normal'], ['table-layout', 0, 'auto'],
  ['resize', 0, 'none'], ['object-fit', 0, 'fill'], ['transition', 0, 'all 0s ease 0s'], ['animation-name', 0, 'none'], ['animation-duration', 0, '0s'],
  ['animation-timing-function', 0, 'ease'], ['animation-delay', 0, '0s'], ['animation-iteration-count', 0, '1'],
  ['animation-direction', 0, 'normal'], ['animation-fill-mode', 0, 'none'], ['animation-play-state', 0, 'running'],
  ['grid-template-columns', 0, 'none'], ['grid-template-rows', 0, 'none'], ['filter', 0, 'none'], ['text-overflow', 0, 'clip'],
];
const cssInitial = new Map(kCssProperties.map(([name, , initial]) => [name, initial]));
const cssInherited = new Set(kCssProperties.filter(([, inherited]) => inherited).map(([name]) => name));
const kCssNames = kCssProperties.map(([name]) => name).sort();
const kColorProperties = new Set(['color', 'background-color', 'border-top-color', 'border-right-color', 'border-bottom-color',
  'border-left-color', 'outline-color', 'text-decoration-color']);
const kLengthProperties = new Set(['top', 'right', 'bottom', 'left', 'width', 'height', 'min-width', 'min-height', 'max-width',
  'max-height', 'margin-top', 'margin-right', 'margin-bottom', 'margin-left', 'padding-top', 'padding-right', 'padding-bottom',
  'padding-left', 'border-top-left-radius', 'border-top-right-radius', 'border-bottom-right-radius', 'border-bottom-left-radius',
  'letter-spacing', 'word-spacing', 'text-indent', 'outline-offset', 'flex-basis', 'row-gap', 'column-gap', 'line-height',
  'border-spacing']);
const kSides = ['top', 'right', 'bottom', 'left'];
const kCorners = ['top-left', 'top-right', 'bottom-right', 'bottom-left'];
const kGlobalKeywords = new Set(['inherit', 'initial', 'unset', 'revert', 'revert-layer']);

// ---- Values ----

// A value's top-level parts (split at white space outside brackets and strings), or at commas.
function cssSplit(value, commas = false) {
  const parts = [];
  let depth = 0, quote = '', from = 0;
  for (let i = 0; i < value.length; ++i) {
    const c = value[i];
    if (quote) { if (c === '\\') ++i; else if (c === quote) quote = ''; continue; }
    if (c === '"' || c === "'") quote = c;
    else if (c === '(' || c === '[') ++depth;
    else if ((c === ')' || c === ']') && depth > 0) --depth;
    else if (depth === 0 && (commas ? c === ',' : c === ' ')) {
      parts.push(value.slice(from, i).trim());
      from = i + 1;
    }
  }
  parts.push(value.slice(from).trim());
  return commas ? parts : parts.filter((part) => part !== '');
}

const cssNumber = (n) => String(Math.round(n * 10000) / 10000);
function colorText(r, g, b, a) {
  const c = (v) => Math.max(0, Math.min(255, Math.round(v)));
  return a >= 1 ? `rgb(${c(r)}, ${c(g)}, ${c(b)})` : `rgba(${c(r)}, ${c(g)}, ${c(b)}, ${cssNumber(Math.max(0, a))})`;
}
// A colour's computed form (rgb()/rgba(), an alpha given as a number kept exactly); null for one
// that is none (kept as given).
function computedColor(value) {
  const v = value.toLowerCase();
  if (v === 'transparent') return 'rgba(0, 0, 0, 0)';
  let m = /^#([0-9a-f]{3,8})$/.exec(v);
  if (m) {
    let hex = m[1];
    if (hex.length === 3 || hex.length === 4) hex = [...hex].map((c) => c + c).join('');
    if (hex.length !== 6 && hex.length !== 8) return null;
    const n = (i) => parseInt(hex.slice(i, i + 2), 16);
    return colorText(n(0), n(2), n(4), hex.length === 8 ? n(6) / 255 : 1);
  }
  m = /^rgba?\((.*)\)$/.exec(v);
  if (m) {
    const parts = m[1].includes(',') ? m[1].split(',').map((p) => p.trim()) : m[1].replace('/', ' / ').split(/\s+/).filter((p) => p && p !== '/');
    if (parts.length < 3 || parts.length > 4) return null;
    const channel = (p) => (p.endsWith('%') ? parseFloat(p) * 2.55 : parseFloat(p));
    const rgb = parts.slice(0, 3).map(channel);
    const a = parts.length === 4 ? (parts[3].endsWith('%') ? parseFloat(parts[3]) / 100 : parseFloat(parts[3])) : 1;
    if ([...rgb, a].some(Number.isNaN)) return null;
    return colorText(...rgb, a);
  }
  // The named colours and hsl() as the engine reads colours everywhere.
  const argb = N.cssColor(v);
  return argb === null ? null : colorText(argb[0], argb[1], argb[2], Math.round(argb[3] / 255 * 1000) / 1000);
}
const kAbsoluteUnits = { px: 1, pt: 4 / 3, pc: 16, in: 96, cm: 96 / 2.54, mm: 96 / 25.4, q: 96 / 101.6 };
// A length in px for the units this knows (em against `em`, rem against `rem`); null otherwise.
function lengthPx(part, em, rem) {
  const m = /^([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)([a-z]*)$/i.exec(part);
  if (!m) return null;
  const n = parseFloat(m[1]), unit = m[2].toLowerCase();
  if (unit === '') return n === 0 ? 0 : null;
  if (unit in kAbsoluteUnits) return n * kAbsoluteUnits[unit];
  if (unit === 'em') return n * em;
  if (unit === 'rem') return n * rem;
  if (unit === 'ex' || unit === 'ch') return n * em / 2;
  return null;
}
const kFontSizes = { 'xx-small': 9, 'x-small': 10, small: 13, medium: 16, large: 18, 'x-large': 24, 'xx-large': 32, 'xxx-large': 48 };
const kBorderWidths = { thin: 1, medium: 3, thick: 5 };

// ---- Shorthands ----

const boxSides = (prefix, suffix = '') => kSides.map((side) => `${prefix}-${side}${suffix}`);
function fourValues(names, value) {
  const parts = cssSplit(value);
  if (parts.length < 1 || parts.length > 4) return null;
  const [t, r = t, b = t, l = r] = parts;
  return names.map((name, i) => [name, [t, r, b, l][i]]);
}
const isColorWord = (part) => computedColor(part) !== null || /^(currentcolor|(rgb|rgba|hsl|hsla|hwb|lab|lch|oklab|oklch|color)\()/i.test(part);
const kBorderStyles = new Set(['none', 'hidden', 'dotted', 'dashed', 'solid', 'double', 'groove', 'ridge', 'inset', 'outset']);
const isWidthWord = (part) => part.toLowerCase() in kBorderWidths || lengthPx(part, 16, 16) !== null || /^(calc|min|max|clamp)\(/i.test(part);
function borderParts(value) {
  let width = 'medium', style = 'none', color = 'currentcolor';
  for (const part of cssSplit(value)) {
    if (kBorderStyles.has(part.toLowerCase())) style = part;
    else if (isWidthWord(part)) width = part;
    else if (isColorWord(part)) color = part;
    else return null;
  }
  return [width, style, color];
}
const kShorthands = {
  margin: (v) => fourValues(boxSides('margin'), v),
  padding: (v) => fourValues(boxSides('padding'), v),
  inset: (v) => fourValues(kSides, v),
  'border-width': (v) => fourValues(boxSides('border', '-width'), v),
  'border-style': (v) => fourValues(boxSides('border', '-style'), v),
  'border-color': (v) => fourValues(boxSides('border', '-color'), v),
  'border-radius': (v) => fourValues(kCorners.map((c) => `border-${c}-radius`), v.split('/')[0].trim()),
  border: (v) => {
    const parts = borderParts(v);
    return parts && kSides.flatMap((side) => ['width', 'style', 'color'].map((what, i) => [`border-${side}-${what}`, parts[i]]));
  },
  ...Object.fromEntries(kSides.map((side) => [`border-${side}`, (v) => {
    const parts = borderParts(v);
    return parts && ['width', 'style', 'color'].map((what, i) => [`border-${side}-${what}`, parts[i]]);
  }])),
  outline: (v) => {
    const parts = borderParts(v);
    return parts && ['width', 'style', 'color'].map((what, i) => [`outline-${what}`, parts[i]]);
  },
  overflow: (v) => { const [x, y = x] = cssSplit(v); return cssSplit(v).length > 2 ? null : [['overflow-x', x], ['overflow-y', y]]; },
  gap: (v) => { const [r, c = r] = cssSplit(v); return cssSplit(v).length > 2 ? null : [['row-gap', r], ['column-gap', c]]; },
  'flex-flow': (v) => {
    let direction = 'row', wrap = 'nowrap';
    for (const part of cssSplit(v)) {
      if (/^(row|row-reverse|column|column-reverse)$/i.test(part)) direction = part;
      else if (/^(nowrap|wrap|wrap-reverse)$/i.test(part)) wrap = part;
      else return null;
    }
    return [['flex-direction', direction], ['flex-wrap', wrap]];
  },
  flex: (v) => {
    const lower = v.toLowerCase();
    if (lower === 'none') return [['flex-grow', '0'], ['flex-shrink', '0'], ['flex-basis', 'auto']];
    if (lower === 'auto') return [['flex-grow', '1'], ['flex-shrink', '1'], ['flex-basis', 'auto']];
    const parts = cssSplit(v);
    const numbers = parts.filter((p) => /^[+]?(\d+\.?\d*|\.\d+)$/.test(p));
    const basis = parts.filter((p) => !numbers.includes(p));
    if (numbers.length > 2 || basis.length > 1) return null;
    return [['flex-grow', numbers[0] ?? '1'], ['flex-shrink', numbers[1] ?? '1'], ['flex-basis', basis[0] ?? '0%']];
  },
  'text-decoration': (v) => {
    let line = 'none', style = 'solid', color = 'currentcolor';
    const lines = [];
    for (const part of cssSplit(v)) {
      if (/^(underline|overline|line-through|blink|none)$/i.test(part)) lines.push(part);
      else if (/^(solid|double|dotted|dashed|wavy)$/i.test(part)) style = part;
      else if (isColorWord(part)) color = part;
      else return null;
    }
    if (lines.length) line = lines.join(' ');
    return [['text-decoration-line', line], ['text-decoration-style', style], ['text-decoration-color', color]];
  },
  'list-style': (v) => {
    let type = 'disc', position = 'outside', image = 'none';
    for (const part of cssSplit(v)) {
      if (/^(inside|outside)$/i.test(part)) position = part;
      else if (/^url\(|gradient\(/i.test(part)) image = part;
      else if (part.toLowerCase() === 'none') type = 'none';
      else type = part;
    }
    return [['list-style-type', type], ['list-style-position', position], ['list-style-image', image]];
  },
  background: (v) => {
    const layers = cssSplit(v, true);
    const last = cssSplit(layers[layers.length - 1]);
    let color = 'rgba(0, 0, 0, 0)', image = 'none', repeat = 'repeat', attachment = 'scroll';
    const position = [];
    for (const part of last) {
      const lower = part.toLowerCase();
      if (/^(url\(|(repeating-)?(linear|radial|conic)-gradient\(|image\()/i.test(part) || lower === 'none') image = part;
      else if (/^(repeat|repeat-x|repeat-y|no-repeat|space|round)$/.test(lower)) repeat = part;
      else if (/^(scroll|fixed|local)$/.test(lower)) attachment = part;
      else if (/^(left|right|top|bottom|center)$/.test(lower) || lengthPx(part, 16, 16) !== null || /%$/.test(part)) position.push(part);
      else if (isColorWord(part)) color = part;
      else if (part === '/' || /^(auto|cover|contain)$/.test(lower)) continue;
      else return null;
    }
    return [['background-color', color], ['background-image', image], ['background-repeat', repeat],
      ['background-attachment', attachment], ['background-position', position.length ? position.join(' ') : '0% 0%'],
      ['background-size', 'auto'], ['background-origin', 'padding-box'], ['background-clip', 'border-box']];
  },
  animation: (v) => {
    const layers = cssSplit(v, true).map(animationLayer);
    if (layers.some((layer) => layer === null)) return null;
    return kAnimationLonghands.map((name, i) => [name, layers.map((layer) => layer[i]).join(', ')]);
  },
  font: (v) => {
    const parts = cssSplit(v);
    let style = 'normal', variant = 'normal', weight = 'normal', i = 0;
    for (; i < parts.length; ++i) {
      const lower = parts[i].toLowerCase();
      if (lower === 'normal') continue;
      if (/^(italic|oblique)$/.test(lower)) style = parts[i];
      else if (lower === 'small-caps') variant = parts[i];
      else if (/^(bold|bolder|lighter|[1-9]00)$/.test(lower)) weight = parts[i];
      else break;
    }
    if (i >= parts.length - 1) return null;  // a size and a family are needed
    const [size, lineHeight = 'normal'] = parts[i].split('/');
    if (!(size.toLowerCase() in kFontSizes) && lengthPx(size, 16, 16) === null && !/%$|^(smaller|larger)$/i.test(size)) return null;
    return [['font-style', style], ['font-variant', variant], ['font-weight', weight], ['font-size', size],
      ['line-height', lineHeight], ['font-family', parts.slice(i + 1).join(' ')]];
  },
};
// One layer of the animation shorthand: its longhands' values in kAnimationLonghands' order (a
// keyword goes to the first longhand that takes it and has none yet; what is left names the
// keyframes); null when it does not read.
const kAnimationLonghands = ['animation-duration', 'animation-timing-function', 'animation-delay', 'animation-iteration-count',
  'animation-direction', 'animation-fill-mode', 'animation-play-state', 'animation-name'];
const kAnimationDefaults = ['0s', 'ease', '0s', '1', 'normal', 'none', 'running', 'none'];
const isTime = (part) => /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?m?s$/i.test(part);
const isTimingFunction = (part) => /^(ease|linear|ease-in|ease-out|ease-in-out|step-start|step-end)$/i.test(part) ||
  /^(cubic-bezier|steps|linear)\(.*\)$/is.test(part);
function animationLayer(text) {
  const out = [];
  const take = (index, part) => { if (out[index] !== undefined) return false; out[index] = part; return true; };
  const parts = cssSplit(text);
  if (!parts.length) return null;
  for (const part of parts) {
    const lower = part.toLowerCase();
    if (isTime(part)) { if (!take(0, part) && !take(2, part)) return null; continue; }
    if (isTimingFunction(part) && take(1, part)) continue;
    if ((lower === 'infinite' || /^[+]?(\d+\.?\d*|\.\d+)$/.test(part)) && take(3, part)) continue;
    if (/^(normal|reverse|alternate|alternate-reverse)$/.test(lower) && take(4, part)) continue;
    if (/^(none|forwards|backwards|both)$/.test(lower) && take(5, part)) continue;
    if (/^(running|paused)$/.test(lower) && take(6, part)) continue;
    if ((/^-?[a-z_\u0080-\uffff][\w\u0080-\uffff-]*$/i.test(part) || /^(".*"|'.*')$/s.test(part)) && take(7, part)) continue;
    return null;
  }
  return kAnimationDefaults.map((fallback, i) => out[i] ?? fallback);
}
// The longhands a declaration sets: [[name, value]], the shorthand expanded (a global keyword
// goes to each); null for a shorthand value that does not read.
function cssLonghands(name, value) {
  const expand = kShorthands[name];
  if (!expand) return [[name, value]];
  if (kGlobalKeywords.has(value.toLowerCase())) return (expand('initial') || shorthandNames(name)).map(([longhand]) => [longhand, value]);
  return expand(value);
}
const shorthandNamesCache = new Map();
function shorthandNames(name) {
  if (!shorthandNamesCache.has(name)) {
    const sample = { margin: '0', padding: '0', inset: '0', 'border-width': '0', 'border-style': 'none', 'border-color': 'red',
      'border-radius': '0', border: 'none', outline: 'none', overflow: 'visible', gap: 'normal', 'flex-flow': 'row', flex: 'none',
      'text-decoration': 'none', 'list-style': 'none', background: 'none', font: '16px serif', animation: 'none' }[name] ?? 'none';
    shorthandNamesCache.set(name, (kShorthands[name](sample) || []).map(([longhand]) => [longhand]));
  }
  return shorthandNamesCache.get(name);
}
// Names a declaration may have (those not computed here are kept as written).
const kPropertyNamePattern = /^(--.+|-?[a-z][a-z0-9-]*)$/;
const isKnownProperty = (name) => cssInitial.has(name) || name in kShorthands || name.startsWith('--');

// ---- Media queries and @supports ----

// What the page knows: its view's size and the display's as the browser told them (none until
// told), the device pixel ratio (resolution), a fine hovering pointer, the light colour scheme (the session gives no theme), motion
// and contrast of no preference. A query of anything else, or of a size the page does not know,
// does not match; one that does not read is "not all".
function mediaMatches(text) {
  text = String(text).trim();
  if (text === '') return true;
  return cssSplit(text, true).some((query) => mediaQueryMatches(query.trim().toLowerCase()));
}
function mediaQueryMatches(query) {
  if (query === '') return false;
  let negate = false;
  let rest = query;
  const head = /^(not|only)\s+/.exec(rest);
  if (head) { negate = head[1] === 'not'; rest = rest.slice(head[0].length); }
  let result = true;
  const type = /^([a-z-]+)\s*(?:and\s+|$)/.exec(rest);
  if (type && !['and', 'or', 'not'].includes(type[1])) {
    if (!['all', 'screen'].includes(type[1])) result = false;
    rest = rest.slice(type[0].length);
  } else if (head) {
    return false;
  }
  if (rest) {
    const condition = mediaCondition(rest);
    if (condition === null) return false;
    result = result && condition;
  }
  return negate ? !result : result;
}
// A condition of features joined by and / or, with not and brackets; null when it does not read.
function mediaCondition(text) {
  text = text.trim();
  if (text.startsWith('not ')) { const inner = mediaCondition(text.slice(4)); return inner === null ? null : !inner; }
  const parts = [];
  const joins = [];
  let depth = 0, from = -1;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (c === '(') { if (depth++ === 0) from = i; }
    else if (c === ')') {
      if (--depth < 0) return null;
      if (depth === 0) parts.push(text.slice(from + 1, i));
    } else if (depth === 0 && !/\s/.test(c)) {
      const word = /^(and|or)\b/.exec(text.slice(i));
      if (!word || parts.length !== joins.length + 1) return null;
      joins.push(word[1]);
      i += word[1].length - 1;
    }
  }
  if (depth !== 0 || !parts.length || parts.length !== joins.length + 1 || new Set(joins).size > 1) return null;
  const values = parts.map((part) => (/^\s*(\(|not\s)/.test(part) ? mediaCondition(part) : mediaFeature(part.trim())));
  if (values.includes(null)) return null;
  return joins[0] === 'or' ? values.some(Boolean) : values.every(Boolean);
}
function mediaFeature(text) {
  const view = N.viewGeometry();
  const size = { width: view[0], height: view[1], 'device-width': view[6], 'device-height': view[7] };
  const known = { 'prefers-color-scheme': 'light', 'prefers-reduced-motion': 'no-preference', 'prefers-contrast': 'no-preference',
    'prefers-reduced-transparency': 'no-preference', hover: 'hover', 'any-hover': 'hover', pointer: 'fine', 'any-pointer': 'fine',
    scripting: 'enabled', 'display-mode': 'browser', 'forced-colors': 'none', 'inverted-colors': 'none', 'dynamic-range': 'standard',
    update: 'fast', 'color-gamut': 'srgb' };
  const numeric = { color: 8, 'color-index': 0, monochrome: 0, grid: 0, resolution: 96 * view[12] };
  const number = (value, feature) => {
    if (feature === 'resolution') {
      const m = /^([\d.]+)(dppx|x|dpi|dpcm)$/.exec(value);
      return m ? parseFloat(m[1]) * { dppx: 96, x: 96, dpi: 1, dpcm: 2.54 }[m[2]] : null;
    }
    if (feature in size) return lengthPx(value, 16, 16);
    if (feature === 'aspect-ratio' || feature === 'device-aspect-ratio') {
      const m = /^([\d.]+)(?:\s*\/\s*([\d.]+))?$/.exec(value);
      return m ? m[1] / (m[2] ?? 1) : null;
    }
    return /^\d+$/.test(value) ? Number(value) : null;
  };
  const actual = (feature) => {
    if (feature in size) return size[feature] > 0 ? size[feature] : undefined;
    if (feature === 'aspect-ratio') return size.width > 0 && size.height > 0 ? size.width / size.height : undefined;
    if (feature === 'device-aspect-ratio') return size['device-width'] > 0 && size['device-height'] > 0 ? size['device-width'] / size['device-height'] : undefined;
    return numeric[feature];
  };
  const colon = /^([a-z-]+)\s*(?::\s*(.+))?$/.exec(text);
  if (colon) {
    let [, feature, value] = colon;
    let compare = '=';
    if (feature.startsWith('min-')) { feature = feature.slice(4); compare = '>='; }
    else if (feature.startsWith('max-')) { feature = feature.slice(4); compare = '<='; }
    if (feature === 'orientation') {
      if (value === undefined) return size.width > 0;
      return size.width > 0 && size.height > 0 && value === (size.width >= size.height ? 'landscape' : 'portrait');
    }
    if (feature in known) return value === undefined ? known[feature] !== 'none' && known[feature] !== 'no-preference' : value.trim() === known[feature];
    if (![...Object.keys(size), 'aspect-ratio', 'device-aspect-ratio', ...Object.keys(numeric)].includes(feature)) return false;
    const have = actual(feature);
    if (value === undefined) return have !== undefined && have !== 0;
    const want = number(value.trim(), feature);
    if (want === null) return null;
    if (have === undefined) return false;
    return compare === '>=' ? have >= want : compare === '<=' ? have <= want : have === want;
  }
  // Ranges: (width >= 600px), (400px < width <= 800px).
  const range = /^(?:([^<>=]+?)\s*(<=|<|>=|>|=)\s*)?([a-z-]+)\s*(?:(<=|<|>=|>|=)\s*([^<>=]+))?$/.exec(text);
  if (!range) return null;
  const [, low, lowOp, feature, highOp, high] = range;
  if (!low && !high) return null;
  const have = actual(feature);
  const test = (a, op, b) => (op === '<' ? a < b : op === '<=' ? a <= b : op === '>' ? a > b : op === '>=' ? a >= b : a === b);
  const lowValue = low === undefined ? undefined : number(low.trim(), feature);
  const highValue = high === undefined ? undefined : number(high.trim(), feature);
  if (lowValue === null || highValue === null) return null;
  if (have === undefined) return false;
  return (low === undefined || test(lowValue, lowOp, have)) && (high === undefined || test(have, highOp, highValue));
}
// @supports conditions and CSS.supports: a declaration supported when its property is computed
// here (or is custom) and its value reads; selector() when the selector parses.
function supportsCondition(text) {
  text = text.trim();
  const lower = text.toLowerCase();
  if (lower.startsWith('not ') || lower.startsWith('not(')) return !supportsCondition(text.slice(3));
  const groups = [];
  const joins = [];
  let depth = 0, from = -1, prefix = '';
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (c === '(') { if (depth++ === 0) { from = i; prefix = text.slice(i - 8 < 0 ? 0 : i - 8, i).toLowerCase(); } }
    else if (c === ')') {
      if (--depth < 0) return false;
      if (depth === 0) groups.push([prefix.endsWith('selector') ? 'selector' : '', text.slice(from + 1, i)]);
    } else if (depth === 0) {
      const word = /^(and|or)\b/i.exec(text.slice(i));
      if (word && /\s/.test(text[i - 1] || ' ')) { joins.push(word[1].toLowerCase()); i += word[1].length - 1; }
    }
  }
  if (depth !== 0 || !groups.length || new Set(joins).size > 1) return false;
  const values = groups.map(([kind, inner]) => {
    if (kind === 'selector') return N.cssRule(`${inner}{}`) !== null;
    const colon = inner.indexOf(':');
    if (/^\s*(\(|not\b)/i.test(inner) || colon < 0) return supportsCondition(inner);
    return supportsDeclaration(inner.slice(0, colon).trim(), inner.slice(colon + 1).trim());
  });
  return joins[0] === 'or' ? values.some(Boolean) : values.every(Boolean);
}
function supportsDeclaration(name, value) {
  const property = name.startsWith('--') ? name : name.toLowerCase();
  if (!isKnownProperty(property)) return false;
  const normal = N.cssValue(value.replace(/\s*!\s*important\s*$/i, ''));
  if (normal === null || (normal === '' && !property.startsWith('--'))) return false;
  if (property in kShorthands && !kGlobalKeywords.has(normal.toLowerCase()) && !/var\(/i.test(normal)) return cssLonghands(property, normal) !== null;
  if (kColorProperties.has(property) && !/var\(/i.test(normal) && !kGlobalKeywords.has(normal.toLowerCase())) return isColorWord(normal);
  return true;
}
function cssSupports(...args) {
  if (args.length >= 2) return supportsDeclaration(String(args[0]), String(args[1]));
  if (args.length < 1) throw new TypeError("Failed to execute 'supports' on 'CSS': 1 argument required, but only 0 present.");
  return supportsCondition(String(args[0]));
}

// ---- The object model ----

let styleVersion = 0;  // CSSOM changes
const styleChanged = () => { ++styleVersion; };
const kRuleTypes = { style: 1, import: 3, media: 4, 'font-face': 5, page: 6, keyframes: 7, keyframe: 8, namespace: 10, supports: 12 };

class MediaList {
  #get; #set;
  constructor(get, set) { if (get === undefined) illegal(); this.#get = get; this.#set = set; }
  get mediaText() { return this.#get(); }
  set mediaText(value) { this.#set(String(value)); styleChanged(); }
  get length() { return this.#list().length; }
  item(index) { return this.#list()[index] ?? null; }
  appendMedium(medium) { const list = this.#list(); if (!list.includes(String(medium))) this.#set([...list, String(medium)].join(', ')); styleChanged(); }
  deleteMedium(medium) {
    const list = this.#list();
    if (!list.includes(String(medium))) throw domError('NotFoundError', "Failed to execute 'deleteMedium' on 'MediaList': Failed to delete medium.");
    this.#set(list.filter((m) => m !== String(medium)).join(', '));
    styleChanged();
  }
  toString() { return this.mediaText; }
  #list() { const text = this.#get().trim(); return text ? cssSplit(text, true) : []; }
}

const indexedList = (Class, items) => new Proxy(Object.create(Class.prototype), {
  get: (target, key, receiver) => {
    if (key === kListItems) return items();
    if (typeof key === 'string' && /^\d+$/.test(key)) return items()[Number(key)];
    return Reflect.get(target, key, receiver);
  },
  has: (target, key) => (typeof key === 'string' && /^\d+$/.test(key) ? Number(key) < items().length : key in target),
  ownKeys: () => items().map((_, i) => String(i)),
  getOwnPropertyDescriptor: (_, key) => {
    if (typeof key !== 'string' || !/^\d+$/.test(key) || Number(key) >= items().length) return undefined;
    return { value: items()[Number(key)], writable: false, enumerable: true, configurable: true };
  },
});
const kListItems = Symbol('list items');
class CSSRuleList {
  constructor() { illegal(); }
  get length() { return this[kListItems].length; }
  item(index) { return this[kListItems][index] ?? null; }
  *[Symbol.iterator]() { yield* this[kListItems]; }
}
class StyleSheetList {
  constructor() { illegal(); }
  get length() { return this[kListItems].length; }
  item(index) { return this[kListItems][index] ?? null; }
  *[Symbol.iterator]() { yield* this[kListItems]; }
}

// What a rule keeps: its parsed form (`data`), its sheet and parent rule.
const ruleState = new WeakMap();
class CSSRule {
  constructor() { illegal(); }
  get type() { return kRuleTypes[ruleState.get(this).data.k] ?? 0; }
  get cssText() { return ruleText(ruleState.get(this)); }
  set cssText(_) {}
  get parentRule() { return ruleState.get(this).parent; }
  get parentStyleSheet() { return ruleState.get(this).sheet; }
}
for (const [name, value] of [['STYLE_RULE', 1], ['CHARSET_RULE', 2], ['IMPORT_RULE', 3], ['MEDIA_RULE', 4], ['FONT_FACE_RULE', 5],
  ['PAGE_RULE', 6], ['KEYFRAMES_RULE', 7], ['KEYFRAME_RULE', 8], ['NAMESPACE_RULE', 10], ['SUPPORTS_RULE', 12]]) {
  Object.defineProperty(CSSRule, name, { value, enumerable: true });
  Object.defineProperty(CSSRule.prototype, name, { value, enumerable: true });
}
// A custom property's name may hold what must be escaped to read back as one name.
const escapedName = (name) => name.replace(/[^\w\u0080-\uffff-]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `);
const declarationsText = (declarations) =>
  declarations.map(([name, value, important]) => `${escapedName(name)}: ${value}${important ? ' !important' : ''};`).join(' ');
function ruleText(s) {
  const d = s.data;
  const block = (inner) => (inner ? `{\n${inner}\n}` : '{\n}');
  const children = () => block(s.children().map((rule) => '  ' + ruleText(ruleState.get(rule)).replace(/\n/g, '\n  ')).join('\n'));
  switch (d.k) {
    case 'style': return `${d.p} { ${declarationsText(d.d)}${d.d.length ? ' ' : ''}}`;
    case 'font-face': return `@font-face { ${declarationsText(d.d)}${d.d.length ? ' ' : ''}}`;
    case 'page': return `@page ${d.p ? d.p + ' ' : ''}{ ${declarationsText(d.d)}${d.d.length ? ' ' : ''}}`;
    case 'media': return `@media ${d.p} ${children()}`;
    case 'supports': return `@supports ${d.p} ${children()}`;
    case 'layer': return `@layer ${d.p ? d.p + ' ' : ''}${children()}`;
    case 'layers': return `@layer ${d.p};`;
    case 'keyframes': return `@keyframes ${keyframesName(d.p)} ${children()}`;
    case 'keyframe': return `${d.p} { ${declarationsText(d.d)}${d.d.length ? ' ' : ''}}`;
    case 'import': return `@import url("${d.p}")${d.l !== undefined ? (d.l ? ` layer(${d.l})` : ' layer') : ''}${d.u ? ` supports(${d.u})` : ''}${d.m ? ' ' + d.m : ''};`;
    default: return d.t;
  }
}
// Child rules of a grouping rule or a sheet, made once from their parsed forms.
function makeRules(list, sheet, parent) {
  return list.map((data) => makeRule(data, sheet, parent));
}
function makeRule(data, sheet, parent) {
  const Class = { style: CSSStyleRule, media: CSSMediaRule, supports: CSSSupportsRule, import: CSSImportRule,
    layer: CSSLayerBlockRule, layers: CSSLayerStatementRule, 'font-face': CSSFontFaceRule, page: CSSPageRule,
    namespace: CSSNamespaceRule, keyframes: CSSKeyframesRule, keyframe: CSSKeyframeRule }[data.k] || CSSRule;
  let rule = Object.create(Class.prototype);
  // A keyframes rule is indexed by its keyframes too.
  if (data.k === 'keyframes') {
    rule = new Proxy(rule, {
      get: (target, key, receiver) => {
        if (typeof key === 'string' && /^\d+$/.test(key)) return ruleState.get(rule).children()[Number(key)];
        return Reflect.get(target, key, receiver);
      },
    });
  }
  let rules = null;
  const s = { data, sheet, parent, children: () => (rules ??= makeRules(data.r || [], sheet, rule)), setChildren: (list) => { rules = list; } };
  ruleState.set(rule, s);
  if (data.k === 'import') startImport(rule, s);
  return rule;
}
// insertRule on a sheet or grouping rule: `list` its rule objects, `data` its parsed forms.
function insertRuleInto(list, dataList, text, index, sheet, parent, where) {
  index = index === undefined ? 0 : Number(index) >>> 0;
  if (index > list.length) throw domError('IndexSizeError', `Failed to execute 'insertRule' on '${where}': The index provided (${index}) is larger than the maximum index (${list.length}).`);
  const json = N.cssRule(String(text));
  const data = json === null ? null : JSON.parse(json)[0];
  if (!data) throw domError('SyntaxError', `Failed to execute 'insertRule' on '${where}': Failed to parse the rule '${String(text)}'.`);
  if (data.k === 'import' && (parent || sheetState.get(sheet)?.constructed))
    throw domError(parent ? 'HierarchyRequestError' : 'SyntaxError', `Failed to execute 'insertRule' on '${where}': Can't insert @import rules into a ${parent ? 'grouping rule' : 'constructed stylesheet'}.`);
  list.splice(index, 0, makeRule(data, sheet, parent));
  dataList.splice(index, 0, data);
  styleChanged();
  return index;
}
function deleteRuleFrom(list, dataList, index, where) {
  index = Number(index) >>> 0;
  if (index >= list.length) throw domError('IndexSizeError', `Failed to execute 'deleteRule' on '${where}': The index provided (${index}) is larger than the maximum index (${list.length - 1}).`);
  const [gone] = list.splice(index, 1);
  dataList.splice(index, 1);
  ruleState.get(gone).sheet = null;
  ruleState.get(gone).parent = null;
  styleChanged();
}

class CSSStyleRule extends CSSRule {
  get selectorText() { return ruleState.get(this).data.p; }
  set selectorText(value) {
    const json = N.cssRule(`${String(value)}{}`);
    const data = json === null ? null : JSON.parse(json)[0];
    if (!data || data.k !== 'style') return;
    const s = ruleState.get(this);
    s.data.p = data.p;
    s.data.s = data.s;
    styleChanged();
  }
  get style() {
    const s = ruleState.get(this);
    return s.style ??= makeDeclaration({ read: () => s.data.d, write: (list) => { s.data.d = list; styleChanged(); }, rule: this });
  }
}
class CSSGroupingRule extends CSSRule {
  get cssRules() { const s = ruleState.get(this); return s.list ??= indexedList(CSSRuleList, () => s.children()); }
  insertRule(text, index) {
    const s = ruleState.get(this);
    return insertRuleInto(s.children(), s.data.r, text, index, s.sheet, this, this.constructor.name);
  }
  deleteRule(index) { const s = ruleState.get(this); deleteRuleFrom(s.children(), s.data.r, index, this.constructor.name); }
}
class CSSConditionRule extends CSSGroupingRule {
  get conditionText() { return ruleState.get(this).data.p; }
}
class CSSMediaRule extends CSSConditionRule {
  get media() {
    const s = ruleState.get(this);
    return s.media ??= new MediaList(() => s.data.p, (text) => { s.data.p = text; });
  }
}
class CSSSupportsRule extends CSSConditionRule {}
class CSSLayerBlockRule extends CSSGroupingRule {
  get name() { return ruleState.get(this).data.p; }
}
class CSSLayerStatementRule extends CSSRule {
  get nameList() { return Object.freeze(cssSplit(ruleState.get(this).data.p, true)); }
}
class CSSImportRule extends CSSRule {
  get href() { return ruleState.get(this).data.p; }
  get media() { const s = ruleState.get(this); return s.media ??= new MediaList(() => s.data.m, (text) => { s.data.m = text; }); }
  get layerName() { const l = ruleState.get(this).data.l; return l === undefined ? null : l; }
  get supportsText() { return ruleState.get(this).data.u || null; }
  get styleSheet() { return ruleState.get(this).imported ?? null; }
}
class CSSFontFaceRule extends CSSRule {
  get style() { const s = ruleState.get(this); return s.style ??= makeDeclaration({ read: () => s.data.d, write: (list) => { s.data.d = list; }, rule: this }); }
}
class CSSPageRule extends CSSFontFaceRule {
  get selectorText() { return ruleState.get(this).data.p; }
}
class CSSNamespaceRule extends CSSRule {
  get prefix() { const parts = cssSplit(ruleState.get(this).data.p); return parts.length > 1 ? parts[0] : ''; }
  get namespaceURI() {
    const parts = cssSplit(ruleState.get(this).data.p);
    const last = parts[parts.length - 1] || '';
    return last.replace(/^url\(\s*|\s*\)$/g, '').replace(/^["']|["']$/g, '');
  }
}

// @keyframes: its keyframes found by their offsets (the last of the same offsets), appended and
// deleted. Nothing runs an animation: the rules and the animation properties are only kept.
const keyframesName = (name) => (/^-?[a-z_\u0080-\uffff][\w\u0080-\uffff-]*$/i.test(name) ? name : JSON.stringify(name));
function keyframeIndex(s, select) {
  const offsets = N.cssKeyframeSelector(String(select));
  if (offsets === null) return -1;
  const list = s.data.r;
  for (let i = list.length - 1; i >= 0; --i) if (list[i].p === offsets) return i;
  return -1;
}
class CSSKeyframesRule extends CSSRule {
  get name() { return ruleState.get(this).data.p; }
  set name(value) { ruleState.get(this).data.p = String(value); styleChanged(); }
  get cssRules() { const s = ruleState.get(this); return s.list ??= indexedList(CSSRuleList, () => s.children()); }
  get length() { return ruleState.get(this).children().length; }
  findRule(select) {
    const s = ruleState.get(this);
    const at = keyframeIndex(s, select);
    return at < 0 ? null : s.children()[at];
  }
  appendRule(text) {
    const s = ruleState.get(this);
    const json = N.cssKeyframe(String(text));
    if (json === null) return;  // not a keyframe: nothing is appended
    const data = JSON.parse(json)[0];
    const rules = s.children();
    rules.push(makeRule(data, s.sheet, this));
    s.data.r.push(data);
    styleChanged();
  }
  deleteRule(select) {
    const s = ruleState.get(this);
    const at = keyframeIndex(s, select);
    if (at < 0) return;
    const [gone] = s.children().splice(at, 1);
    s.data.r.splice(at, 1);
    ruleState.get(gone).parent = null;
    ruleState.get(gone).sheet = null;
    styleChanged();
  }
}
class CSSKeyframeRule extends CSSRule {
  get keyText() { return ruleState.get(this).data.p; }
  set keyText(value) {
    const offsets = N.cssKeyframeSelector(String(value));
    if (offsets === null) throw domError('SyntaxError', `Failed to set the 'keyText' property on 'CSSKeyframeRule': The key '${String(value)}' is invalid and cannot be parsed`);
    ruleState.get(this).data.p = offsets;
    styleChanged();
  }
  get style() {
    const s = ruleState.get(this);
    return s.style ??= makeDeclaration({ read: () => s.data.d, write: (list) => { s.data.d = list.filter(([, , important]) => !important); styleChanged(); }, rule: this });
  }
}

// A sheet's state: its rules' parsed forms and objects, owner, href, media, disabled.
const sheetState = new WeakMap();
class StyleSheet {
  constructor() { illegal(); }
  get type() { return 'text/css'; }
  get href() { return sheetState.get(this).href; }
  get ownerNode() { return sheetState.get(this).owner; }
  get parentStyleSheet() { return sheetState.get(this).parentSheet; }
  get title() { const owner = sheetState.get(this).owner; return owner ? N.attr(owner, 'title') : null; }
  get media() {
    const s = sheetState.get(this);
    return s.mediaList ??= new MediaList(() => (s.owner ? N.attr(s.owner, 'media') ?? '' : s.media), (text) => {
      if (s.owner) N.setAttr(s.owner, 'media', text); else s.media = text;
    });
  }
  get disabled() { return sheetState.get(this).disabled; }
  set disabled(value) { sheetState.get(this).disabled = !!value; styleChanged(); }
}
class CSSStyleSheet extends StyleSheet {
  get cssRules() {
    const s = sheetState.get(this);
    if (s.unreadable) throw domError('SecurityError', "Failed to read the 'cssRules' property from 'CSSStyleSheet': Cannot access rules");
    return s.list ??= indexedList(CSSRuleList, () => s.rules);
  }
  get rules() { return this.cssRules; }
  get ownerRule() { return sheetState.get(this).ownerRule; }
  insertRule(text, index) {
    const s = sheetState.get(this);
    if (s.unreadable) throw domError('SecurityError', "Failed to execute 'insertRule' on 'CSSStyleSheet': Cannot access StyleSheet to insertRule");
    return insertRuleInto(s.rules, s.data, text, index, this, null, 'CSSStyleSheet');
  }
  deleteRule(index) {
    const s = sheetState.get(this);
    if (s.unreadable) throw domError('SecurityError', "Failed to execute 'deleteRule' on 'CSSStyleSheet': Cannot access StyleSheet to deleteRule");
    deleteRuleFrom(s.rules, s.data, index, 'CSSStyleSheet');
  }
  addRule(selector = 'undefined', style = 'undefined', index) {
    const s = sheetState.get(this);
    this.insertRule(`${selector}{${style}}`, index === undefined ? s.rules.length : index);
    return -1;
  }
  removeRule(index = 0) { this.deleteRule(index); }
  replace(text) {
    const s = sheetState.get(this);
    if (!s.constructed) return Promise.reject(domError('NotAllowedError', "Failed to execute 'replace' on 'CSSStyleSheet': Can't call replace on non-constructed CSSStyleSheets."));
    setSheetText(this, String(text), true);
    return Promise.resolve(this);
  }
  replaceSync(text) {
    const s = sheetState.get(this);
    if (!s.constructed) throw domError('NotAllowedError', "Failed to execute 'replaceSync' on 'CSSStyleSheet': Can't call replaceSync on non-constructed CSSStyleSheets.");
    setSheetText(this, String(text), true);
  }
}
// new CSSStyleSheet({ media, disabled, baseURL }): a constructed sheet, empty.
function ConstructedStyleSheet(options = {}) {
  if (new.target === undefined) throw new TypeError("Failed to construct 'CSSStyleSheet': Please use the 'new' operator, this DOM object constructor cannot be called as a function.");
  const media = options && options.media !== undefined ? (typeof options.media === 'string' ? options.media : Array.from(options.media).join(', ')) : '';
  return makeSheet({ constructed: true, media, disabled: !!(options && options.disabled),
    base: options && options.baseURL !== undefined ? String(options.baseURL) : N.url() });
}
ConstructedStyleSheet.prototype = CSSStyleSheet.prototype;
Object.defineProperty(CSSStyleSheet.prototype, 'constructor', { value: ConstructedStyleSheet, writable: true, configurable: true });
Object.defineProperty(ConstructedStyleSheet, 'name', { value: 'CSSStyleSheet' });
Object.setPrototypeOf(ConstructedStyleSheet, StyleSheet);

function makeSheet(fields) {
  const sheet = Object.create(CSSStyleSheet.prototype);
  sheetState.set(sheet, { owner: null, href: null, media: '', disabled: false, constructed: false, ownerRule: null,
    parentSheet: null, base: N.url(), data: [], rules: [], depth: 0, ...fields });
  return sheet;
}
// The sheet's rules from `text`; `dropImports` for a constructed sheet's replace().
function setSheetText(sheet, text, dropImports, quiet = false) {
  const s = sheetState.get(sheet);
  let data = [];
  try { data = JSON.parse(N.cssSheet(text)); } catch {}
  if (dropImports) data = data.filter((rule) => rule.k !== 'import');
  s.data = data;
  s.text = text;
  s.rules = makeRules(data, sheet, null);
  // A style element's sheet made for its new text changes nothing the tree's count did not.
  if (!quiet) styleChanged();
}

// ---- Loading linked and imported sheets ----

const kMaxImportDepth = 8;
function baseOf(sheet) { const s = sheetState.get(sheet); return s.href || s.base || N.url(); }
function startImport(rule, s) {
  const sheet = s.sheet;
  const owner = sheet && sheetState.get(sheet);
  if (!owner || owner.constructed || owner.depth >= kMaxImportDepth) return;
  let url;
  try { url = new URL(s.data.p, baseOf(sheet)).href; } catch { return; }
  for (let at = sheet; at; at = sheetState.get(at).parentSheet) if (sheetState.get(at).href === url) return;
  const imported = makeSheet({ href: url, ownerRule: rule, parentSheet: sheet, depth: owner.depth + 1, base: url });
  s.imported = imported;
  const top = topSheet(sheet);
  const ownerNode = sheetState.get(top).owner;
  if (ownerNode) sheetState.get(top).pending = (sheetState.get(top).pending || 0) + 1;
  // As its link's load, a document's import holds the document's load event.
  const hold = ownerNode && N.mainWorld() && N.connected(ownerNode) && N.root(ownerNode) === N.document() ? N.holdLoad() : null;
  // An import is loaded no-cors; one of another origin's applies but its rules stay unread.
  fetchStyleSheet(url).then(({ text, opaque }) => {
    if (s.imported !== imported) return;
    sheetState.get(imported).unreadable = opaque || !!owner.unreadable;
    setSheetText(imported, text, false);
    N.sheetArrived();
  }, () => {})
    .finally(() => {
      if (ownerNode) sheetSettled(top);
      if (hold !== null) N.releaseLoad(hold);
    });
}
function topSheet(sheet) { while (sheetState.get(sheet).parentSheet) sheet = sheetState.get(sheet).parentSheet; return sheet; }
// A link's sheet fires load once it and its imports arrived (error when its own load failed).
function sheetSettled(sheet) {
  const s = sheetState.get(sheet);
  if (--s.pending > 0 || s.fired) return;
  s.fired = true;
  if (s.owner && N.connected(s.owner)) fire(s.owner, s.failed ? 'error' : 'load', Event, {}, true);
}

// Each style element's sheet, made again when its text changes; each link's, loaded again when
// its address changes.
const ownedSheets = new WeakMap();
const isStylesheetLink = (link) => {
  const rel = (N.attr(link, 'rel') || '').toLowerCase().split(/\s+/);
  return rel.includes('stylesheet') && !rel.includes('alternate') && (N.attr(link, 'href') || '') !== '';
};
function ownedSheet(element) {
  const tag = N.name(element).toLowerCase();
  let kept = ownedSheets.get(element);
  if (tag === 'style') {
    const type = (N.attr(element, 'type') || 'text/css').toLowerCase();
    if (type !== 'text/css' && type !== '') return null;
    const text = N.textContent(element);
    if (kept && kept.text === text) return kept.sheet;
    const sheet = makeSheet({ owner: element });
    setSheetText(sheet, text, false, true);
    ownedSheets.set(element, { text, sheet });
    return sheet;
  }
  if (tag !== 'link' || !isStylesheetLink(element)) return null;
  let url;
  try { url = new URL(N.attr(element, 'href'), N.url()).href; } catch { return null; }
  // A crossorigin attribute asks for a cors load (the server must allow it, or the link fails);
  // without one a sheet of another origin applies, but its rules are not the page's to read.
  const crossorigin = N.attr(element, 'crossorigin');
  const cors = crossorigin === null ? undefined : crossorigin.toLowerCase() === 'use-credentials' ? 'use-credentials' : 'anonymous';
  if (kept && kept.url === url && kept.cors === cors) return kept.sheet;
  const sheet = makeSheet({ owner: element, href: url, base: url, pending: 1 });
  kept = { url, cors, sheet, loaded: false };
  ownedSheets.set(element, kept);
  // The main world's load of a document's link holds the document's load event.
  const hold = N.mainWorld() && N.connected(element) && N.root(element) === N.document() ? N.holdLoad() : null;
  fetchStyleSheet(url, cors).then(({ text, opaque }) => {
    if (ownedSheets.get(element) !== kept) return;
    sheetState.get(sheet).unreadable = opaque;
    setSheetText(sheet, text, false);
    kept.loaded = true;
    N.sheetArrived();
  }, () => { sheetState.get(sheet).failed = true; }).finally(() => {
    if (ownedSheets.get(element) === kept) sheetSettled(sheet);
    if (hold !== null) N.releaseLoad(hold);
  });
  return sheet;
}
// The sheets of a document or shadow root in tree order (a link's once loaded), then adopted.
function treeSheets(root, withAdopted) {
  const sheets = [];
  for (const element of N.query(root, 'style, link', true)) {
    if (N.root(element) !== root) continue;
    const sheet = ownedSheet(element);
    if (!sheet) continue;
    const kept = ownedSheets.get(element);
    if (kept.url !== undefined && !kept.loaded) continue;
    sheets.push(sheet);
  }
  if (withAdopted) for (const sheet of adoptedOf(root)) sheets.push(sheet);
  return sheets;
}
// The texts of the document's sheets in order (a style element's, a loaded link's, adopted ones),
// each under its owner's media and with the URL its own URLs are resolved against, for the page's
// layout: [text, url] each. A sheet's imports come before it (they lead it), each under the
// conditions of its @import and of the sheets above it; loading already held them to
// kMaxImportDepth and left out the ones that import a sheet above them.
function layoutSheetTexts() {
  const document = N.document();
  if (!document) return [];
  const texts = [];
  const add = (sheet, conditions, depth = 0) => {
    const s = sheetState.get(sheet);
    if (s.disabled || s.failed || typeof s.text !== 'string') return;
    for (const rule of s.rules ?? []) {
      const r = ruleState.get(rule);
      if (r.data.k !== 'import') continue;
      if (!r.imported || depth >= kMaxImportDepth) continue;
      const inner = [...conditions];
      if (r.data.u) inner.push(`@supports (${r.data.u})`);
      if (r.data.m) inner.push(`@media ${r.data.m}`);
      add(r.imported, inner, depth + 1);
    }
    const text = conditions.reduceRight((body, condition) => `${condition} {\n${body}\n}`, s.text);
    texts.push([text, baseOf(sheet)]);
  };
  for (const sheet of treeSheets(document, true)) {
    const s = sheetState.get(sheet);
    const media = s.owner ? N.attr(s.owner, 'media') : s.media;
    add(sheet, media ? [`@media ${media}`] : []);
  }
  return texts;
}
// Links the page inserts or changes load without waiting to be asked.
let linkScanQueued = false;
function scanLinks() {
  const document = N.document();
  if (document) for (const link of N.query(document, 'link[rel]', true)) if (N.connected(link)) ownedSheet(link);
}
function queueLinkScan() {
  if (linkScanQueued) return;
  linkScanQueued = true;
  Promise.resolve().then(() => {
    linkScanQueued = false;
    scanLinks();
  });
}

const adopted = new WeakMap();
function adoptedOf(root) { return adopted.get(root)?.list ?? []; }
function adoptedGetter() {
  let entry = adopted.get(this);
  if (!entry) {
    const list = [];
    const proxy = new Proxy(list, {
      set: (target, key, value) => {
        if (typeof key === 'string' && /^\d+$/.test(key)) checkAdoptable(value);
        target[key] = value;
        styleChanged();
        return true;
      },
      deleteProperty: (target, key) => { delete target[key]; styleChanged(); return true; },
    });
    entry = { list, proxy };
    adopted.set(this, entry);
  }
  return entry.proxy;
}
function checkAdoptable(sheet) {
  if (!(sheet instanceof CSSStyleSheet)) throw new TypeError("Failed to set the 'adoptedStyleSheets' property: Failed to convert value to 'CSSStyleSheet'.");
  if (!sheetState.get(sheet).constructed) throw domError('NotAllowedError', "Failed to set the 'adoptedStyleSheets' property: Sheet must be a constructed stylesheet.");
}
function adoptedSetter(value) {
  const sheets = Array.from(value ?? []);
  for (const sheet of sheets) checkAdoptable(sheet);
  const proxy = adoptedGetter.call(this);
  adopted.get(this).list.splice(0, Infinity, ...sheets);
  styleChanged();
  return proxy;
}

// ---- Declarations (element.style, a rule's style, computed style) ----

const cssPropertyName = (key) => {
  if (key === 'cssFloat') return 'float';
  if (key.startsWith('--')) return key;
  const name = key.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
  return /^(webkit|moz|ms)-/.test(name) ? '-' + name : name;
};
// `store`: read() the declarations [[name, value, important]], write(list); or computed(name)
// and names() for a read-only computed style.
const declarationState = new WeakMap();
function makeDeclaration(store) {
  const target = Object.create(CSSStyleDeclaration.prototype);
  declarationState.set(target, store);
  const proxy = new Proxy(target, {
    get: (t, key, receiver) => {
      if (typeof key !== 'string' || key in t) return Reflect.get(t, key, receiver === proxy ? t : receiver);
      if (/^\d+$/.test(key)) return t.item(Number(key));
      const name = cssPropertyName(key);
      if (isKnownProperty(name) || (!store.computed && store.read().some(([n]) => n === name))) return t.getPropertyValue(name);
      return undefined;
    },
    set: (t, key, value) => {
      if (typeof key !== 'string' || key in t) return Reflect.set(t, key, value, t);
      const name = cssPropertyName(key);
      if (kPropertyNamePattern.test(name)) { t.setProperty(name, value); return true; }
      t[key] = value;
      return true;
    },
    has: (t, key) => key in t || (typeof key === 'string' && isKnownProperty(cssPropertyName(key))),
  });
  declarationState.set(proxy, store);
  return proxy;
}
const readOnlyError = (method, name) => domError('NoModificationAllowedError',
  `Failed to execute '${method}' on 'CSSStyleDeclaration': These styles are computed, and therefore the '${name}' property is read-only.`);
// The value of a shorthand from its longhands (each set, the same importance), else ''.
function shorthandValue(name, get) {
  const longhands = shorthandNames(name).map(([longhand]) => longhand);
  const values = longhands.map(get);
  if (values.some((v) => v === '' || v === undefined)) return '';
  if (['margin', 'padding', 'inset', 'border-width', 'border-style', 'border-color', 'border-radius'].includes(name)) {
    const [t, r, b, l] = values;
    if (l !== r) return `${t} ${r} ${b} ${l}`;
    if (b !== t) return `${t} ${r} ${b}`;
    return r !== t ? `${t} ${r}` : t;
  }
  if (name === 'overflow' || name === 'gap') return values[0] === values[1] ? values[0] : values.join(' ');
  if (name === 'animation') {
    // Written layer by layer, the keyframes' name first, when each longhand has as many layers.
    const lists = values.map((v) => cssSplit(v, true));
    if (lists.some((list) => list.length !== lists[0].length)) return '';
    const order = [7, 0, 1, 2, 3, 4, 5, 6];
    return lists[0].map((_, layer) => order.map((i) => lists[i][layer]).join(' ')).join(', ');
  }
  if (name === 'border' || /^border-(top|right|bottom|left)$/.test(name) || name === 'outline') {
    const first = values.slice(0, 3);
    if (name === 'border' && !kSides.every((_, i) => values.slice(i * 3, i * 3 + 3).join() === first.join())) return '';
    return first.join(' ');
  }
  return '';
}
class CSSStyleDeclaration {
  constructor() { illegal(); }
  get cssText() {
    const s = declarationState.get(this);
    return s.computed ? '' : declarationsText(s.read());
  }
  set cssText(value) {
    const s = declarationState.get(this);
    if (s.computed) throw readOnlyError('cssText', 'cssText');
    s.write(expandDeclarations(JSON.parse(N.cssDeclarations(String(value ?? '')))));
  }
  get length() { const s = declarationState.get(this); return s.computed ? s.names().length : s.read().length; }
  item(index) {
    const s = declarationState.get(this);
    const names = s.computed ? s.names() : s.read().map(([name]) => name);
    return names[Number(index) >>> 0] ?? '';
  }
  get parentRule() { return declarationState.get(this).rule ?? null; }
  getPropertyValue(name) {
    const s = declarationState.get(this);
    name = String(name);
    if (!name.startsWith('--')) name = name.toLowerCase();
    if (s.computed) return s.computed(name);
    const list = s.read();
    const found = list.find(([n]) => n === name);
    if (found) return found[1];
    if (name in kShorthands) {
      const important = new Set();
      const value = shorthandValue(name, (longhand) => {
        const entry = list.find(([n]) => n === longhand);
        if (entry) important.add(entry[2]);
        return entry ? entry[1] : '';
      });
      return important.size === 1 ? value : '';
    }
    return '';
  }
  getPropertyPriority(name) {
    const s = declarationState.get(this);
    if (s.computed) return '';
    name = String(name);
    if (!name.startsWith('--')) name = name.toLowerCase();
    const list = s.read();
    const found = list.find(([n]) => n === name);
    if (found) return found[2] ? 'important' : '';
    if (name in kShorthands) {
      const longhands = shorthandNames(name).map(([l]) => list.find(([n]) => n === l));
      return longhands.length && longhands.every((e) => e && e[2]) ? 'important' : '';
    }
    return '';
  }
  setProperty(name, value, priority = '') {
    const s = declarationState.get(this);
    name = String(name);
    if (s.computed) throw readOnlyError('setProperty', name);
    if (!name.startsWith('--')) name = name.toLowerCase();
    if (!kPropertyNamePattern.test(name)) return;
    const text = value === null || value === undefined ? '' : String(value);
    if (text.trim() === '') { this.removeProperty(name); return; }
    priority = String(priority).toLowerCase();
    if (priority !== '' && priority !== 'important') return;
    const normal = N.cssValue(text);
    if (normal === null) return;
    const longhands = /var\(/i.test(normal) ? [[name, normal]] : cssLonghands(name, normal);
    if (!longhands) return;
    if (kColorProperties.has(name) && !/var\(/i.test(normal) && !kGlobalKeywords.has(normal.toLowerCase()) && !isColorWord(normal)) return;
    const list = s.read().slice();
    for (const [longhand, v] of longhands) {
      const entry = [longhand, v, priority === 'important'];
      const at = list.findIndex(([n]) => n === longhand);
      if (at >= 0) list[at] = entry; else list.push(entry);
    }
    s.write(list);
  }
  removeProperty(name) {
    const s = declarationState.get(this);
    name = String(name);
    if (s.computed) throw readOnlyError('removeProperty', name);
    if (!name.startsWith('--')) name = name.toLowerCase();
    const old = this.getPropertyValue(name);
    const names = new Set(name in kShorthands ? shorthandNames(name).map(([l]) => l) : [name]);
    const list = s.read();
    const kept = list.filter(([n]) => !names.has(n));
    if (kept.length !== list.length) s.write(kept);
    return old;
  }
}
// Declarations as read, each known shorthand expanded into its longhands (one with var() kept
// whole, expanded once its variables are known), a later one of a name replacing an earlier.
function expandDeclarations(list) {
  const out = new Map();
  for (const [name, value, important] of list) {
    const longhands = /var\(/i.test(value) ? [[name, value]] : cssLonghands(name, value);
    if (!longhands) continue;
    if (kColorProperties.has(name) && !/var\(/i.test(value) && !kGlobalKeywords.has(value.toLowerCase()) && !isColorWord(value)) continue;
    for (const [longhand, v] of longhands) {
      const previous = out.get(longhand);
      // An earlier !important one stays against a later normal one.
      if (previous && previous[2] && !important) continue;
      out.delete(longhand);
      out.set(longhand, [longhand, v, important]);
    }
  }
  return [...out.values()];
}
// element.style over the style attribute: read again whenever the attribute changed.
const inlineStyles = new WeakMap();
function inlineStyleOf(element) {
  let kept = inlineStyles.get(element);
  if (kept) return kept.style;
  kept = { text: null, list: [] };
  const read = () => {
    const text = N.attr(element, 'style');
    if (text !== kept.text) {
      kept.text = text;
      kept.list = text === null ? [] : expandDeclarations(JSON.parse(N.cssDeclarations(text)));
    }
    return kept.list;
  };
  const write = (list) => {
    const text = declarationsText(list);
    kept.list = list;
    kept.text = text || null;
    if (text) N.setAttr(element, 'style', text); else N.removeAttr(element, 'style');
  };
  kept.read = read;
  kept.style = makeDeclaration({ read, write });
  inlineStyles.set(element, kept);
  return kept.style;
}
function inlineDeclarations(element) {
  if (N.attr(element, 'style') === null) return [];
  inlineStyleOf(element);
  return inlineStyles.get(element).read();
}

// ---- The cascade ----

// The page's own defaults, of the user agent origin.
const kDefaultSheet = `
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frameset, h1, h2, h3, h4, h5, h6, noframes, ol, p, ul,
center, dir, hr, menu, pre, article, aside, footer, header, hgroup, main, nav, section, figure, figcaption, legend, details,
summary, dialog[open], search, optgroup { display: block }
head, script, style, template, title, meta, link, base, noscript, datalist, param, [hidden], area, dialog:not([open]) { display: none }
li { display: list-item } table { display: table; border-collapse: separate; border-spacing: 2px }
caption { display: table-caption; text-align: center } thead { display: table-header-group } tbody { display: table-row-group }
tfoot { display: table-footer-group } tr { display: table-row } td, th { display: table-cell; padding: 1px }
th { font-weight: bold; text-align: center } colgroup { display: table-column-group } col { display: table-column }
input, select, textarea, button { display: inline-block } img, video, canvas, iframe, object, embed { display: inline }
body { margin: 8px } p, blockquote, figure, dl, ul, ol, menu { margin-top: 1em; margin-bottom: 1em }
h1 { font-size: 2em; margin-top: 0.67em; margin-bottom: 0.67em; font-weight: bold }
h2 { font-size: 1.5em; margin-top: 0.83em; margin-bottom: 0.83em; font-weight: bold }
h3 { font-size: 1.17em; margin-top: 1em; margin-bottom: 1em; font-weight: bold }
h4 { margin-top: 1.33em; margin-bottom: 1.33em; font-weight: bold }
h5 { font-size: 0.83em; margin-top: 1.67em; margin-bottom: 1.67em; font-weight: bold }
h6 { font-size: 0.67em; margin-top: 2.33em; margin-bottom: 2.33em; font-weight: bold }
ul, ol, menu { padding-left: 40px } ol { list-style-type: decimal } ul ul, ol ul { list-style-type: circle }
b, strong { font-weight: bolder } i, em, cite, var, dfn, address { font-style: italic }
pre, code, kbd, samp, tt { font-family: monospace } pre { white-space: pre; margin-top: 1em; margin-bottom: 1em }
small { font-size: smaller } big { font-size: larger } sub { vertical-align: sub; font-size: smaller }
sup { vertical-align: super; font-size: smaller } u, ins { text-decoration: underline } s, strike, del { text-decoration: line-through }
a:any-link { color: #0000ee; text-decoration: underline; cursor: pointer } center { text-align: center }
hr { border: 1px inset; margin-top: 0.5em; margin-bottom: 0.5em } blockquote, figure { margin-left: 40px; margin-right: 40px }
dd { margin-left: 40px } fieldset { margin-left: 2px; margin-right: 2px; border: 2px groove; padding: 0.35em 0.75em 0.625em }
mark { background-color: yellow; color: black } slot { display: contents } [dir=rtl] { direction: rtl }
::placeholder { color: #757575 } ::marker { white-space: pre; text-transform: none }
`;
let defaultRules = null;

// Each origin's rules flattened, worked out again when a sheet changes: entries
// { selectors: [[text, a, b, c]], declarations, origin, layer, order, slotted }.
const kVolatile = /:(focus|hover|checked|fullscreen|state|defined|enabled|disabled|has|placeholder-shown|(user-)?(in)?valid|in-range|out-of-range|indeterminate|default|read-only|read-write)\b/i;
let cascadeKey = '';
let insertedVersion = -1;
let insertedRules = [];
let collected = new Map();  // tree root -> { rules, hostRules }
let computedCache = new WeakMap();
let volatileRules = false;

function flattenRules(dataList, out, context) {
  for (const data of dataList) {
    switch (data.k) {
      case 'style':
        if (!data.d.length) break;
        out.push({ selectors: data.s, declarations: expandDeclarations(data.d), origin: context.origin,
          layer: context.layer, order: out.length });
        if (data.s.some((selector) => kVolatile.test(selector[4] ?? selector[0]))) volatileRules = true;
        break;
      case 'media':
        if (mediaMatches(data.p)) flattenRules(data.r, out, context);
        break;
      case 'supports':
        if (supportsCondition(data.p)) flattenRules(data.r, out, context);
        break;
      case 'layer': {
        const name = data.p || `\u0000anonymous${++context.anonymous.count}`;
        const full = context.layerName ? `${context.layerName}.${name}` : name;
        flattenRules(data.r, out, { ...context, layer: layerIndex(context, full), layerName: full });
        break;
      }
      case 'layers':
        for (const name of cssSplit(data.p, true)) layerIndex(context, context.layerName ? `${context.layerName}.${name}` : name);
        break;
      default: break;
    }
  }
}
function layerIndex(context, name) {
  if (!context.layers.has(name)) context.layers.set(name, context.layers.size);
  return context.layers.get(name);
}
function flattenSheet(sheet, out, context) {
  const s = sheetState.get(sheet);
  if (s.disabled) return;
  if (!mediaMatches(s.owner ? N.attr(s.owner, 'media') ?? '' : s.media)) return;
  for (const rule of s.rules) {
    const r = ruleState.get(rule);
    if (r.data.k === 'import') {
      if (!r.imported || (r.data.m && !mediaMatches(r.data.m)) || (r.data.u && !supportsCondition(r.data.u))) continue;
      const inner = r.data.l === undefined ? context
        : { ...context, layer: layerIndex(context, r.data.l || `\u0000anonymous${++context.anonymous.count}`), layerName: r.data.l };
      flattenSheet(r.imported, out, inner);
      continue;
    }
    flattenRules([r.data], out, context);
  }
}
// Rules of the given sheets, each entry's layer then its rank among the layers (unlayered last).
function rulesOf(sheets, origin) {
  const out = [];
  const context = { origin, layer: -1, layerName: '', layers: new Map(), anonymous: { count: 0 } };
  for (const sheet of sheets) flattenSheet(sheet, out, context);
  const count = context.layers.size;
  for (const entry of out) entry.layer = entry.layer < 0 ? count : entry.layer;
  for (let i = 0; i < out.length; ++i) out[i].order = i;
  return { rules: out, layers: count };
}
function refreshCascade() {
  const inserted = N.insertedSheets(insertedVersion);
  const key = `${N.treeChanges()}:${styleVersion}`;
  if (inserted === null && key === cascadeKey) return;
  if (inserted !== null) {
    insertedVersion = inserted[0];
    insertedRules = [];
    for (let i = 1; i + 1 < inserted.length; i += 2) {
      const sheet = makeSheet({});
      setSheetText(sheet, inserted[i], false, true);
      insertedRules.push([sheet, inserted[i + 1]]);
    }
  }
  cascadeKey = `${N.treeChanges()}:${styleVersion}`;
  collected = new Map();
  computedCache = new WeakMap();
  pseudoCache = new WeakMap();
  volatileRules = false;
  if (!defaultRules) {
    const sheet = makeSheet({});
    setSheetText(sheet, kDefaultSheet, false, true);
    defaultRules = rulesOf([sheet], 0).rules;
  }
}
// The author rules of a document or shadow root (a document's with its inserted author sheets,
// which come before its own), and the user rules.
function rulesOfTree(root) {
  let entry = collected.get(root);
  if (entry) return entry;
  const own = treeSheets(root, true);
  const isDocument = root === N.document();
  const author = rulesOf([...(isDocument ? insertedRules.filter(([, user]) => !user).map(([s]) => s) : []), ...own], 2);
  const user = isDocument ? rulesOf(insertedRules.filter(([, user]) => user).map(([s]) => s), 1) : { rules: [], layers: 0 };
  entry = { author, user };
  collected.set(root, entry);
  return entry;
}
// The declared values that apply to `element`, in ascending cascade order.
// With `pseudo` (before, after, marker, ...), those of rules whose selectors end in that
// pseudo-element and match the element.
function declaredValues(element, pseudo = '') {
  const root = N.root(element);
  const candidates = [];
  const push = (entry, specificity, context, kind) => {
    for (const [name, value, important] of entry.declarations) {
      candidates.push({ name, value, important, origin: entry.origin, layer: entry.layer, layers: kind.layers,
        specificity, order: entry.order, context, attr: false, seq: kind.seq });
    }
  };
  const matchEntries = (set, asHost, context, seq, slot) => {
    const { rules, layers } = set;
    const texts = [];
    const owners = [];
    for (const entry of rules) {
      for (const selector of entry.selectors) {
        let text = selector[4] ?? selector[0];
        if (pseudo) {
          text = pseudoElementPrefix(text, pseudo);
          if (text === null) continue;
        }
        const at = slot ? slottedParts(text) : null;
        if (slot && !at) continue;
        if (!slot && /::slotted\(/i.test(text)) continue;
        texts.push(slot ? at[1] : text);
        owners.push([entry, selector, at]);
      }
    }
    if (!texts.length) return;
    // The page's validity, for sheets whose selectors need it.
    const validity = texts.some((text) => /valid|range|\\/i.test(text) && N.usesValidity(text));
    const matched = N.cssMatch(element, texts, asHost, ...(validity ? selectorMarks(element, ':invalid') : []));
    const best = new Map();
    for (const index of matched) {
      const [entry, selector, at] = owners[index];
      if (at && !N.cssMatch(slot, [at[0]], false).length) continue;
      const specificity = selector[1] * 1e6 + selector[2] * 1e3 + selector[3];
      if (!best.has(entry) || best.get(entry) < specificity) best.set(entry, specificity);
    }
    for (const [entry, specificity] of best) push(entry, specificity, context, { layers, seq });
  };
  matchEntries({ rules: defaultRules, layers: 0 }, false, 1, 0);
  if (N.type(root) === 9 || isShadowRoot(root)) {
    const { author, user } = rulesOfTree(root);
    matchEntries(user, false, 1, 1);
    matchEntries(author, false, 1, 2);
  }
  // A host: its shadow tree's :host rules, of the inner context.
  const shadow = N.shadowRootOf(element);
  if (shadow) matchEntries(rulesOfTree(shadow).author, true, 0, 3);
  // A slotted element: its slot's tree's ::slotted() rules.
  const slot = N.type(N.parent(element) ?? element) === 1 ? slotOf(element) : null;
  if (slot && isShadowRoot(N.root(slot))) matchEntries(rulesOfTree(N.root(slot)).author, false, 0, 4, slot);
  for (const [name, value, important] of pseudo ? [] : inlineDeclarations(element)) {
    candidates.push({ name, value, important, origin: 2, layer: 0, layers: 0, specificity: Infinity, order: 0, context: 1, attr: true, seq: 5 });
  }
  const rank = (c) => {
    const originRank = c.important ? 6 - c.origin : c.origin;
    const context = c.important ? 1 - c.context : c.context;
    const layer = c.attr ? Infinity : c.important ? c.layers - c.layer : c.layer;
    return [originRank, context, c.attr && !c.important ? 1 : 0, layer, c.specificity, c.seq, c.order];
  };
  const ranked = candidates.map((c, i) => [rank(c), i, c]);
  ranked.sort((a, b) => {
    for (let k = 0; k < a[0].length; ++k) if (a[0][k] !== b[0][k]) return a[0][k] < b[0][k] ? -1 : 1;
    return a[1] - b[1];
  });
  return ranked.map(([, , c]) => c);
}
// The pseudo-elements getComputedStyle answers for, and those CSS 2 wrote with one colon.
const kPseudoElements = new Set(['before', 'after', 'marker', 'placeholder', 'first-line', 'first-letter', 'selection',
  'backdrop', 'file-selector-button']);
const kLegacyPseudoElements = new Set(['before', 'after', 'first-line', 'first-letter']);
// getComputedStyle's second argument: '' for the element itself (none given, or not one starting
// with a colon), the pseudo-element's name, or null for one there is not.
function pseudoElementArgument(value) {
  if (value === undefined || value === null) return '';
  const text = String(value).toLowerCase();
  if (!text.startsWith(':')) return '';
  const m = /^(::?)([a-z-]+)$/.exec(text);
  if (!m) return null;
  return (m[1] === '::' ? kPseudoElements : kLegacyPseudoElements).has(m[2]) ? m[2] : null;
}
// A selector ending in the pseudo-element `pseudo` as the selector of its element; null for one
// that ends otherwise.
const pseudoPatterns = new Map();
function pseudoElementPrefix(text, pseudo) {
  let pattern = pseudoPatterns.get(pseudo);
  if (!pattern) {
    pattern = new RegExp(`^(.*?)(::${pseudo}|${kLegacyPseudoElements.has(pseudo) ? `(?<!:):${pseudo}` : '::' + pseudo})$`, 'is');
    pseudoPatterns.set(pseudo, pattern);
  }
  const m = pattern.exec(text);
  if (!m) return null;
  const prefix = m[1];
  return prefix.trim() === '' || /[\s>+~]$/.test(prefix) ? `${prefix}*` : prefix;
}
const isShadowRoot = (node) => N.type(node) === 11 && shadowHostOf(node) !== null;
// "prefix::slotted(arg)": [the slot's selector, the slotted element's]; null for none.
function slottedParts(text) {
  const m = /^(.*?)::slotted\((.*)\)$/is.exec(text);
  if (!m) return null;
  let prefix = m[1];
  if (prefix.trim() === '' || /[\s>+~]$/.test(prefix)) prefix += '*';
  return [prefix, m[2]];
}
// The element whose computed values this one inherits (the flat tree's parent).
function inheritanceParent(element) {
  const slot = N.type(N.parent(element) ?? element) === 1 ? slotOf(element) : null;
  if (slot) return slot;
  const parent = N.parent(element);
  if (!parent) return null;
  if (N.type(parent) === 1) return parent;
  return isShadowRoot(parent) ? shadowHostOf(parent) : null;
}

// var() in `value` replaced from `customs`; null when a reference has no value nor fallback.
function substituteVars(value, customs, depth = 0) {
  if (depth > 32) return null;
  let out = '';
  let i = 0;
  const lower = value.toLowerCase();
  while (i < value.length) {
    const at = lower.indexOf('var(', i);
    if (at < 0 || (at > 0 && /[\w-]/.test(value[at - 1]))) {
      if (at < 0) { out += value.slice(i); break; }
      out += value.slice(i, at + 4);
      i = at + 4;
      continue;
    }
    out += value.slice(i, at);
    let depthParen = 1, j = at + 4, quote = '';
    for (; j < value.length && depthParen > 0; ++j) {
      const c = value[j];
      if (quote) { if (c === '\\') ++j; else if (c === quote) quote = ''; continue; }
      if (c === '"' || c === "'") quote = c;
      else if (c === '(') ++depthParen;
      else if (c === ')') --depthParen;
    }
    const inner = value.slice(at + 4, depthParen === 0 ? j - 1 : j);
    const comma = cssSplit(inner, true);
    const name = comma[0].trim();
    const fallback = comma.length > 1 ? inner.slice(inner.indexOf(',') + 1).trim() : null;
    let replacement = customs.get(name);
    if (replacement === undefined) {
      if (fallback === null) return null;
      replacement = substituteVars(fallback, customs, depth + 1);
      if (replacement === null) return null;
    }
    out += replacement;
    i = j;
  }
  return out.trim();
}
// The element's custom properties: inherited, then its own in cascade order, references
// resolved (a cycle leaves each of its properties without a value).
function customProperties(declared, parentCustoms) {
  const own = new Map();
  for (const c of declared) {
    if (!c.name.startsWith('--')) continue;
    own.set(c.name, c.value);
  }
  const result = new Map(parentCustoms);
  const resolving = new Set();
  const resolve = (name) => {
    if (!own.has(name)) return result.get(name);
    if (resolving.has(name)) return undefined;
    resolving.add(name);
    let raw = own.get(name);
    const keyword = raw.trim().toLowerCase();
    let value;
    if (keyword === 'initial') value = undefined;
    else if (keyword === 'inherit' || keyword === 'unset' || keyword === 'revert') value = parentCustoms.get(name);
    else if (/var\(/i.test(raw)) {
      const view = { get: (n) => (own.has(n) ? resolve(n) : result.get(n)) };
      value = substituteVars(raw, view);
      if (value === null) value = undefined;
    } else {
      value = raw;
    }
    resolving.delete(name);
    return value;
  };
  const values = new Map();
  for (const name of own.keys()) values.set(name, resolve(name));
  for (const [name, value] of values) {
    if (value === undefined) result.delete(name); else result.set(name, value);
  }
  return result;
}

// The computed values of `element`: a Map of every known property and the custom ones.
// Ancestors first, without recursion (script may build trees of any depth).
function computeStyle(element) {
  refreshCascade();
  const chain = [];
  for (let at = element; at; at = inheritanceParent(at)) {
    if (!volatileRules && computedCache.has(at)) break;
    chain.push(at);
  }
  let values = computedCache.get(element);
  for (let i = chain.length - 1; i >= 0; --i) {
    const parent = inheritanceParent(chain[i]);
    values = computeOne(chain[i], parent ? computedCache.get(parent) ?? null : null);
  }
  return values;
}
function computeOne(element, parentStyle, pseudo = '') {
  const declared = declaredValues(element, pseudo);
  const customs = customProperties(declared, parentStyle ? parentStyle.customs : new Map());
  const specified = new Map();
  for (const c of declared) {
    if (c.name.startsWith('--')) continue;
    let value = c.value;
    if (/var\(/i.test(value)) {
      value = substituteVars(value, customs);
      if (value === null) value = 'unset';  // invalid once computed
    }
    const longhands = c.name in kShorthands ? cssLonghands(c.name, value) : [[c.name, value]];
    if (!longhands) continue;
    for (const [name, v] of longhands) if (cssInitial.has(name)) specified.set(name, v);
  }
  const values = new Map();
  values.customs = customs;
  const parentValue = (name) => (parentStyle ? parentStyle.get(name) : computedValue(name, cssInitial.get(name), values, null));
  const order = ['font-size', 'color', ...kCssNames.filter((n) => n !== 'font-size' && n !== 'color')];
  for (const name of order) {
    let value = specified.get(name);
    const keyword = value?.toLowerCase();
    if (value === undefined || keyword === 'unset' || keyword === 'revert' || keyword === 'revert-layer') {
      value = cssInherited.has(name) ? 'inherit' : 'initial';
    }
    if (value.toLowerCase() === 'inherit') {
      values.set(name, parentStyle ? parentValue(name) : computedValue(name, cssInitial.get(name), values, null));
      continue;
    }
    if (value.toLowerCase() === 'initial') value = cssInitial.get(name);
    values.set(name, computedValue(name, value, values, parentStyle));
  }
  // A border or outline of no style has no width.
  for (const side of kSides) {
    if (/^(none|hidden)$/i.test(values.get(`border-${side}-style`))) values.set(`border-${side}-width`, '0px');
  }
  if (/^none$/i.test(values.get('outline-style'))) values.set('outline-width', '0px');
  if (pseudo === 'before' || pseudo === 'after') {
    // Content normal is none on these two: the box is there only for a content that is not.
    if (/^normal$/i.test(values.get('content'))) values.set('content', 'none');
  }
  if (!pseudo) computedCache.set(element, values);
  return values;
}
// The computed values of the element's pseudo-element, inheriting from the element's.
let pseudoCache = new WeakMap();
function computePseudoStyle(element, pseudo) {
  const parent = computeStyle(element);
  let kept = pseudoCache.get(element);
  if (!kept) pseudoCache.set(element, kept = new Map());
  if (!volatileRules && kept.has(pseudo)) return kept.get(pseudo);
  const values = computeOne(element, parent, pseudo);
  kept.set(pseudo, values);
  return values;
}
// The root element's font size, worked out before any other element's.
const rootFontSize = () => {
  const html = N.documentElement();
  const values = html ? computedCache.get(html) : null;
  return values ? parseFloat(values.get('font-size')) || 16 : 16;
};
// `value` of `name` as computed: lengths in px where the units allow, colours as rgb(),
// font sizes and weights resolved against the parent's.
function computedValue(name, value, values, parentStyle) {
  const lower = value.toLowerCase();
  const parentFont = parentStyle ? parseFloat(parentStyle.get('font-size')) || 16 : 16;
  if (name === 'font-size') {
    if (lower in kFontSizes) return `${kFontSizes[lower]}px`;
    if (lower === 'smaller') return `${cssNumber(parentFont / 1.2)}px`;
    if (lower === 'larger') return `${cssNumber(parentFont * 1.2)}px`;
    if (/%$/.test(value) && !Number.isNaN(parseFloat(value))) return `${cssNumber(parseFloat(value) * parentFont / 100)}px`;
    const px = lengthPx(value, parentFont, name === 'font-size' && !parentStyle ? 16 : rootFontSizeSafe(parentStyle));
    return px === null ? value : `${cssNumber(px)}px`;
  }
  if (name === 'font-weight') {
    const parentWeight = parentStyle ? Number(parentStyle.get('font-weight')) || 400 : 400;
    if (lower === 'normal') return '400';
    if (lower === 'bold') return '700';
    if (lower === 'bolder') return String(parentWeight < 350 ? 400 : parentWeight < 550 ? 700 : 900);
    if (lower === 'lighter') return String(parentWeight < 550 ? 100 : parentWeight < 750 ? 400 : 700);
    return value;
  }
  if (kColorProperties.has(name)) {
    if (lower === 'currentcolor') return name === 'color' ? (parentStyle ? parentStyle.get('color') : 'rgb(0, 0, 0)') : values.get('color');
    return computedColor(value) ?? value;
  }
  if (name === 'content' || name === 'quotes') return doubleQuoted(value);
  if (name === 'animation-duration' || name === 'animation-delay') {
    // Times in seconds.
    return cssSplit(value, true).map((part) => {
      const m = /^([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)(m?s)$/i.exec(part);
      return m ? `${cssNumber(parseFloat(m[1]) / (m[2].toLowerCase() === 'ms' ? 1000 : 1))}s` : part;
    }).join(', ');
  }
  if (name.endsWith('-width') && (name.startsWith('border-') || name === 'outline-width')) {
    if (lower in kBorderWidths) return `${kBorderWidths[lower]}px`;
  }
  if (kLengthProperties.has(name) || name.endsWith('-width')) {
    if (name === 'line-height' && /^[\d.]+$/.test(value)) return value;
    const em = parseFloat(values.get('font-size')) || 16;
    const parts = cssSplit(value);
    const converted = parts.map((part) => {
      const px = lengthPx(part, em, rootFontSizeSafe(parentStyle));
      return px === null ? part : `${cssNumber(px)}px`;
    });
    return converted.join(' ');
  }
  return value;
}
// A value's strings written in double quotes, as computed values write them.
function doubleQuoted(value) {
  return value.replace(/'((?:[^'\\]|\\.)*)'|"(?:[^"\\]|\\.)*"/gs, (whole, single) => {
    if (single === undefined) return whole;
    let out = '';
    for (let i = 0; i < single.length; ++i) {
      const c = single[i];
      if (c === '\\' && i + 1 < single.length) {
        const next = single[++i];
        out += next === "'" ? "'" : `\\${next}`;
      } else {
        out += c === '"' ? '\\"' : c;
      }
    }
    return `"${out}"`;
  });
}
// The root's font size, unless the root itself is being worked out (then the default).
function rootFontSizeSafe(parentStyle) {
  return parentStyle ? rootFontSize() : 16;
}

// getComputedStyle(element, pseudo): live, read-only; an element outside the document has no
// values, and neither has a pseudo-element there is not. A pseudo-element's values are answered
// whether or not it has a box (a ::before of content none, a ::marker of what is no list item).
function computedStyleOf(element, pseudoArgument) {
  const pseudo = pseudoElementArgument(pseudoArgument);
  const get = (name) => {
    if (!N.connected(element) || pseudo === null) return '';
    const values = pseudo ? computePseudoStyle(element, pseudo) : computeStyle(element);
    if (name.startsWith('--')) return values.customs.get(name) ?? '';
    if (values.has(name)) return values.get(name);
    if (name in kShorthands) return shorthandValue(name, (longhand) => values.get(longhand) ?? '');
    return '';
  };
  return makeDeclaration({ computed: get, names: () => (N.connected(element) && pseudo !== null ? kCssNames : []) });
}

// document.styleSheets, a shadow root's styleSheets: its style and loaded link sheets.
// The document's list begins with the frame's inserted author sheets (no owner node), as the
// embedder's and extensions' callers count them there.
function styleSheetsOf(root) {
  return indexedList(StyleSheetList, () => {
    if (root !== N.document()) return treeSheets(root, false);
    refreshCascade();
    return [...insertedRules.filter(([, user]) => !user).map(([sheet]) => sheet), ...treeSheets(root, false)];
  });
}

function installCss() {
  defineGetter(ShadowRoot.prototype, 'styleSheets', function () { return styleSheetsOf(this); });
  for (const Class of [Document, ShadowRoot]) {
    Object.defineProperty(Class.prototype, 'adoptedStyleSheets', { get: adoptedGetter, set: adoptedSetter, configurable: true, enumerable: true });
  }
  for (const Class of [HTMLStyleElement, HTMLLinkElement]) {
    defineGetter(Class.prototype, 'sheet', function () {
      if (!N.connected(this)) return null;
      const sheet = ownedSheet(this);
      const kept = ownedSheets.get(this);
      return sheet && (kept.url === undefined || kept.loaded) ? sheet : null;
    });
    defineGetter(Class.prototype, 'disabled', function () {
      const sheet = N.connected(this) ? ownedSheet(this) : null;
      return sheet ? sheetState.get(sheet).disabled : false;
    }, function (value) {
      const sheet = N.connected(this) ? ownedSheet(this) : null;
      if (sheet) { sheetState.get(sheet).disabled = !!value; styleChanged(); }
    });
  }
  defineGetter(HTMLStyleElement.prototype, 'media', function () { return N.attr(this, 'media') ?? ''; },
    function (value) { N.setAttr(this, 'media', String(value)); });
  defineGetter(HTMLStyleElement.prototype, 'type', function () { return N.attr(this, 'type') ?? ''; },
    function (value) { N.setAttr(this, 'type', String(value)); });
  const rawInsert = N.insert, rawSetAttr = N.setAttr, rawSetInnerHTML = N.setInnerHTML;
  N.insert = (...args) => { const error = rawInsert(...args); if (!error) queueLinkScan(); return error; };
  N.setAttr = (element, name, ...rest) => {
    const result = rawSetAttr(element, name, ...rest);
    if (name === 'href' || name === 'rel' || name === 'crossorigin') queueLinkScan();
    return result;
  };
  N.setInnerHTML = (...args) => { const result = rawSetInnerHTML(...args); queueLinkScan(); return result; };
}

const cssGlobals = {
  CSSStyleSheet: ConstructedStyleSheet, StyleSheet, StyleSheetList, CSSRuleList, CSSRule, CSSStyleRule, CSSGroupingRule,
  CSSConditionRule, CSSMediaRule, CSSSupportsRule, CSSImportRule, CSSLayerBlockRule, CSSLayerStatementRule, CSSFontFaceRule,
  CSSPageRule, CSSNamespaceRule, MediaList, CSSKeyframesRule, CSSKeyframeRule,
};
