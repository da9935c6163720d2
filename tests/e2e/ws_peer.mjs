// A WebSocket peer for the tests, on npm `ws`: an echo server (plain, or TLS
// with a given certificate) that also obeys a few text commands, plus paths
// that misbehave on purpose.
//
//   node ws_peer.mjs --port N [--cert PEM --key PEM]   prints "listening on <port>"
//
// Text commands: "headers" (the handshake's URL and headers as JSON; "headers-hex"
// the same JSON in hexadecimal, "headers-split" in frames of three bytes,
// "headers-as encodeURI", "headers-as encodeURIComponent" and "headers-as html"
// the same JSON as Node's encodeURI or encodeURIComponent writes it, or with
// & < > " ' as HTML references), "has
// TEXT" ("yes" when the handshake's URL or a header holds TEXT, else "no"),
// "binary N" (N bytes back as a binary message), "close [CODE [REASON]]",
// "ping" (answers "pong" once the client's pong arrives), "end" (drops the
// TCP connection without a close frame), "bad-utf8" and "bad-frame" (a text
// frame that is not UTF-8, a frame with reserved bits set), "last-close" (the
// close frame the peer last received, as JSON), "count" (handshakes so far),
// "burst N" (N text messages back, "burst 1" to "burst N").
// Anything else is echoed. Paths: /mute completes the handshake and then
// never answers anything; /close-hold sends a close frame (1000 "bye") and
// /bad-hold a frame with reserved bits set, each then keeping TCP open and
// answering nothing; /flood sends 64 KiB text frames as fast as TCP takes
// them; /pick/<name> accepts the subprotocol <name> (/pick/ accepts none);
// /deny refuses the upgrade with 403; /extension/<value> completes the
// handshake naming the extension <value>, which the client never offered, and
// then stays silent. "bad-close-reason" sends a close frame whose reason is
// not UTF-8, "huge-length" a frame header whose 64-bit length has its top bit set.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

// Frames written by hand after the handshake; none of these peers ever closes TCP itself.
const FLOOD_FRAME = Buffer.concat([Buffer.from([0x81, 0x7f, 0, 0, 0, 0, 0, 1, 0, 0]), Buffer.alloc(65536, 0x61)]);
const RAW_PATHS = {
  '/mute': () => {},
  // Never reads again after the handshake: what is sent to it piles up.
  '/deaf': (socket) => socket.pause(),
  '/close-hold': (socket) => socket.write(Buffer.from([0x88, 0x05, 0x03, 0xe8, 0x62, 0x79, 0x65])),
  '/bad-hold': (socket) => socket.write(Buffer.from([0xf1, 0x00])),
  '/flood': (socket) => {
    const more = () => {
      while (!socket.destroyed && socket.write(FLOOD_FRAME));
    };
    socket.on('drain', more);
    more();
  },
};

export function startWsPeer({ port = 0, cert, key } = {}) {
  const server = cert ? https.createServer({ cert, key }) : http.createServer();
  const wss = new WebSocketServer({ noServer: true });
  const state = { handshakes: 0, lastClose: null, sockets: new Set() };

  wss.on('headers', (headers, req) => {
    const pick = /^\/pick\/(.*)$/.exec(req.url);
    if (!pick) return;
    for (let i = headers.length - 1; i >= 0; i--) {
      if (/^sec-websocket-protocol:/i.test(headers[i])) headers.splice(i, 1);
    }
    if (pick[1]) headers.push(`Sec-WebSocket-Protocol: ${decodeURIComponent(pick[1])}`);
  });

  server.on('connection', (socket) => {
    state.sockets.add(socket);
    socket.on('close', () => state.sockets.delete(socket));
  });

  server.on('upgrade', (req, socket, head) => {
    state.handshakes += 1;
    socket.on('error', () => {});
    if (req.url === '/deny') {
      socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    const extension = /^\/extension\/(.+)$/.exec(req.url);
    const raw = extension ? () => {} : RAW_PATHS[req.url];
    if (raw) {
      const accept = createHash('sha1').update(req.headers['sec-websocket-key'] + GUID).digest('base64');
      const named = extension ? `Sec-WebSocket-Extensions: ${decodeURIComponent(extension[1])}\r\n` : '';
      socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n${named}\r\n`);
      socket.on('data', () => {});
      raw(socket);
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => serve(ws, req, state));
  });

  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => {
      resolve({
        port: server.address().port,
        url: `${cert ? 'wss' : 'ws'}://127.0.0.1:${server.address().port}`,
        handshakes: () => state.handshakes,
        lastClose: () => state.lastClose,
        stop: () =>
          new Promise((done) => {
            for (const socket of state.sockets) socket.destroy();
            server.close(() => done());
          }),
      });
    });
  });
}

