import { describe, expect, it } from 'vitest';
import { file_name_base } from '../collections/exports';
import type { Environment } from '../workspace/document';
import {
  credential_name,
  is_modified,
  meta_of,
  moved_to_vault,
  new_environment,
  persist_as_initial,
  rename_meta,
  reset_to_initial,
  set_meta,
  visible_environments,
  with_proxy_mode,
} from './environment_rules';
import { NOT_ENVIRONMENT, NOT_JSON, read_environment_text } from './environment_files';
import { import_text } from '../importers/import_text';

const env = (extra: Partial<Environment> = {}): Environment => ({ id: 'e', name: 'Prod', vars: [], ...extra });

describe('variable metadata', () => {
  it.each([
    ['turning secret off removes the key', { a: { secret: true, description: 'd' } }, { secret: false }, { a: { description: 'd' } }],
    ['clearing a description removes the key', { a: { description: 'd', initial: 'x' } }, { description: '' }, { a: { initial: 'x' } }],
    ['the last key going removes the entry', { a: { secret: true } }, { secret: false }, {}],
    ['a patch merges into the entry', { a: { initial: 'x' } }, { secret: true }, { a: { initial: 'x', secret: true } }],
  ])('%s', (_, meta, patch, after) => {
    const before = env({ meta });
    expect(set_meta(before, 'a', patch).meta).toEqual(after);
    expect(before.meta).toEqual(meta);
  });

  it.each([
    ['moves the entry, replacing the new name’s own', { a: { secret: true }, b: { description: 'old b' } }, 'a', 'b', { b: { secret: true } }],
    ['renaming to its own name changes nothing', { a: { secret: true } }, 'a', 'a', { a: { secret: true } }],
    ['a name without metadata changes nothing', { b: { secret: true } }, 'a', 'c', { b: { secret: true } }],
  ])('rename %s', (_, meta, from, to, after) => {
    expect(rename_meta(env({ meta }), from, to).meta).toEqual(after);
  });

  it('reads an entry of an inherited name as none', () => {
    expect(meta_of(env({ meta: {} }), 'constructor')).toEqual({});
  });

  it('compares the first of two variables of one name and resets both', () => {
    const e = env({ vars: [['a', '1'], ['a', '2']], meta: { a: { initial: '1' } } });
    expect(is_modified(e, 'a')).toBe(false);
    const changed = { ...e, vars: [['a', '9'], ['a', '2']] as [string, string][] };
    expect(is_modified(changed, 'a')).toBe(true);
    expect(reset_to_initial(changed, 'a').vars).toEqual([['a', '1'], ['a', '1']]);
    expect(is_modified(env({ meta: { gone: { initial: 'x' } } }), 'gone')).toBe(true);
    expect(is_modified(env({ meta: { gone: { initial: '' } } }), 'gone')).toBe(false);
  });

  it('persists every value with a key as its initial, vault references as they are', () => {
    const e = persist_as_initial(env({ vars: [['a', '1'], ['  ', 'x'], ['k', 'vault://o/c#value']] }));
    expect(e.meta).toEqual({ a: { initial: '1' }, k: { initial: 'vault://o/c#value' } });
  });
});

describe('Move to vault', () => {
  it('leaves the reference and no plaintext in the values or the initial value, metadata kept', () => {
    const before = env({
      vars: [['token', 's3cret'], ['token', 's3cret'], ['other', 's3cret']],
      meta: { token: { secret: true, initial: 's3cret', description: 'api' } },
    });
    const after = moved_to_vault(before, 'token', 's3cret', 'cred-7');
    expect(after.vars).toEqual([['token', 'vault://cred-7#value'], ['token', 'vault://cred-7#value'], ['other', 's3cret']]);
    expect(after.meta).toEqual({ token: { secret: true, initial: 'vault://cred-7#value', description: 'api' } });
    expect(JSON.stringify({ ...after, vars: after.vars.filter(([k]) => k === 'token') })).not.toContain('s3cret');
  });

  it('keeps an initial value that already is a reference', () => {
    const after = moved_to_vault(env({ vars: [['k', 'v']], meta: { k: { initial: 'vault://o/old#value' } } }), 'k', 'v', 'new');
    expect(after.meta).toEqual({ k: { initial: 'vault://o/old#value' } });
  });

  it.each([
    ['token', 'vaviz: token'],
    ['', 'vaviz: secret'],
  ])('names the credential after %j', (key, name) => {
    expect(credential_name(key)).toBe(name);
  });
});

