// How the window names its keys.

/** The name of the key that shortcuts hold: "Cmd" on a Mac, "Ctrl" everywhere else (this window's Linux). */
export function primary_key(platform: string = navigator.platform): string {
  return /^Mac/i.test(platform) ? 'Cmd' : 'Ctrl';
}
