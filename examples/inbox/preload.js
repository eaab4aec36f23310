// The page's bridge: the page sees `inbox` alone (its world is isolated from this script's).
const { pageIpc, worldBridge } = require('brontile');

worldBridge.exposeInMainWorld('inbox', {
  // A promise of the name the file has in the inbox (null when it was refused).
  add: (name, bytes) => pageIpc.invoke('inbox:add', name, bytes),
  choose: (name) => pageIpc.send('inbox:choose', name),
  onList: (listener) => pageIpc.on('inbox:list', (event, names, chosen) => listener(names, chosen)),
  onStatus: (listener) => pageIpc.on('inbox:status', (event, text) => listener(text)),
});
