import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { INITIAL_VIEW_HEIGHT, LINE_HEIGHT, display_rows, rows_of_lines, view_label, visible_range } from './virtual_window';

interface Props {
  text: string;
  /** The text's lines, when the caller has them already: the text is not split again. */
  lines?: readonly string[];
  label?: string;
}

/** A scrolling box that draws only the lines in and near view of a long text. */
export function VirtualCode({ text, lines: given, label = 'Response body' }: Props) {
  const { rows: lines, lines: count } = useMemo(() => (given ? rows_of_lines(given) : display_rows(text)), [text, given]);
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(INITIAL_VIEW_HEIGHT);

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
    if (el && el.scrollTop > lines.length * LINE_HEIGHT) {
      el.scrollTop = 0;
      setScrollTop(0);
    }
  }, [lines]);


  const { first, end } = visible_range(lines.length, scrollTop, viewHeight);
  return (
    <div
      ref={box}
      className="vscroll"
      role="region"
      tabIndex={0}
      aria-label={view_label(label, count)}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
    >
      <div className="vspacer" style={{ height: lines.length * LINE_HEIGHT }}>
        <pre className="code vwin" style={{ transform: `translateY(${first * LINE_HEIGHT}px)`, lineHeight: `${LINE_HEIGHT}px` }}>
          {lines.slice(first, end).join('\n')}
        </pre>
      </div>
    </div>
  );
}
