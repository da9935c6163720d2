// A fake update feed on loopback. The app's feed address is compiled in (an
// https address on the product's host), so the feed is reached the way a user's
// proxy would reach it: the app is started with HTTPS_PROXY naming this
// server, which answers the CONNECT for the feed host itself, with a
// certificate of a throwaway authority that the app's trust store is given
// (see launchApp's `trust`). Nothing leaves the machine.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import tls from 'node:tls';

export const FEED_HOST = 'updates.quillmarn.example.com';
export const FEED_PATH = '/updates/vaviz/latest.json';

function openssl(dir, ...args) {
  execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
}

/** A certificate authority and a server certificate for `host`, made in a fresh folder. */
function makeCertificates(host) {
  const dir = mkdtempSync(path.join(tmpdir(), 'qm-vaviz-feed-'));
  openssl(dir, 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Feed Test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl(dir, 'req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr', '-subj', `/CN=${host}`);
  writeFileSync(path.join(dir, 'ext.cnf'), `subjectAltName=DNS:${host}\nbasicConstraints=CA:FALSE\n`);
  openssl(dir, 'x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem', '-days', '2', '-extfile', 'ext.cnf');
  return { ca: path.join(dir, 'ca.pem'), key: readFileSync(path.join(dir, 'server.key')), cert: readFileSync(path.join(dir, 'server.pem')) };
}

/** Serves `manifest` (an object, written as JSON) as the feed's latest.json; `seen` lists what was asked. */
export async function startFakeFeed(manifest) {
  const { ca, key, cert } = makeCertificates(FEED_HOST);
  const seen = [];
  const feed = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    const found = req.method === 'GET' && req.url === FEED_PATH;
    res.writeHead(found ? 200 : 404, { 'Content-Type': 'application/json' });
    res.end(found ? JSON.stringify(manifest) : '{}');
  });
  const proxy = http.createServer((req, res) => {
    res.writeHead(502);
    res.end();
  });
  proxy.on('connect', (req, socket) => {
    seen.push(`CONNECT ${req.url}`);
    if (req.url !== `${FEED_HOST}:443`) {
      socket.end('HTTP/1.1 502 Bad Gateway\r\n\r\n');
      return;
    }
    socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    const secured = new tls.TLSSocket(socket, { isServer: true, key, cert });
    secured.on('error', () => {});
    feed.emit('connection', secured);
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  return {
    proxyUrl: `http://127.0.0.1:${proxy.address().port}`,
    ca,
    seen,
    stop: () => {
      proxy.close();
      feed.close();
    },
  };
}
