// Injected by the shell at document start into the top frame only. It defines
// the frozen window.__PLORVEX__ through which the page's bridge module reaches
// the native side. The per-process key below lets the native side tell this
// script's messages from anything else that can post to the handler.
(function () {
  'use strict';
  const key = '@BRIDGE_KEY@';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.plorvex;
  if (!channel || window.__PLORVEX__) return;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map(); // subscription id -> { event, handler }

  function send(kind, name, args) {
    const text = JSON.stringify({ key: key, kind: kind, name: String(name), args: args === undefined ? {} : args });
    return post(text).then(
      (reply) => (reply === undefined || reply === null ? null : JSON.parse(reply)),
      (e) => {
        throw e && typeof e.message === 'string' ? e.message : String(e);
      },
    );
  }

  function listen(args) {
    const event = String(args && args.event);
    const handler = args && args.handler;
    if (typeof handler !== 'function') return Promise.reject('event.listen needs a handler function');
    return send('op', 'event.listen', { event: event }).then((id) => {
      listeners.set(id, { event: event, handler: handler });
      return id;
    });
  }

  function unlisten(args) {
    const id = args && args.id;
    listeners.delete(id);
    return send('op', 'event.unlisten', { event: String(args && args.event), id: id });
  }

  const bridge = {
    invoke: (command, args) => send('invoke', command, args),
    op: (name, args) => {
      if (name === 'event.listen') return listen(args);
      if (name === 'event.unlisten') return unlisten(args);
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
  send('op', 'bridge.ready', {}).catch(() => {});
})();
