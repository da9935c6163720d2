// The streamed body of the running send, as the response pane shows it. The
// pieces of `vaviz-stream` are gathered and drawn together, at most every
// 100 ms and in an animation frame, however many arrive in between, so a large
// body does not draw the pane once a piece.
import { useCallback, useEffect, useRef, useState } from 'react';
import { listen_while } from '../bridge';
import type { StreamView } from './ResponsePane';

interface StreamChunk {
  id: string;
  status: number;
  text: string;
  received: number;
  total?: number | null;
  sse: boolean;
  done: boolean;
}

export interface StreamControl {
  /** Shows an empty stream and takes the pieces of that stream id from now on. */
  start: (id: string) => void;
  /** Takes no more pieces and shows no stream. */
  stop: () => void;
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

  const flush = useCallback(() => {
    frame.current = 0;
    timer.current = null;
    drawnAt.current = performance.now();
    const chunks = pending.current;
    pending.current = [];
    if (chunks.length === 0 || streamId.current === null) return;
    const last = chunks[chunks.length - 1];
    const text = chunks.map((c) => c.text).join('');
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
  };
  const control = useRef<StreamControl>({
    start: (id) => {
      drop();
      streamId.current = id;
      setStream(EMPTY);
    },
    stop: () => {
      drop();
      streamId.current = null;
      setStream(null);
    },
  });
  return [stream, control.current];
}
