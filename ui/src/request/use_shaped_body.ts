// A response body's shape for the pane: whether it parses as JSON (the
// Visualize tab) and its pretty-printed text. A large body is shaped in the
// body worker, which answers the pretty text with its line index, so parsing,
// printing and splitting it never hold the page; until the worker answers the
// pane shows the body as it came.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { LineIndex, TextLike } from '../appearance/virtual_window';
import { pretty_body } from './body_format';
import { off_thread, shape_off_thread, type MaskRecipe } from './body_worker';
import { parse_json } from './json_values';

export interface ShapedBody {
  /** The pretty text (a large JSON text's cut out of it as it is drawn), or null while the worker prints it. */
  pretty: TextLike | null;
  /** The pretty text's lines, when the worker indexed them. */
  lines: LineIndex<TextLike> | null;
  json: boolean;
}

const UNSHAPED: ShapedBody = { pretty: null, lines: null, json: false };

function shape_here(text: string, type: string | null): ShapedBody {
  return { pretty: pretty_body(text, type), lines: null, json: parse_json(text).ok };
}

/** `recipe`: how `text` was made from the body, so the worker can shape the body it kept. */
export function useShapedBody(text: string, type: string | null, recipe: MaskRecipe | null = null): ShapedBody {
  const there = off_thread(text);
  const here = useMemo(() => (there ? null : shape_here(text, type)), [there, text, type]);
  const [shaped, setShaped] = useState<{ text: string; type: string | null; shaped: ShapedBody } | null>(null);
  const made = useRef(recipe);
  made.current = recipe;
  useEffect(() => {
    // The last body's shape is let go of at once, not when the next one is ready.
    setShaped((cur) => (cur !== null && (cur.text !== text || cur.type !== type) ? null : cur));
    if (!there) return;
    let live = true;
    void shape_off_thread(text, type, made.current).then((s) => live && setShaped({ text, type, shaped: { pretty: s.pretty, lines: s.lines, json: s.json } }));
    return () => {
      live = false;
    };
  }, [there, text, type]);
  if (here !== null) return here;
  return shaped !== null && shaped.text === text && shaped.type === type ? shaped.shaped : UNSHAPED;
}
