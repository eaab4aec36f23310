// The main script's end of page messages, over the page class of the browser process: the page
// objects' internal message events (emitted natively with (event, internal, channel, values))
// reach the `pageMessages` object and the page object's own listeners:
//   pageMessages.on(channel, listener) / once / off    one-way and synchronous messages:
//       listener(event, ...args); event.sender is the page object, event.frameId and
//       event.processId name the sending frame; a synchronous message is answered by setting
//       event.returnValue (once; a channel without listeners answers undefined at once).
//   pageMessages.handle(channel, handler) / handleOnce / removeHandler   the one handler of a
//       channel's invokes: its value (or the value of its promise) answers the page; a throw, a
//       rejection or a missing handler rejects the page's promise with a message naming the
//       channel.
// The page object emits 'ipc-message' and 'ipc-message-sync' with (event, channel, ...args).
// Invoke replies travel as {result} or {error}; the page's messaging API unwraps them.
function installPageMessages(WebPage, EventEmitter) {
  // Channel -> its listeners, each {listener, once}. A map rather than an emitter: a page names
  // channels, and no name ('error', 'newListener', '__proto__', ...) may throw or act on a table.
  const listeners = new Map();
  const handlers = new Map();

  function addListener(channel, listener, once) {
    let list = listeners.get(channel);
    if (list === undefined) listeners.set(channel, (list = []));
    list.push({ listener, once });
  }
  function removeListener(channel, listener) {
    const list = listeners.get(channel);
    if (list === undefined) return;
    const at = list.findIndex((entry) => entry.listener === listener);
    if (at >= 0) list.splice(at, 1);
    if (list.length === 0) listeners.delete(channel);
  }
  function listenerCount(channel) {
    const list = listeners.get(channel);
    return list === undefined ? 0 : list.length;
  }
  // Every listener of the channel hears the message (the list as it stood when it came); a
  // listener's throw goes on to the process's uncaught-exception handling once the rest heard it.
  function deliver(channel, event, args) {
    const list = listeners.get(channel);
    if (list === undefined) return;
    let failure;
    let failed = false;
    for (const entry of list.slice()) {
      if (entry.once) removeListener(channel, entry.listener);
      try {
        entry.listener.call(pageMessages, event, ...args);
      } catch (error) {
        if (!failed) {
          failed = true;
          failure = error;
        }
      }
    }
    if (failed) throw failure;
  }

  function checkChannel(channel) {
    if (typeof channel !== 'string') throw new TypeError('The channel must be a string.');
  }
  function checkFunction(fn, what) {
    if (typeof fn !== 'function') throw new TypeError(`The ${what} must be a function.`);
  }

  function errorText(error) {
    if (error instanceof Error) return error.message;
    return String(error);
  }

  // The event of one message: the native event object with the page and frame named.
  function decorate(page, event) {
    event.sender = page;
    event.frameId = event.senderFrameId;
    event.processId = event.senderProcessId;
    return event;
  }

  function sendAnswer(reply, channel, result) {
    let sent;
    try {
      sent = reply.sendReply({ result });
    } catch (error) {
      // Too large for the channel: the page's promise rejects with the reason.
      reply.sendReply({ error: `The answer to '${channel}' cannot be sent to the page: ${errorText(error)}` });
      return;
    }
    if (!sent) reply.sendReply({ error: `The answer to '${channel}' cannot be sent to the page` });
  }
  function sendFailure(reply, channel, error) {
    reply.sendReply({ error: `Error invoking remote method '${channel}': ${errorText(error)}` });
  }

  function answerInvoke(event, channel, args) {
    const reply = event.replyTarget;
    const handler = handlers.get(channel);
    if (handler === undefined) {
      reply.sendReply({ error: `No handler registered for '${channel}'` });
      return;
    }
    let result;
    try {
      result = handler(event, ...args);
    } catch (error) {
      sendFailure(reply, channel, error);
      return;
    }
    // A plain value answers at once; a promise (or any thenable) when it settles.
    if (result !== null && (typeof result === 'object' || typeof result === 'function') &&
        typeof result.then === 'function') {
      Promise.resolve(result).then((value) => sendAnswer(reply, channel, value),
                                   (error) => sendFailure(reply, channel, error));
    } else {
      sendAnswer(reply, channel, result);
    }
  }

  function answerSync(page, event, channel, args) {
    const reply = event.replyTarget;
    let answered = false;
    Object.defineProperty(event, 'returnValue', {
      enumerable: true,
      get() {
        return undefined;
      },
      set(value) {
        if (answered) return;
        answered = true;
        try {
          reply.sendReply(value);
        } catch (error) {
          // A value too large for the channel: the page's call returns undefined, and the script
          // that answered hears why.
          reply.sendReply(undefined);
          throw error;
        }
      },
    });
    let threw = true;
    try {
      page.emit('ipc-message-sync', event, channel, ...args);
      deliver(channel, event, args);
      threw = false;
    } finally {
      // Nobody listens on the channel and nobody answered, or a listener threw first: the page's
      // blocked call hears undefined at once rather than waiting for ever.
      if (!answered && (threw || listenerCount(channel) === 0)) event.returnValue = undefined;
    }
  }

  // Sent values arrive as the array of the page's arguments.
  function argumentList(values) {
    return Array.isArray(values) ? values : [values];
  }

  // Internal messages are the framework's own: no application listener hears them.
  const internalEvents = {
    __proto__: null,
    'internal-message'(page, event, internal, channel, values) {
      if (internal) return;
      const args = argumentList(values);
      decorate(page, event);
      page.emit('ipc-message', event, channel, ...args);
      deliver(channel, event, args);
    },
    'internal-invoke'(page, event, internal, channel, values) {
      if (internal) {
        event.replyTarget.sendReply({ error: `No handler registered for '${channel}'` });
        return;
      }
      answerInvoke(decorate(page, event), channel, argumentList(values));
    },
    'internal-sync-message'(page, event, internal, channel, values) {
      if (internal) {
        event.replyTarget.sendReply(undefined);
        return;
      }
      answerSync(page, decorate(page, event), channel, argumentList(values));
    },
    'internal-port-message'(page, event, internal, channel, value, ports) {
      decorate(page, event);
      Object.defineProperty(event, 'ports', { value: ports, enumerable: true });
      page.emit('ipc-message', event, channel, value);
      deliver(channel, event, [value]);
    },
    'internal-host-message'() {},
  };

  // Between the page class's prototype and the emitter's: the page's emit, which turns internal
  // events into the public ones.
  const emitterPrototype = Object.getPrototypeOf(WebPage.prototype);
  const pagePrototype = Object.create(emitterPrototype, {
    emit: {
      value: function emit(name, ...args) {
        const internal = internalEvents[name];
        if (internal !== undefined) {
          internal(this, args[0], args[1], args[2], args[3], args[4]);
          return true;
        }
        return emitterPrototype.emit.call(this, name, ...args);
      },
      writable: true,
      configurable: true,
    },
  });
  // Messages to the page: its main frame's page-side listeners hear them (`pageIpc.on`).
  Object.defineProperty(pagePrototype, 'send', {
    value: function send(channel, ...args) {
      checkChannel(channel);
      const frame = this.mainFrame;
      if (frame === null || frame === undefined) throw new Error('The page has no frame to send to');
      frame._send(false, channel, args);
    },
    writable: true,
    configurable: true,
  });
  // Script in the page's main frame: a promise of its value (see the frame's executeJavaScript).
  Object.defineProperty(pagePrototype, 'executeJavaScript', {
    value: function executeJavaScript(code, userGesture) {
      const frame = this.mainFrame;
      if (frame === null || frame === undefined) return Promise.reject(new Error('The page has no frame to run script in'));
      return frame.executeJavaScript(code, userGesture);
    },
    writable: true,
    configurable: true,
  });
  Object.setPrototypeOf(WebPage.prototype, pagePrototype);

  const pageMessages = {
    on(channel, listener) {
      checkChannel(channel);
      checkFunction(listener, 'listener');
      addListener(channel, listener, false);
      return pageMessages;
    },
    once(channel, listener) {
      checkChannel(channel);
      checkFunction(listener, 'listener');
      addListener(channel, listener, true);
      return pageMessages;
    },
    off(channel, listener) {
      removeListener(channel, listener);
      return pageMessages;
    },
    removeAllListeners(channel) {
      if (channel === undefined) listeners.clear();
      else listeners.delete(channel);
      return pageMessages;
    },
    handle(channel, handler) {
      checkChannel(channel);
      checkFunction(handler, 'handler');
      if (handlers.has(channel)) throw new Error(`Attempted to register a second handler for '${channel}'`);
      handlers.set(channel, handler);
    },
    handleOnce(channel, handler) {
      checkChannel(channel);
      checkFunction(handler, 'handler');
      pageMessages.handle(channel, function once(event, ...args) {
        pageMessages.removeHandler(channel);
        return handler(event, ...args);
      });
    },
    removeHandler(channel) {
      handlers.delete(channel);
    },
  };
  return Object.freeze(pageMessages);
}
