// One copilot's asking: one question at a time, its streamed pieces collected
// while the thinking animation plays, Stop, and the answer once it has ended.
import { useCallback, useEffect, useRef, useState } from 'react';
import { AI_CHUNK_EVENT, ai_cancel, ai_chat_stream, display_failure, listen_event, settings_load, type Unlisten } from '../bridge';
import { STOPPED_ANSWER } from './prompts';

export interface Copilot {
  busy: boolean;
  /** The stream has ended and the animation is running to its end. */
  done: boolean;
  answer: string;
  error: string;
  /** The saved thinking animation; null until read (the first one is then shown). */
  loader: string | null;
  ask: (user: string) => void;
  stop: () => void;
  /** The animation's closing run has finished. */
  arrived: () => void;
}

/** `system` is the copilot's system prompt, `empty_answer` its note for an answer without text. */
export function useCopilot(system: string, empty_answer: string): Copilot {
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState(false);
  const [answer, setAnswer] = useState('');
  const [error, setError] = useState('');
  const [loader, setLoader] = useState<string | null>(null);
  const buffer = useRef('');
  const stopped = useRef(false);
  const streaming = useRef(false);
  const asking = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    settings_load<{ loader?: unknown }>().then(
      (s) => mounted.current && typeof s?.loader === 'string' && setLoader(s.loader),
      () => {},
    );
    return () => {
      mounted.current = false;
      // A copilot that goes while its question is out stops that question.
      if (streaming.current) ai_cancel().catch(() => {});
    };
  }, []);

  const finish = useCallback(() => {
    const text = buffer.current;
    setAnswer(text !== '' ? text : stopped.current ? STOPPED_ANSWER : empty_answer);
    asking.current = false;
    setBusy(false);
    setDone(false);
  }, [empty_answer]);

  const fail = useCallback((text: string) => {
    buffer.current = '';
    streaming.current = false;
    asking.current = false;
    if (!mounted.current) return;
    setError(text);
    setBusy(false);
  }, []);

  const ask = useCallback(
    (user: string) => {
      if (asking.current) return;
      asking.current = true;
      streaming.current = true;
      stopped.current = false;
      buffer.current = '';
      setBusy(true);
      setDone(false);
      setError('');
      setAnswer('');
      void (async () => {
        let unlisten: Unlisten;
        try {
          unlisten = await listen_event<string>(AI_CHUNK_EVENT, (e) => {
            if (typeof e.payload === 'string') buffer.current += e.payload;
          });
        } catch (e) {
          fail(`Could not listen for the model's answer: ${display_failure(e)}`);
          return;
        }
        try {
          await ai_chat_stream(system, user);
        } catch (e) {
          void unlisten().catch(() => {});
          fail(display_failure(e));
          return;
        }
        void unlisten().catch(() => {});
        streaming.current = false;
        if (!mounted.current) return;
        if (stopped.current) finish();
        else setDone(true);
      })();
    },
    [system, fail, finish],
  );

  const stop = useCallback(() => {
    if (!streaming.current) return;
    stopped.current = true;
    ai_cancel().catch(() => {});
  }, []);

  return { busy, done, answer, error, loader, ask, stop, arrived: finish };
}
