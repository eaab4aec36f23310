// ---- EventSource: a server's events over the page's fetch path ----
// The stream is read by the frame's reader (N.eventStreamRead: lines, fields, the last event id);
// here are the connection's states: open once a 200 of text/event-stream came, events as they are
// dispatched, and a connection that drops (or a stream that ends) tried again after the reconnection
// time with the last event id as Last-Event-ID. A response of another status or type, or a load
// the browser refused (another origin's that does not allow the page, a URL it may not read), fails
// the source for good.
const kEventStreamRetryMs = 3000;
// A load that failed before its answer for one of these will fail again: no reconnection.
const kRefusedLoadErrors = [-2, -10];
const eventSourceState = new WeakMap();
const isEventStreamType = (type) => (type ?? '').split(';')[0].trim().toLowerCase() === 'text/event-stream';
class EventSource extends EventTarget {
  constructor(url, init = {}) {
    super();
    if (arguments.length < 1) throw new TypeError("Failed to construct 'EventSource': 1 argument required, but only 0 present.");
    let parsed;
    try { parsed = new URL(String(url), documentUrl()); } catch {
      throw domError('SyntaxError', `Failed to construct 'EventSource': Cannot open an EventSource to '${url}'. The URL is invalid.`);
    }
    const withCredentials = !!(init != null && init.withCredentials);
    const s = { url: parsed.href, withCredentials, readyState: 0, retry: kEventStreamRetryMs, load: 0, timer: 0,
      origin: parsed.origin, reader: N.eventStreamOpen(), lastEventId: '' };
    eventSourceState.set(this, s);
    // The first connection is made once the constructing task is done, so its listeners are there.
    s.timer = global.setTimeout(() => { s.timer = 0; connectEventSource(this); }, 0);
  }
  get url() { return eventSourceState.get(this).url; }
  get withCredentials() { return eventSourceState.get(this).withCredentials; }
  get readyState() { return eventSourceState.get(this).readyState; }
  close() {
    const s = eventSourceState.get(this);
    if (s.readyState === 2) return;
    s.readyState = 2;
    endEventSource(s);
  }
}
for (const [name, value] of [['CONNECTING', 0], ['OPEN', 1], ['CLOSED', 2]]) {
  Object.defineProperty(EventSource, name, { value, enumerable: true });
  Object.defineProperty(EventSource.prototype, name, { value, enumerable: true });
}
defineHandlers(EventSource.prototype, ['open', 'message', 'error']);

// What the source holds goes: its load, its wait and its reader.
function endEventSource(s) {
  if (s.load) { N.cancelFetch(s.load); loads.delete(s.load); s.load = 0; }
  if (s.timer) { global.clearTimeout(s.timer); s.timer = 0; }
  if (s.reader) { N.eventStreamClose(s.reader); s.reader = 0; }
}
function failEventSource(source) {
  const s = eventSourceState.get(source);
  if (s.readyState === 2) return;
  s.readyState = 2;
  endEventSource(s);
  fire(source, 'error', Event, {}, true);
}
function reconnectEventSource(source) {
  const s = eventSourceState.get(source);
  s.load = 0;
  if (s.readyState === 2) return;
  s.readyState = 0;
  fire(source, 'error', Event, {}, true);
  if (s.readyState !== 0) return;
  s.timer = global.setTimeout(() => {
    s.timer = 0;
    if (s.readyState === 0) connectEventSource(source);
  }, s.retry);
}
function connectEventSource(source) {
  const s = eventSourceState.get(source);
  const lastEventId = N.eventStreamRestart(s.reader);
  const headers = { accept: 'text/event-stream' };
  if (lastEventId) headers['last-event-id'] = lastEventId;
  let request;
  try {
    request = requestState.get(new Request(s.url, { headers, mode: 'cors', credentials: s.withCredentials ? 'include' : 'same-origin', cache: 'no-store' }));
  } catch {
    return failEventSource(source);
  }
  let opened = false;
  s.load = startLoad(request, null, {
    head(fields) {
      if (s.readyState === 2) return;
      if (fields.status !== 200 || !isEventStreamType(fields.headers.get('content-type'))) {
        if (fields.status !== 200) console.error(`EventSource's response has a status (${fields.status}) that is not 200. Aborting the connection.`);
        else console.error(`EventSource's response has a MIME type ("${fields.headers.get('content-type') ?? ''}") that is not "text/event-stream". Aborting the connection.`);
        return failEventSource(source);
      }
      opened = true;
      if (fields.url) { try { s.origin = new URL(fields.url).origin; } catch {} }
      s.readyState = 1;
      fire(source, 'open', Event, {}, true);
    },
    chunk(bytes) {
      if (!opened || s.readyState !== 1 || !s.reader) return;
      const read = N.eventStreamRead(s.reader, bytes);
      // What was read is taken: the browser sends on.
      N.bodyRead(s.load, bytes.byteLength);
      if (read === null) {
        console.error('EventSource: the stream holds too much of an unfinished event. Aborting the connection.');
        return failEventSource(source);
      }
      s.lastEventId = read[0];
      for (let i = 1; i < read.length; ++i) {
        const item = read[i];
        if (item.length === 1) { s.retry = item[0]; continue; }
        // A listener may close the source; what follows is then not dispatched.
        if (s.readyState !== 1) return;
        fire(source, item[0], MessageEvent, { data: item[1], origin: s.origin, lastEventId: item[2] }, true);
      }
    },
    end(error) {
      if (s.readyState === 2) return;
      if (!opened && kRefusedLoadErrors.includes(error)) return failEventSource(source);
      reconnectEventSource(source);
    },
  });
}

const eventSourceGlobals = { EventSource };
