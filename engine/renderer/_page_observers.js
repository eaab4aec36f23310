// ---- ResizeObserver and IntersectionObserver ----
// Pages are not laid out, so every element's box is the zero rectangle at the origin and the
// viewport is the window's inner size (zero too). The observers compute what the web computes for
// that geometry at the animation-frame step, after the frame's callbacks: a ResizeObserver reports
// each element once, when it is first observed (its sizes 0 by 0); an IntersectionObserver reports
// each target when it is first observed and again whenever whether it intersects changes (a
// target taken out of the document, or out of an explicit root, stops intersecting).

const frameObservers = new Set();
const observersPart = lazyPart(() => {
// Whether an observer has work for the next animation frame.
const observersPending = () => {
  for (const observer of frameObservers) if (frameObserverState.get(observer).pending()) return true;
  return false;
};
// The observers' step of an animation frame: each gathers its entries; resize observers' callbacks
// run in the step, intersection observers' in a task after it (takeRecords() takes them before).
function runFrameObservers() {
  const resized = [];
  let intersected = false;
  for (const observer of [...frameObservers]) {
    const s = frameObserverState.get(observer);
    s.gather();
    if (!s.queue.length) continue;
    if (observer instanceof ResizeObserver) resized.push(observer);
    else intersected = true;
  }
  const deliver = (observer) => {
    const s = frameObserverState.get(observer);
    const entries = s.queue.splice(0);
    if (!entries.length) return;
    try { s.callback.call(observer, entries, observer); } catch (error) { N.report(error); }
  };
  resized.forEach(deliver);
  if (intersected) global.setTimeout(() => { for (const observer of [...frameObservers]) if (observer instanceof IntersectionObserver) deliver(observer); }, 0);
}
const frameObserverState = new WeakMap();

const viewportRect = () => new DOMRectReadOnly(0, 0, global.innerWidth || 0, global.innerHeight || 0);

class ResizeObserverSize {
  constructor() { illegal(); }
  get inlineSize() { return sizeFields.get(this).inline; }
  get blockSize() { return sizeFields.get(this).block; }
}
const sizeFields = new WeakMap();
function sizeOf(inline, block) {
  const size = Object.create(ResizeObserverSize.prototype);
  sizeFields.set(size, { inline, block });
  return size;
}

const resizeEntryFields = new WeakMap();
class ResizeObserverEntry {
  constructor() { illegal(); }
  get target() { return resizeEntryFields.get(this).target; }
  get contentRect() { return resizeEntryFields.get(this).contentRect; }
  get borderBoxSize() { return resizeEntryFields.get(this).borderBoxSize; }
  get contentBoxSize() { return resizeEntryFields.get(this).contentBoxSize; }
  get devicePixelContentBoxSize() { return resizeEntryFields.get(this).devicePixelContentBoxSize; }
}
const kResizeBoxes = ['content-box', 'border-box', 'device-pixel-content-box'];

class ResizeObserver {
  constructor(callback) {
    if (typeof callback !== 'function') throw new TypeError("Failed to construct 'ResizeObserver': parameter 1 is not of type 'Function'.");
    // Each observed element with the size last reported for it (none yet: the first frame reports it).
    const targets = new Map();
    frameObserverState.set(this, {
      callback, targets, queue: [],
      pending: () => [...targets.values()].some((t) => !t.reported),
      gather: () => {
        const s = frameObserverState.get(this);
        for (const [target, t] of targets) {
          if (t.reported) continue;
          t.reported = true;
          const size = () => Object.freeze([sizeOf(0, 0)]);
          const entry = Object.create(ResizeObserverEntry.prototype);
          resizeEntryFields.set(entry, {
            target, contentRect: new DOMRectReadOnly(0, 0, 0, 0), borderBoxSize: size(), contentBoxSize: size(),
            devicePixelContentBoxSize: size(),
          });
          s.queue.push(entry);
        }
      },
    });
  }
  observe(target, options) {
    if (!(target instanceof Element)) throw new TypeError("Failed to execute 'observe' on 'ResizeObserver': parameter 1 is not of type 'Element'.");
    let box = 'content-box';
    if (options !== undefined && options !== null) {
      if (typeof options !== 'object') throw new TypeError("Failed to execute 'observe' on 'ResizeObserver': The provided value is not of type 'ResizeObserverOptions'.");
      if (options.box !== undefined) {
        box = String(options.box);
        if (!kResizeBoxes.includes(box)) throw new TypeError(`Failed to execute 'observe' on 'ResizeObserver': The provided value '${box}' is not a valid enum value of type ResizeObserverBoxOptions.`);
      }
    }
    const s = frameObserverState.get(this);
    // Observing an element again with the same box changes nothing; another box starts over.
    const known = s.targets.get(target);
    if (known && known.box === box) return;
    s.targets.set(target, { box, reported: false });
    frameObservers.add(this);
    scheduleFrame();
  }
  unobserve(target) {
    if (!(target instanceof Element)) throw new TypeError("Failed to execute 'unobserve' on 'ResizeObserver': parameter 1 is not of type 'Element'.");
    const s = frameObserverState.get(this);
    s.targets.delete(target);
    if (!s.targets.size) frameObservers.delete(this);
  }
  disconnect() {
    const s = frameObserverState.get(this);
    s.targets.clear();
    s.queue.length = 0;
    frameObservers.delete(this);
  }
}

const intersectionEntryFields = new WeakMap();
class IntersectionObserverEntry {
  constructor() { illegal(); }
  get time() { return intersectionEntryFields.get(this).time; }
  get rootBounds() { return intersectionEntryFields.get(this).rootBounds; }
  get boundingClientRect() { return intersectionEntryFields.get(this).boundingClientRect; }
  get intersectionRect() { return intersectionEntryFields.get(this).intersectionRect; }
  get isIntersecting() { return intersectionEntryFields.get(this).isIntersecting; }
  get intersectionRatio() { return intersectionEntryFields.get(this).intersectionRatio; }
  get target() { return intersectionEntryFields.get(this).target; }
}

// A rootMargin: one to four lengths in pixels or percentages, as the CSS margin shorthand takes them.
function parseRootMargin(text) {
  const tokens = String(text).trim().split(/\s+/).filter(Boolean);
  if (!tokens.length) tokens.push('0px');
  if (tokens.length > 4) return null;
  const parts = [];
  for (const token of tokens) {
    const match = /^([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)(px|%)?$/i.exec(token);
    if (!match || (match[2] === undefined && Number(match[1]) !== 0)) return null;
    parts.push({ value: Number(match[1]), unit: match[2] === '%' ? '%' : 'px' });
  }
  const [top, right = top, bottom = top, left = right] = parts;
  return [top, right, bottom, left];
}

class IntersectionObserver {
  constructor(callback, options) {
    const what = "Failed to construct 'IntersectionObserver': ";
    if (typeof callback !== 'function') throw new TypeError(what + "parameter 1 is not of type 'Function'.");
    if (options !== undefined && options !== null && typeof options !== 'object') throw new TypeError(what + "The provided value is not of type 'IntersectionObserverInit'.");
    const init = options || {};
    const root = init.root === undefined ? null : init.root;
    if (root !== null && !(root instanceof Element) && !(root instanceof Document))
      throw new TypeError(what + "The provided value is not of type '(Document or Element)'.");
    const margin = parseRootMargin(init.rootMargin === undefined ? '0px' : init.rootMargin);
    if (!margin) throw domError('SyntaxError', what + 'rootMargin must be specified in pixels or percent.');
    let thresholds = init.threshold === undefined ? [0] : init.threshold;
    if (typeof thresholds !== 'object' || thresholds === null || typeof thresholds[Symbol.iterator] !== 'function') thresholds = [thresholds];
    thresholds = Array.from(thresholds, Number);
    for (const value of thresholds) {
      if (!(value >= 0 && value <= 1)) throw new RangeError(what + 'Threshold values must be numbers between 0 and 1');
    }
    if (!thresholds.length) thresholds.push(0);
    thresholds.sort((a, b) => a - b);
    // Per target: the threshold index and intersecting state last reported (-1: none yet).
    const targets = new Map();
    const s = {
      callback, targets, queue: [], root, margin, thresholds: Object.freeze(thresholds),
      rootMargin: margin.map((m) => `${m.value}${m.unit}`).join(' '),
      pending: () => [...targets.values()].some((t) => t.index === -1) || (targets.size > 0 && [...targets].some(([target, t]) => measure(target).isIntersecting !== t.intersecting)),
      gather: () => {
        for (const [target, t] of targets) {
          const seen = measure(target);
          if (seen.index === t.index && seen.isIntersecting === t.intersecting) continue;
          t.index = seen.index;
          t.intersecting = seen.isIntersecting;
          const entry = Object.create(IntersectionObserverEntry.prototype);
          intersectionEntryFields.set(entry, { ...seen.fields, target, time: N.now() });
          s.queue.push(entry);
        }
      },
    };
    // The geometry: every box the zero rectangle, the root's bounds the viewport (or the root's box)
    // grown by the margin, whose percentages are of the root's zero size.
    const measure = (target) => {
      const base = root === null || root instanceof Document ? viewportRect() : new DOMRectReadOnly(0, 0, 0, 0);
      const grow = (m, extent) => (m.unit === '%' ? (m.value * extent) / 100 : m.value);
      const [top, right, bottom, left] = margin;
      const x = base.x - grow(left, base.width), y = base.y - grow(top, base.height);
      // Negative margins shrink the bounds to nothing at most.
      const rootBounds = new DOMRectReadOnly(x, y, Math.max(0, base.width + grow(left, base.width) + grow(right, base.width)),
        Math.max(0, base.height + grow(top, base.height) + grow(bottom, base.height)));
      const inRoot = target.isConnected && (root === null || root instanceof Document ? target.ownerDocument === (root || document)
        : root.isConnected && root !== target && root.contains(target));
      // A zero-area target at the origin meets the root's bounds when they reach the origin.
      const isIntersecting = inRoot && rootBounds.left <= 0 && rootBounds.right >= 0 && rootBounds.top <= 0 && rootBounds.bottom >= 0;
      const ratio = isIntersecting ? 1 : 0;
      let index = thresholds.findIndex((value) => value > ratio);
      if (index === -1) index = thresholds.length;
      return {
        index, isIntersecting,
        fields: {
          rootBounds, boundingClientRect: new DOMRectReadOnly(0, 0, 0, 0), intersectionRect: new DOMRectReadOnly(0, 0, 0, 0),
          isIntersecting, intersectionRatio: ratio,
        },
      };
    };
    frameObserverState.set(this, s);
  }
  get root() { return frameObserverState.get(this).root; }
  get rootMargin() { return frameObserverState.get(this).rootMargin; }
  get thresholds() { return frameObserverState.get(this).thresholds; }
  observe(target) {
    if (!(target instanceof Element)) throw new TypeError("Failed to execute 'observe' on 'IntersectionObserver': parameter 1 is not of type 'Element'.");
    const s = frameObserverState.get(this);
    if (s.targets.has(target)) return;
    s.targets.set(target, { index: -1, intersecting: false });
    frameObservers.add(this);
    scheduleFrame();
  }
  unobserve(target) {
    if (!(target instanceof Element)) throw new TypeError("Failed to execute 'unobserve' on 'IntersectionObserver': parameter 1 is not of type 'Element'.");
    const s = frameObserverState.get(this);
    s.targets.delete(target);
    if (!s.targets.size) frameObservers.delete(this);
  }
  disconnect() {
    const s = frameObserverState.get(this);
    s.targets.clear();
    s.queue.length = 0;
    frameObservers.delete(this);
  }
  // The entries the last frame gathered that its callback has not been given yet.
  takeRecords() { return frameObserverState.get(this).queue.splice(0); }
}

return {
  observerGlobals: { ResizeObserver, ResizeObserverEntry, ResizeObserverSize, IntersectionObserver, IntersectionObserverEntry },
  observersPending, runFrameObservers,
};
});
const observerGlobals = lazyGlobals(observersPart, 'observerGlobals', [
  'ResizeObserver', 'ResizeObserverEntry', 'ResizeObserverSize', 'IntersectionObserver', 'IntersectionObserverEntry',
]);
// No observer observes before the part is made.
const observersPending = () => frameObservers.size > 0 && observersPart().observersPending();
const runFrameObservers = () => { if (frameObservers.size) observersPart().runFrameObservers(); };
