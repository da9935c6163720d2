// A vertical bar between two side-by-side panes that sizes the left one: a
// pointer drag or the Left and Right keys (Shift for bigger steps), within the
// seams' range. The request editor's split and the WebSocket dock use it.
import { useRef, type KeyboardEvent, type PointerEvent } from 'react';
import { SEAM, dragged_seam, keyed_seam } from './layouts';
import { RESIZE_TIP } from './VerticalResizer';

interface Props {
  width: number;
  /** Every width while it changes: each pointer move and each key. */
  onWidth: (px: number) => void;
  /** The width to keep: at the end of a drag and after each key. */
  onKeep: (px: number) => void;
  label: string;
  className: string;
}

export function PaneSeam({ width, onWidth, onKeep, label, className }: Props) {
  const drag = useRef<{ x: number; w: number; last: number } | null>(null);

  const down = (e: PointerEvent<HTMLDivElement>) => {
    drag.current = { x: e.clientX, w: width, last: width };
    e.currentTarget.setPointerCapture?.(e.pointerId);
    document.body.classList.add('hresizing');
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    if (drag.current === null) return;
    drag.current.last = dragged_seam(drag.current.w, e.clientX - drag.current.x);
    onWidth(drag.current.last);
  };
  const up = () => {
    if (drag.current === null) return;
    const last = drag.current.last;
    drag.current = null;
    document.body.classList.remove('hresizing');
    onKeep(last);
  };
  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    const next = keyed_seam(width, e.key, e.shiftKey);
    if (next === null) return;
    e.preventDefault();
    onWidth(next);
    onKeep(next);
  };

  return (
    <div
      className={className}
      role="separator"
      aria-orientation="vertical"
      aria-valuenow={Math.round(width)}
      aria-valuemin={SEAM.min}
      aria-valuemax={SEAM.max}
      aria-label={label}
      title={RESIZE_TIP}
      tabIndex={0}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
      onKeyDown={key}
    />
  );
}
