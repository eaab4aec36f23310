// Runs before the page's own scripts, in the page's isolated world: the page itself sees neither
// require nor pageIpc, only the `greeter` object published here.
const { pageIpc, worldBridge } = require('brontile');

worldBridge.exposeInMainWorld('greeter', {
  greet(text) { pageIpc.send('greeting', text); },
  add(a, b) { return pageIpc.invoke('add', a, b); },
  answered(sum) { pageIpc.send('answered', sum); },
});
