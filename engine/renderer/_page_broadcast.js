// ---- BroadcastChannel ----
// Channels of one name hear each other's messages across the session's documents of the origin
// (through the browser, N.postBroadcast): a message is cloned as a port message is, read anew for
// each channel that hears it, in the order its sender posted, never by the channel that posted it.
const broadcastState = new WeakMap();
// The world's open channels, in the order they were made (the order they hear a message in).
const openBroadcastChannels = new Map();
class BroadcastChannel extends EventTarget {
  constructor(name) {
    super();
    if (arguments.length < 1) throw new TypeError("Failed to construct 'BroadcastChannel': 1 argument required, but only 0 present.");
    const s = { name: String(name), closed: false, id: N.broadcastChannelId() };
    broadcastState.set(this, s);
    openBroadcastChannels.set(s.id, this);
  }
  get name() { return broadcastState.get(this).name; }
  postMessage(message) {
    const s = broadcastState.get(this);
    if (arguments.length < 1) throw new TypeError("Failed to execute 'postMessage' on 'BroadcastChannel': 1 argument required, but only 0 present.");
    if (s.closed) throw domError('InvalidStateError', "Failed to execute 'postMessage' on 'BroadcastChannel': Channel is closed");
    try {
      N.postBroadcast(s.name, s.id, message);
    } catch (error) {
      if (error instanceof DOMException) throw error;
      throw domError('DataCloneError', "Failed to execute 'postMessage' on 'BroadcastChannel': " + (error && error.message ? error.message : String(error)));
    }
  }
  close() {
    const s = broadcastState.get(this);
    s.closed = true;
    openBroadcastChannels.delete(s.id);
  }
}
defineHandlers(BroadcastChannel.prototype, ['message', 'messageerror']);

// A message from the browser for the channels of `name` (but the one that sent it).
function broadcastMessage(name, excluded, bytes) {
  const hearing = [];
  for (const [id, channel] of openBroadcastChannels) if (id !== excluded && broadcastState.get(channel).name === name) hearing.push(channel);
  for (const channel of hearing) {
    // One closed by a listener of an earlier one hears nothing.
    if (broadcastState.get(channel).closed) continue;
    let data;
    try { data = N.readBroadcast(bytes); } catch {
      fire(channel, 'messageerror', MessageEvent, { origin: global.origin }, true);
      continue;
    }
    fire(channel, 'message', MessageEvent, { data, origin: global.origin }, true);
  }
}

const broadcastGlobals = { BroadcastChannel };
