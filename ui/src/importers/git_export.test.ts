/// <reference types="node" />
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import type { Collection, SavedRequest } from '../workspace/document';
import { git_folder_files, git_slug, parent_dirs } from './git_export';
import { HEAVY_MS } from '../test_limits';

const req = (name: string): SavedRequest => ({ id: name, name, method: 'GET', url: 'https://x/' + name, headers: [], params: [], body: null, auth: null, bearer: null, basic_auth: null, captures: [] });

describe('git_slug', () => {
  const seventy = 'a'.repeat(70);
  it.each([
    ['Orders API', [], 'orders-api'],
    ['  a/b c ', [], 'a-b-c'],
    ['Collection', ['collection', 'folder'], 'collection-2'],
    ['get user', ['get-user'], 'get-user-2'],
    ['get user', ['get-user', 'get-user-2'], 'get-user-3'],
    [seventy, [], 'a'.repeat(60)],
    [seventy, ['a'.repeat(60)], 'a'.repeat(60) + '-2'],
    ['?!*', [], 'item'],
    ['..', [], 'item'],
    ['.git', [], 'git'],
    ['../../etc', [], 'etc'],
    ['.-.hidden', [], 'hidden'],
    ['v1.2', [], 'v1.2'],
  ])('%j with %j taken → %s', (name, taken, slug) => {
    const set = new Set(taken);
    expect(git_slug(name, set)).toBe(slug);
    expect(set.has(slug)).toBe(true);
  });
});

describe('git_folder_files', () => {
  const collection: Collection = {
    id: 'c',
    name: 'Shop',
    docs: 'not written',
    cookie_jar: true,
    sync: true,
    workspace_id: 'w',
    variables: [['a', '1']],
    requests: [req('Collection'), req('Get user'), req('get user')],
    folders: [
      { id: 'f1', name: 'Get user', requests: [req('Folder')], folders: [{ id: 'f2', name: '..', requests: [req('x')] }] },
    ],
  };

  it('lays the tree out as files, names shared between a level\'s requests and folders', () => {
    const files = git_folder_files(collection);
    expect(files.map((f) => f.path)).toEqual([
      'collection.json',
      'collection-2.json',
      'get-user.json',
      'get-user-2.json',
      'get-user-3/folder.json',
      'get-user-3/folder-2.json',
      'get-user-3/item/folder.json',
      'get-user-3/item/x.json',
    ]);
    expect(JSON.parse(files[0].content)).toEqual({ name: 'Shop', bearer: null, basic_auth: null, vault_auth: null, variables: [['a', '1']] });
    expect(JSON.parse(files[4].content)).toEqual({ name: 'Get user', bearer: null, vault_auth: null, variables: [] });
    expect(JSON.parse(files[1].content)).toEqual(collection.requests[0]);
    expect(files.every((f) => f.content.endsWith('}\n') && !f.content.endsWith('\n\n'))).toBe(true);
  });

  it.each([
    ['a/b/c.json', ['a', 'a/b']],
    ['c.json', []],
  ])('parent_dirs %s', (path, dirs) => expect(parent_dirs(path)).toEqual(dirs));

  describe('written out into a git repository', () => {
    const dir = mkdtempSync(join(tmpdir(), 'qm-git-export-'));
    afterAll(() => rmSync(dir, { recursive: true, force: true }));
    const write_export = () => {
      for (const file of git_folder_files(collection)) {
        for (const d of parent_dirs(file.path)) mkdirSync(join(dir, d), { recursive: true });
        writeFileSync(join(dir, file.path), file.content);
      }
    };
    const git = (...args: string[]) => execFileSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@example.com', ...args], { cwd: dir, encoding: 'utf8' });

    it('reads cleanly, stays inside the folder, and re-exports without a difference', () => {
      git('init', '-q');
      write_export();
      git('add', '-A');
      git('commit', '-q', '-m', 'export');
      expect(git('status', '--porcelain')).toBe('');
      expect(readdirSync(dir).sort()).toEqual(['.git', 'collection-2.json', 'collection.json', 'get-user-2.json', 'get-user-3', 'get-user.json']);
      write_export();
      expect(git('status', '--porcelain')).toBe('');
    }, HEAVY_MS);
  });
});
