import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { LINE_HEIGHT, display_rows, rows_of_strings, view_label, visible_range, type RowSource } from './virtual_window';

type Props = {
  label?: string;
} & (
  | { text: string; rows?: undefined }
  /** The rows of a text the caller has indexed already: the text is not split again. */
  | { rows: RowSource; text?: undefined }
);

function split_rows(text: string): RowSource {
  const { rows, lines } = display_rows(text);
  return rows_of_strings(rows, lines);
}

/** A scrolling box that draws only the lines in and near view of a long text. */
export function VirtualCode({ text, rows: given, label = 'Response body' }: Props) {
  const rows = useMemo(() => given ?? split_rows(text ?? ''), [text, given]);
  const count = rows.lines;
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  // Unknown until the box is laid out: no rows are drawn before then, so the
  // rows of a guessed height are never laid out only to be replaced before the
  // first paint (a screen of long rows costs tens of milliseconds to lay out).
  const [viewHeight, setViewHeight] = useState<number | null>(null);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      setScrollTop(el.scrollTop);
      setViewHeight(el.clientHeight);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const el = box.current;
    if (el && el.scrollTop > rows.count * LINE_HEIGHT) {
      el.scrollTop = 0;
      setScrollTop(0);
    }
  }, [rows]);

  const { first, end } = viewHeight === null ? { first: 0, end: 0 } : visible_range(rows.count, scrollTop, viewHeight);
  const shown: string[] = [];
  for (let i = first; i < end; i++) shown.push(rows.row(i));
  return (
    <div
      ref={box}
      className="vscroll"
      role="region"
      tabIndex={0}
      aria-label={view_label(label, count)}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
    >
      <div className="vspacer" style={{ height: rows.count * LINE_HEIGHT }}>
        <pre className="code vwin" style={{ transform: `translateY(${first * LINE_HEIGHT}px)`, lineHeight: `${LINE_HEIGHT}px` }}>
          {shown.join('\n')}
        </pre>
      </div>
    </div>
  );
}
