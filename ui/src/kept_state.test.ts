import { afterEach, describe, expect, it } from 'vitest';
import { BODY_SHOWN, is_log_list, lighter_log, make_log_entry, shown_body, with_shown_bodies, type LogEntry } from './feedback/console_model';
import { first_log } from './feedback/feedback_state';
import { KEPT, ended_message, ended_reason, keep_later, keep_now, keep_waiting_now, read_kept } from './kept_state';
import { broken_storage, memory_storage } from './test_storage';
import { NO_TABS, is_tabs_model, open_new_tab, set_draft } from './workspace/tabs';

const use_session = (s: Storage | undefined) => ((globalThis as { sessionStorage?: Storage }).sessionStorage = s);

// A store that refuses any value longer than `limit` characters, as a full storage does.
function small_storage(limit: number): Storage {
  const s = memory_storage();
  const set = s.setItem.bind(s);
  s.setItem = (k, v) => {
    if (v.length > limit) throw new DOMException('quota', 'QuotaExceededError');
    set(k, v);
  };
  return s;
}

const entry = (n: number, body: string | null = null): LogEntry => ({
  ...make_log_entry('request', 'GET', `sent ${n}`),
  ...(body === null ? {} : { detail: { method: 'GET', url: 'http://x', reqHeaders: [], reqBody: null, status: 200, respHeaders: [], respBody: body, durationMs: 1 } }),
});

afterEach(() => use_session(undefined));

describe('the kept state', () => {
  it('gives back what was kept, once its delay is over', () => {
    use_session(memory_storage());
    const tabs = set_draft(open_new_tab(NO_TABS), 'x', null);
    let made = 0;
    keep_later(KEPT.tabs, () => (made++, NO_TABS));
    keep_later(KEPT.tabs, () => (made++, tabs));
    expect(read_kept(KEPT.tabs, is_tabs_model)).toBeNull();
    keep_waiting_now();
    expect(read_kept(KEPT.tabs, is_tabs_model)).toEqual(tabs);
    expect(made).toBe(1);
  });

  it.each([
    ['nothing kept', memory_storage()],
    ['a text that is no JSON', memory_storage({ [KEPT.tabs]: '{' })],
    ['a value of another shape', memory_storage({ [KEPT.tabs]: '{"tabs":{}}' })],
    ['a storage that fails', broken_storage()],
  ])('reads %s as nothing', (_name, storage) => {
    use_session(storage);
    expect(read_kept(KEPT.tabs, is_tabs_model)).toBeNull();
  });

  it('keeps a console too large for the storage in lighter forms, newest entries first', () => {
    const list = [entry(3, 'b'.repeat(50_000)), entry(2, 'a'.repeat(50_000)), entry(1)];
    use_session(small_storage(20_000));
    keep_now(KEPT.log, list, lighter_log);
    const kept = read_kept(KEPT.log, is_log_list);
    expect(kept?.map((e) => e.message)).toEqual(['sent 3', 'sent 2', 'sent 1']);
    expect(kept?.[0].detail?.respBody).toBe('b'.repeat(BODY_SHOWN + 1));

    use_session(small_storage(300));
    keep_now(KEPT.log, list, lighter_log);
    expect(read_kept(KEPT.log, is_log_list)?.map((e) => [e.message, e.detail])).toEqual([
      ['sent 3', undefined],
      ['sent 2', undefined],
    ]);

    const none = small_storage(10);
    use_session(none);
    none.setItem(KEPT.log, '[]');
    keep_now(KEPT.log, list, lighter_log);
    expect(none.getItem(KEPT.log)).toBeNull();
  });
});

describe('the console as it is kept', () => {
  it('holds each body cut to what its row shows, and one character more', () => {
    const list = [entry(2, 'x'.repeat(BODY_SHOWN + 2)), entry(1, 'short'), entry(0)];
    const kept = with_shown_bodies(list);
    expect(kept.map((e) => e.detail?.respBody)).toEqual(['x'.repeat(BODY_SHOWN + 1), 'short', undefined]);
    expect(shown_body(kept[0].detail?.respBody ?? '')).toBe(shown_body(list[0].detail?.respBody ?? ''));
    expect(kept[1]).toBe(list[1]);
  });
});

describe('the first console of a page', () => {
  it.each([
    ['', null],
    ['?ended=memory', 'memory'],
    ['?ended=crash', 'crash'],
    ['?ended=other', null],
  ])('reads the reason from %j', (search, reason) => {
    expect(ended_reason(search)).toBe(reason);
  });

  it('is what the page before kept, with why it was loaded again in front', () => {
    const kept = [entry(2), entry(1)];
    use_session(memory_storage({ [KEPT.log]: JSON.stringify(kept) }));
    expect(first_log('')).toEqual(kept);
    const again = first_log('?ended=memory');
    expect(again.slice(1)).toEqual(kept);
    expect(again[0]).toMatchObject({ kind: 'error', tag: 'WINDOW', message: ended_message('memory') });
    expect(ended_message('memory')).toBe("the window's page went over its memory limit and was loaded again; open tabs, unsaved edits and console entries were kept");
  });

  it('starts empty on a first load', () => {
    use_session(memory_storage());
    expect(first_log('')).toEqual([]);
  });
});
