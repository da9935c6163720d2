import { describe, expect, it } from 'vitest';
import { terminal_hosts, terminal_link } from './terminal_links';

describe('terminal_hosts', () => {
  it('offers the URL host, then addresses and host names of the body, each once in lower case', () => {
    const body = 'db at 10.0.0.5, cache REDIS.Internal. and 10.0.0.5 again; api.svc.local; not 999.1.1.1 nor 1.2.3';
    expect(terminal_hosts('https://Api.Test:8443/x', body)).toEqual(['api.test', '10.0.0.5', 'redis.internal', 'api.svc.local']);
  });

  it('drops localhost, static files, schema and example domains', () => {
    const body = 'localhost logo.png app.js data.json http://schema.org/x www.w3.org mail.example.com x.example.net keep.dev';
    expect(terminal_hosts('http://localhost:3000/', body)).toEqual(['keep.dev']);
  });

  it('offers at most 12', () => {
    const body = Array.from({ length: 20 }, (_, i) => `h${i}.corp.lan`).join(' ');
    const hosts = terminal_hosts('not a url', body);
    expect(hosts).toHaveLength(12);
    expect(hosts[0]).toBe('h0.corp.lan');
    expect(hosts[11]).toBe('h11.corp.lan');
  });

  it('reads only the first 20,000 characters of the body', () => {
    expect(terminal_hosts('', 'x'.repeat(19_999) + ' far.away.io')).toEqual([]);
    expect(terminal_hosts('', 'x'.repeat(19_980) + ' near.by.io')).toEqual(['near.by.io']);
  });
});

describe('terminal_link', () => {
  it('points at the portal terminal with the host encoded', () => {
    expect(terminal_link('https://vault.test//', 'db 1.internal')).toBe('https://vault.test/app/?view=terminal&host=db%201.internal');
  });
});
