// The built-in themes. Choosing one writes its token values onto the root
// element, so the whole page recolours without any component work.
import { KEYS, read_pref, write_pref } from '../storage';

export interface ThemeTokens {
  canvas: string;
  surface: string;
  surfaceRaised: string;
  surfaceHover: string;
  line: string;
  lineStrong: string;
  textMuted: string;
  textFaint: string;
  brand: string;
  brandHover: string;
  brandSoft: string;
  brandFg: string;
  brandText: string;
  brandTextHover: string;
  action: string;
  actionHover: string;
  actionFg: string;
  disabled: string;
  disabledFg: string;
  success: string;
  successSoft: string;
  warning: string;
  warningSoft: string;
  danger: string;
  dangerSoft: string;
  info: string;
  infoSoft: string;
}

export interface Theme {
  id: string;
  name: string;
  description: string;
  tokens: ThemeTokens;
}

/** Token names in table order; each becomes one custom property. */
export const TOKEN_NAMES: (keyof ThemeTokens)[] = [
  'canvas', 'surface', 'surfaceRaised', 'surfaceHover', 'line', 'lineStrong', 'textMuted', 'textFaint',
  'brand', 'brandHover', 'brandSoft', 'brandFg', 'brandText', 'brandTextHover', 'action', 'actionHover',
  'actionFg', 'disabled', 'disabledFg', 'success', 'successSoft', 'warning', 'warningSoft', 'danger',
  'dangerSoft', 'info', 'infoSoft',
];

/** `surfaceRaised` → `--pv-surface-raised`. */
export function token_property(token: string): string {
  return '--pv-' + token.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
}

// One column per theme, rows in token order.
const COLUMNS: Record<string, string> = {
  'amber-graphite':
    '#0b0d12 #14171f #1b1f29 #232836 #2e3647 #333b4d #aeb7c6 #8b95a6 #f0a23b #f6b65e #2e2113 #1a1206 #f0a23b #f6b65e #f0a23b #f6b65e #1a1206 #181b24 #7d889b #36c984 #183d30 #dfaf20 #403619 #e75f55 #401719 #33a1d4 #153243',
  'ink-wash':
    '#181818 #252525 #2e2e2e #383838 #444444 #545454 #ababab #a2a2a2 #cfcfcf #e4e4e4 #393939 #1c1c1c #cfcfcf #e4e4e4 #cfcfcf #e4e4e4 #1c1c1c #2a2a2a #979797 #36c984 #1f3f30 #dfaf20 #423819 #ee6e65 #491f1c #46aad8 #1f3a46',
  'jade-pebble':
    '#2c3527 #404e3b #4a5a44 #56684f #5e7256 #5e7270 #e7eee0 #dae3d0 #7b9669 #8caa78 #38442f #1c2417 #b4d9a0 #d0ecc2 #aec69d #c4d6b8 #1c2417 #455440 #c2d1b2 #75dfae #2f5a40 #ebc85e #585428 #ffbab6 #583528 #93d4f3 #2d5052',
  'urban-slate':
    '#23262d #2d313a #363b46 #424955 #4c5562 #566073 #b9c3d2 #adb9ca #647691 #56677f #333a47 #ffffff #96acd3 #b2c5e4 #8a9cb6 #9dacc2 #23262d #323640 #99a8bd #36c984 #254b3f #dfaf20 #4e4427 #f7857d #4e2527 #58b2dc #234051',
  'neutral-elegance':
    '#241e18 #322a21 #3c3328 #4a3f31 #584b3a #665847 #cabfb1 #b9ab9a #ccbeb1 #dccfc1 #342b22 #241e18 #ccbeb1 #dccfc1 #ccbeb1 #dccfc1 #241e18 #372f24 #ac9c88 #36c984 #284732 #dfaf20 #4e3f19 #f37970 #50211a #4dadd9 #263c44',
  'amber-walnut':
    '#252019 #332b23 #3d342b #4b4036 #594c40 #655749 #c8bbad #bcac9a #ab5d36 #98512e #3a2e24 #ffffff #e28e61 #efa47c #d97c4d #df9169 #252019 #383027 #b09d87 #36c984 #284833 #dfaf20 #50401b #f47c73 #51221b #50aeda #263d45',
};

function tokens_of(column: string): ThemeTokens {
  const values = column.split(' ');
  const t = {} as ThemeTokens;
  TOKEN_NAMES.forEach((name, i) => {
    t[name] = values[i];
  });
  return t;
}

export const THEMES: Theme[] = [
  ['amber-graphite', 'Amber graphite', 'Warm amber on graphite near-black. The Plorvex default.'],
  ['ink-wash', 'Ink wash', 'Minimal monochrome grays — clean and focused.'],
  ['jade-pebble', 'Jade pebble morning', 'Cool, tranquil greens with a slate-teal edge.'],
  ['urban-slate', 'Urban slate', 'Cool slate-blue on graphite with a warm taupe edge.'],
  ['neutral-elegance', 'Neutral elegance', 'Warm walnut and mocha with a soft sand accent.'],
  ['amber-walnut', 'Amber walnut morning', 'Terracotta warmth on deep espresso.'],
].map(([id, name, description]) => ({ id, name, description, tokens: tokens_of(COLUMNS[id]) }));

export const DEFAULT_THEME_ID = THEMES[0].id;

export function is_builtin_theme(id: unknown): id is string {
  return typeof id === 'string' && id !== '' && THEMES.some((t) => t.id === id);
}

export function find_theme(id: unknown): Theme {
  return THEMES.find((t) => t.id === id) ?? THEMES[0];
}

/** The target apply_theme writes to: anything with a style that takes custom properties. */
export interface StyleTarget {
  style: { setProperty(name: string, value: string): void };
}

export function apply_theme(id: unknown, target: StyleTarget = document.documentElement): void {
  const theme = find_theme(id);
  for (const name of TOKEN_NAMES) target.style.setProperty(token_property(name), theme.tokens[name]);
}

export function read_stored_theme(): string {
  const stored = read_pref(KEYS.theme);
  return is_builtin_theme(stored) ? stored : DEFAULT_THEME_ID;
}

export function store_theme(id: string): void {
  write_pref(KEYS.theme, id);
}

/** The swatch of a theme picker: the canvas colour up to 48 %, the brand colour from 52 %. */
export function swatch_background(theme: Theme): string {
  return `linear-gradient(135deg, ${theme.tokens.canvas} 0%, ${theme.tokens.canvas} 48%, ${theme.tokens.brand} 52%, ${theme.tokens.brand} 100%)`;
}
