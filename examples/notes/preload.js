// The page's bridge: the page sees `notes` alone (its world is isolated from this script's).
const { pageIpc, worldBridge } = require('brontile');

worldBridge.exposeInMainWorld('notes', {
  // A promise of the saved file's name (null when the user cancelled).
  save: (text) => pageIpc.invoke('notes:save', text),
  onSaveAsked: (listener) => pageIpc.on('notes:save', () => listener()),
  onShow: (listener) => pageIpc.on('notes:show', (event, text) => listener(text)),
  onUpperCase: (listener) => pageIpc.on('notes:upper-case', () => listener()),
});
