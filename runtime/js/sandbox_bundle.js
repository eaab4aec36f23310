'use strict';
// The sandbox bundle, a function of (sandboxBinding), run in each framework context of a page
// whose renderer has no script runtime. It gives the context the page-side messaging API and
// leaves the private `emitSandboxEvent`, by which the renderer tells the bundle's process object
// about its frame: "bundle-loaded", "document-opened", "document-completed" and "exit". Listeners
// go on the process object with on(event, listener).

// @include _page_messaging.js

const support = sandboxBinding.getBinding('brontile_common_runtime');
const { ipc } = sandboxBinding.getBinding('brontile_renderer_ipc');
const process = sandboxBinding.processObject;
installPageMessaging(globalThis, ipc, support.setHiddenValue);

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
