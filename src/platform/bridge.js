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
// error, "n" no result, "l" a result whose long strings came before it, "b" a
// result whose long strings are fetched here as bytes) and the result's JSON
// text or the error text as the native side wrote it, so that a large result is parsed once and never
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
  const fetchFrom = window.fetch.bind(window);
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const bodyOf = getter(Response.prototype, 'body');
  const headersOf = getter(Response.prototype, 'headers');
  const header = Headers.prototype.get;
  const readerOf = ReadableStream.prototype.getReader;
  const readNext = ReadableStreamDefaultReader.prototype.read;
  const Decoder = TextDecoder;
  const decode = TextDecoder.prototype.decode;
  const Bytes = Uint8Array;
  const put = Uint8Array.prototype.set;
  const span = Uint8Array.prototype.subarray;
  const join = Array.prototype.join;
  // The next task, after what waits (a frame among it), through a channel of its own.
  const tick = new MessageChannel();
  const ticks = [];
  tick.port1.onmessage = () => ticks.shift()();
  const nextTask = () => new Promise((resolve) => (ticks[ticks.length] = resolve, tick.port2.postMessage(null)));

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

  // The long strings of the answer that comes next, as plain text (outcome "l").
  let values = [];
  listen.call(doc, 'plorvex:reply-value', (e) => {
    if (typeof e.detail === 'string') values[values.length] = e.detail;
  });

  // Puts the long strings back into the answer their head [answer, keys] leaves them out of.
  function putBack(head, taken) {
    const answer = isArray(head) ? head[0] : null;
    const keys = isArray(head) ? head[1] : null;
    if (!isArray(keys) || keys.length !== taken.length || answer === null || typeof answer !== 'object') throw new Error('a broken answer');
    for (let i = 0; i < keys.length; i++) define(answer, String(keys[i]), { value: taken[i], writable: true, enumerable: true, configurable: true });
    return answer;
  }

  // Where the long strings of an answer of outcome "b" are fetched: its token, '/' and their index.
  const HELD_AT = 'plorvex://localhost/.held/';
  // The bytes the last long strings were read from, kept until the page takes
  // them (bytesOf) to hand them on: the text's worker reads them there.
  const BYTES_KEPT = 4;
  let kept = [];

  // Reading 100 MB as UTF-8 at once held the page for a second: the bytes are
  // read a block at a time as they come, each block in a task of its own.
  const BLOCK = 1 << 20;

  // A held string, fetched as its bytes (laid down once, where the page keeps
  // them) and read as UTF-8 (a leading U+FEFF is part of the text, as the
  // native side sent it); the text's blocks are joined once a frame is painted.
  async function fetched(token, index) {
    const response = await fetchFrom(HELD_AT + token + '/' + index, { cache: 'no-store' });
    const length = Number(header.call(headersOf.call(response), 'Content-Length'));
    if (response.status !== 200 || !(length >= 0)) throw new Error('the answer is no longer held');
    const bytes = new Bytes(length);
    const reader = readerOf.call(bodyOf.call(response));
    const decoder = new Decoder('utf-8', { fatal: true, ignoreBOM: true });
    const blocks = [];
    let at = 0;
    let read = 0;
    for (;;) {
      const next = await readNext.call(reader);
      if (next.done) break;
      if (at + next.value.length > length) throw new Error('a broken answer');
      put.call(bytes, next.value, at);
      at += next.value.length;
      if (at - read < BLOCK) continue;
      blocks[blocks.length] = decode.call(decoder, span.call(bytes, read, at), { stream: true });
      read = at;
      await nextTask();
    }
    if (at !== length) throw new Error('a broken answer');
    blocks[blocks.length] = decode.call(decoder, span.call(bytes, read, at));
    await new Promise(whenPainted);
    return { text: join.call(blocks, ''), bytes: bytes.buffer };
  }

  // Puts back the long strings of an answer whose head [answer, keys] came as text.
  async function takeServed(token, headText) {
    const head = parse(headText);
    const keys = isArray(head) ? head[1] : null;
    if (!isArray(keys)) throw new Error('a broken answer');
    const fetching = [];
    for (let i = 0; i < keys.length; i++) fetching[i] = fetched(token, i);
    const taken = [];
    for (let i = 0; i < keys.length; i++) {
      const got = await fetching[i];
      taken[i] = got.text;
      kept = kept.slice(kept.length + 1 - BYTES_KEPT).concat([got]);
    }
    return putBack(head, taken);
  }

  listen.call(doc, 'plorvex:reply', (e) => {
    const detail = e.detail;
    const taken = values;
    values = [];
    if (typeof detail !== 'string') return;
    const at = idLength(detail);
    if (at === 0 || at === detail.length) return;
    const outcome = detail[at];
    if (outcome !== 'o' && outcome !== 'e' && outcome !== 'n' && outcome !== 'l' && outcome !== 'b') return;
    const id = +slice.call(detail, 0, at);
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (outcome === 'n') return entry.resolve(null);
    const text = slice.call(detail, at + 1);
    if (outcome === 'e') return entry.reject(text);
    if (outcome === 'b') {
      const colon = text.indexOf(':');
      return takeServed(slice.call(text, 0, colon), slice.call(text, colon + 1)).then(entry.resolve, (err) => entry.reject(String(err)));
    }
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
    // The bytes `text` was read from, when it is a long string of an answer
    // fetched as bytes; handed over once (to be transferred), null otherwise.
    bytesOf: (text) => {
      for (let i = 0; i < kept.length; i++) {
        if (typeof text === 'string' && kept[i].text.length === text.length && kept[i].text === text) {
          const bytes = kept[i].bytes;
          kept = kept.slice(0, i).concat(kept.slice(i + 1));
          return bytes;
        }
      }
      return null;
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
