// Injected by the shell at document start into the top frame only, in the
// shell's own script world: the only world where the "plorvex" message
// handler exists. No page script and no other frame runs here, so none can
// reach the handler or read the per-process key below; the page world's half
// (bridge.js) hands its requests over as DOM events, which the relay sends on
// with the key and answers with what the native side replied.
//
// A request's detail is its id in decimal digits followed by the JSON text
// {kind, name, args}; the relay sends the key, a line feed and that text on
// without reading it. An answer's detail is the request's id in decimal
// digits, one letter for the outcome ("o" a result, "e" an error, "n" no
// result, "l" a result whose long strings came before it) and the native
// side's text exactly as it came (a large one fetched in pieces and joined
// once): neither a large argument nor a large result is ever written again.
(function () {
  'use strict';
  const key = '@BRIDGE_KEY@';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.plorvex;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const fire = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail: detail }));
  const answer = (id, outcome, text) => fire('plorvex:reply', String(id) + outcome + text);
  const ask = (text) => post(key + '\n' + text);
  // A large answer is held on the native side, which answers, after a U+0001,
  // its token and the number of pieces of each of its texts; the pieces are
  // fetched in order, each reply a task of its own, so the page draws frames
  // while they come. One text is the answer's JSON text; several are a
  // head (the answer with its long strings left out, and their keys) and those
  // strings as plain text, which the page world's half takes first, as
  // `plorvex:reply-piece` events each closed by a `plorvex:reply-value`, and puts back.
  const HELD = /^\u0001([0-9a-f]+):(\d+(?:,\d+)*)$/;
  // How many pieces are asked for at once. One: the next is asked for when the
  // last has come. Replies that are waiting together are all taken in one task,
  // which holds the page as long as turning each into a string does (four
  // pieces ahead held a 100 MB answer's page for 90-140 ms at a time); the way
  // there and back costs about a millisecond a piece instead.
  const AHEAD = 1;
  // A result (a piece too) comes as a value, or as the text of an error reply
  // after a U+0002 (WebKit then makes no script string of it in the native process).
  const PIECE_TEXT = 2;
  const messageOf = (err) => (err && typeof err.message === 'string' ? err.message : String(err));
  const pieceOf = (err) => {
    const text = messageOf(err);
    if (text.charCodeAt(0) === PIECE_TEXT) return text.slice(1);
    throw err;
  };
  // Runs `job` once the next frame is painted (or soon, when the page draws no frames).
  const afterPaint = (job) => {
    let ran = false;
    const once = () => {
      if (ran) return;
      ran = true;
      job();
    };
    window.requestAnimationFrame(() => window.setTimeout(once, 0));
    window.setTimeout(once, 100);
  };
  const fetchHeld = (id, token, counts) => {
    const total = counts.reduce((a, b) => a + b, 0);
    const got = [];
    let asked = 0;
    let come = 0;
    let failed = false;
    const done = () => {
      let at = 0;
      const texts = counts.map((n) => got.slice(at, (at += n)));
      if (texts.length === 1) {
        // Joined once, with the answer's head in front, so that the page reads one flat text.
        return fire('plorvex:reply', [String(id) + 'o'].concat(texts[0]).join(''));
      }
      // A long string goes over as its pieces, the last one closing it: the page world's half puts them
      // together without copying them, and the engine joins them once, when the string is first read.
      for (let i = 1; i < texts.length; i++) {
        const pieces = texts[i];
        for (let p = 0; p + 1 < pieces.length; p++) fire('plorvex:reply-piece', pieces[p]);
        fire('plorvex:reply-value', pieces.length > 0 ? pieces[pieces.length - 1] : '');
      }
      fire('plorvex:reply', String(id) + 'l' + texts[0].join(''));
    };
    const askNext = () => {
      const at = asked++;
      ask(JSON.stringify({ kind: 'op', name: 'bridge.piece', args: { of: token, at: at } })).then(String, pieceOf).then(
        (piece) => {
          if (failed) return;
          got[at] = piece;
          // Joining a large answer holds the page as long as taking in its last pieces did: not in the same frame.
          if (++come === total) return afterPaint(done);
          if (asked < total) askNext();
        },
        (err) => {
          if (failed) return;
          failed = true;
          fail(id, err);
        },
      );
    };
    if (total === 0) return done();
    while (asked < Math.min(total, AHEAD)) askNext();
  };
  const succeed = (id, reply) => {
    if (reply === undefined || reply === null) return answer(id, 'n', '');
    const text = String(reply);
    const held = text.charCodeAt(0) === 1 ? HELD.exec(text) : null;
    if (held !== null) return fetchHeld(id, held[1], held[2].split(',').map(Number));
    answer(id, 'o', text);
  };
  const fail = (id, err) => answer(id, 'e', messageOf(err));

  document.addEventListener('plorvex:hello', () => fire('plorvex:relay'));
  document.addEventListener('plorvex:request', (e) => {
    // The page world's half numbers its requests 1, 2, …: no other id could be answered.
    const head = typeof e.detail === 'string' ? /^\d{1,16}(?=\{)/.exec(e.detail) : null;
    if (head === null) return;
    const id = Number(head[0]);
    if (!Number.isSafeInteger(id)) return;
    // The key goes in front of the request as the page wrote it; the native side reads the rest.
    ask(e.detail.slice(head[0].length)).then(
      (reply) => succeed(id, reply),
      (err) => {
        const text = messageOf(err);
        if (text.charCodeAt(0) === PIECE_TEXT) succeed(id, text.slice(1));
        else fail(id, err);
      },
    );
  });
  fire('plorvex:relay');
})();
