// The hosts a response names, offered as audited terminals in the web portal.
import { portal_link } from '../bridge';

const SCANNED_CHARS = 20_000;
const MAX_HOSTS = 12;
const OCTET = '(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])';
const IPV4 = new RegExp(`\\b(?:${OCTET}\\.){3}${OCTET}\\b`, 'g');
const HOST_NAME = /\b(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,24}\b/g;
const STATIC_FILE = /\.(?:png|jpg|jpeg|gif|svg|webp|css|js|json|xml|ico|woff|woff2)$/;
const NOT_HOSTS = ['schema.org', 'w3.org', 'example.com', 'example.org', 'example.net'];

function url_host(url: string): string[] {
  try {
    return [new URL(url).hostname];
  } catch {
    return [];
  }
}

function normalised(candidate: string): string {
  return candidate.trim().toLowerCase().replace(/\.$/, '');
}

function offered(host: string): boolean {
  return host !== '' && host !== 'localhost' && !STATIC_FILE.test(host) && !NOT_HOSTS.some((n) => host.includes(n));
}

/** The URL's host, then the IPv4 addresses and host names in the start of the body: at most 12, each once. */
export function terminal_hosts(url: string, body: string | null | undefined): string[] {
  const head = (body ?? '').slice(0, SCANNED_CHARS);
  const candidates = [
    ...url_host(url),
    ...Array.from(head.matchAll(IPV4), (m) => m[0]),
    ...Array.from(head.matchAll(HOST_NAME), (m) => m[0]),
  ];
  const hosts: string[] = [];
  for (const candidate of candidates) {
    const host = normalised(candidate);
    if (offered(host) && !hosts.includes(host)) hosts.push(host);
    if (hosts.length === MAX_HOSTS) break;
  }
  return hosts;
}

export function terminal_link(portal_base: string, host: string): string {
  return `${portal_link(portal_base, '/?view=terminal')}&host=${encodeURIComponent(host)}`;
}
