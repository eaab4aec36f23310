// Windows for the pages that pages open (window.open, links with a target): each new page the
// application lets be made gets a PageWindow of its own, as a user of desktop runtimes expects.
//   page.handleWindowOpen(handler)   handler({url, frameName, features, disposition, referrer,
//       postBody}) answers {action: 'deny'} (no page is made) or {action: 'allow', windowOptions}
//       (the new window's options; their pagePreferences over the child's); null removes it.
// The child's preferences are the opener's (its preload too), then what setNextChildOptions gave,
// then the handler's. A 'before-new-page' or 'new-page-created' listener that prevents the
// default keeps the window from being made, as does one that gives the page a window itself.
function installPageWindows(WebPage, getPageWindow, ownPageScriptFile) {
  const base = Object.getPrototypeOf(WebPage.prototype);
  const handlers = new WeakMap();
  const nextOptions = new WeakMap();
  // The opener's answer for the page being made: {windowOptions, preferences}.
  const answers = new WeakMap();
  const nativeSetNextChildOptions = WebPage.prototype.setNextChildOptions;

  const isObject = (value) => value !== null && typeof value === 'object';

  // The preferences a page hands on: what was applied to it (its preload too), without the
  // page-bound entries.
  function inheritedPreferences(page) {
    const stored = page.getStoredWebPreferences();
    const preferences = isObject(stored) ? Object.assign({}, stored) : {};
    delete preferences.existingPage;
    delete preferences.shown;
    const preload = ownPageScriptFile(page);
    if (preload !== undefined) preferences.pageScriptFile = preload;
    return preferences;
  }

  function askHandler(page, details) {
    const handler = handlers.get(page);
    if (handler === undefined) return { action: 'allow' };
    const answer = handler(details);
    if (!isObject(answer) || (answer.action !== 'allow' && answer.action !== 'deny')) {
      process.emitWarning("A window-open handler must answer {action: 'allow' | 'deny', windowOptions}; " +
                          `it answered ${answer === null ? 'null' : typeof answer}: the window is denied`,
                          'BrontileWindowOpenWarning');
      return { action: 'deny' };
    }
    if (answer.windowOptions !== undefined && !isObject(answer.windowOptions)) {
      process.emitWarning('windowOptions must be an object: the window is denied', 'BrontileWindowOpenWarning');
      return { action: 'deny' };
    }
    return answer;
  }

  function beforeNewPage(page, args) {
    const [event, url, frameName, features, disposition, referrer, postBody] = args;
    const heard = base.emit.call(page, 'before-new-page', ...args);
    if (event.defaultPrevented) return heard;
    const answer = askHandler(page, { url, frameName, features, disposition, referrer, postBody });
    if (answer.action === 'deny') {
      event.preventDefault();
      return heard;
    }
    const windowOptions = Object.assign({}, answer.windowOptions);
    const preferences = Object.assign(inheritedPreferences(page), nextOptions.get(page),
                                      isObject(windowOptions.pagePreferences) ? windowOptions.pagePreferences : {});
    nextOptions.delete(page);
    delete windowOptions.pagePreferences;
    nativeSetNextChildOptions.call(page, preferences);
    answers.set(page, { windowOptions, preferences });
    return heard;
  }

  function newPageCreated(page, args) {
    const [event, child, , , x, y, width, height] = args;
    const answer = answers.get(page) || { windowOptions: {}, preferences: inheritedPreferences(page) };
    answers.delete(page);
    const heard = base.emit.call(page, 'new-page-created', ...args);
    if (event.defaultPrevented || child.isDestroyed() || child.getOwnerWindow()) return heard;
    // The features' size and place, then the handler's options.
    const geometry = {};
    if (width > 0 && height > 0) Object.assign(geometry, { width, height });
    if (width > 0 && height > 0 && (x !== 0 || y !== 0)) Object.assign(geometry, { x, y });
    const PageWindow = getPageWindow();
    new PageWindow(Object.assign(geometry, answer.windowOptions,
                                 { pagePreferences: Object.assign({}, answer.preferences, { existingPage: child }) }));
    return heard;
  }

  // A window without an opener (noopener, a link to show elsewhere): a new page of the opener's
  // preferences loads the URL, nothing ties it to the opener.
  function openElsewhere(page, args) {
    const [, url, frameName, disposition, features, referrer, postBody] = args;
    const answer = askHandler(page, { url, frameName, features, disposition, referrer, postBody });
    if (answer.action === 'deny') return true;
    const windowOptions = Object.assign({}, answer.windowOptions);
    const preferences = Object.assign(inheritedPreferences(page), nextOptions.get(page),
                                      isObject(windowOptions.pagePreferences) ? windowOptions.pagePreferences : {});
    nextOptions.delete(page);
    delete windowOptions.pagePreferences;
    const PageWindow = getPageWindow();
    new PageWindow(Object.assign(windowOptions, { pagePreferences: preferences })).page.loadUrl(url);
    return true;
  }

  const layer = Object.create(base, {
    emit: {
      value: function emit(name, ...args) {
        if (name === 'before-new-page') return beforeNewPage(this, args);
        if (name === 'new-page-created') return newPageCreated(this, args);
        if (name === 'internal-open-elsewhere') return openElsewhere(this, args);
        return base.emit.call(this, name, ...args);
      },
      writable: true,
      configurable: true,
    },
    handleWindowOpen: {
      value: function handleWindowOpen(handler) {
        if (handler === null || handler === undefined) {
          handlers.delete(this);
          return;
        }
        if (typeof handler !== 'function') throw new TypeError('The window-open handler must be a function or null.');
        handlers.set(this, handler);
      },
      writable: true,
      configurable: true,
    },
  });
  Object.setPrototypeOf(WebPage.prototype, layer);
  // The options the page keeps for its next child go over what it hands on.
  Object.defineProperty(WebPage.prototype, 'setNextChildOptions', {
    value: function setNextChildOptions(options) {
      const result = nativeSetNextChildOptions.call(this, options);
      nextOptions.set(this, options);
      return result;
    },
    writable: true,
    configurable: true,
    enumerable: false,
  });
}
