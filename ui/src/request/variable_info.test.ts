import { describe, expect, it } from 'vitest';
import type { Pair } from './pairs';
import { merge_scopes } from './placeholders';
import { inspect_variables, type InspectedRequest } from './variable_info';

const request = (r: Partial<InspectedRequest>): InspectedRequest => ({
  url: '',
  headers: [],
  params: [],
  body: null,
  bearer: null,
  basic_auth: null,
  ...r,
});

describe('inspect_variables', () => {
  it('lists each name once, in the order of the request texts', () => {
    const r = request({
      url: '{{base}}/{{id}}',
      body: '{{b}} {{base}}',
      params: [['{{pn}}', '{{pv}}']],
      headers: [['{{hn}}', '{{hv}}']],
      bearer: '{{tok}}',
      basic_auth: { username: '{{user}}', password: '{{pass}}' },
    });
    expect(inspect_variables(r, []).map((v) => v.name)).toEqual(['base', 'id', 'b', 'pn', 'pv', 'hn', 'hv', 'tok', 'user', 'pass']);
  });

  it('describes each kind', () => {
    const pairs: Pair[] = merge_scopes(
      [['host', 'api.test'], ['empty', ''], ['secret', 'vault://o/c1#k'], ['path', '{{host}}/v1'], ['$custom', 'x']],
      [['host', '']],
    );
    const r = request({ url: '{{path}} {{host}} {{empty}} {{missing}} {{secret}} {{$guid}} {{$custom}} {{constructor}}' });
    expect(inspect_variables(r, pairs)).toEqual([
      { name: 'path', kind: 'value', value: 'api.test/v1' },
      { name: 'host', kind: 'value', value: 'api.test' },
      { name: 'empty', kind: 'unresolved', value: 'not set in any scope' },
      { name: 'missing', kind: 'unresolved', value: 'not set in any scope' },
      { name: 'secret', kind: 'secret', value: 'vault credential — resolved at send' },
      { name: '$guid', kind: 'dynamic', value: 'generated fresh at send' },
      { name: '$custom', kind: 'unresolved', value: 'unknown dynamic variable' },
      { name: 'constructor', kind: 'unresolved', value: 'not set in any scope' },
    ]);
  });
});
