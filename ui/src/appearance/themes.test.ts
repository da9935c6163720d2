import { afterEach, describe, expect, it } from 'vitest';
import { broken_storage, memory_storage, use_storage } from '../test_storage';
import { THEMES, TOKEN_NAMES, apply_theme, find_theme, is_builtin_theme, read_stored_theme, store_theme, token_property } from './themes';

afterEach(() => use_storage(memory_storage()));

describe('the built-in themes', () => {
  it('are six, in order, each with 27 colour tokens', () => {
    expect(THEMES.map((t) => t.id)).toEqual([
      'amber-graphite',
      'ink-wash',
      'jade-pebble',
      'urban-slate',
      'neutral-elegance',
      'amber-walnut',
    ]);
    for (const t of THEMES) {
      expect(Object.keys(t.tokens)).toHaveLength(27);
      for (const name of TOKEN_NAMES) expect(t.tokens[name]).toMatch(/^#[0-9a-f]{6}$/);
    }
  });

  it('carry the values of the table at its corners', () => {
    expect(find_theme('amber-graphite').tokens.canvas).toBe('#0b0d12');
    expect(find_theme('amber-walnut').tokens.infoSoft).toBe('#263d45');
    expect(find_theme('urban-slate').tokens.brandFg).toBe('#ffffff');
    expect(find_theme('jade-pebble').tokens.lineStrong).toBe('#5e7270');
  });

  const names: [string, string][] = [
    ['canvas', '--pv-canvas'],
    ['surfaceRaised', '--pv-surface-raised'],
    ['brandTextHover', '--pv-brand-text-hover'],
    ['infoSoft', '--pv-info-soft'],
  ];
  it.each(names)('%s is written to %s', (token, property) => expect(token_property(token)).toBe(property));
});

describe('choosing a theme', () => {
  const builtin: [unknown, boolean][] = [
    ['ink-wash', true],
    ['Ink-Wash', false],
    ['', false],
    [undefined, false],
    ['constructor', false],
  ];
  it.each(builtin)('is_builtin_theme(%j) is %s', (id, yes) => expect(is_builtin_theme(id)).toBe(yes));

  const stored: [Record<string, string>, string][] = [
    [{}, 'amber-graphite'],
    [{ 'quillmarn.vaviz.theme': 'urban-slate' }, 'urban-slate'],
    [{ 'quillmarn.vaviz.theme': 'solarized' }, 'amber-graphite'],
    [{ 'quillmarn.vaviz.theme': '' }, 'amber-graphite'],
  ];
  it.each(stored)('reads %j as %s', (initial, id) => {
    use_storage(memory_storage(initial));
    expect(read_stored_theme()).toBe(id);
  });

  it('treats storage that cannot be used as nothing stored and ignores a failed write', () => {
    use_storage(broken_storage());
    expect(read_stored_theme()).toBe('amber-graphite');
    expect(() => store_theme('ink-wash')).not.toThrow();
  });

  it('writes all 27 properties of the chosen theme, falling back to the first theme', () => {
    const written = new Map<string, string>();
    const target = { style: { setProperty: (n: string, v: string) => void written.set(n, v) } };
    apply_theme('jade-pebble', target);
    expect(written.size).toBe(27);
    expect(written.get('--pv-canvas')).toBe('#2c3527');
    expect(written.get('--pv-danger')).toBe('#ffbab6');
    apply_theme('no-such-theme', target);
    expect(written.get('--pv-canvas')).toBe('#0b0d12');
  });
});
