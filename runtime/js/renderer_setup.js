'use strict';
// The renderer's set-up, a function of (process, require), run in each framework context of a
// page that embeds the script runtime: the page-side messaging API, the page scripts (loaded as
// modules, with the runtime's require and require('brontile')), then the application's code is
// reported loaded, which lets the page's own scripts run. A page without isolatedScriptWorld
// shares this context, and its own scripts get `require` too.

// @include _page_messaging.js
// @include _page_scripts.js

const Module = require('module');
const path = require('path');
const support = process._linkedBinding('brontile_common_runtime');
const { ipc } = process._linkedBinding('brontile_renderer_ipc');
const messaging = installPageMessaging(globalThis, ipc, support.setHiddenValue);
const framework = makeFrameworkExports(messaging.api, process._linkedBinding('brontile_renderer_world_bridge'),
                                       process.isolatedWorld, process._linkedBinding('brontile_renderer_web_frame').webFrame);

const loadModule = Module._load;
Module._load = function(request, parent, isMain) {
  if (request === 'brontile') return framework;
  return loadModule.call(this, request, parent, isMain);
};

for (const { path: file } of requestPageScripts(ipc, false)) {
  try {
    Module._load(file, null, false);
  } catch (error) {
    reportPageScriptError(file, error);
  }
}

if (!process.isolatedWorld) {
  // Relative requests of the page's scripts start at the page's file (at the working directory
  // for pages that are not files).
  let base = path.join(process.cwd(), 'index.html');
  try {
    const href = globalThis.location && globalThis.location.href;
    if (typeof href === 'string' && href.startsWith('file:')) base = require('url').fileURLToPath(href);
  } catch {
    // Not a path: the working directory stands.
  }
  Object.defineProperty(globalThis, 'require', { value: Module.createRequire(base), writable: true, configurable: true });
}
process.markAppCodeLoaded();
