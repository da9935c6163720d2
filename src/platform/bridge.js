// Injected by the shell at document start into the top frame's page world. It
// defines the frozen window.__PLORVEX__ through which the page's bridge module
// reaches the native side.
//
// This half holds no key and sees no message handler: the handler exists only
// in the shell's own script world, where bridge_relay.js runs. Requests travel
// to the relay as DOM events on the document ("plorvex:request", the detail
// the id in decimal digits followed by the JSON text {kind, name, args}, which
// the relay passes on unread); answers come back as "plorvex:reply",
// the detail the id in decimal digits, one letter ("o" a result, "e" an
// error, "n" no result) and the result's JSON text or the error text as the
// native side wrote it, so that a large result is parsed once and never
// copied into another text. The two halves start in either order: each
// greets the other when it starts.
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
  const charCode = String.prototype.charCodeAt;
  const slice = String.prototype.slice;
  const isArray = Array.isArray;
  const define = Object.defineProperty;
  const frame = window.requestAnimationFrame.bind(window);
  const later = window.setTimeout.bind(window);
  const fire = (type, detail) => dispatch.call(doc, new Custom(type, { detail: detail }));

  // Taking in a large answer already holds the page for a frame's time, and
  // reading it would hold it as long again: it is read once the next frame is
  // painted (or soon, when the page draws no frames), so no frame waits for both.
  const LARGE = 1 << 20;
  function whenPainted(job) {
    let done = false;
    const once = () => {
      if (done) return;
      done = true;
      job();
    };
    frame(() => later(once, 0));
    later(once, 100);
  }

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

  // The length of the id in front of an answer's detail: its digits, at most 16.
  function idLength(detail) {
    let at = 0;
    while (at < detail.length && at <= 16) {
      const c = charCode.call(detail, at);
      if (c < 48 || c > 57) break;
      at++;
    }
    return at <= 16 ? at : 0;
  }

  // The long strings of the answer that comes next, as plain text (outcome "l"):
  // each the pieces before it and its last one. Added together the pieces stay
  // where they are until the string is first read, when the engine joins them
  // once: a joined copy here would be a second copy of a body the page copies anyway.
  let values = [];
  let gathered = '';
  listen.call(doc, 'plorvex:reply-piece', (e) => {
    if (typeof e.detail === 'string') gathered = gathered + e.detail;
  });
  listen.call(doc, 'plorvex:reply-value', (e) => {
    if (typeof e.detail === 'string') values[values.length] = gathered + e.detail;
    gathered = '';
  });

  // Puts the long strings back into the answer their head [answer, keys] leaves them out of.
  function putBack(head, taken) {
    const answer = isArray(head) ? head[0] : null;
    const keys = isArray(head) ? head[1] : null;
    if (!isArray(keys) || keys.length !== taken.length || answer === null || typeof answer !== 'object') throw new Error('a broken answer');
    for (let i = 0; i < keys.length; i++) define(answer, String(keys[i]), { value: taken[i], writable: true, enumerable: true, configurable: true });
    return answer;
  }

  listen.call(doc, 'plorvex:reply', (e) => {
    const detail = e.detail;
    const taken = values;
    values = [];
    gathered = '';
    if (typeof detail !== 'string') return;
    const at = idLength(detail);
    if (at === 0 || at === detail.length) return;
    const outcome = detail[at];
    if (outcome !== 'o' && outcome !== 'e' && outcome !== 'n' && outcome !== 'l') return;
    const id = +slice.call(detail, 0, at);
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (outcome === 'n') return entry.resolve(null);
    const text = slice.call(detail, at + 1);
    if (outcome === 'e') return entry.reject(text);
    if (outcome === 'l') {
      try {
        return entry.resolve(putBack(parse(text), taken));
      } catch (err) {
        return entry.reject(String(err));
      }
    }
    const read = () => {
      try {
        entry.resolve(parse(text));
      } catch (err) {
        entry.reject(String(err));
      }
    };
    if (text.length < LARGE) read();
    else whenPainted(read);
  });

  function send(kind, name, args) {
    let text;
    try {
      text = stringify({ kind: kind, name: String(name), args: args === undefined ? {} : args });
    } catch (err) {
      return Promise.reject(String(err));
    }
    return post(text);
  }

  // A command whose arguments the page has already written as JSON text (the
  // whole document of store_save, most of it written for an earlier save):
  // the text goes into the request as it is, and the native side reads it
  // like any other request.
  function sendText(name, argsText) {
    if (typeof argsText !== 'string') return Promise.reject('the arguments must be JSON text');
    return post('{"kind":"invoke","name":' + stringify(String(name)) + ',"args":' + argsText + '}');
  }

  function post(request) {
    const id = ++next;
    const text = String(id) + request;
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
    invokeText: (command, argsText) => sendText(command, argsText),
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
