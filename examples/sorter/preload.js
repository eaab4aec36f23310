// The browser page's bridge: the page sees `sorter` alone (its world is isolated from this one's).
const { pageIpc, worldBridge } = require('brontile');

worldBridge.exposeInMainWorld('sorter', {
  choose: (name) => pageIpc.send('sorter:choose', name),
  open: (name) => pageIpc.send('sorter:open', name),
  copy: (name) => pageIpc.send('sorter:copy', name),
  trash: (name) => pageIpc.send('sorter:trash', name),
  contextMenu: (name, x, y) => pageIpc.send('sorter:context', name, x, y),
  drag: (name) => pageIpc.send('sorter:drag', name),
  openFolder: (name) => pageIpc.send('sorter:open-folder', name),
  // Promises of null when done, else the reason it was refused.
  rename: (from, to) => pageIpc.invoke('sorter:rename', from, to),
  move: (name, folder) => pageIpc.invoke('sorter:move', name, folder),
  add: (name, folder, bytes) => pageIpc.invoke('sorter:add', name, folder, bytes),
  onShow: (listener) => pageIpc.on('sorter:show', (event, view) => listener(view)),
  onStatus: (listener) => pageIpc.on('sorter:status', (event, text) => listener(text)),
  onRename: (listener) => pageIpc.on('sorter:rename', (event, name) => listener(name)),
});
