import { useRef, type KeyboardEvent, type PointerEvent } from 'react';
import { dragged_height, keyed_height } from './layouts';

interface Props {
  height: number;
  setHeight: (px: number) => void;
  min: number;
  max: number;
  label: string;
}

export const RESIZE_TIP = 'Drag, or focus and use the arrow keys, to resize';

/** A horizontal bar that sizes the panel below it; dragging up makes the panel taller. */
export function VerticalResizer({ height, setHeight, min, max, label }: Props) {
  const drag = useRef<{ y: number; h: number } | null>(null);

  const down = (e: PointerEvent<HTMLDivElement>) => {
    drag.current = { y: e.clientY, h: height };
    e.currentTarget.setPointerCapture?.(e.pointerId);
    document.body.classList.add('vresizing');
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    if (drag.current) setHeight(dragged_height(drag.current.h, e.clientY - drag.current.y, min, max));
  };
  const up = () => {
    drag.current = null;
    document.body.classList.remove('vresizing');
  };
  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    const next = keyed_height(height, e.key, e.shiftKey, min, max);
    if (next === null) return;
    e.preventDefault();
    setHeight(next);
  };

  return (
    <div
      className="vresizer"
      role="separator"
      aria-orientation="horizontal"
      aria-valuenow={height}
      aria-valuemin={min}
      aria-valuemax={max}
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
