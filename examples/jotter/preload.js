// The bridge of Jotter's pages (the editor, its find bar and its preview): each page sees `jotter`
// alone, its world isolated from this script's, and uses the part that is its own.
const { pageIpc, worldBridge } = require('brontile');

worldBridge.exposeInMainWorld('jotter', {
  // The editor: its text after each change, and what the main script asks of it.
  changed: (text) => pageIpc.send('jotter:changed', text),
  onShow: (listener) => pageIpc.on('jotter:show', (event, text) => listener(text)),
  onStatus: (listener) => pageIpc.on('jotter:status', (event, text) => listener(text)),
  onFindBar: (listener) => pageIpc.on('jotter:find-bar', (event, shown) => listener(shown)),
  // The find bar: a promise of {matchCount, activeMatch} for the text, and its end.
  find: (text, options) => pageIpc.invoke('jotter:find', text, options),
  endFind: () => pageIpc.send('jotter:end-find'),
  // The preview: the text to draw, answered once it is drawn.
  onRender: (listener) => pageIpc.on('jotter:render', (event, text, count) => {
    listener(text);
    pageIpc.send('jotter:rendered', count);
  }),
});