// A text as one of Node's encoders writes it, or as an HTML page escapes it.
function spelled(text, how) {
  if (how === 'encodeURI') return encodeURI(text);
  if (how === 'encodeURIComponent') return encodeURIComponent(text);
  const references = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  return text.replace(/[&<>"']/g, (c) => references[c]);
}

function serve(ws, req, state) {
  ws.on('close', (code, reason) => {
    state.lastClose = { code, reason: reason.toString() };
  });
  ws.on('error', () => {});
  ws.on('message', (data, isBinary) => {
    if (isBinary) return ws.send(data, { binary: true });
    const text = data.toString();
    const [word, ...rest] = text.split(' ');
    switch (word) {
      case 'headers':
      case 'headers-hex':
      case 'headers-as':
      case 'headers-split': {
        const pairs = [];
        for (let i = 0; i < req.rawHeaders.length; i += 2) pairs.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
        const seen = JSON.stringify({ url: req.url, headers: pairs });
        if (word === 'headers-hex') return ws.send(Buffer.from(seen).toString('hex'));
        if (word === 'headers-as') return ws.send(spelled(seen, rest[0]));
        if (word === 'headers') return ws.send(seen);
        // One message in frames of three bytes: a value is split across frames.
        const bytes = Buffer.from(seen);
        for (let at = 0; at < bytes.length; at += 3) ws.send(bytes.subarray(at, at + 3), { binary: false, fin: at + 3 >= bytes.length });
        return undefined;
      }
      case 'has': {
        const wanted = rest.join(' ');
        const seen = [req.url, ...req.rawHeaders].some((t) => t.includes(wanted));
        return ws.send(seen ? 'yes' : 'no');
      }
      case 'binary':
        return ws.send(Buffer.alloc(Number(rest[0]), 7), { binary: true });
      case 'close':
        if (rest.length === 0) return ws.close();
        return ws.close(Number(rest[0]), rest.slice(1).join(' '));
      case 'ping':
        ws.once('pong', () => ws.send('pong'));
        return ws.ping();
      case 'end':
        return ws.terminate();
      case 'bad-utf8':
        return ws._socket.write(Buffer.from([0x81, 0x02, 0xc3, 0x28]));
      case 'bad-frame':
        return ws._socket.write(Buffer.from([0xf1, 0x00]));
      case 'bad-close-reason':
        return ws._socket.write(Buffer.from([0x88, 0x04, 0x03, 0xe8, 0xff, 0xfe]));
      case 'huge-length':
        return ws._socket.write(Buffer.from([0x82, 0x7f, 0x80, 0, 0, 0, 0, 0, 0, 0]));
      case 'last-close':
        return ws.send(JSON.stringify(state.lastClose));
      case 'count':
        return ws.send(String(state.handshakes));
      case 'long': {
        // A JSON document on one line of about the asked length, as a server sends a large payload.
        const item = '{"id":1234567,"name":"item","tags":["a","b"]},';
        return ws.send(`[${item.repeat(Math.max(1, Math.floor(Number(rest[0]) / item.length)))}{}]`);
      }
      case 'burst':
        for (let i = 1; i <= Number(rest[0]); i++) ws.send(`burst ${i}`);
        return undefined;
      default:
        return ws.send(text);
    }
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const arg = (name) => {
    const at = process.argv.indexOf(name);
    return at > 0 ? process.argv[at + 1] : undefined;
  };
  const cert = arg('--cert') && readFileSync(arg('--cert'));
  const key = arg('--key') && readFileSync(arg('--key'));
  const peer = await startWsPeer({ port: Number(arg('--port') ?? 0), cert, key });
  console.log(`listening on ${peer.port}`);
  process.on('SIGTERM', () => peer.stop().then(() => process.exit(0)));
}
