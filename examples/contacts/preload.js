// The page's bridge: the page sees `contacts` alone (its world is isolated from this script's).
const { pageIpc, worldBridge } = require('brontile');

worldBridge.exposeInMainWorld('contacts', {
  // A promise of the saved list (null before the first save).
  load: () => pageIpc.invoke('contacts:load'),
  // A promise of the number of contacts written.
  save: (list) => pageIpc.invoke('contacts:save', list),
  onSaveAsked: (listener) => pageIpc.on('contacts:save', () => listener()),
  // The list's context menu: 'delete' or 'favourite', for the contact right-clicked.
  onMenu: (listener) => pageIpc.on('contacts:menu', (event, what) => listener(what)),
});
