// A response body's shape for the pane: whether it parses as JSON (the
// Visualize tab) and its pretty-printed text. A large body is shaped in a
// worker, so parsing and printing it never holds the page; until the worker
// answers the pane shows the body as it came.
import { useEffect, useMemo, useState } from 'react';
import { pretty_body } from './body_format';
import { parse_json } from './json_values';
import type { ShapeAnswer, ShapeQuestion } from './shape_worker';

/** Bodies from this length on are shaped in the worker. */
export const SHAPE_OFF_THREAD_CHARS = 256 * 1024;

export interface ShapedBody {
  /** The pretty text, or null while the worker prints it. */
  pretty: string | null;
  json: boolean;
}

let worker: Worker | null | undefined;
let asked = 0;

function shape_worker(): Worker | null {
  if (worker === undefined) {
    try {
      worker = typeof Worker === 'undefined' ? null : new Worker(new URL('./shape_worker.ts', import.meta.url), { type: 'module' });
    } catch {
      worker = null;
    }
  }
  return worker;
}

function shape_here(text: string, type: string | null): ShapedBody {
  return { pretty: pretty_body(text, type), json: parse_json(text).ok };
}

/** Asks the worker; a worker that fails shapes nothing, and the body is shaped here instead. */
function shape_there(w: Worker, text: string, type: string | null): Promise<ShapedBody> {
  const id = ++asked;
  return new Promise((resolve) => {
    const done = () => {
      w.removeEventListener('message', answer);
      w.removeEventListener('error', failed);
    };
    const answer = (e: MessageEvent<ShapeAnswer>) => {
      if (e.data.id !== id) return;
      done();
      resolve({ pretty: e.data.pretty, json: e.data.json });
    };
    const failed = () => {
      done();
      resolve(shape_here(text, type));
    };
    w.addEventListener('message', answer);
    w.addEventListener('error', failed);
    w.postMessage({ id, text, type } satisfies ShapeQuestion);
  });
}

export function useShapedBody(text: string, type: string | null): ShapedBody {
  const w = text.length >= SHAPE_OFF_THREAD_CHARS ? shape_worker() : null;
  const here = useMemo(() => (w === null ? shape_here(text, type) : null), [w, text, type]);
  const [there, setThere] = useState<{ text: string; type: string | null; shaped: ShapedBody } | null>(null);
  useEffect(() => {
    if (w === null) return;
    let live = true;
    void shape_there(w, text, type).then((shaped) => live && setThere({ text, type, shaped }));
    return () => {
      live = false;
    };
  }, [w, text, type]);
  if (here !== null) return here;
  return there !== null && there.text === text && there.type === type ? there.shaped : { pretty: null, json: false };
}
