// The page's bridge: the page sees `chat` alone (its world is isolated from this script's).
const { pageIpc, worldBridge } = require('brontile');

worldBridge.exposeInMainWorld('chat', { setUnread: (count) => pageIpc.send('chat:unread', count) });
