// The page's bridge: the page sees `sheet` alone (its world is isolated from this script's).
const { pageIpc, worldBridge } = require('brontile');

worldBridge.exposeInMainWorld('sheet', {
  // A promise of the saved file's name (null when the user cancelled).
  save: (csv) => pageIpc.invoke('sheet:save', csv),
  onSaveAsked: (listener) => pageIpc.on('sheet:save', () => listener()),
  onOpen: (listener) => pageIpc.on('sheet:open', (event, csv) => listener(csv)),
});
