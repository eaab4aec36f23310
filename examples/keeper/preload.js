const { pageIpc, worldBridge } = require('brontile');
const listeners = {};
for (const channel of ['lock', 'menu'])
  pageIpc.on(channel, (event, ...args) => (listeners[channel] || []).forEach((f) => f(...args)));
worldBridge.exposeInMainWorld('keeper', {
  load: () => pageIpc.invoke('vault:load'),
  store: (text) => pageIpc.invoke('vault:store', text),
  copy: (text) => pageIpc.invoke('clipboard:copy', text),
  entryMenu: (id, name) => pageIpc.send('entry:menu', id, name),
  confirmDelete: (name) => pageIpc.invoke('confirm:delete', name),
  exportText: (text) => pageIpc.invoke('file:export', text),
  importText: () => pageIpc.invoke('file:import'),
  on: (channel, f) => { (listeners[channel] = listeners[channel] || []).push(f); },
});
