// The streamed body of the running send, as the response pane shows it. The
// pieces of `vaviz-stream` are gathered and drawn together, at most every
// 100 ms and in an animation frame, however many arrive in between, so a large
// body does not draw the pane once a piece; each drawing's text also goes to
// the body worker, so that the whole body need not travel there afterwards.
import { useCallback, useEffect, useRef, useState } from 'react';
import { listen_while, type HttpResponse } from '../bridge';
import { add_streamed, drop_streamed, stream_to_worker, type StreamedText } from './body_worker';
import type { StreamView } from './ResponsePane';

interface StreamChunk {
  id: string;
  status: number;
  text: string;
  received: number;
  total?: number | null;
  sse: boolean;
  done: boolean;
  /** On the last event of a text body: the bytes whose text no event carried (the page fell behind). */
  skipped: number;
}

export interface StreamControl {
  /** Shows an empty stream and takes the pieces of that stream id from now on. */
  start: (id: string) => void;
  /** Takes no more pieces and shows no stream. */
  stop: () => void;
  /** The pieces of the running stream so far, posted to the body worker once long enough (null before a stream starts). */
  streamed: () => StreamedText | null;
  /**
   * The answer of the running stream's send with its whole body: one that
   * holds only what follows the events' text gets that text put in front.
   * Fails when this stream did not take those events.
   */
  whole: (response: HttpResponse) => HttpResponse;
}

/** The shortest time between two drawings of the stream. */
const DRAW_EVERY_MS = 100;

const EMPTY: StreamView = { text: '', pieces: [], received: 0, total: null, sse: false, status: 0, done: false };

export function useStreamView(): [StreamView | null, StreamControl] {
  const [stream, setStream] = useState<StreamView | null>(null);
  const streamId = useRef<string | null>(null);
  const pending = useRef<StreamChunk[]>([]);
  const frame = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const drawnAt = useRef(0);
  const toWorker = useRef<StreamedText | null>(null);
  /** How many of the pending pieces the worker has already. */
  const toWorkerPending = useRef(0);
  /** The text of every event of the running stream that carried some, in order. */
  const texts = useRef<string[]>([]);
  /** Hands the pending pieces the worker lacks to it: `drawn`, their text, when they are all of them. */
  const post_to_worker = (drawn?: string) => {
    const s = toWorker.current;
    const from = toWorkerPending.current;
    const chunks = pending.current;
    toWorkerPending.current = chunks.length;
    if (s === null || from >= chunks.length) return;
    add_streamed(s, from === 0 && drawn !== undefined ? drawn : chunks.slice(from).map((c) => c.text).join(''));
  };

  const flush = useCallback(() => {
    frame.current = 0;
    timer.current = null;
    drawnAt.current = performance.now();
    const chunks = pending.current;
    const live = chunks.length > 0 && streamId.current !== null;
    const text = live ? chunks.map((c) => c.text).join('') : '';
    if (live) post_to_worker(text);
    pending.current = [];
    toWorkerPending.current = 0;
    if (!live) return;
    const last = chunks[chunks.length - 1];
    setStream((v) => ({
      text: (v?.text ?? '') + text,
      pieces: [...(v?.pieces ?? []), text],
      received: last.received,
      total: last.total ?? null,
      sse: last.sse,
      status: last.status,
      done: last.done,
    }));
  }, []);

  useEffect(() => {
    const end = listen_while<StreamChunk>('vaviz-stream', (e) => {
      const c = e.payload;
      if (streamId.current === null || c.id !== streamId.current) return;
      if (c.text !== '') texts.current.push(c.text);
      pending.current.push(c);
      if (frame.current !== 0 || timer.current !== null) return;
      const wait = drawnAt.current + DRAW_EVERY_MS - performance.now();
      if (wait <= 0) frame.current = requestAnimationFrame(flush);
      else timer.current = setTimeout(() => (frame.current = requestAnimationFrame(flush)), wait);
    });
    return () => {
      cancel();
      end();
    };
  }, [flush]);

  function cancel() {
    cancelAnimationFrame(frame.current);
    frame.current = 0;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }
  const drop = () => {
    cancel();
    pending.current = [];
    toWorkerPending.current = 0;
    texts.current = [];
    if (toWorker.current !== null) drop_streamed(toWorker.current);
    toWorker.current = null;
  };
  const control = useRef<StreamControl>({
    start: (id) => {
      drop();
      streamId.current = id;
      toWorker.current = stream_to_worker();
      setStream(EMPTY);
    },
    stop: () => {
      drop();
      streamId.current = null;
      setStream(null);
    },
    // What is still to be drawn goes to the worker now: the whole body has come.
    streamed: () => {
      post_to_worker();
      return toWorker.current;
    },
    whole: (response) => {
      const { streamed_events: count, ...answer } = response;
      if (count === undefined || count === 0) return answer;
      const taken = texts.current;
      if (taken.length !== count) throw new Error(`the response body came in ${count} stream events, of which this view took ${taken.length}`);
      // Added, not joined: the engine lays the whole down once, where it is first read.
      let body = '';
      for (const text of taken) body += text;
      return { ...answer, body: body + answer.body };
    },
  });
  return [stream, control.current];
}
