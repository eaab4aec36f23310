'use strict';
// The sandbox bundle, a function of (sandboxBinding), run in each framework context of a page
// whose renderer has no script runtime. It gives the context the page-side messaging API, runs the
// page scripts (each a function of (require, process, global, exports, module); their `require`
// knows only 'brontile') and leaves the private `emitSandboxEvent`, by which the renderer tells
// the bundle's process object about its frame: "bundle-loaded", "document-opened",
// "document-completed" and "exit". Listeners go on the process object with on(event, listener).

// @include _page_messaging.js
// @include _page_scripts.js

const support = sandboxBinding.getBinding('brontile_common_runtime');
const { ipc } = sandboxBinding.getBinding('brontile_renderer_ipc');
const process = sandboxBinding.processObject;
const messaging = installPageMessaging(globalThis, ipc, support.setHiddenValue);

const processListeners = new Map();
Object.defineProperty(process, 'on', {
  value(event, listener) {
    if (typeof listener !== 'function') throw new TypeError('The listener must be a function.');
    if (!processListeners.has(event)) processListeners.set(event, []);
    processListeners.get(event).push(listener);
    return process;
  },
});
support.setHiddenValue(globalThis, 'emitSandboxEvent', (event) => {
  for (const listener of (processListeners.get(event) || []).slice()) listener();
});

const framework = makeFrameworkExports(messaging.api, sandboxBinding.getBinding('brontile_renderer_world_bridge'),
                                       process.isolatedWorld, sandboxBinding.getBinding('brontile_renderer_web_frame').webFrame);
// The one module of a sandboxed page script. Anything else is refused as not offered here, not as
// missing: the name may well be right.
const kSandboxedModules = ['brontile'];
function pageScriptRequire(name) {
  if (kSandboxedModules.includes(name)) return framework;
  const error = new Error(`require('${name}') is not available here: a page without runtimeIntegration runs ` +
                          `its preload scripts sandboxed, where require gives only ${kSandboxedModules.map((m) => `'${m}'`).join(', ')} ` +
                          `(Node.js modules and the preload's own files need pagePreferences.runtimeIntegration: true)`);
  error.code = 'ERR_SANDBOXED_REQUIRE';
  throw error;
}
for (const { path: file, source } of requestPageScripts(ipc, true)) {
  if (typeof source !== 'string') {
    reportPageScriptError(file, new Error('the file cannot be read'));
    continue;
  }
  try {
    // The wrapper's head shares the script's first line, so reported lines are the file's own.
    const run = sandboxBinding.compileScript(
      `(function pageScript(require, process, global, exports, module) {${source}\n})`, file);
    const module = { exports: {} };
    run.call(module.exports, pageScriptRequire, process, globalThis, module.exports, module);
  } catch (error) {
    reportPageScriptError(file, error);
  }
}
