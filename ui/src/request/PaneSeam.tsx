// The seam between the request and response panes in the side split: a
// pointer drag or the Left and Right keys size the request pane.
import { useRef } from 'react';
import { dragged_seam, keyed_seam, store_seam } from '../appearance/layouts';

interface Props {
  width: number;
  onWidth: (px: number) => void;
}

export function PaneSeam({ width, onWidth }: Props) {
  const drag = useRef<{ x: number; w: number } | null>(null);
  const latest = useRef(width);
  latest.current = width;
  const end = () => {
    if (drag.current === null) return;
    drag.current = null;
    document.body.classList.remove('hresizing');
    store_seam(latest.current);
  };
  return (
    <div
      className="paneseam hseam"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize the request and response panes"
      title="Drag, or focus and use the arrow keys, to resize"
      tabIndex={0}
      onPointerDown={(e) => {
        drag.current = { x: e.clientX, w: width };
        e.currentTarget.setPointerCapture?.(e.pointerId);
        document.body.classList.add('hresizing');
      }}
      onPointerMove={(e) => drag.current !== null && onWidth(dragged_seam(drag.current.w, e.clientX - drag.current.x))}
      onPointerUp={end}
      onPointerCancel={end}
      onKeyDown={(e) => {
        const next = keyed_seam(width, e.key, e.shiftKey);
        if (next === null) return;
        e.preventDefault();
        onWidth(next);
        store_seam(next);
      }}
    />
  );
}
