// ---- The window: location, history, navigator and the rest of its members ----

const locationUrl = () => new URL(N.url());
const locationGo = (change) => {
  const url = locationUrl();
  change(url);
  N.navigate(url.href, false);
};
class Location {
  constructor() { illegal(); }
  get href() { return N.url(); }
  set href(value) { N.navigate(String(value), false); }
  get origin() { return locationUrl().origin; }
  get protocol() { return locationUrl().protocol; }
  set protocol(value) { locationGo((url) => { url.protocol = value; }); }
  get host() { return locationUrl().host; }
  set host(value) { locationGo((url) => { url.host = value; }); }
  get hostname() { return locationUrl().hostname; }
  set hostname(value) { locationGo((url) => { url.hostname = value; }); }
  get port() { return locationUrl().port; }
  set port(value) { locationGo((url) => { url.port = value; }); }
  get pathname() { return locationUrl().pathname; }
  set pathname(value) { locationGo((url) => { url.pathname = value; }); }
  get search() { return locationUrl().search; }
  set search(value) { locationGo((url) => { url.search = value; }); }
  get hash() { return locationUrl().hash; }
  set hash(value) {
    // A fragment change stays in the document: a new history entry now, then hashchange in a task
    // of its own (after the script that moved the fragment, as the web queues it).
    const url = locationUrl();
    const old = url.href;
    url.hash = value;
    if (url.href === old) return;
    N.pushState(N.serializeState(null), url.href, false);
    historyState.set(null);
    const init = { oldURL: old, newURL: url.href };
    global.setTimeout(() => fire(global, 'hashchange', HashChangeEvent, init, true), 0);
  }
  get ancestorOrigins() { return []; }
  assign(url) { N.navigate(String(url), false); }
  replace(url) { N.navigate(String(url), true); }
  reload() { N.reload(); }
  toString() { return N.url(); }
  valueOf() { return this; }
}

// The state of the current history entry as this world sees it (read again when it changes).
const historyState = {
  version: -1,
  value: null,
  set(value) { this.value = value; this.version = N.historyVersion(); },
  get() {
    const version = N.historyVersion();
    if (version !== this.version) {
      this.version = version;
      this.value = N.historyState();
    }
    return this.value;
  },
};

class History {
  constructor() { illegal(); }
  get length() { return N.historyLength(); }
  get state() { return historyState.get(); }
  get scrollRestoration() { return 'auto'; }
  set scrollRestoration(_) {}
  pushState(state, unused, url) { changeState(state, url, false, 'pushState'); }
  replaceState(state, unused, url) { changeState(state, url, true, 'replaceState'); }
  back() { N.historyGo(-1); }
  forward() { N.historyGo(1); }
  go(delta = 0) { N.historyGo(Math.trunc(Number(delta)) || 0); }
}

function changeState(state, url, replace, method) {
  if (arguments.length < 2) throw new TypeError(`Failed to execute '${method}' on 'History': 2 arguments required.`);
  let serialized;
  try {
    serialized = N.serializeState(state);
  } catch (error) {
    throw domError('DataCloneError', `Failed to execute '${method}' on 'History': ` + (error && error.message ? error.message : String(error)));
  }
  let target = N.url();
  if (url !== undefined && url !== null) {
    let parsed, current;
    try {
      parsed = new URL(String(url), N.url());
      current = new URL(N.url());
    } catch {
      throw domError('SecurityError', `Failed to execute '${method}' on 'History': A history state object with URL '${url}' cannot be created in a document with origin '${global.origin}'.`);
    }
    // Only the document's own origin; for origins that are opaque, only the path may not change.
    const opaque = current.origin === 'null';
    const same = opaque ? parsed.protocol === current.protocol && parsed.host === current.host &&
                            (parsed.protocol === 'file:' || parsed.pathname === current.pathname)
                        : parsed.origin === current.origin;
    if (!same) {
      throw domError('SecurityError', `Failed to execute '${method}' on 'History': A history state object with URL '${parsed.href}' cannot be created in a document with origin '${current.origin}' and URL '${current.href}'.`);
    }
    target = parsed.href;
  }
  N.pushState(serialized, target, replace);
  historyState.set(N.historyState());
}

