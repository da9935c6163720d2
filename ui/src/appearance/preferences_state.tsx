// The window's own choices, each kept in browser storage: theme, layout,
// split, sidebar width and fold, console drawer, and whether the first-run
// panel was dealt with. Every area reaches them through usePreferences().
import { createContext, useCallback, useEffect, useMemo, useState } from 'react';
import { vaviz_user_theme } from '../bridge';
import { useRequiredContext } from '../required_context';
import { KEYS, read_pref, write_pref } from '../storage';
import {
  read_console_height,
  read_layout,
  read_rail_width,
  read_split,
  store_console_height,
  store_layout,
  store_rail_width,
  store_split,
  type Split,
} from './layouts';
import { apply_theme, is_builtin_theme, read_stored_theme, store_theme } from './themes';

export interface Preferences {
  themeId: string;
  chooseTheme: (id: string) => void;
  layoutId: string;
  chooseLayout: (id: string) => void;
  split: Split;
  setSplit: (mode: Split) => void;
  /** The sidebar width: `setRailWidth` while dragging, `keepRailWidth` once the drag ends. */
  railWidth: number;
  setRailWidth: (px: number) => void;
  keepRailWidth: (px: number) => void;
  railCollapsed: boolean;
  toggleRail: () => void;
  consoleOpen: boolean;
  toggleConsole: () => void;
  consoleHeight: number;
  setConsoleHeight: (px: number) => void;
  onboarded: boolean;
  markOnboarded: () => void;
}

/** `signedInAs` is whoever is signed in: their own theme is adopted once they are. */
export function usePreferencesState(signedInAs: string | null): Preferences {
  const [themeId, setThemeId] = useState(read_stored_theme);
  const [layoutId, setLayoutId] = useState(read_layout);
  const [split, setSplitState] = useState<Split>(() => read_split(read_layout()));
  const [railWidth, setRailWidth] = useState(read_rail_width);
  const [railCollapsed, setRailCollapsed] = useState(false);
  const [consoleOpen, setConsoleOpen] = useState(true);
  const [consoleHeight, setConsoleHeightState] = useState(read_console_height);
  const [onboarded, setOnboarded] = useState(() => read_pref(KEYS.onboarded) === '1');

  const chooseTheme = useCallback((id: string) => {
    apply_theme(id);
    store_theme(id);
    setThemeId(id);
  }, []);
  const chooseLayout = useCallback((id: string) => {
    store_layout(id);
    setLayoutId(id);
  }, []);
  const setSplit = useCallback((mode: Split) => {
    setSplitState(mode);
    store_split(mode);
  }, []);
  const toggleRail = useCallback(() => setRailCollapsed((c) => !c), []);
  const toggleConsole = useCallback(() => setConsoleOpen((o) => !o), []);
  const setConsoleHeight = useCallback((px: number) => {
    setConsoleHeightState(px);
    store_console_height(px);
  }, []);
  const markOnboarded = useCallback(() => {
    write_pref(KEYS.onboarded, '1');
    setOnboarded(true);
  }, []);

  useEffect(() => {
    if (signedInAs === null) return;
    let current = true;
    vaviz_user_theme().then(
      (theme) => {
        if (current && is_builtin_theme(theme)) chooseTheme(theme);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [signedInAs, chooseTheme]);

  return useMemo(
    () => ({
      themeId,
      chooseTheme,
      layoutId,
      chooseLayout,
      split,
      setSplit,
      railWidth,
      setRailWidth,
      keepRailWidth: store_rail_width,
      railCollapsed,
      toggleRail,
      consoleOpen,
      toggleConsole,
      consoleHeight,
      setConsoleHeight,
      onboarded,
      markOnboarded,
    }),
    [themeId, chooseTheme, layoutId, chooseLayout, split, setSplit, railWidth, railCollapsed, toggleRail, consoleOpen, toggleConsole, consoleHeight, setConsoleHeight, onboarded, markOnboarded],
  );
}

export const PreferencesContext = createContext<Preferences | null>(null);

export function usePreferences(): Preferences {
  return useRequiredContext(PreferencesContext, 'usePreferences');
}
