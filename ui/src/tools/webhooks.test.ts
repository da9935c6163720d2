import { describe, expect, it } from 'vitest';
import { empty_document } from '../workspace/document';
import {
  add_inbound,
  add_outbound,
  default_webhooks,
  listener_failure,
  listener_port,
  listener_triggers,
  port_from_input,
  read_webhooks,
  trigger_path,
  type WebhookConfig,
} from './webhooks';

describe('the webhook record', () => {
  it('adds inbound triggers on /hook, /hook-2, /hook-3, reusing a freed name first', () => {
    let config = default_webhooks();
    for (let i = 0; i < 3; i++) config = add_inbound(config, 'c1');
    expect(config.inbound.map((t) => [t.path, t.collection_id])).toEqual([
      ['/hook', 'c1'],
      ['/hook-2', 'c1'],
      ['/hook-3', 'c1'],
    ]);
    expect(new Set(config.inbound.map((t) => t.id)).size).toBe(3);
    const gap = add_inbound({ ...config, inbound: config.inbound.filter((t) => t.path !== '/hook-2') }, '');
    expect(gap.inbound.map((t) => t.path)).toEqual(['/hook', '/hook-3', '/hook-2']);
  });

  it('adds an outbound URL only while none is blank', () => {
    const one = add_outbound(default_webhooks());
    expect(one.outbound).toHaveLength(1);
    expect(add_outbound(one)).toBe(one);
    expect(add_outbound({ ...one, outbound: [{ id: 'x', url: '   ' }] }).outbound).toHaveLength(1);
    expect(add_outbound({ ...one, outbound: [{ id: 'x', url: 'https://h.example' }] }).outbound).toHaveLength(2);
  });

  it.each([
    ['deploy', '/deploy'],
    ['/deploy', '/deploy'],
    ['', '/'],
  ])('stores the typed path %j as %j', (typed, stored) => {
    expect(trigger_path(typed)).toBe(stored);
  });

  it.each([
    ['4701', 4701],
    ['0', 0],
    ['', 0],
    ['47a', 0],
    ['4.5', 0],
    ['70000', 0],
    [' 80 ', 80],
  ])('reads the port %j as %d', (typed, port) => {
    expect(port_from_input(typed)).toBe(port);
  });

  it('reads the stored record into its shape, and none when the document has none', () => {
    expect(read_webhooks(empty_document())).toBeNull();
    const doc = { ...empty_document(), webhooks: { port: '1', inbound: [{ id: 'a', path: '/p' }, 'junk'], outbound: 'junk' } };
    expect(read_webhooks(doc)).toEqual({ port: 0, inbound: [{ id: 'a', path: '/p', collection_id: '' }], outbound: [] });
  });
});

describe('the listener', () => {
  const config: WebhookConfig = {
    port: 0,
    inbound: [
      { id: 't1', path: '/a', collection_id: 'c' },
      { id: 't2', path: '/b', collection_id: '' },
      { id: 't3', path: '', collection_id: 'c' },
    ],
    outbound: [],
  };

  it('serves only the triggers with a path and a collection, on 4700 when no port is set', () => {
    expect(listener_triggers(config)).toEqual([{ path: '/a', id: 't1' }]);
    expect(listener_port(config)).toBe(4700);
    expect(listener_port({ ...config, port: 4701 })).toBe(4701);
  });

  const in_use = "Webhook listener couldn't start — port 4700 is already in use (another window of this app may be open).";
  it.each([
    ['http error: cannot bind 127.0.0.1:4700 — Address already in use (os error 98)', in_use],
    ['could not BIND it, os error 48', in_use],
    ['port already in use', in_use],
    ['binding refused', "Webhook listener couldn't start: binding refused"],
    ['http error: cannot listen — Permission denied', "Webhook listener couldn't start: http error: cannot listen — Permission denied"],
  ])('logs %j as %j', (text, message) => {
    expect(listener_failure(4700, text)).toBe(message);
  });
});
