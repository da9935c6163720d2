// The thinking animation: a scene, a progress bar with its percentage and a
// status line. Progress is simulated; `done` runs it to 100 % and calls
// `onArrived` once; `preview` loops it for the Settings dialog.
import { useEffect, useRef, useState } from 'react';
import {
  ARRIVAL_DELAY_MS,
  START_PROGRESS,
  TICK_MS,
  closing_progress,
  find_thinking_animation,
  next_progress,
  status_line,
  type ThinkingAnimation as Animation,
} from './thinking_animations';
import { SCENE_HEIGHT, SCENE_WIDTH, draw_scene, type SceneColors } from './thinking_scene';

interface Props {
  mascotId?: string | null;
  done?: boolean;
  onArrived?: () => void;
  preview?: boolean;
}

const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

/** The user's reduced-motion preference, followed while it changes. */
export function useReducedMotion(): boolean {
  const query = () => typeof matchMedia === 'function' && matchMedia(REDUCED_MOTION).matches;
  const [reduced, setReduced] = useState(query);
  useEffect(() => {
    if (typeof matchMedia !== 'function') return;
    const list = matchMedia(REDUCED_MOTION);
    const changed = () => setReduced(list.matches);
    list.addEventListener?.('change', changed);
    return () => list.removeEventListener?.('change', changed);
  }, []);
  return reduced;
}

/** The simulated progress: ticks while waiting, the closing run once `done`, then the arrival call. */
function useSimulatedProgress(id: string, done: boolean, preview: boolean, onArrived?: () => void): number {
  const [progress, setProgress] = useState(START_PROGRESS);
  const [closing, setClosing] = useState(false);
  const arrived = useRef(onArrived);
  arrived.current = onArrived;
  const current = useRef(progress);
  current.current = progress;

  useEffect(() => {
    setProgress(START_PROGRESS);
    setClosing(false);
  }, [id, preview]);

  useEffect(() => {
    if (closing) return;
    const timer = setInterval(() => setProgress((p) => next_progress(p, preview, Math.random)), TICK_MS);
    return () => clearInterval(timer);
  }, [closing, preview, id]);

  useEffect(() => {
    if (!done || preview) return;
    setClosing(true);
    const from = current.current;
    const started = performance.now();
    let frame = 0;
    let arrival: ReturnType<typeof setTimeout> | undefined;
    const step = () => {
      const p = closing_progress(from, performance.now() - started);
      setProgress(p);
      if (p < 100) frame = requestAnimationFrame(step);
      else arrival = setTimeout(() => arrived.current?.(), ARRIVAL_DELAY_MS);
    };
    frame = requestAnimationFrame(step);
    return () => {
      cancelAnimationFrame(frame);
      if (arrival !== undefined) clearTimeout(arrival);
    };
  }, [done, preview]);

  return progress;
}

export function ThinkingAnimation({ mascotId, done = false, onArrived, preview = false }: Props) {
  const anim = find_thinking_animation(mascotId);
  const progress = useSimulatedProgress(anim.id, done, preview, onArrived);
  const reduced = useReducedMotion();
  const shown = Math.round(progress);
  const status = status_line(anim.messages, shown);
  return (
    <div className="thinking" data-mascot={anim.id} data-motion={reduced ? 'reduced' : 'full'}>
      {anim.render === 'dots' ? (
        <div className="thinking-dots">
          <span className="dots" aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
          <span className="thinking-status">{status}</span>
        </div>
      ) : (
        <Scene anim={anim} progress={progress} reduced={reduced} />
      )}
      <div className="thinking-progress">
        <div className="thinking-bar">
          <div className="thinking-fill" style={{ width: `${shown}%` }} />
        </div>
        <span className="thinking-pct">{shown}%</span>
      </div>
      {anim.render !== 'dots' && <div className="thinking-status centred">{status}</div>}
    </div>
  );
}

function Scene({ anim, progress, reduced }: { anim: Animation; progress: number; reduced: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const state = useRef({ progress, reduced });
  state.current = { progress, reduced };

  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext('2d');
    if (!el || !ctx) return;
    const style = getComputedStyle(el);
    const brand = style.getPropertyValue('--pv-brand').trim() || '#f0a43a';
    const colors: SceneColors = { brand, brandHover: style.getPropertyValue('--pv-brand-hover').trim() || brand };
    let first: number | null = null;
    let frame = 0;
    const draw = (now: number) => {
      first ??= now;
      const { progress: p, reduced: r } = state.current;
      draw_scene(ctx, anim, { progress: p, t: r ? 0 : (now - first) / 1000, reduced: r }, colors);
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, [anim]);

  return <canvas ref={canvas} className="thinking-scene" width={SCENE_WIDTH} height={SCENE_HEIGHT} aria-hidden="true" />;
}
