// Injected by the shell at document start into the top frame only, in the
// shell's own script world: the only world where the "plorvex" message
// handler exists. No page script and no other frame runs here, so none can
// reach the handler or read the per-process key below; the page world's half
// (bridge.js) hands its requests over as DOM events, which the relay sends on
// with the key and answers with what the native side replied.
(function () {
  'use strict';
  const key = '@BRIDGE_KEY@';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.plorvex;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const fire = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail: detail }));
  const answer = (id, reply) => fire('plorvex:reply', JSON.stringify(Object.assign({ id: id }, reply)));

  document.addEventListener('plorvex:hello', () => fire('plorvex:relay'));
  document.addEventListener('plorvex:request', (e) => {
    let request;
    try {
      request = typeof e.detail === 'string' ? JSON.parse(e.detail) : null;
    } catch (_) {
      return;
    }
    if (request === null || typeof request !== 'object') return;
    let text;
    try {
      text = JSON.stringify({ key: key, kind: request.kind, name: request.name, args: request.args });
    } catch (err) {
      return answer(request.id, { err: String(err) });
    }
    post(text).then(
      (reply) => answer(request.id, { ok: reply === undefined ? null : reply }),
      (err) => answer(request.id, { err: err && typeof err.message === 'string' ? err.message : String(err) }),
    );
  });
  fire('plorvex:relay');
})();