describe('which environments show and what New makes', () => {
  const all = [env({ id: '1', workspace_id: 'w1' }), env({ id: '2', workspace_id: 'w1' }), env({ id: '3' })];
  it.each([
    ['no workspaces: all', null, false, ['1', '2', '3']],
    ['none selected: all', null, true, ['1', '2', '3']],
    ['another workspace: the unassigned', 'w2', true, ['3']],
    ['its workspace: its own and the unassigned', 'w1', true, ['1', '2', '3']],
  ])('%s', (_, ws, any, ids) => {
    expect(visible_environments(all, ws, any).map((e) => e.id)).toEqual(ids);
  });

  it('counts every environment, not only the visible ones, and assigns the selected workspace', () => {
    const made = new_environment(2, 'w2');
    expect(made).toMatchObject({ name: 'Env 3', vars: [], workspace_id: 'w2' });
    expect(new_environment(0, null)).not.toHaveProperty('workspace_id');
  });
});

describe('the proxy choice', () => {
  it.each([
    ['a mode builds on the defaults', undefined, 'custom', { mode: 'custom', url: null, username: null, credential_id: null, field: null, bypass: null }],
    ['stored keys stay', { mode: 'custom', url: 'http://p:3128', username: 'u' }, 'off', { mode: 'off', url: 'http://p:3128', username: 'u', credential_id: null, field: null, bypass: null }],
    ['the global setting stores null', { mode: 'off' }, null, null],
  ] as const)('%s', (_, proxy, mode, after) => {
    expect(with_proxy_mode(env({ proxy }), mode).proxy).toEqual(after);
  });
});

describe('environment files', () => {
  it('proposes a file name with every other run of characters made one hyphen', () => {
    expect(file_name_base('a/b c') + '.env.json').toBe('a-b-c.env.json');
  });

  it.each([
    ['not JSON', 'vars: []', NOT_JSON],
    ['a collection', '{"item": [], "values": []}', NOT_ENVIRONMENT],
    ['a list', '[]', NOT_ENVIRONMENT],
  ])('refuses %s', (_, text, error) => {
    expect(read_environment_text(text)).toEqual({ ok: false, error });
  });

  it('reads a Postman environment as the import dialog does: secrets marked, disabled ones too, disabled entries left out', () => {
    const text = JSON.stringify({
      name: 'PM',
      values: [{ key: 'a', value: '1' }, { key: 'b', enabled: false }, { key: 't', value: 'x', type: 'secret' }, { key: 'off', value: 'y', type: 'secret', enabled: false }, { key: 'n' }],
      vars: [['z', 'z']],
    });
    const read = read_environment_text(text);
    expect(read.ok && read.environment).toMatchObject({ name: 'PM', vars: [['a', '1'], ['t', 'x'], ['n', '']], meta: { t: { secret: true }, off: { secret: true } } });
    const imported = import_text(text);
    expect(read.ok && { ...read.environment, id: '' }).toEqual(imported.ok && { ...imported.environment, id: '' });
  });

  it('reads its own environment with a fresh id and its metadata', () => {
    const read = read_environment_text(JSON.stringify({ id: 'old', vars: [['a', 1], ['b'], [null, 'x'], 'junk'], meta: { a: { secret: true } } }));
    expect(read.ok && read.environment).toMatchObject({ name: 'Imported env', vars: [['a', '1'], ['b', '']], meta: { a: { secret: true } } });
    expect(read.ok && read.environment.id).not.toBe('old');
  });
});
