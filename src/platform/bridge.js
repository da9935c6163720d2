// Injected by the shell at document start into the top frame's page world. It
// defines the frozen window.__PLORVEX__ through which the page's bridge module
// reaches the native side.
//
// This half holds no key and sees no message handler: the handler exists only
// in the shell's own script world, where bridge_relay.js runs. Requests travel
// to the relay as DOM events on the document ("plorvex:request", the detail a
// JSON text {id, kind, name, args}); answers come back as "plorvex:reply"
// ({id, ok: <result text>} or {id, err: <error text>}). The two halves start
// in either order: each greets the other when it starts.
(function () {
  'use strict';
  if (window.__PLORVEX__) return;
  // Taken before any page script runs, so that none can bend them.
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const fire = (type, detail) => dispatch.call(doc, new Custom(type, { detail: detail }));

  const pending = new Map(); // request id -> { resolve, reject }
  const waiting = []; // request texts written before the relay greeted
  const listeners = new Map(); // subscription id -> { event, handler }
  let relayed = false;
  let next = 0;

  listen.call(doc, 'plorvex:relay', () => {
    if (relayed) return;
    relayed = true;
    for (const text of waiting.splice(0)) fire('plorvex:request', text);
  });

  listen.call(doc, 'plorvex:reply', (e) => {
    if (typeof e.detail !== 'string') return;
    let reply;
    try {
      reply = parse(e.detail);
    } catch (_) {
      return;
    }
    const entry = reply && pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (typeof reply.err === 'string') return entry.reject(reply.err);
    try {
      entry.resolve(reply.ok === undefined || reply.ok === null ? null : parse(reply.ok));
    } catch (err) {
      entry.reject(String(err));
    }
  });

  function send(kind, name, args) {
    const id = ++next;
    let text;
    try {
      text = stringify({ id: id, kind: kind, name: String(name), args: args === undefined ? {} : args });
    } catch (err) {
      return Promise.reject(String(err));
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve: resolve, reject: reject });
      if (relayed) {
        fire('plorvex:request', text);
      } else {
        waiting.push(text);
      }
    });
  }

  function subscribe(args) {
    const event = String(args && args.event);
    const handler = args && args.handler;
    if (typeof handler !== 'function') return Promise.reject('event.listen needs a handler function');
    return send('op', 'event.listen', { event: event }).then((id) => {
      listeners.set(id, { event: event, handler: handler });
      return id;
    });
  }

  function unsubscribe(args) {
    const id = args && args.id;
    listeners.delete(id);
    return send('op', 'event.unlisten', { event: String(args && args.event), id: id });
  }

  const bridge = {
    invoke: (command, args) => send('invoke', command, args),
    op: (name, args) => {
      if (name === 'event.listen') return subscribe(args);
      if (name === 'event.unlisten') return unsubscribe(args);
      return send('op', name, args);
    },
    __emit: (event, payload) => {
      for (const [id, entry] of Array.from(listeners.entries())) {
        if (entry.event !== event) continue;
        try {
          entry.handler({ event: event, id: id, payload: payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
  };
  Object.defineProperty(window, '__PLORVEX__', { value: Object.freeze(bridge), writable: false, configurable: false });
  fire('plorvex:hello');
  send('op', 'bridge.ready', {}).catch(() => {});
})();
