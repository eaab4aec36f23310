// Events and event targets, of a page's world and of a worker's scope alike. Part of a script run
// as a function of (natives, global): the script that includes it gives `domError(name, message)`,
// `dispatch(target, event)` (the event's way from its target, with `path` set) and
// `runHandler(current, event, record)` (an `on...` handler's call); the natives give `now()` and
// `report(error)`.

let eventState;
class Event {
  #s;
  constructor(type, init) {
    if (arguments.length < 1) throw new TypeError(`Failed to construct '${new.target.name}': 1 argument required, but only 0 present.`);
    init = init == null ? {} : init;
    this.#s = {
      type: String(type), bubbles: !!init.bubbles, cancelable: !!init.cancelable, composed: !!init.composed,
      target: null, currentTarget: null, phase: 0, canceled: false, stop: false, stopNow: false,
      trusted: false, time: N.now(), dispatching: false, passive: false, path: [], initialized: true,
    };
  }
  static { eventState = (event) => event.#s; }
  get type() { return this.#s.type; }
  get target() { return this.#s.target; }
  get srcElement() { return this.#s.target; }
  get currentTarget() { return this.#s.currentTarget; }
  get eventPhase() { return this.#s.phase; }
  get bubbles() { return this.#s.bubbles; }
  get cancelable() { return this.#s.cancelable; }
  get composed() { return this.#s.composed; }
  get defaultPrevented() { return this.#s.canceled; }
  get isTrusted() { return this.#s.trusted; }
  get timeStamp() { return this.#s.time; }
  get returnValue() { return !this.#s.canceled; }
  set returnValue(value) { if (!value) this.preventDefault(); }
  get cancelBubble() { return this.#s.stop; }
  set cancelBubble(value) { if (value) this.#s.stop = true; }
  stopPropagation() { this.#s.stop = true; }
  stopImmediatePropagation() { this.#s.stop = true; this.#s.stopNow = true; }
  preventDefault() { if (this.#s.cancelable && !this.#s.passive) this.#s.canceled = true; }
  composedPath() { return this.#s.dispatching ? this.#s.path.slice() : []; }
  initEvent(type, bubbles = false, cancelable = false) {
    if (this.#s.dispatching) return;
    Object.assign(this.#s, { type: String(type), bubbles: !!bubbles, cancelable: !!cancelable, canceled: false,
                              stop: false, stopNow: false, target: null });
  }
}
for (const [name, value] of [['NONE', 0], ['CAPTURING_PHASE', 1], ['AT_TARGET', 2], ['BUBBLING_PHASE', 3]]) {
  Object.defineProperty(Event, name, { value, enumerable: true });
  Object.defineProperty(Event.prototype, name, { value, enumerable: true });
}

class PromiseRejectionEvent extends Event {
  #promise; #reason;
  constructor(type, init) {
    if (arguments.length < 2) throw new TypeError(`Failed to construct 'PromiseRejectionEvent': 2 arguments required, but only ${arguments.length} present.`);
    if (init === null || typeof init !== 'object' || init.promise === undefined) {
      throw new TypeError("Failed to construct 'PromiseRejectionEvent': Failed to read the 'promise' property from 'PromiseRejectionEventInit': Required member is undefined.");
    }
    super(type, init);
    this.#promise = init.promise;
    this.#reason = init.reason;
  }
  get promise() { return this.#promise; }
  get reason() { return this.#reason; }
}

// target -> Map(type -> { records: [listener records in order], byCallback: Map(callback -> [its records]),
// removed: how many of `records` are removed }). The callback map finds a listener without a walk of
// the list; removed records leave the list once they are half of it.
const listenerMap = new WeakMap();
const listenersOf = (target, type, make) => {
  let byType = listenerMap.get(target);
  if (!byType) {
    if (!make) return undefined;
    byType = new Map();
    listenerMap.set(target, byType);
  }
  let list = byType.get(type);
  if (!list && make) byType.set(type, list = { records: [], byCallback: new Map(), removed: 0 });
  return list;
};
const flattenOptions = (options) => {
  if (typeof options === 'boolean') return { capture: options };
  if (options == null || typeof options !== 'object') return { capture: false };
  return { capture: !!options.capture, once: !!options.once, passive: !!options.passive, signal: options.signal };
};

class EventTarget {
  constructor() {}
  addEventListener(type, callback, options) {
    const target = this == null ? global : this;
    if (arguments.length < 2) throw new TypeError(`Failed to execute 'addEventListener' on 'EventTarget': 2 arguments required, but only ${arguments.length} present.`);
    if (callback == null) return;
    if (typeof callback !== 'function' && typeof callback !== 'object') {
      throw new TypeError("Failed to execute 'addEventListener' on 'EventTarget': The callback provided as parameter 2 is not an object.");
    }
    const { capture, once = false, passive = false, signal } = flattenOptions(options);
    if (signal && signal.aborted) return;
    const list = listenersOf(target, String(type), true);
    const same = list.byCallback.get(callback);
    if (same && same.some((l) => l.capture === capture)) return;
    const record = { callback, capture, once, passive, removed: false };
    list.records.push(record);
    if (same) same.push(record);
    else list.byCallback.set(callback, [record]);
    if (signal && typeof signal.addEventListener === 'function') {
      signal.addEventListener('abort', () => target.removeEventListener(type, callback, { capture }));
    }
  }
  removeEventListener(type, callback, options) {
    const target = this == null ? global : this;
    const list = listenersOf(target, String(type), false);
    if (!list) return;
    const { capture } = flattenOptions(options);
    const same = list.byCallback.get(callback);
    const at = same ? same.findIndex((l) => l.capture === capture) : -1;
    if (at < 0) return;
    same[at].removed = true;
    same.splice(at, 1);
    if (!same.length) list.byCallback.delete(callback);
    if (++list.removed * 2 > list.records.length) {
      list.records = list.records.filter((l) => !l.removed);
      list.removed = 0;
    }
  }
  dispatchEvent(event) {
    const target = this == null ? global : this;
    if (!(event instanceof Event)) throw new TypeError("Failed to execute 'dispatchEvent' on 'EventTarget': parameter 1 is not of type 'Event'.");
    const s = eventState(event);
    if (s.dispatching) throw domError('InvalidStateError', "Failed to execute 'dispatchEvent' on 'EventTarget': The event is already being dispatched.");
    s.trusted = false;
    s.defaultsDone = false;
    return dispatch(target, event);
  }
}

// An `on...` handler: a listener record in the place it took when first given.
const handlerRecord = (value) => ({ handler: true, value, callback: null, capture: false, once: false, passive: false, removed: false });
function dropRecord(list, record) {
  record.removed = true;
  if (++list.removed * 2 > list.records.length) {
    list.records = list.records.filter((l) => !l.removed);
    list.removed = 0;
  }
}
// Gives `list` the handler `value` (null: none): in its place when it has one, else last.
function putHandler(list, value) {
  if (value === null) {
    if (list.handler) dropRecord(list, list.handler);
    list.handler = null;
  } else if (list.handler) {
    list.handler.value = value;
  } else {
    list.handler = handlerRecord(value);
    list.records.push(list.handler);
  }
}
// What a handler property takes: an object, anything else is null.
const handlerOrNull = (value) => (typeof value === 'function' || (value !== null && typeof value === 'object') ? value : null);

// Runs `list`'s listeners of `current` for `phase`: at the target the capturing ones first. A
// listener's `once` takes it out before it runs, a passive one cannot cancel, and what one throws
// is reported; stopImmediatePropagation() ends the run.
function runListeners(current, event, list, phase) {
  const s = eventState(event);
  if (!list || list.records.length <= list.removed) return;
  const snapshot = list.records.slice();
  const passes = phase === 2 ? [true, false] : [phase === 1];
  for (const capture of passes) {
    for (const l of snapshot) {
      if (l.removed || l.capture !== capture) continue;
      if (l.handler) {
        runHandler(current, event, l);
      } else {
        if (l.once) current.removeEventListener(s.type, l.callback, { capture: l.capture });
        s.passive = l.passive;
        try {
          if (typeof l.callback === 'function') {
            l.callback.call(current, event);
          } else {
            const handle = l.callback.handleEvent;
            if (typeof handle !== 'function') throw new TypeError("'handleEvent' property of event listener should be a function.");
            handle.call(l.callback, event);
          }
        } catch (error) {
          N.report(error);
        }
        s.passive = false;
      }
      if (s.stopNow) return;
    }
  }
}