class Navigator {
  constructor() { illegal(); }
  get userAgent() { return N.userAgent(); }
  get appVersion() { return N.userAgent().replace(/^Mozilla\//, ''); }
  get appName() { return 'Netscape'; }
  get appCodeName() { return 'Mozilla'; }
  get vendor() { return ''; }
  get platform() { return N.platform(); }
  get onLine() { return N.onLine(); }
  get cookieEnabled() { return true; }
  get hardwareConcurrency() { return N.hardwareConcurrency(); }
  get maxTouchPoints() { return 0; }
  get webdriver() { return false; }
  get pdfViewerEnabled() { return false; }
  javaEnabled() { return false; }
}

class Window extends EventTarget {
  constructor() { super(); illegal(); }
}
defineHandlers(Window.prototype, [...kHandlerEvents, 'beforeunload', 'unload', 'pagehide', 'pageshow', 'popstate', 'hashchange',
  'message', 'online', 'offline', 'storage', 'unhandledrejection', 'rejectionhandled', 'languagechange',
  'beforeprint', 'afterprint']);

// The page's view as the browser last told it (zeros and a ratio of 1 until told): [width, height,
// outerWidth, outerHeight, screenX, screenY, screen width, height, availLeft, availTop,
// availWidth, availHeight, devicePixelRatio]. A child frame's own size is zero (no layout).
const viewGeometry = () => N.viewGeometry();
class Screen {
  constructor() { illegal(); }
  get width() { return viewGeometry()[6]; } get height() { return viewGeometry()[7]; }
  get availLeft() { return viewGeometry()[8]; } get availTop() { return viewGeometry()[9]; }
  get availWidth() { return viewGeometry()[10]; } get availHeight() { return viewGeometry()[11]; }
  get colorDepth() { return 24; } get pixelDepth() { return 24; }
  get orientation() { return null; }
}

const MediaQueryListEvent = eventClass('MediaQueryListEvent', Event, { media: '', matches: false });
// The lists matchMedia() made, each with what it last matched: a change of the view fires change
// at those whose answer changed.
const mediaLists = new Set();
class MediaQueryList extends EventTarget {
  #media;
  constructor(media) {
    super();
    if (media === undefined) illegal();
    this.#media = media;
    mediaLists.add({ list: new WeakRef(this), matches: mediaMatches(media) });
  }
  get media() { return this.#media; }
  // As the page's style sheets see it (_page_css.js).
  get matches() { return mediaMatches(this.#media); }
  addListener(listener) { this.addEventListener('change', listener); }
  removeListener(listener) { this.removeEventListener('change', listener); }
}
defineHandlers(MediaQueryList.prototype, ['change']);

function installWindow() {
  Object.setPrototypeOf(global, Window.prototype);
  const location = Object.create(Location.prototype);
  const history = Object.create(History.prototype);
  const navigator = Object.create(Navigator.prototype);
  const screen = Object.create(Screen.prototype);
  defineGetter(global, 'document', () => N.document());
  defineGetter(global, 'location', () => location, (value) => { location.href = value; });
  defineGetter(global, 'history', () => history);
  defineValue(global, 'navigator', navigator);
  defineGetter(global, 'screen', () => screen);
  defineGetter(global, 'origin', () => N.origin());
  const secure = N.secureContext();
  defineGetter(global, 'isSecureContext', () => secure);
  defineGetter(global, 'devicePixelRatio', () => viewGeometry()[12]);
  for (const [name, index] of [['innerWidth', 0], ['innerHeight', 1], ['outerWidth', 2], ['outerHeight', 3], ['screenX', 4],
    ['screenY', 5], ['screenLeft', 4], ['screenTop', 5]]) {
    defineGetter(global, name, () => viewGeometry()[index]);
  }
  for (const [name, index] of [['scrollX', 0], ['scrollY', 1], ['pageXOffset', 0], ['pageYOffset', 1]])
    defineGetter(global, name, () => N.scrollOffset()[index]);
  defineValue(global, 'scroll', (...args) => scrollViewportTo(...scrollArguments(args)));
  defineValue(global, 'scrollTo', (...args) => scrollViewportTo(...scrollArguments(args)));
  defineValue(global, 'scrollBy', (...args) => scrollViewportBy(...scrollArguments(args)));
  for (const name of ['moveTo', 'moveBy', 'resizeTo', 'resizeBy']) defineValue(global, name, () => {});
  defineValue(global, 'matchMedia', (query) => new MediaQueryList(String(query)));
  defineValue(global, 'getComputedStyle', (element, pseudo) => {
    if (!(element instanceof Element)) throw new TypeError("Failed to execute 'getComputedStyle' on 'Window': parameter 1 is not of type 'Element'.");
    return computedStyleOf(element, pseudo);
  });
  defineValue(global, 'MediaQueryList', MediaQueryList);
  defineValue(global, 'MediaQueryListEvent', MediaQueryListEvent);
  defineValue(global, 'Screen', Screen);
}

// The browser told the page's view another geometry (the page_view_geometry.cc hook): style is
// worked out again, the window hears resize when its own size changed, then each matchMedia()
// list whose answer changed hears change.
function viewGeometryChanged(resized) {
  styleChanged();
  if (resized) fire(global, 'resize', Event, {}, true);
  for (const entry of [...mediaLists]) {
    const list = entry.list.deref();
    if (!list) { mediaLists.delete(entry); continue; }
    const matches = list.matches;
    if (matches === entry.matches) continue;
    entry.matches = matches;
    fire(list, 'change', MediaQueryListEvent, { media: list.media, matches }, true);
  }
}
