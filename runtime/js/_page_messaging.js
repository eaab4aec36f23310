// The page-side messaging API of a framework context, over the frame's messenger `ipc` (the
// renderer's "ipc" object): installs the private messaging object the renderer delivers browser
// messages to, and defines `pageIpc` on `global`:
//   pageIpc.send(channel, ...args), pageIpc.sendSync(channel, ...args) -> the answer,
//   pageIpc.invoke(channel, ...args) -> a promise of the main script's answer (rejected with an
//   Error naming the channel when it has no handler or the handler failed),
//   pageIpc.sendToHost(channel, ...args),
//   pageIpc.postMessage(channel, message[, ports]), pageIpc.on(channel, listener),
//   pageIpc.off(channel, listener).
// Listeners get (event, ...values), the event being {channel, ports}. Internal messages go to the
// framework's own listeners (the returned onInternal), never to the page's.
function installPageMessaging(global, ipc, setHiddenValue) {
  const pageListeners = new Map();
  const internalListeners = new Map();

  function add(table, channel, listener) {
    if (typeof listener !== 'function') throw new TypeError('The listener must be a function.');
    const key = String(channel);
    if (!table.has(key)) table.set(key, []);
    table.get(key).push(listener);
  }

  function remove(table, channel, listener) {
    const list = table.get(String(channel));
    if (!list) return;
    const at = list.indexOf(listener);
    if (at >= 0) list.splice(at, 1);
    if (list.length === 0) table.delete(String(channel));
  }

  const messaging = {
    onMessage(internal, channel, ports, value) {
      const list = (internal ? internalListeners : pageListeners).get(channel);
      if (!list) return;
      const event = Object.freeze({ channel, ports });
      const values = Array.isArray(value) ? value : [value];
      for (const listener of list.slice()) listener(event, ...values);
    },
  };
  setHiddenValue(global, 'brontile:messaging', messaging);

  const api = Object.freeze({
    send(channel, ...args) {
      ipc.send(false, String(channel), args);
    },
    sendSync(channel, ...args) {
      return ipc.sendSync(false, String(channel), args);
    },
    invoke(channel, ...args) {
      const name = String(channel);
      // The main script answers {result} or {error}.
      return ipc.invoke(false, name, args).then((reply) => {
        if (reply !== null && typeof reply === 'object' && 'result' in reply && !('error' in reply)) return reply.result;
        const text = reply !== null && typeof reply === 'object' && 'error' in reply ? String(reply.error) : 'no answer';
        throw new Error(text.includes(`'${name}'`) ? text : `Error invoking remote method '${name}': ${text}`);
      });
    },
    sendToHost(channel, ...args) {
      ipc.sendToHost(String(channel), args);
    },
    postMessage(channel, message, ports) {
      if (ports === undefined) ipc.postMessage(String(channel), message);
      else ipc.postMessage(String(channel), message, ports);
    },
    on(channel, listener) {
      add(pageListeners, channel, listener);
      return api;
    },
    off(channel, listener) {
      remove(pageListeners, channel, listener);
      return api;
    },
  });
  Object.defineProperty(global, 'pageIpc', { value: api, enumerable: false, writable: false, configurable: false });

  return {
    api,
    onInternal(channel, listener) {
      add(internalListeners, channel, listener);
    },
  };
}
