// The update check's rules: the outcome of one check, the version comparison
// and the texts the panel shows for each outcome.
import { failure_text, type UpdateManifest, type UpdateStatus } from '../bridge';

export type { UpdateManifest, UpdateStatus };

export type UpdateResult =
  | { kind: 'current'; status: UpdateStatus }
  | { kind: 'available'; status: UpdateStatus }
  | { kind: 'unknown'; error: string }
  | { kind: 'no-updater'; manifest: UpdateManifest; currentVersion: string };

export const UPDATE_TITLES: Record<UpdateResult['kind'], string> = {
  current: 'You are up to date',
  available: 'An update is available',
  unknown: 'We could not find out',
  'no-updater': 'This build does not receive updates',
};

export const MANUAL_INSTALL_TEXT =
  'This build cannot install updates in place: it ships without updater signing material. Download the new version and install it over this one.';

export const NO_CHECK_YET = 'This copy does not check on its own. Nothing is sent to the update feed until you run a check.';

/** The failure as text (a string unchanged, else its message), trimmed, without a leading "Error:". */
export function update_failure_text(e: unknown): string {
  const raw = typeof e === 'string' ? e : e instanceof Error ? e.message : failure_text(e);
  const text = raw.trim().replace(/^Error:\s*/, '');
  return text === '' ? 'The update check failed without a reason.' : text;
}

/** A version as its list of numbers: trimmed, one leading "v" dropped, cut at "-" or "+"; null when not comparable. */
export function parse_version(text: string | null): number[] | null {
  if (text === null) return null;
  const cut = text.trim().replace(/^[vV]/, '').split(/[-+]/)[0];
  const parts = cut.split('.');
  if (cut === '' || parts.some((p) => !/^[0-9]+$/.test(p))) return null;
  return parts.map(Number);
}

/** Whether the published version is newer than the running one; null when they cannot be compared. */
export function published_is_newer(current: string, published: string | null): boolean | null {
  const c = parse_version(current);
  const p = parse_version(published);
  if (c === null || p === null) return null;
  for (let i = 0; i < Math.max(c.length, p.length); i++) {
    const a = p[i] ?? 0;
    const b = c[i] ?? 0;
    if (a !== b) return a > b;
  }
  return false;
}

export function no_updater_detail(current: string, published: string | null): string {
  const newer = published_is_newer(current, published);
  if (newer === true) {
    return `Version ${published} is published and this copy is ${current}. This build cannot update itself, so the newer version has to be downloaded and installed by hand.`;
  }
  if (newer === false) {
    return `This copy is ${current} and the feed publishes ${published}, so there is nothing newer to install. This build still cannot update itself: a later version will have to be installed by hand.`;
  }
  return `This build cannot update itself, so any newer version has to be installed by hand. This copy reports ${current || 'no version'} and the feed publishes ${published ?? 'no version'}, so the two cannot be compared.`;
}

export function update_detail(result: UpdateResult): string {
  switch (result.kind) {
    case 'current':
      return 'No newer version is published on this build\'s update feed.';
    case 'available':
      return 'A newer version is published. This copy will not change until you install it.';
    case 'unknown':
      return 'The update check did not complete, so whether a newer version exists is unknown. This is not the same as being up to date.';
    case 'no-updater':
      return no_updater_detail(result.currentVersion, result.manifest.version);
  }
}

/** "/downloads" on the feed's origin; null when the feed is not a URL. */
export function download_address(feed: string): string | null {
  try {
    return new URL('/downloads', feed).href;
  } catch {
    return null;
  }
}

export function origin_of(address: string): string | null {
  try {
    return new URL(address).origin;
  } catch {
    return null;
  }
}

/** The manifest says this build receives no updates. */
export function receives_no_updates(manifest: UpdateManifest): boolean {
  return typeof manifest?.updater === 'string' && manifest.updater.trim().toLowerCase() === 'none';
}

/** The native commands a check asks, handed in. */
export interface UpdateCommands {
  read_update_manifest: () => Promise<UpdateManifest>;
  check_for_update: () => Promise<UpdateStatus>;
}

/** One check; never fails: every failure is an outcome of kind "unknown". */
export async function run_update_check(commands: UpdateCommands, current_version: string): Promise<UpdateResult> {
  let manifest: UpdateManifest;
  try {
    manifest = await commands.read_update_manifest();
  } catch (e) {
    return { kind: 'unknown', error: update_failure_text(e) };
  }
  if (receives_no_updates(manifest)) return { kind: 'no-updater', manifest, currentVersion: current_version };
  try {
    const status = await commands.check_for_update();
    return { kind: status.available === true ? 'available' : 'current', status };
  } catch (e) {
    return { kind: 'unknown', error: update_failure_text(e) };
  }
}
