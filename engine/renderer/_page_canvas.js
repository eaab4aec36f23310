// ---- The 2-D canvas ----
// A canvas's pixels are an array buffer of premultiplied native 32-bit pixels the natives draw
// into (page_canvas.cc). The context keeps its drawing state here: the transform, the styles, the
// current path (in device space: each point is transformed as it is added) and the clip paths, which
// every draw hands to the natives. A <canvas>'s pixels are shown on screen: whatever may have
// changed them asks the page for a paint (N.shownPixelsChanged), which takes the bitmap the canvas
// holds then (paintPixels); pixels are read back with getImageData(), toDataURL(), toBlob() or
// drawn into another canvas.

// The part is made when a script first reaches it (its globals, a <canvas>'s methods); its names
// stay its own: the classes the page sees are those it answers.
const parseCanvasSize = (text, fallback) => {
  if (text === null || text === undefined) return fallback;
  const match = /^[\t\n\f\r ]*\+?(\d+)/.exec(String(text));
  if (!match) return fallback;
  const value = Number(match[1]);
  return value <= 0x7fffffff ? value : fallback;
};
const canvasPart = lazyPart(() => {
  const kTurn = 2 * Math.PI;
  const canvasSurfaces = new WeakMap();  // a <canvas> or an OffscreenCanvas -> its surface

  // A canvas's pixels and what its context made of them.
  class CanvasSurface {
    constructor(width, height) {
      this.width = width;
      this.height = height;
      this.pixels = undefined;  // made on first use; null when the size gets none
      this.opaque = false;
      this.clean = true;        // false once another origin's image was drawn (read back refused)
      this.context = null;
      // An offscreen canvas made for a <canvas> (transferControlToOffscreen): the port its frames go
      // to the element through; the element's own surface has the other end as `placeholder`.
      this.link = null;
      this.placeholder = null;
      this.commitQueued = false;
      this.detached = false;    // an offscreen canvas transferred to another world
      this.transferring = false;
      this.frameSource = null;
      this.shown = false;       // a <canvas>'s own surface, whose pixels the page's paint shows
    }
    // What the canvas shows may change: the page paints again once the task is done.
    changed() {
      if (this.shown && N.shownPixelsChanged) N.shownPixelsChanged();
    }
    buffer() {
      this.changed();
      // A "webgpu" context's current frame, while it has one, is what the canvas holds.
      if (this.frameSource) {
        const frame = this.frameSource();
        if (frame) this.pixels = frame;
      }
      if (this.pixels === undefined) this.pixels = N.canvasNewPixels(this.width, this.height, this.opaque);
      return this.pixels;
    }
    resize(width, height) {
      this.width = width;
      this.height = height;
      this.pixels = undefined;
      this.clean = true;
      if (this.context instanceof CanvasRenderingContext2D) resetContextState(this.context);
      if (this.link) queueCommit(this);
      this.changed();
    }
  }

  // An offscreen canvas's frame reaches its <canvas> once the task that drew it is done: its
  // pixels go through the link (a copy, transferred).
  function queueCommit(surface) {
    if (surface.commitQueued || !surface.link) return;
    surface.commitQueued = true;
    queueMicrotask(() => {
      surface.commitQueued = false;
      if (surface.detached || !surface.link) return;
      const pixels = surface.width && surface.height ? surface.buffer() : null;
      const copy = pixels ? pixels.slice(0) : null;
      try {
        surface.link.postMessage([surface.width, surface.height, copy, surface.clean], copy ? [copy] : []);
      } catch {
        // A link whose other end is gone shows nothing more.
      }
    });
  }

  function elementSurface(canvas) {
    let surface = canvasSurfaces.get(canvas);
    // A placeholder shows what its offscreen canvas last drew, at that canvas's size.
    if (surface && surface.placeholder) return surface;
    const width = parseCanvasSize(N.attr(canvas, 'width'), 300);
    const height = parseCanvasSize(N.attr(canvas, 'height'), 150);
    if (!surface) {
      surface = new CanvasSurface(width, height);
      surface.shown = true;
      canvasSurfaces.set(canvas, surface);
    } else if (surface.width !== width || surface.height !== height) {
      // The attributes changed (setAttribute() too): the bitmap and the state start again.
      surface.resize(width, height);
    }
    return surface;
  }
  function surfaceOf(owner) {
    return owner instanceof OffscreenCanvas ? offscreenSurface(owner) : elementSurface(owner);
  }

  // ---- Colours ----

  function parseCanvasColor(value) {
    const argb = N.canvasParseColor(String(value));
    return argb < 0 ? null : argb >>> 0;
  }
  function alphaText(byte) {
    for (const digits of [1, 2, 3]) {
      const text = (byte / 255).toFixed(digits);
      if (Math.round(Number(text) * 255) === byte) return String(Number(text));
    }
    return String(byte / 255);
  }
  function serializeCanvasColor(argb) {
    const a = argb >>> 24, r = (argb >>> 16) & 255, g = (argb >>> 8) & 255, b = argb & 255;
    if (a === 255) return '#' + [r, g, b].map((c) => c.toString(16).padStart(2, '0')).join('');
    return `rgba(${r}, ${g}, ${b}, ${alphaText(a)})`;
  }

  // ---- Matrices: [a, b, c, d, e, f] maps (x, y) to (a x + c y + e, b x + d y + f) ----

  const multiply = (m, n) => [
    m[0] * n[0] + m[2] * n[1], m[1] * n[0] + m[3] * n[1], m[0] * n[2] + m[2] * n[3], m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4], m[1] * n[4] + m[3] * n[5] + m[5]];
  const invert = (m) => {
    const det = m[0] * m[3] - m[1] * m[2];
    if (!det || !Number.isFinite(det)) return null;
    return [m[3] / det, -m[1] / det, -m[2] / det, m[0] / det, (m[2] * m[5] - m[3] * m[4]) / det, (m[1] * m[4] - m[0] * m[5]) / det];
  };
  const finite = (...values) => values.every((v) => Number.isFinite(v));

  const kDomMatrix = Symbol('matrix');
  class DOMMatrixReadOnly {
    constructor(init) {
      let m = [1, 0, 0, 1, 0, 0];
      if (Array.isArray(init) || (init && typeof init === 'object' && typeof init.length === 'number')) {
        const values = Array.from(init, Number);
        if (values.length === 6) m = values;
        else if (values.length === 16) m = [values[0], values[1], values[4], values[5], values[12], values[13]];
        else throw new TypeError("Failed to construct 'DOMMatrix': The sequence must contain 6 elements for a 2D matrix or 16 elements for a 3D matrix.");
      } else if (init !== undefined) {
        throw new TypeError("Failed to construct 'DOMMatrix': only sequences of numbers are supported.");
      }
      this[kDomMatrix] = m;
    }
    static fromMatrix(other) { return new this(matrixOfInit(other)); }
    get a() { return this[kDomMatrix][0]; } get b() { return this[kDomMatrix][1]; }
    get c() { return this[kDomMatrix][2]; } get d() { return this[kDomMatrix][3]; }
    get e() { return this[kDomMatrix][4]; } get f() { return this[kDomMatrix][5]; }
    get m11() { return this.a; } get m12() { return this.b; } get m21() { return this.c; } get m22() { return this.d; }
    get m41() { return this.e; } get m42() { return this.f; }
    get m13() { return 0; } get m14() { return 0; } get m23() { return 0; } get m24() { return 0; }
    get m31() { return 0; } get m32() { return 0; } get m33() { return 1; } get m34() { return 0; }
    get m43() { return 0; } get m44() { return 1; }
    get is2D() { return true; }
    get isIdentity() { const m = this[kDomMatrix]; return m[0] === 1 && m[1] === 0 && m[2] === 0 && m[3] === 1 && m[4] === 0 && m[5] === 0; }
    multiply(other) { return new DOMMatrix(multiply(this[kDomMatrix], matrixOfInit(other))); }
    translate(tx = 0, ty = 0) { return new DOMMatrix(multiply(this[kDomMatrix], [1, 0, 0, 1, Number(tx), Number(ty)])); }
    scale(sx = 1, sy = sx) { return new DOMMatrix(multiply(this[kDomMatrix], [Number(sx), 0, 0, Number(sy), 0, 0])); }
    rotate(degrees = 0) {
      const r = Number(degrees) * Math.PI / 180;
      return new DOMMatrix(multiply(this[kDomMatrix], [Math.cos(r), Math.sin(r), -Math.sin(r), Math.cos(r), 0, 0]));
    }
    inverse() { return new DOMMatrix(invert(this[kDomMatrix]) || [NaN, NaN, NaN, NaN, NaN, NaN]); }
    transformPoint(point = {}) {
      const m = this[kDomMatrix], x = Number(point.x ?? 0), y = Number(point.y ?? 0);
      return { x: m[0] * x + m[2] * y + m[4], y: m[1] * x + m[3] * y + m[5], z: Number(point.z ?? 0), w: Number(point.w ?? 1) };
    }
    toFloat64Array() { const m = this[kDomMatrix]; return new Float64Array([m[0], m[1], 0, 0, m[2], m[3], 0, 0, 0, 0, 1, 0, m[4], m[5], 0, 1]); }
    toJSON() { const { a, b, c, d, e, f, is2D, isIdentity } = this; return { a, b, c, d, e, f, is2D, isIdentity }; }
    toString() { return `matrix(${this[kDomMatrix].join(', ')})`; }
  }
  class DOMMatrix extends DOMMatrixReadOnly {
    set a(v) { this[kDomMatrix][0] = Number(v); } get a() { return super.a; }
    set b(v) { this[kDomMatrix][1] = Number(v); } get b() { return super.b; }
    set c(v) { this[kDomMatrix][2] = Number(v); } get c() { return super.c; }
    set d(v) { this[kDomMatrix][3] = Number(v); } get d() { return super.d; }
    set e(v) { this[kDomMatrix][4] = Number(v); } get e() { return super.e; }
    set f(v) { this[kDomMatrix][5] = Number(v); } get f() { return super.f; }
    multiplySelf(other) { this[kDomMatrix] = multiply(this[kDomMatrix], matrixOfInit(other)); return this; }
    invertSelf() { this[kDomMatrix] = invert(this[kDomMatrix]) || [NaN, NaN, NaN, NaN, NaN, NaN]; return this; }
    translateSelf(tx = 0, ty = 0) { this[kDomMatrix] = this.translate(tx, ty)[kDomMatrix]; return this; }
    scaleSelf(sx = 1, sy = sx) { this[kDomMatrix] = this.scale(sx, sy)[kDomMatrix]; return this; }
    rotateSelf(degrees = 0) { this[kDomMatrix] = this.rotate(degrees)[kDomMatrix]; return this; }
  }
  // A DOMMatrix, or a dictionary of a..f / m11..m42.
  function matrixOfInit(init) {
    if (init instanceof DOMMatrixReadOnly) return init[kDomMatrix].slice();
    if (init == null) return [1, 0, 0, 1, 0, 0];
    if (typeof init !== 'object') throw new TypeError("The provided value is not of type 'DOMMatrix2DInit'.");
    const pick = (short, long, fallback) => Number(init[short] ?? init[long] ?? fallback);
    return [pick('a', 'm11', 1), pick('b', 'm12', 0), pick('c', 'm21', 0), pick('d', 'm22', 1), pick('e', 'm41', 0), pick('f', 'm42', 0)];
  }

  // ---- Paths: flat lists of [verb, coordinates...] (0 move, 1 line, 2 quadratic, 3 cubic, 4 close) ----

  const kVerbNumbers = [2, 2, 4, 6, 0];
  function transformCommands(commands, m, out = []) {
    for (let i = 0; i < commands.length;) {
      const verb = commands[i++];
      out.push(verb);
      for (let k = 0; k < kVerbNumbers[verb]; k += 2, i += 2) {
        const x = commands[i], y = commands[i + 1];
        out.push(m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]);
      }
    }
    return out;
  }

  // The path a context or a Path2D builds: commands in the space of `matrix()` applied as added.
  class PathBuilder {
    constructor(matrix) {
      this.matrix = matrix;  // () => the current transform
      this.commands = [];
      this.start = null;     // the subpath's first point (device space)
      this.last = null;      // the current point (device space)
    }
    clear() { this.commands = []; this.start = this.last = null; }
    point(x, y) { const m = this.matrix(); return [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]]; }
    moveTo(x, y) {
      if (!finite(x, y)) return;
      const p = this.point(x, y);
      this.commands.push(0, p[0], p[1]);
      this.start = this.last = p;
    }
    ensure(x, y) { if (!this.last) this.moveTo(x, y); }
    lineTo(x, y) {
      if (!finite(x, y)) return;
      if (!this.last) return this.moveTo(x, y);
      const p = this.point(x, y);
      this.commands.push(1, p[0], p[1]);
      this.last = p;
    }
    quadraticCurveTo(cx, cy, x, y) {
      if (!finite(cx, cy, x, y)) return;
      this.ensure(cx, cy);
      const c = this.point(cx, cy), p = this.point(x, y);
      this.commands.push(2, c[0], c[1], p[0], p[1]);
      this.last = p;
    }
    bezierCurveTo(c1x, c1y, c2x, c2y, x, y) {
      if (!finite(c1x, c1y, c2x, c2y, x, y)) return;
      this.ensure(c1x, c1y);
      const a = this.point(c1x, c1y), b = this.point(c2x, c2y), p = this.point(x, y);
      this.commands.push(3, a[0], a[1], b[0], b[1], p[0], p[1]);
      this.last = p;
    }
    closePath() {
      if (!this.last) return;
      this.commands.push(4);
      this.last = this.start;
    }
    // Commands in the builder's own space (already curves), transformed and appended.
    appendLocal(local, joinFirst) {
      const m = this.matrix();
      for (let i = 0; i < local.length;) {
        let verb = local[i++];
        const n = kVerbNumbers[verb];
        if (verb === 1 && !this.last && joinFirst) verb = 0;
        this.commands.push(verb);
        for (let k = 0; k < n; k += 2, i += 2) {
          const x = local[i], y = local[i + 1];
          this.commands.push(m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]);
        }
        if (verb === 4) this.last = this.start;
        else if (n) {
          this.last = [this.commands[this.commands.length - 2], this.commands[this.commands.length - 1]];
          if (verb === 0) this.start = this.last;
        }
      }
    }
    ellipse(x, y, rx, ry, rotation, start, end, ccw) {
      if (!finite(x, y, rx, ry, rotation, start, end)) return;
      if (rx < 0 || ry < 0) throw domError('IndexSizeError', `The ${rx < 0 ? 'major' : 'minor'}-axis radius provided (${rx < 0 ? rx : ry}) is negative.`);
      let sweep = end - start;
      if (!ccw) sweep = sweep >= kTurn ? kTurn : ((sweep % kTurn) + kTurn) % kTurn;
      else sweep = sweep <= -kTurn ? -kTurn : (((sweep % kTurn) - kTurn) % kTurn);
      this.appendLocal(N.canvasEllipseArc(x, y, rx, ry, rotation, start, sweep, !this.last), true);
    }
    arc(x, y, r, start, end, ccw) {
      if (finite(r) && r < 0) throw domError('IndexSizeError', `The radius provided (${r}) is negative.`);
      this.ellipse(x, y, r, r, 0, start, end, ccw);
    }
    arcTo(x1, y1, x2, y2, r) {
      if (!finite(x1, y1, x2, y2, r)) return;
      if (r < 0) throw domError('IndexSizeError', `The radius provided (${r}) is negative.`);
      if (!this.last) return this.moveTo(x1, y1);
      const inverse = invert(this.matrix());
      if (!inverse) return;
      const x0 = inverse[0] * this.last[0] + inverse[2] * this.last[1] + inverse[4];
      const y0 = inverse[1] * this.last[0] + inverse[3] * this.last[1] + inverse[5];
      const ax = x0 - x1, ay = y0 - y1, bx = x2 - x1, by = y2 - y1;
      const cross = ax * by - ay * bx;
      if ((ax === 0 && ay === 0) || (bx === 0 && by === 0) || r === 0 || Math.abs(cross) < 1e-12) return this.lineTo(x1, y1);
      const la = Math.hypot(ax, ay), lb = Math.hypot(bx, by);
      const angle = Math.acos(Math.max(-1, Math.min(1, (ax * bx + ay * by) / (la * lb))));
      const distance = r / Math.tan(angle / 2);
      const t0x = x1 + ax / la * distance, t0y = y1 + ay / la * distance;
      const t1x = x1 + bx / lb * distance, t1y = y1 + by / lb * distance;
      // The centre lies along the bisector, r from both tangent points.
      const nx = cross > 0 ? -ay / la : ay / la, ny = cross > 0 ? ax / la : -ax / la;
      const cx = t0x + nx * r, cy = t0y + ny * r;
      const a0 = Math.atan2(t0y - cy, t0x - cx), a1 = Math.atan2(t1y - cy, t1x - cx);
      this.lineTo(t0x, t0y);
      let sweep = a1 - a0;
      if (cross > 0) { while (sweep > 0) sweep -= kTurn; } else { while (sweep < 0) sweep += kTurn; }
      this.appendLocal(N.canvasEllipseArc(cx, cy, r, r, 0, a0, sweep, false), false);
    }
    rect(x, y, w, h) {
      if (!finite(x, y, w, h)) return;
      this.moveTo(x, y);
      this.lineTo(x + w, y);
      this.lineTo(x + w, y + h);
      this.lineTo(x, y + h);
      this.closePath();
      this.moveTo(x, y);
    }
    roundRect(x, y, w, h, radii = 0) {
      if (!finite(x, y, w, h)) return;
      const list = Array.isArray(radii) || (radii && typeof radii === 'object' && typeof radii[Symbol.iterator] === 'function')
        ? Array.from(radii) : [radii];
      if (list.length < 1 || list.length > 4)
        throw new RangeError(`Failed to execute 'roundRect': ${list.length} radii provided. Between one and four radii are necessary.`);
      const corners = list.map((r) => {
        const rx = typeof r === 'object' && r !== null ? Number(r.x ?? 0) : Number(r);
        const ry = typeof r === 'object' && r !== null ? Number(r.y ?? 0) : Number(r);
        if (!finite(rx, ry)) return null;
        if (rx < 0 || ry < 0) throw new RangeError(`Failed to execute 'roundRect': Radius value ${rx < 0 ? rx : ry} is negative.`);
        return [rx, ry];
      });
      if (corners.includes(null)) return;
      const [tl, tr, br, bl] = list.length === 1 ? [corners[0], corners[0], corners[0], corners[0]]
        : list.length === 2 ? [corners[0], corners[1], corners[0], corners[1]]
        : list.length === 3 ? [corners[0], corners[1], corners[2], corners[1]] : corners;
      // Radii too large for the sides shrink together.
      const aw = Math.abs(w), ah = Math.abs(h);
      const scale = Math.min(1, aw / (tl[0] + tr[0]) || 1, aw / (bl[0] + br[0]) || 1, ah / (tl[1] + bl[1]) || 1, ah / (tr[1] + br[1]) || 1);
      const sx = Math.sign(w) || 1, sy = Math.sign(h) || 1;
      const c = [tl, tr, br, bl].map(([rx, ry]) => [rx * scale, ry * scale]);
      const flip = sx * sy < 0;
      const arcAt = (cx, cy, r, from) => {
        if (r[0] === 0 || r[1] === 0) return;
        this.appendLocal(N.canvasEllipseArc(cx, cy, r[0], r[1], 0, from, flip ? -Math.PI / 2 : Math.PI / 2, false), false);
      };
      const ax = (angle) => sx < 0 ? Math.PI - angle : angle;
      const ang = (angle) => sy < 0 ? -ax(angle) : ax(angle);
      this.moveTo(x + sx * c[0][0], y);
      this.lineTo(x + w - sx * c[1][0], y);
      arcAt(x + w - sx * c[1][0], y + sy * c[1][1], c[1], ang(-Math.PI / 2));
      this.lineTo(x + w, y + h - sy * c[2][1]);
      arcAt(x + w - sx * c[2][0], y + h - sy * c[2][1], c[2], ang(0));
      this.lineTo(x + sx * c[3][0], y + h);
      arcAt(x + sx * c[3][0], y + h - sy * c[3][1], c[3], ang(Math.PI / 2));
      this.lineTo(x, y + sy * c[0][1]);
      arcAt(x + sx * c[0][0], y + sy * c[0][1], c[0], ang(Math.PI));
      this.closePath();
      this.moveTo(x, y);
    }
  }
  const pathMethods = ['moveTo', 'lineTo', 'quadraticCurveTo', 'bezierCurveTo', 'closePath', 'arc', 'arcTo', 'ellipse', 'rect', 'roundRect'];

  const kPathBuilder = Symbol('path');
  const identityMatrix = () => [1, 0, 0, 1, 0, 0];
  class Path2D {
    constructor(init) {
      this[kPathBuilder] = new PathBuilder(identityMatrix);
      if (init instanceof Path2D) {
        const other = init[kPathBuilder];
        Object.assign(this[kPathBuilder], { commands: other.commands.slice(), start: other.start, last: other.last });
      } else if (init !== undefined) {
        this[kPathBuilder].appendLocal(Array.from(N.canvasSvgPath(String(init))), false);
      }
    }
    addPath(path, transform) {
      if (!(path instanceof Path2D)) throw new TypeError("Failed to execute 'addPath' on 'Path2D': parameter 1 is not of type 'Path2D'.");
      const m = transform === undefined ? identityMatrix() : matrixOfInit(transform);
      if (!finite(...m)) return;
      const builder = this[kPathBuilder];
      transformCommands(path[kPathBuilder].commands, m, builder.commands);
      const { commands } = builder;
      if (commands.length) builder.last = builder.start = null;
      for (let i = 0; i < commands.length;) {
        const verb = commands[i++];
        i += kVerbNumbers[verb];
        if (verb === 4) builder.last = builder.start;
        else {
          builder.last = [commands[i - 2], commands[i - 1]];
          if (verb === 0) builder.start = builder.last;
        }
      }
    }
  }
  for (const name of pathMethods) {
    Path2D.prototype[name] = function (...args) {
      return this[kPathBuilder][name](...args.map((v) => (v === undefined || typeof v === 'object' ? v : Number(v))).slice(0, 8));
    };
  }

  // ---- Styles ----

  const kGradient = Symbol('gradient');
  class CanvasGradient {
    constructor(token, spec) {
      if (token !== kGradient) throw new TypeError('Illegal constructor');
      this[kGradient] = { spec, stops: [] };
    }
    addColorStop(offset, color) {
      offset = Number(offset);
      if (!Number.isFinite(offset)) throw new TypeError("Failed to execute 'addColorStop' on 'CanvasGradient': The provided double value is non-finite.");
      if (offset < 0 || offset > 1) throw domError('IndexSizeError', `The provided value (${offset}) is outside the range (0.0, 1.0).`);
      const argb = parseCanvasColor(color);
      if (argb === null) throw domError('SyntaxError', `The value provided ('${color}') could not be parsed as a color.`);
      const { stops } = this[kGradient];
      let at = stops.length;
      while (at > 0 && stops[at - 1][0] > offset) --at;
      stops.splice(at, 0, [offset, argb]);
    }
  }
  const kPattern = Symbol('pattern');
  class CanvasPattern {
    constructor(token, image, repetition) {
      if (token !== kPattern) throw new TypeError('Illegal constructor');
      this[kPattern] = { image, repeatX: repetition === 'repeat' || repetition === 'repeat-x', repeatY: repetition === 'repeat' || repetition === 'repeat-y', matrix: identityMatrix() };
    }
    setTransform(transform) {
      const m = matrixOfInit(transform);
      if (finite(...m)) this[kPattern].matrix = m;
    }
  }
  // What the natives paint with: an ARGB number, or a gradient's or a pattern's list.
  function styleSpec(style) {
    if (typeof style === 'number') return style;
    if (style instanceof CanvasGradient) {
      const { spec, stops } = style[kGradient];
      if (!stops.length) return 0;
      return [...spec, ...stops.flat()];
    }
    const { image, repeatX, repeatY, matrix } = style[kPattern];
    return [3, image.pixels, image.width, image.height, repeatX, repeatY, matrix];
  }

  const compositeModes = new Map([
    ['source-over', 3], ['source-in', 5], ['source-out', 7], ['source-atop', 9], ['destination-over', 4],
    ['destination-in', 6], ['destination-out', 8], ['destination-atop', 10], ['lighter', 12], ['copy', 1], ['xor', 11],
    ['multiply', 24], ['screen', 14], ['overlay', 15], ['darken', 16], ['lighten', 17], ['color-dodge', 18],
    ['color-burn', 19], ['hard-light', 20], ['soft-light', 21], ['difference', 22], ['exclusion', 23], ['hue', 25],
    ['saturation', 26], ['color', 27], ['luminosity', 28],
  ]);
  const lineCaps = ['butt', 'round', 'square'];
  const lineJoins = ['miter', 'round', 'bevel'];
  const textAligns = ['start', 'end', 'left', 'right', 'center'];
  const textBaselines = ['alphabetic', 'top', 'hanging', 'middle', 'ideographic', 'bottom'];

  // The CSS font shorthand: [style] [variant] [weight] [stretch] size[/line-height] family, ...
  function parseCanvasFont(text) {
    // Longer than any font list people write: read as no font, and kept from the pattern below.
    if (text.length > 4096) return null;
    const match = /^\s*((?:(?:normal|italic|oblique|small-caps|bold|bolder|lighter|[1-9]00|(?:ultra-|extra-|semi-)?(?:condensed|expanded))\s+)*)(\d*\.?\d+)(px|pt|em|rem|%)\s*(?:\/\s*[^\s]+\s*)?(.+?)\s*$/i.exec(text);
    if (!match) return null;
    let size = Number(match[2]);
    const unit = match[3].toLowerCase();
    if (unit === 'pt') size = size * 4 / 3;
    else if (unit === 'em' || unit === 'rem') size *= 10;
    else if (unit === '%') size = size / 10;
    let weight = 400, italic = false;
    for (const word of match[1].trim().split(/\s+/).filter(Boolean)) {
      const w = word.toLowerCase();
      if (w === 'bold' || w === 'bolder') weight = 700;
      else if (w === 'lighter') weight = 300;
      else if (/^\d00$/.test(w)) weight = Number(w);
      else if (w === 'italic' || w === 'oblique') italic = true;
    }
    const families = match[4].split(',').map((f) => f.trim().replace(/^["']|["']$/g, '')).filter(Boolean);
    if (!families.length) return null;
    return { text: text.trim().replace(/\s+/g, ' '), size, weight, italic, families };
  }
  // letterSpacing and wordSpacing: a CSS length, relative ones taken against the font's size (and
  // the default 10px for rem) when set; null for text that is none.
  function parseSpacing(text, font) {
    const match = /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)(px|pt|pc|in|cm|mm|q|em|rem|ex|ch)\s*$/i.exec(text);
    if (!match) return null;
    const n = Number(match[1]);
    const unit = match[2].toLowerCase();
    const per = { px: 1, pt: 4 / 3, pc: 16, in: 96, cm: 96 / 2.54, mm: 96 / 25.4, q: 96 / 101.6, em: font.size, rem: 10,
      ex: font.size / 2, ch: font.size / 2 }[unit];
    const px = n * per;
    if (!Number.isFinite(px)) return null;
    return { text: `${n}${unit}`, px };
  }
  const fontKernings = ['auto', 'normal', 'none'];
  const textRenderings = ['auto', 'optimizeSpeed', 'optimizeLegibility', 'geometricPrecision'];
  // The natives' font: [families, size, weight, italic, rtl, letterSpacing, wordSpacing, kerning, ligatures,
  // the document's font scope (_page_fonts.js; 0 in a worker)].
  const textFont = (state) => {
    const { font } = state;
    const fast = state.textRendering === 'optimizeSpeed';
    return [font.families, font.size, font.weight, font.italic, state.direction === 'rtl', state.letterSpacing.px,
      state.wordSpacing.px, state.fontKerning !== 'none' && !fast, !fast,
      typeof documentFontScope === 'function' ? documentFontScope() : 0];
  };

  function defaultCanvasState() {
    return {
      matrix: [1, 0, 0, 1, 0, 0], fill: 0xff000000, stroke: 0xff000000, alpha: 1, composite: 'source-over',
      lineWidth: 1, lineCap: 'butt', lineJoin: 'miter', miterLimit: 10, dash: [], dashOffset: 0,
      shadowColor: 0, shadowBlur: 0, shadowOffsetX: 0, shadowOffsetY: 0,
      font: parseCanvasFont('10px sans-serif'), textAlign: 'start', textBaseline: 'alphabetic', direction: 'ltr',
      letterSpacing: { text: '0px', px: 0 }, wordSpacing: { text: '0px', px: 0 }, fontKerning: 'auto', textRendering: 'auto',
      smoothing: true, smoothingQuality: 'low', clips: [],
    };
  }
  function resetContextState(context) {
    const inner = context[kContext];
    inner.state = defaultCanvasState();
    inner.stack = [];
    inner.path.clear();
  }

  // ---- Images a canvas draws ----

  // A source's pixels: {pixels, width, height, clean}; null to draw nothing; throws the web's errors.
  function imageSource(image, method) {
    if (image instanceof HTMLCanvasElement || image instanceof OffscreenCanvas) {
      const surface = surfaceOf(image);
      if (surface.detached) throw domError('InvalidStateError', `Failed to execute '${method}': The image source is detached.`);
      if (!surface.width || !surface.height)
        throw domError('InvalidStateError', `Failed to execute '${method}': The image argument is a canvas element with a width or height of 0.`);
      const pixels = surface.buffer();
      return pixels ? { pixels, width: surface.width, height: surface.height, clean: surface.clean } : null;
    }
    if (image instanceof ImageBitmap) {
      const inner = image[kBitmap];
      if (!inner.pixels) throw domError('InvalidStateError', `Failed to execute '${method}': The image source is detached.`);
      return inner;
    }
    if (image instanceof HTMLImageElement) {
      const state = imageStates.get(image);
      if (!state || !state.done) return null;
      if (state.broken) throw domError('InvalidStateError', `Failed to execute '${method}': The HTMLImageElement provided is in the 'broken' state.`);
      if (!state.width || !state.height) return null;
      if (state.canvasPixels === undefined) {
        const found = N.canvasImagePixels(image);
        state.canvasPixels = found ? { pixels: found[0], width: found[1], height: found[2], clean: !found[3] } : null;
      }
      return state.canvasPixels;
    }
    if (image instanceof HTMLVideoElement) return videoFramePixels(image);
    throw new TypeError(`Failed to execute '${method}': The provided value is not of type '(HTMLCanvasElement or HTMLImageElement or HTMLVideoElement or ImageBitmap or OffscreenCanvas)'.`);
  }

  // ---- The context ----

  const kContext = Symbol('context');
  const kMake = Symbol('make');
  const num = (value) => Number(value);
  class CanvasRenderingContext2D {
    constructor(token, owner, surface, options) {
      if (token !== kMake) throw new TypeError('Illegal constructor');
      const inner = { owner, surface, options, state: defaultCanvasState(), stack: [] };
      inner.path = new PathBuilder(() => inner.state.matrix);
      this[kContext] = inner;
    }
    get canvas() { return this[kContext].owner; }
    getContextAttributes() {
      const { options } = this[kContext];
      return { alpha: options.alpha, colorSpace: 'srgb', desynchronized: false, willReadFrequently: options.willReadFrequently };
    }

    // The surface, its attributes followed (an element's width and height may have changed).
    target() {
      const inner = this[kContext];
      if (inner.owner instanceof HTMLCanvasElement) elementSurface(inner.owner);
      else offscreenSurface(inner.owner);
      if (inner.surface.link) queueCommit(inner.surface);
      return inner.surface;
    }
    op(style) {
      const s = this[kContext].state;
      return [styleSpec(style), s.alpha, compositeModes.get(s.composite), s.lineWidth, lineCaps.indexOf(s.lineCap),
        lineJoins.indexOf(s.lineJoin), s.miterLimit, s.dash, s.dashOffset, s.shadowColor, s.shadowBlur, s.shadowOffsetX,
        s.shadowOffsetY, s.smoothing, s.matrix];
    }
    taintBy(style) {
      if (style instanceof CanvasPattern && !style[kPattern].image.clean) this[kContext].surface.clean = false;
    }
    drawPath(commands, rule, stroke) {
      const surface = this.target();
      const pixels = surface.buffer();
      if (!pixels) return;
      const style = stroke ? this[kContext].state.stroke : this[kContext].state.fill;
      this.taintBy(style);
      N.canvasPath(pixels, surface.width, surface.height, this[kContext].state.clips, this.op(style), commands, rule === 'evenodd' ? 1 : 0, stroke);
    }
    // (path, rule) or (rule): the commands in device space and the rule.
    pathArgs(a, b, method) {
      if (a instanceof Path2D) return [transformCommands(a[kPathBuilder].commands, this[kContext].state.matrix), fillRule(b, method)];
      return [this[kContext].path.commands, fillRule(a, method)];
    }

    save() {
      const inner = this[kContext];
      inner.stack.push({ ...inner.state, matrix: inner.state.matrix.slice(), dash: inner.state.dash.slice() });
    }
    restore() {
      const inner = this[kContext];
      if (inner.stack.length) inner.state = inner.stack.pop();
    }
    reset() {
      const surface = this.target();
      resetContextState(this);
      surface.pixels = undefined;
      surface.clean = true;
    }
    isContextLost() { return false; }

    scale(x, y) { x = num(x); y = num(y); if (finite(x, y)) this.transformBy([x, 0, 0, y, 0, 0]); }
    rotate(angle) { angle = num(angle); if (finite(angle)) this.transformBy([Math.cos(angle), Math.sin(angle), -Math.sin(angle), Math.cos(angle), 0, 0]); }
    translate(x, y) { x = num(x); y = num(y); if (finite(x, y)) this.transformBy([1, 0, 0, 1, x, y]); }
    transform(a, b, c, d, e, f) {
      const m = [a, b, c, d, e, f].map(num);
      if (finite(...m)) this.transformBy(m);
    }
    transformBy(m) { const s = this[kContext].state; s.matrix = multiply(s.matrix, m); }
    setTransform(a, b, c, d, e, f) {
      const m = arguments.length <= 1 ? matrixOfInit(a) : [a, b, c, d, e, f].map(num);
      if (finite(...m)) this[kContext].state.matrix = m;
    }
    getTransform() { return new DOMMatrix(this[kContext].state.matrix); }
    resetTransform() { this[kContext].state.matrix = [1, 0, 0, 1, 0, 0]; }

    get fillStyle() { return styleValue(this[kContext].state.fill); }
    set fillStyle(value) { const style = styleOf(value); if (style !== null) this[kContext].state.fill = style; }
    get strokeStyle() { return styleValue(this[kContext].state.stroke); }
    set strokeStyle(value) { const style = styleOf(value); if (style !== null) this[kContext].state.stroke = style; }
    createLinearGradient(x0, y0, x1, y1) {
      const v = [x0, y0, x1, y1].map(num);
      if (!finite(...v)) throw new TypeError("Failed to execute 'createLinearGradient': The provided double value is non-finite.");
      return new CanvasGradient(kGradient, [0, ...v]);
    }
    createRadialGradient(x0, y0, r0, x1, y1, r1) {
      const v = [x0, y0, r0, x1, y1, r1].map(num);
      if (!finite(...v)) throw new TypeError("Failed to execute 'createRadialGradient': The provided double value is non-finite.");
      if (v[2] < 0 || v[5] < 0) throw domError('IndexSizeError', `The ${v[2] < 0 ? 'r0' : 'r1'} provided is less than 0.`);
      return new CanvasGradient(kGradient, [1, ...v]);
    }
    createConicGradient(angle, x, y) {
      const v = [angle, x, y].map(num);
      if (!finite(...v)) throw new TypeError("Failed to execute 'createConicGradient': The provided double value is non-finite.");
      return new CanvasGradient(kGradient, [2, ...v]);
    }
    createPattern(image, repetition) {
      repetition = repetition === null || repetition === undefined ? '' : String(repetition);
      if (!['', 'repeat', 'repeat-x', 'repeat-y', 'no-repeat'].includes(repetition))
        throw domError('SyntaxError', `Failed to execute 'createPattern': The provided type ('${repetition}') is not one of 'repeat', 'no-repeat', 'repeat-x', or 'repeat-y'.`);
      const source = imageSource(image, 'createPattern');
      if (!source) return null;
      // The pattern keeps the pixels the image has now.
      const copy = { pixels: source.pixels.slice(0), width: source.width, height: source.height, clean: source.clean };
      return new CanvasPattern(kPattern, copy, repetition || 'repeat');
    }

    get globalAlpha() { return this[kContext].state.alpha; }
    set globalAlpha(value) { value = num(value); if (Number.isFinite(value) && value >= 0 && value <= 1) this[kContext].state.alpha = value; }
    get globalCompositeOperation() { return this[kContext].state.composite; }
    set globalCompositeOperation(value) { value = String(value); if (compositeModes.has(value)) this[kContext].state.composite = value; }
    get imageSmoothingEnabled() { return this[kContext].state.smoothing; }
    set imageSmoothingEnabled(value) { this[kContext].state.smoothing = Boolean(value); }
    get imageSmoothingQuality() { return this[kContext].state.smoothingQuality; }
    set imageSmoothingQuality(value) { if (['low', 'medium', 'high'].includes(String(value))) this[kContext].state.smoothingQuality = String(value); }

    get lineWidth() { return this[kContext].state.lineWidth; }
    set lineWidth(value) { value = num(value); if (Number.isFinite(value) && value > 0) this[kContext].state.lineWidth = value; }
    get lineCap() { return this[kContext].state.lineCap; }
    set lineCap(value) { if (lineCaps.includes(String(value))) this[kContext].state.lineCap = String(value); }
    get lineJoin() { return this[kContext].state.lineJoin; }
    set lineJoin(value) { if (lineJoins.includes(String(value))) this[kContext].state.lineJoin = String(value); }
    get miterLimit() { return this[kContext].state.miterLimit; }
    set miterLimit(value) { value = num(value); if (Number.isFinite(value) && value > 0) this[kContext].state.miterLimit = value; }
    setLineDash(segments) {
      if (segments === null || typeof segments !== 'object' || typeof segments[Symbol.iterator] !== 'function')
        throw new TypeError("Failed to execute 'setLineDash': The provided value cannot be converted to a sequence.");
      const list = Array.from(segments, num);
      if (list.some((v) => !Number.isFinite(v) || v < 0)) return;
      this[kContext].state.dash = list.length % 2 ? list.concat(list) : list;
    }
    getLineDash() { return this[kContext].state.dash.slice(); }
    get lineDashOffset() { return this[kContext].state.dashOffset; }
    set lineDashOffset(value) { value = num(value); if (Number.isFinite(value)) this[kContext].state.dashOffset = value; }

    get shadowColor() { return serializeCanvasColor(this[kContext].state.shadowColor); }
    set shadowColor(value) { const argb = parseCanvasColor(value); if (argb !== null) this[kContext].state.shadowColor = argb; }
    get shadowBlur() { return this[kContext].state.shadowBlur; }
    set shadowBlur(value) { value = num(value); if (Number.isFinite(value) && value >= 0) this[kContext].state.shadowBlur = value; }
    get shadowOffsetX() { return this[kContext].state.shadowOffsetX; }
    set shadowOffsetX(value) { value = num(value); if (Number.isFinite(value)) this[kContext].state.shadowOffsetX = value; }
    get shadowOffsetY() { return this[kContext].state.shadowOffsetY; }
    set shadowOffsetY(value) { value = num(value); if (Number.isFinite(value)) this[kContext].state.shadowOffsetY = value; }

    clearRect(x, y, w, h) {
      const v = [x, y, w, h].map(num);
      if (!finite(...v)) return;
      const surface = this.target();
      const pixels = surface.buffer();
      if (!pixels) return;
      const { state } = this[kContext];
      N.canvasClearRect(pixels, surface.width, surface.height, state.clips, state.matrix, ...v, surface.opaque);
    }
    rectCommands(x, y, w, h) {
      const builder = new PathBuilder(() => this[kContext].state.matrix);
      builder.rect(x, y, w, h);
      return builder.commands;
    }
    fillRect(x, y, w, h) {
      const v = [x, y, w, h].map(num);
      if (!finite(...v) || v[2] === 0 || v[3] === 0) return;
      this.drawPath(this.rectCommands(...v), 'nonzero', false);
    }
    strokeRect(x, y, w, h) {
      const v = [x, y, w, h].map(num);
      if (!finite(...v)) return;
      this.drawPath(this.rectCommands(...v), 'nonzero', true);
    }

    beginPath() { this[kContext].path.clear(); }
    fill(a, b) { const [commands, rule] = this.pathArgs(a, b, 'fill'); this.drawPath(commands, rule, false); }
    stroke(path) { const [commands] = this.pathArgs(path instanceof Path2D ? path : undefined, undefined, 'stroke'); this.drawPath(commands, 'nonzero', true); }
    clip(a, b) {
      const [commands, rule] = this.pathArgs(a, b, 'clip');
      const { state } = this[kContext];
      state.clips = state.clips.concat([commands.slice(), rule === 'evenodd' ? 1 : 0]);
    }
    isPointInPath(a, b, c, d) {
      const [commands, rule, x, y] = a instanceof Path2D
        ? [transformCommands(a[kPathBuilder].commands, this[kContext].state.matrix), fillRule(d, 'isPointInPath'), num(b), num(c)]
        : [this[kContext].path.commands, fillRule(c, 'isPointInPath'), num(a), num(b)];
      if (!finite(x, y)) return false;
      return N.canvasContains(commands, rule === 'evenodd' ? 1 : 0, x, y);
    }
    isPointInStroke(a, b, c) {
      const [commands, x, y] = a instanceof Path2D
        ? [transformCommands(a[kPathBuilder].commands, this[kContext].state.matrix), num(b), num(c)]
        : [this[kContext].path.commands, num(a), num(b)];
      if (!finite(x, y)) return false;
      return N.canvasStrokeContains(commands, this.op(0), x, y);
    }

    get font() { return this[kContext].state.font.text; }
    set font(value) { const font = parseCanvasFont(String(value)); if (font) this[kContext].state.font = font; }
    get textAlign() { return this[kContext].state.textAlign; }
    set textAlign(value) { if (textAligns.includes(String(value))) this[kContext].state.textAlign = String(value); }
    get textBaseline() { return this[kContext].state.textBaseline; }
    set textBaseline(value) { if (textBaselines.includes(String(value))) this[kContext].state.textBaseline = String(value); }
    get direction() { return this[kContext].state.direction; }
    set direction(value) { if (['ltr', 'rtl', 'inherit'].includes(String(value))) this[kContext].state.direction = String(value); }
    get letterSpacing() { return this[kContext].state.letterSpacing.text; }
    set letterSpacing(value) { const spacing = parseSpacing(String(value), this[kContext].state.font); if (spacing) this[kContext].state.letterSpacing = spacing; }
    get wordSpacing() { return this[kContext].state.wordSpacing.text; }
    set wordSpacing(value) { const spacing = parseSpacing(String(value), this[kContext].state.font); if (spacing) this[kContext].state.wordSpacing = spacing; }
    get fontKerning() { return this[kContext].state.fontKerning; }
    set fontKerning(value) { if (fontKernings.includes(String(value))) this[kContext].state.fontKerning = String(value); }
    get textRendering() { return this[kContext].state.textRendering; }
    set textRendering(value) { if (textRenderings.includes(String(value))) this[kContext].state.textRendering = String(value); }
    drawText(text, x, y, maxWidth, stroke) {
      const v = [x, y].map(num);
      if (!finite(...v)) return;
      let max = -1;
      if (maxWidth !== undefined) {
        max = num(maxWidth);
        if (!Number.isFinite(max) || max <= 0) return;
      }
      const surface = this.target();
      const pixels = surface.buffer();
      if (!pixels) return;
      const { state } = this[kContext];
      const style = stroke ? state.stroke : state.fill;
      this.taintBy(style);
      N.canvasText(pixels, surface.width, surface.height, state.clips, this.op(style), String(text), textFont(state),
        v[0], v[1], alignIndex(state), textBaselines.indexOf(state.textBaseline), max, stroke);
    }
    fillText(text, x, y, maxWidth) { this.drawText(text, x, y, maxWidth, false); }
    strokeText(text, x, y, maxWidth) { this.drawText(text, x, y, maxWidth, true); }
    measureText(text) {
      const { state } = this[kContext];
      const [width, left, right, ascent, descent, fontAscent, fontDescent] = N.canvasMeasureText(String(text), textFont(state));
      const align = alignIndex(state);
      const shiftX = align === 1 ? width / 2 : align === 2 ? width : 0;
      // Distances from the chosen baseline, as the text would be drawn.
      const baselineY = { alphabetic: 0, top: -fontAscent, hanging: -fontAscent * 0.8, middle: -(fontAscent - fontDescent) / 2,
        ideographic: fontDescent, bottom: fontDescent }[state.textBaseline];
      return new TextMetrics(kMake, {
        width, actualBoundingBoxLeft: left + shiftX, actualBoundingBoxRight: right - shiftX,
        actualBoundingBoxAscent: ascent + baselineY, actualBoundingBoxDescent: descent - baselineY,
        fontBoundingBoxAscent: fontAscent + baselineY, fontBoundingBoxDescent: fontDescent - baselineY,
        emHeightAscent: fontAscent + baselineY, emHeightDescent: fontDescent - baselineY,
        hangingBaseline: fontAscent * 0.8 + baselineY, alphabeticBaseline: baselineY, ideographicBaseline: -fontDescent + baselineY,
      });
    }

    drawImage(image, ...args) {
      if (![2, 4, 8].includes(args.length))
        throw new TypeError(`Failed to execute 'drawImage': Valid arities are: [3, 5, 9], but ${args.length + 1} arguments provided.`);
      const source = imageSource(image, 'drawImage');
      const v = args.map(num);
      if (!finite(...v) || !source) return;
      let [sx, sy, sw, sh] = [0, 0, source.width, source.height];
      let dx, dy, dw, dh;
      if (v.length === 2) [dx, dy, dw, dh] = [v[0], v[1], sw, sh];
      else if (v.length === 4) [dx, dy, dw, dh] = v;
      else [sx, sy, sw, sh, dx, dy, dw, dh] = v;
      if (sw < 0) [sx, sw] = [sx + sw, -sw];
      if (sh < 0) [sy, sh] = [sy + sh, -sh];
      if (dw < 0) [dx, dw] = [dx + dw, -dw];
      if (dh < 0) [dy, dh] = [dy + dh, -dh];
      if (!sw || !sh || !dw || !dh) return;
      // A source rectangle past the image is cut to it, the destination with it.
      const fx = dw / sw, fy = dh / sh;
      const cx0 = Math.max(sx, 0), cy0 = Math.max(sy, 0), cx1 = Math.min(sx + sw, source.width), cy1 = Math.min(sy + sh, source.height);
      if (cx1 <= cx0 || cy1 <= cy0) return;
      dx += (cx0 - sx) * fx; dy += (cy0 - sy) * fy;
      dw = (cx1 - cx0) * fx; dh = (cy1 - cy0) * fy;
      const surface = this.target();
      const pixels = surface.buffer();
      if (!pixels) return;
      if (!source.clean) surface.clean = false;
      const { state } = this[kContext];
      N.canvasImage(pixels, surface.width, surface.height, state.clips, this.op(0), source.pixels, source.width, source.height,
        cx0, cy0, cx1 - cx0, cy1 - cy0, dx, dy, dw, dh);
    }

    createImageData(a, b, settings) {
      if (a instanceof ImageData) return new ImageData(a.width, a.height);
      const w = Math.trunc(num(a)), h = Math.trunc(num(b));
      if (!Number.isFinite(w) || !Number.isFinite(h)) throw new TypeError("Failed to execute 'createImageData': The provided double value is non-finite.");
      if (!w || !h) throw domError('IndexSizeError', `The source ${!w ? 'width' : 'height'} is 0.`);
      return new ImageData(Math.abs(w), Math.abs(h));
    }
    getImageData(x, y, w, h) {
      let v = [x, y, w, h].map((n) => Math.trunc(num(n)));
      if (!finite(...v)) throw new TypeError("Failed to execute 'getImageData': The provided double value is non-finite.");
      if (!v[2] || !v[3]) throw domError('IndexSizeError', `The source ${!v[2] ? 'width' : 'height'} is 0.`);
      const surface = this.target();
      if (!surface.clean) throw domError('SecurityError', "Failed to execute 'getImageData': The canvas has been tainted by cross-origin data.");
      if (v[2] < 0) v = [v[0] + v[2], v[1], -v[2], v[3]];
      if (v[3] < 0) v = [v[0], v[1] + v[3], v[2], -v[3]];
      const data = N.canvasGetImageData(surface.buffer(), surface.width, surface.height, ...v, surface.opaque);
      if (!data) throw domError('IndexSizeError', 'The requested image data is too large.');
      return new ImageData(data, v[2], v[3]);
    }
    putImageData(data, dx, dy, dirtyX, dirtyY, dirtyW, dirtyH) {
      if (!(data instanceof ImageData)) throw new TypeError("Failed to execute 'putImageData': parameter 1 is not of type 'ImageData'.");
      let v = [dx, dy].map((n) => Math.trunc(num(n)));
      let dirty = arguments.length >= 7 ? [dirtyX, dirtyY, dirtyW, dirtyH].map((n) => Math.trunc(num(n))) : [0, 0, data.width, data.height];
      if (!finite(...v, ...dirty)) throw new TypeError("Failed to execute 'putImageData': The provided double value is non-finite.");
      if (dirty[2] < 0) dirty = [dirty[0] + dirty[2], dirty[1], -dirty[2], dirty[3]];
      if (dirty[3] < 0) dirty = [dirty[0], dirty[1] + dirty[3], dirty[2], -dirty[3]];
      if (dirty[0] < 0) dirty = [0, dirty[1], dirty[2] + dirty[0], dirty[3]];
      if (dirty[1] < 0) dirty = [dirty[0], 0, dirty[2], dirty[3] + dirty[1]];
      dirty[2] = Math.min(dirty[2], data.width - dirty[0]);
      dirty[3] = Math.min(dirty[3], data.height - dirty[1]);
      if (dirty[2] <= 0 || dirty[3] <= 0) return;
      const surface = this.target();
      const pixels = surface.buffer();
      if (!pixels) return;
      N.canvasPutImageData(pixels, surface.width, surface.height, data.data, data.width, data.height, ...v, ...dirty);
    }
  }
  const fillRule = (value, method) => {
    if (value === undefined) return 'nonzero';
    value = String(value);
    if (value !== 'nonzero' && value !== 'evenodd')
      throw new TypeError(`Failed to execute '${method}': The provided value '${value}' is not a valid enum value of type CanvasFillRule.`);
    return value;
  };
  for (const name of pathMethods) {
    CanvasRenderingContext2D.prototype[name] = function (...args) {
      return this[kContext].path[name](...args.map((v) => (v === undefined || typeof v === 'object' ? v : Number(v))).slice(0, 8));
    };
  }
  const styleValue = (style) => (typeof style === 'number' ? serializeCanvasColor(style) : style);
  const styleOf = (value) => {
    if (value instanceof CanvasGradient || value instanceof CanvasPattern) return value;
    return parseCanvasColor(value);
  };
  // Left 0, centre 1, right 2 for the state's alignment and direction.
  const alignIndex = (state) => {
    const rtl = state.direction === 'rtl';
    switch (state.textAlign) {
      case 'center': return 1;
      case 'right': return 2;
      case 'left': return 0;
      case 'end': return rtl ? 0 : 2;
      default: return rtl ? 2 : 0;
    }
  };
  class TextMetrics {
    constructor(token, values) {
      if (token !== kMake) throw new TypeError('Illegal constructor');
      for (const [name, value] of Object.entries(values)) defineValue(this, name, value);
    }
  }
  class OffscreenCanvasRenderingContext2D extends CanvasRenderingContext2D {}

  // ---- ImageBitmap ----

  const kBitmap = Symbol('bitmap');
  class ImageBitmap {
    constructor(token, pixels, width, height, clean) {
      if (token !== kMake) throw new TypeError('Illegal constructor');
      // An engine object: a clone carries its size and pixels (canvasObjectFields).
      const made = Object.setPrototypeOf(N.cloneableObject(), new.target.prototype);
      made[kBitmap] = { pixels, width, height, clean };
      return made;
    }
    get width() { return this[kBitmap].pixels ? this[kBitmap].width : 0; }
    get height() { return this[kBitmap].pixels ? this[kBitmap].height : 0; }
    close() { this[kBitmap].pixels = null; }
  }

  // Pixels of (sx, sy, sw, sh) of a source, as new pixels of that size.
  function cropPixels(source, sx, sy, sw, sh) {
    const pixels = N.canvasNewPixels(sw, sh, false);
    if (!pixels) return null;
    N.canvasImage(pixels, sw, sh, [], [0, 1, 1, 1, 0, 0, 10, [], 0, 0, 0, 0, 0, false, [1, 0, 0, 1, 0, 0]],
      source.pixels, source.width, source.height, sx, sy, sw, sh, 0, 0, sw, sh);
    return pixels;
  }

  async function createImageBitmap(image, ...rest) {
    const crop = rest.length >= 4 ? rest.slice(0, 4).map((n) => Math.trunc(num(n))) : null;
    if (crop && (!crop[2] || !crop[3])) throw domError('IndexSizeError', `The crop rect ${!crop[2] ? 'width' : 'height'} is 0.`);
    let source;
    if (image instanceof Blob) {
      const bytes = await image.arrayBuffer();
      const decoded = N.canvasDecode(bytes);
      if (!decoded) throw domError('InvalidStateError', 'The source image could not be decoded.');
      source = { pixels: decoded[0], width: decoded[1], height: decoded[2], clean: true };
    } else if (image instanceof ImageData) {
      const pixels = N.canvasNewPixels(image.width, image.height, false);
      if (!pixels) throw domError('InvalidStateError', 'The ImageData is too large.');
      N.canvasPutImageData(pixels, image.width, image.height, image.data, image.width, image.height, 0, 0, 0, 0, image.width, image.height);
      source = { pixels, width: image.width, height: image.height, clean: true };
    } else {
      if (image instanceof HTMLImageElement && !image.complete)
        await new Promise((resolve) => { image.addEventListener('load', resolve, { once: true }); image.addEventListener('error', resolve, { once: true }); });
      source = imageSource(image, 'createImageBitmap');
      if (!source) throw domError('InvalidStateError', 'The source image has no image data.');
    }
    let [sx, sy, sw, sh] = crop || [0, 0, source.width, source.height];
    if (sw < 0) [sx, sw] = [sx + sw, -sw];
    if (sh < 0) [sy, sh] = [sy + sh, -sh];
    const pixels = crop || image instanceof ImageBitmap || !(image instanceof Blob || image instanceof ImageData)
      ? cropPixels(source, sx, sy, sw, sh) : source.pixels;
    if (!pixels) throw domError('InvalidStateError', 'The image bitmap is too large.');
    return new ImageBitmap(kMake, pixels, sw, sh, source.clean);
  }

  // ---- Reading a canvas back as an image ----

  function encodeSurface(surface, type, quality, method) {
    if (!surface.clean) throw domError('SecurityError', `Failed to execute '${method}': Tainted canvases may not be exported.`);
    const pixels = surface.width && surface.height ? surface.buffer() : null;
    type = String(type ?? 'image/png').toLowerCase();
    if (type !== 'image/jpeg') type = 'image/png';
    const bytes = pixels ? N.canvasEncode(pixels, surface.width, surface.height, surface.opaque, type, quality === undefined ? -1 : num(quality)) : null;
    return bytes ? { bytes, type } : null;
  }
  function base64Of(buffer) {
    const bytes = new Uint8Array(buffer);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  function getCanvasContext(owner, surface, kind, options, Kind) {
    kind = String(kind);
    if (kind === 'bitmaprenderer') {
      if (!surface.context) {
        options = options && typeof options === 'object' ? options : {};
        surface.opaque = options.alpha !== undefined && !options.alpha;
        surface.context = new ImageBitmapRenderingContext(kMake, owner, surface, options);
      }
      return surface.context instanceof ImageBitmapRenderingContext ? surface.context : null;
    }
    if (kind === 'webgpu') {
      if (!surface.context)
        surface.context = gpuCanvasContext(owner, surface, (presented) => { queueCommit(presented); presented.changed(); });
      return surface.context && gpuPart.made() && gpuPart().isCanvasContext(surface.context) ? surface.context : null;
    }
    if (kind !== '2d') return null;
    if (surface.context && !(surface.context instanceof Kind)) return null;
    if (!surface.context) {
      options = options && typeof options === 'object' ? options : {};
      const settings = { alpha: options.alpha === undefined ? true : Boolean(options.alpha), willReadFrequently: Boolean(options.willReadFrequently) };
      surface.opaque = !settings.alpha;
      surface.pixels = undefined;
      surface.context = new Kind(kMake, owner, surface, settings);
    }
    return surface.context;
  }

  // What a <canvas> element's methods and size setters do (this part's `canvasElement`).
  const canvasElement = {};
  {
    const proto = canvasElement;
    proto.getContext = function (kind, options) {
      const surface = elementSurface(this);
      if (surface.placeholder)
        throw domError('InvalidStateError', "Failed to execute 'getContext' on 'HTMLCanvasElement': Cannot get context from a canvas that has transferred its control to offscreen.");
      return getCanvasContext(this, surface, kind, options, CanvasRenderingContext2D);
    };
    // The element becomes the placeholder of an offscreen canvas: what that canvas draws (here or
    // in a worker it is transferred to) is shown here once each drawing task is done.
    proto.transferControlToOffscreen = function () {
      const surface = elementSurface(this);
      if (surface.placeholder)
        throw domError('InvalidStateError', "Failed to execute 'transferControlToOffscreen' on 'HTMLCanvasElement': Cannot transfer control from a canvas for more than one time.");
      if (surface.context)
        throw domError('InvalidStateError', "Failed to execute 'transferControlToOffscreen' on 'HTMLCanvasElement': Cannot transfer control from a canvas that has a rendering context.");
      const channel = new MessageChannel();
      surface.placeholder = channel.port1;
      surface.pixels = undefined;
      channel.port1.onmessage = (event) => {
        const frame = event.data;
        if (!Array.isArray(frame) || frame.length !== 4) return;
        const [width, height, pixels, clean] = frame;
        if (!Number.isInteger(width) || !Number.isInteger(height) || width < 0 || height < 0) return;
        if (pixels !== null && !(pixels instanceof ArrayBuffer && pixels.byteLength === width * height * 4)) return;
        surface.width = width;
        surface.height = height;
        surface.pixels = pixels === null ? undefined : pixels;
        surface.clean = clean !== false;
        surface.changed();
      };
      const offscreen = new OffscreenCanvas(surface.width, surface.height);
      offscreenSurface(offscreen).link = channel.port2;
      return offscreen;
    };
    for (const name of ['width', 'height']) {
      proto[name] = function (value) {
        const n = Number(value) >>> 0;
        if (canvasSurfaces.get(this)?.placeholder)
          throw domError('InvalidStateError', `Failed to set the '${name}' property on 'HTMLCanvasElement': Cannot resize canvas after call to transferControlToOffscreen().`);
        N.setAttr(this, name, String(n));
        elementSurface(this).resize(parseCanvasSize(N.attr(this, 'width'), 300), parseCanvasSize(N.attr(this, 'height'), 150));
      };
    }
    proto.toDataURL = function (type, quality) {
      const encoded = encodeSurface(elementSurface(this), type, quality, 'toDataURL');
      return encoded ? `data:${encoded.type};base64,${base64Of(encoded.bytes)}` : 'data:,';
    };
    proto.toBlob = function (callback, type, quality) {
      if (typeof callback !== 'function') throw new TypeError("Failed to execute 'toBlob' on 'HTMLCanvasElement': The callback provided as parameter 1 is not a function.");
      const encoded = encodeSurface(elementSurface(this), type, quality, 'toBlob');
      global.setTimeout(() => callback(encoded ? new Blob([encoded.bytes], { type: encoded.type }) : null), 0);
    };
  }

  // ---- OffscreenCanvas ----

  function offscreenSurface(canvas) {
    const surface = canvasSurfaces.get(canvas);
    if (!surface) throw new TypeError('Illegal invocation');
    return surface;
  }
  const detachedError = (method) => domError('InvalidStateError', `Failed to execute '${method}' on 'OffscreenCanvas': OffscreenCanvas object is detached.`);
  class OffscreenCanvas extends EventTarget {
    constructor(width, height) {
      super();
      const w = Number(width) >>> 0, h = Number(height) >>> 0;
      // An engine object, so that a transfer carries it (canvasObjectFields).
      const made = Object.setPrototypeOf(N.cloneableObject(), new.target.prototype);
      canvasSurfaces.set(made, new CanvasSurface(w, h));
      return made;
    }
    get width() { const s = offscreenSurface(this); return s.detached ? 0 : s.width; }
    set width(value) { const s = offscreenSurface(this); if (!s.detached) s.resize(Number(value) >>> 0, s.height); }
    get height() { const s = offscreenSurface(this); return s.detached ? 0 : s.height; }
    set height(value) { const s = offscreenSurface(this); if (!s.detached) s.resize(s.width, Number(value) >>> 0); }
    getContext(kind, options) {
      const surface = offscreenSurface(this);
      if (surface.detached) throw detachedError('getContext');
      return getCanvasContext(this, surface, kind, options, OffscreenCanvasRenderingContext2D);
    }
    async convertToBlob(options = {}) {
      const surface = offscreenSurface(this);
      if (surface.detached) throw detachedError('convertToBlob');
      if (!surface.width || !surface.height) throw domError('IndexSizeError', 'The canvas has no pixels (a width or height of 0).');
      const encoded = encodeSurface(surface, options.type, options.quality, 'convertToBlob');
      if (!encoded) throw domError('EncodingError', 'The canvas could not be encoded.');
      return new Blob([encoded.bytes], { type: encoded.type });
    }
    transferToImageBitmap() {
      const surface = offscreenSurface(this);
      if (surface.detached) throw detachedError('transferToImageBitmap');
      if (!surface.context) throw domError('InvalidStateError', "Failed to execute 'transferToImageBitmap': Cannot transfer an ImageBitmap from an OffscreenCanvas with no context.");
      const pixels = surface.buffer() || N.canvasNewPixels(1, 1, false);
      const bitmap = new ImageBitmap(kMake, pixels, surface.width, surface.height, surface.clean);
      // The canvas starts again with blank pixels; the context keeps its state.
      surface.pixels = undefined;
      if (surface.link) queueCommit(surface);
      return bitmap;
    }
  }

  // ---- The "bitmaprenderer" context ----

  const kRenderer = Symbol('renderer');
  class ImageBitmapRenderingContext {
    constructor(token, owner, surface) {
      if (token !== kMake) throw new TypeError('Illegal constructor');
      this[kRenderer] = { owner, surface };
    }
    get canvas() { return this[kRenderer].owner; }
    // The canvas shows the bitmap (scaled to the canvas's size), which is detached; null shows
    // transparent black.
    transferFromImageBitmap(bitmap) {
      if (arguments.length < 1) throw new TypeError("Failed to execute 'transferFromImageBitmap' on 'ImageBitmapRenderingContext': 1 argument required, but only 0 present.");
      const { owner, surface } = this[kRenderer];
      if (owner instanceof HTMLCanvasElement) elementSurface(owner);
      if (bitmap === null) {
        surface.pixels = undefined;
        surface.clean = true;
      } else {
        if (!(bitmap instanceof ImageBitmap))
          throw new TypeError("Failed to execute 'transferFromImageBitmap' on 'ImageBitmapRenderingContext': parameter 1 is not of type 'ImageBitmap'.");
        const inner = bitmap[kBitmap];
        if (!inner.pixels) throw domError('InvalidStateError', "Failed to execute 'transferFromImageBitmap' on 'ImageBitmapRenderingContext': The input ImageBitmap has been detached");
        const { width, height } = surface;
        let pixels = null;
        if (inner.width === width && inner.height === height) {
          pixels = inner.pixels;
        } else if (width && height) {
          pixels = N.canvasNewPixels(width, height, false);
          if (pixels) {
            N.canvasImage(pixels, width, height, [], [0, 1, 1, 1, 0, 0, 10, [], 0, 0, 0, 0, 0, true, [1, 0, 0, 1, 0, 0]],
              inner.pixels, inner.width, inner.height, 0, 0, inner.width, inner.height, 0, 0, width, height);
          }
        }
        surface.pixels = pixels || undefined;
        surface.clean = inner.clean;
        bitmap.close();
      }
      surface.changed();
      if (surface.link) queueCommit(surface);
    }
  }

  // ---- Canvas objects in clones and transfers ----

  // What a clone carries of a canvas object: [kind, width, height, pixels, clean, port] of an
  // ImageBitmap (kind 0) or of an OffscreenCanvas being transferred (kind 1); null for others.
  function canvasObjectFields(object) {
    if (object instanceof ImageBitmap) {
      const inner = object[kBitmap];
      return inner && inner.pixels ? [0, inner.width, inner.height, inner.pixels, inner.clean !== false, null] : null;
    }
    const surface = object instanceof OffscreenCanvas ? canvasSurfaces.get(object) : undefined;
    if (!surface || !surface.transferring) return null;
    return [1, surface.width, surface.height, null, surface.clean, surface.link];
  }
  // The object a clone read made one of this world's canvas objects.
  function makeCanvasObject(object, kind, width, height, pixels, clean, port) {
    if (kind === 0) {
      Object.setPrototypeOf(object, ImageBitmap.prototype);
      object[kBitmap] = { pixels, width, height, clean };
      return;
    }
    Object.setPrototypeOf(object, OffscreenCanvas.prototype);
    const surface = new CanvasSurface(width, height);
    surface.clean = clean;
    surface.link = port;
    canvasSurfaces.set(object, surface);
  }
  // Posts through `post` with the transfer list's ImageBitmaps and OffscreenCanvases taken out
  // (the natives' list holds buffers and ports, and the links of the canvases); once posted, they
  // are detached here. Throws the web's errors for those that cannot go.
  function postWithCanvasTransfers(list, what, post) {
    if (!Array.isArray(list)) return post(list);
    const fail = (message) => domError('DataCloneError', `Failed to execute 'postMessage' on '${what}': ${message}`);
    const rest = [], bitmaps = [], canvases = [];
    for (const item of list) {
      if (item instanceof ImageBitmap) {
        if (bitmaps.includes(item)) throw fail('ImageBitmap at index ' + list.indexOf(item) + ' is a duplicate of an earlier ImageBitmap.');
        if (!item[kBitmap].pixels) throw fail('An ImageBitmap is detached and could not be cloned.');
        bitmaps.push(item);
      } else if (item instanceof OffscreenCanvas) {
        const surface = canvasSurfaces.get(item);
        if (canvases.includes(surface)) throw fail('OffscreenCanvas at index ' + list.indexOf(item) + ' is a duplicate of an earlier OffscreenCanvas.');
        if (surface.detached) throw fail('An OffscreenCanvas could not be cloned because it was detached.');
        if (surface.context) throw domError('InvalidStateError', `Failed to execute 'postMessage' on '${what}': Cannot transfer an OffscreenCanvas with a rendering context.`);
        canvases.push(surface);
        if (surface.link) rest.push(surface.link);
      } else {
        rest.push(item);
      }
    }
    for (const surface of canvases) surface.transferring = true;
    let result;
    try {
      result = post(rest);
    } finally {
      for (const surface of canvases) surface.transferring = false;
    }
    for (const bitmap of bitmaps) bitmap.close();
    for (const surface of canvases) {
      surface.detached = true;
      surface.link = null;
      surface.pixels = null;
    }
    return result;
  }

  const publicNames = {
    CanvasRenderingContext2D, OffscreenCanvasRenderingContext2D, CanvasGradient, CanvasPattern, Path2D, ImageData,
    ImageBitmap, TextMetrics, OffscreenCanvas, DOMMatrix, DOMMatrixReadOnly, createImageBitmap, ImageBitmapRenderingContext,
  };
  // The canvas's pixels now, kept apart from it (a captured frame): {pixels, width, height, clean}.
  function canvasSnapshot(canvas) {
    const surface = surfaceOf(canvas);
    if (surface.detached || !surface.width || !surface.height) return null;
    const pixels = surface.buffer();
    return pixels ? { pixels: pixels.slice(0), width: surface.width, height: surface.height, clean: surface.clean } : null;
  }

  // What a <canvas> shows now, for the page's paint: [pixels, width, height] (the canvas's own
  // buffer, not a copy), or null for a canvas that holds no bitmap yet.
  function paintPixels(canvas) {
    const surface = canvasSurfaces.get(canvas);
    if (!surface || surface.detached || !surface.width || !surface.height) return null;
    if (surface.frameSource) {
      const frame = surface.frameSource();
      if (frame) surface.pixels = frame;
    }
    const pixels = surface.pixels;
    return pixels instanceof ArrayBuffer && pixels.byteLength === surface.width * surface.height * 4
      ? [pixels, surface.width, surface.height] : null;
  }

  return { canvasGlobals: publicNames, canvasElement, canvasObjectFields, makeCanvasObject, postWithCanvasTransfers,
    canvasSnapshot, paintPixels };
});

// A <canvas>'s methods and size, the part's own once it is made.
{
  const proto = HTMLCanvasElement.prototype;
  const element = () => canvasPart().canvasElement;
  proto.getContext = function (kind, options) { return Reflect.apply(element().getContext, this, arguments); };
  proto.transferControlToOffscreen = function () { return Reflect.apply(element().transferControlToOffscreen, this, arguments); };
  for (const [name, fallback] of [['width', 300], ['height', 150]]) {
    defineGetter(proto, name, function () { return parseCanvasSize(N.attr(this, name), fallback); },
                 function (value) { return Reflect.apply(element()[name], this, arguments); });
  }
  proto.toDataURL = function (type, quality) { return Reflect.apply(element().toDataURL, this, arguments); };
  proto.toBlob = function (callback, type, quality) { return Reflect.apply(element().toBlob, this, arguments); };
  if (typeof canvasCaptureStream === 'function')
    proto.captureStream = function (frameRate) { return canvasCaptureStream(this, frameRate, arguments.length > 0); };
}
const canvasGlobals = lazyGlobals(canvasPart, 'canvasGlobals', [
  'CanvasRenderingContext2D', 'OffscreenCanvasRenderingContext2D', 'CanvasGradient', 'CanvasPattern', 'Path2D', 'ImageData',
  'ImageBitmap', 'TextMetrics', 'OffscreenCanvas', 'DOMMatrix', 'DOMMatrixReadOnly', 'createImageBitmap', 'ImageBitmapRenderingContext',
], { ImageData });
// The clone hooks and the posting helper are the platform's own, not names the scope gets: not
// enumerable, so that spreading the names leaves them out. No canvas object exists before the
// part is made.
for (const [name, value] of Object.entries({
  canvasObjectFields: (object) => (canvasPart.made() ? canvasPart().canvasObjectFields(object) : null),
  canvasPaintPixels: (canvas) => (canvasPart.made() ? canvasPart().paintPixels(canvas) : null),
  makeCanvasObject: (...args) => canvasPart().makeCanvasObject(...args),
  postWithCanvasTransfers: (list, what, post) =>
    (canvasPart.made() ? canvasPart().postWithCanvasTransfers(list, what, post) : post(Array.isArray(list) ? [...list] : list)),
}))
  Object.defineProperty(canvasGlobals, name, { value, enumerable: false });
