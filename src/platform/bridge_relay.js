// Injected by the shell at document start into the top frame only, in the
// shell's own script world: the only world where the "plorvex" message
// handler exists. No page script and no other frame runs here, so none can
// reach the handler or read the per-process key below; the page world's half
// (bridge.js) hands its requests over as DOM events, which the relay sends on
// with the key and answers with what the native side replied.
//
// An answer's detail is the request's id in decimal digits, one letter for
// the outcome ("o" a result, "e" an error, "n" no result) and the native
// side's text exactly as it came: a large result is never written again.
(function () {
  'use strict';
  const key = '@BRIDGE_KEY@';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.plorvex;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const fire = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail: detail }));
  const answer = (id, outcome, text) => fire('plorvex:reply', String(id) + outcome + text);
  const succeed = (id, reply) => (reply === undefined || reply === null ? answer(id, 'n', '') : answer(id, 'o', String(reply)));
  const fail = (id, err) => answer(id, 'e', err && typeof err.message === 'string' ? err.message : String(err));

  document.addEventListener('plorvex:hello', () => fire('plorvex:relay'));
  document.addEventListener('plorvex:request', (e) => {
    let request;
    try {
      request = typeof e.detail === 'string' ? JSON.parse(e.detail) : null;
    } catch (_) {
      return;
    }
    if (request === null || typeof request !== 'object') return;
    // The page world's half numbers its requests 1, 2, …: no other id could be answered.
    const id = request.id;
    if (!Number.isSafeInteger(id) || id < 0) return;
    let text;
    try {
      text = JSON.stringify({ key: key, kind: request.kind, name: request.name, args: request.args });
    } catch (err) {
      return answer(id, 'e', String(err));
    }
    post(text).then(
      (reply) => succeed(id, reply),
      (err) => fail(id, err),
    );
  });
  fire('plorvex:relay');
})();
