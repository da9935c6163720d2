// How the history rail shows an entry.

/** A status below 400 (and not 0) reads as a success; 0 shows as a dash. */
export function history_status(status: number): { text: string; ok: boolean } {
  return { text: status === 0 ? '—' : String(status), ok: status !== 0 && status < 400 };
}

/** The URL without a leading http:// or https://; other schemes stay. */
export function history_url(url: string): string {
  return url.replace(/^https?:\/\//i, '');
}

/** A WebSocket entry reopens in the WebSocket dock, any other in a new tab. */
export function is_websocket_entry(url: string): boolean {
  return /^wss?:\/\//i.test(url);
}
