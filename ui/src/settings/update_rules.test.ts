// The update check's outcomes, the version comparison and the texts.
import { describe, expect, it } from 'vitest';
import type { UpdateManifest, UpdateStatus } from '../bridge';
import { download_address, no_updater_detail, published_is_newer, run_update_check, update_failure_text } from './update_rules';

const manifest = (patch: Partial<UpdateManifest>): UpdateManifest => ({ updater: null, version: null, updaterNote: null, feed: 'https://u.example/updates/vaviz/latest.json', ...patch });
const status = (available: boolean): UpdateStatus => ({
  available, currentVersion: '1.1.6', version: '1.2.0', notes: null, publishedAt: null, installable: false, feed: 'https://u.example/f',
});

describe('run_update_check', () => {
  it('gives no-updater for " None " without asking the checker', async () => {
    let asked = false;
    const result = await run_update_check(
      { read_update_manifest: async () => manifest({ updater: ' None ', version: '1.2' }), check_for_update: async () => ((asked = true), status(true)) },
      '1.1.6',
    );
    expect(result).toEqual({ kind: 'no-updater', manifest: manifest({ updater: ' None ', version: '1.2' }), currentVersion: '1.1.6' });
    expect(asked).toBe(false);
  });

  it.each([
    ['available', async () => status(true), 'available'],
    ['current', async () => status(false), 'current'],
    ['a checker failure', async () => Promise.reject('Error: boom'), 'unknown'],
  ])('%s', async (_, check, kind) => {
    const result = await run_update_check({ read_update_manifest: async () => manifest({ updater: 'tauri' }), check_for_update: check }, '1.1.6');
    expect(result.kind).toBe(kind);
  });

  it('turns a manifest failure into "unknown" with its text', async () => {
    const result = await run_update_check({ read_update_manifest: () => Promise.reject(new Error('  Error: feed down ')), check_for_update: async () => status(true) }, '');
    expect(result).toEqual({ kind: 'unknown', error: 'feed down' });
  });
});

describe('versions', () => {
  it.each<[string, string | null, boolean | null]>([
    ['1.1.6', 'v1.2', true],
    ['1.1.6', '1.1.6-beta', false],
    ['1.1', '1.1.0', false],
    ['1.10', '1.9', false],
    ['', '1.2', null],
    ['1.1.6', 'abc', null],
    ['1.1.6', null, null],
    ['1..2', '1.2', null],
  ])('%j against %j', (current, published, newer) => expect(published_is_newer(current, published)).toBe(newer));

  it.each([
    ['1.1.6', 'v1.2', 'Version v1.2 is published and this copy is 1.1.6. This build cannot update itself, so the newer version has to be downloaded and installed by hand.'],
    ['1.1.6', '1.1.6-beta', 'This copy is 1.1.6 and the feed publishes 1.1.6-beta, so there is nothing newer to install. This build still cannot update itself: a later version will have to be installed by hand.'],
    ['', null, 'This build cannot update itself, so any newer version has to be installed by hand. This copy reports no version and the feed publishes no version, so the two cannot be compared.'],
  ])('no-updater detail for %j and %j', (current, published, text) => expect(no_updater_detail(current, published)).toBe(text));
});

describe('texts and addresses', () => {
  it.each([
    ['Error: ', 'The update check failed without a reason.'],
    ['  plain  ', 'plain'],
    [new Error('Error:   gone'), 'gone'],
  ])('failure %j', (e, text) => expect(update_failure_text(e)).toBe(text));

  it.each([
    ['https://u.example:8443/updates/vaviz/latest.json', 'https://u.example:8443/downloads'],
    ['not a url', null],
  ])('download address of %s', (feed, address) => expect(download_address(feed)).toBe(address));
});
