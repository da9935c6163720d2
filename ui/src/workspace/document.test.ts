import { describe, expect, it } from 'vitest';
import { sample_collection } from './document';

describe('the sample request', () => {
  it('asks the server whether it is ready', () => {
    const c = sample_collection('http://127.0.0.1:9000//', 'w1');
    expect(c.name).toBe('Getting started');
    expect(c.workspace_id).toBe('w1');
    expect(c.requests[0]).toMatchObject({ name: 'Plorvex health check', method: 'GET', url: 'http://127.0.0.1:9000/readyz' });
    expect(sample_collection('https://x.example', null)).not.toHaveProperty('workspace_id');
  });
});
