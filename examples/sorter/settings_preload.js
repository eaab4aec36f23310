// The settings page's bridge: two calls answered by the main script's handlers.
const { pageIpc, worldBridge } = require('brontile');

worldBridge.exposeInMainWorld('settings', {
  get: () => pageIpc.invoke('settings:get'),
  set: (changes) => pageIpc.invoke('settings:set', changes),
});
